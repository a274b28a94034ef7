"""`compare`: the exact figures of every combination of the listed settings, ranked, with
a CSV and a chart."""

import csv
import os
import signal
import subprocess
import sys
import time
import unittest
from unittest import mock

from simsupport import ScratchCase, has, program_env, run_program
from tidewell_sim import analysis, runner


@unittest.skipUnless(has("Tidewell_Strategy") and analysis.available(),
                     "the modules are not built")
class Compare(ScratchCase):
    def test_every_combination_ranked_with_its_exact_figures(self):
        path = self.path("grid.csv")
        status, out, err = run_program(
            "compare", "--base-unit", "0.5,1", "--wait", "0,2", "--target", "red,ultimate",
            "--out", self.dir, "--csv", path, "--jobs", "2")
        self.assertEqual(status, 0, err)
        lines = out.splitlines()
        self.assertEqual(lines[0], "Exact figures of 8 settings, the highest success rate "
                                   "first (every spin's 37 numbers, no sampling):")
        with open(path, newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual(len(rows), 8)
        rated = [r for r in rows if r["rank"]]
        # Ultimate without waiting is refused; the other six are ranked.
        self.assertEqual(len(rated), 6)
        refused = [r for r in rows if not r["rank"]]
        self.assertTrue(all(r["target"] == "ultimate" and r["wait_n"] == "0" for r in refused))
        self.assertIn("ultimate mode needs --wait above 0", refused[0]["note"])
        rates = [float(r["success_rate"]) for r in rated]
        self.assertEqual(rates, sorted(rates, reverse=True))
        # Each row's figures are that setting's own.
        top = rated[0]
        exact = analysis.exact(runner.RunSettings(
            target=top["target"], base_unit=float(top["base_unit"]), wait_n=int(top["wait_n"])))
        self.assertAlmostEqual(float(top["success_rate"]), exact.success_rate, places=5)
        self.assertAlmostEqual(float(top["loss"]), exact.loss, places=3)
        # Every loss split into real stakes and dummies, to the CSV's digits.
        for r in rated:
            self.assertAlmostEqual(float(r["loss_real"]) + float(r["loss_dummies"]),
                                   float(r["loss"]), delta=1.5e-4)
        # The table shows only the options that vary, a row per setting.
        self.assertEqual(lines[2].split()[:4], ["rank", "target", "wait", "base"])
        chart = lines[-2].split()[-1]
        with open(chart, encoding="utf-8") as f:
            svg = f.read()
        self.assertEqual(svg.count('class="point"'), 6)

    def test_when_no_setting_can_be_answered(self):
        # arguments, the error line after "tidewell: error: "
        cases = [
            (["--target", "ultimate", "--wait", "0"], "ultimate mode needs --wait above 0"),
            (["--base-unit", "200,300"], "none of the 2 settings can be answered: --base-unit "
             "200 is more than the balance (100); --base-unit 300 is more than the balance"),
            # Settings it takes, whose chains are all too large.
            (["--target", "red,black", "--jobs", "1"], "none of the 2 settings can be "
             "answered: too large for an exact answer: more than the 100 states this "
             "setting may have"),
        ]
        too_large = (None, analysis.TooLarge(dict(states=100, at_least=True, limit=100)))
        for argv, message in cases:
            with self.subTest(argv=argv), \
                    mock.patch.object(analysis, "exact_or_why", return_value=too_large):
                status, out, err = run_program("compare", *argv, "--out", self.dir,
                                               "--csv", self.path("grid.csv"))
                self.assertEqual((status, out), (2, ""), err)
                self.assertTrue(err.startswith(f"tidewell: error: {message}"), err)
                self.assertEqual(len(err.splitlines()), 1, err)
        self.assertEqual(os.listdir(self.dir), ["charts"])  # made, and empty
        self.assertEqual(os.listdir(self.path("charts")), [])

    def test_ties_share_a_rank_and_what_leaves_the_figures_unchanged_is_said(self):
        path = self.path("ties.csv")
        status, out, err = run_program("compare", "--target", "red,black", "--wait", "0,2",
                                       "--csv", path, "--out", self.dir, "--jobs", "1")
        self.assertEqual(status, 0, err)
        table = out.splitlines()[3:7]
        # Red and black are mirror images: each wait's two settings tie.
        self.assertEqual([line.split()[:3] for line in table],
                         [["=1", "red", "0"], ["=1", "black", "0"],
                          ["=3", "red", "2"], ["=3", "black", "2"]])
        self.assertEqual(table[0].split()[3:], table[1].split()[3:])
        self.assertIn("Settings of the same figures share a rank (=); the target leaves the "
                      "figures unchanged here: settings that differ only in it tie.", out)
        with open(path, newline="", encoding="utf-8") as f:
            self.assertEqual([r["rank"] for r in csv.DictReader(f)], ["1", "1", "3", "3"])
        # The loss per run, then its parts: what the real stakes and the dummies cost.
        self.assertIn("success  spins  loss  real  dummies", out)

    def test_the_table_fits_a_terminal_and_leaves_the_rest_to_the_csv(self):
        # (arguments, whether the flat bet's columns fit beside the rest)
        cases = [
            (["--base-unit", "0.1,0.5,1", "--wait", "0,2,3", "--increment", "0,0.5"], True),
            (["--table", "European Roulette,French Roulette La Partage", "--target",
              "red,black", "--wait", "2,4", "--dummy-type", "six_ds,black"], True),
            (["--base-unit", "1,5", "--goal", "10,20", "--dummy-every", "2,3", "--balance",
              "100,200", "--bankroll", "1000", "--sessions", "20", "--bankroll-goal",
              "1200"], False),
        ]
        for argv, flat_shown in cases:
            with self.subTest(argv=argv):
                status, out, err = run_program("compare", *argv, "--out", self.dir,
                                               "--csv", self.path("grid.csv"))
                self.assertEqual(status, 0, err)
                lines = out.splitlines()
                table = lines[1:lines.index(next(l for l in lines if l.startswith("Loss")))]
                self.assertLessEqual(max(map(len, table)), 120, out)
                self.assertEqual("flat bet" in out.splitlines()[1], flat_shown)
                self.assertEqual("Left out to fit 120 columns: the flat bet's success rate "
                                 "and loss" in out, not flat_shown, out)
                with open(self.path("grid.csv"), newline="", encoding="utf-8") as f:
                    row = next(csv.DictReader(f))
                self.assertNotEqual(row["flat_loss"], "")

    def test_an_increment_of_0_reads_as_the_base_unit(self):
        status, out, err = run_program("compare", "--increment", "0,1", "--out", self.dir)
        self.assertEqual(status, 0, err)
        rows = [line.split() for line in out.splitlines()[3:5]]
        # With base unit 1 the two are one setting: they tie, and the table says why.
        self.assertEqual((rows[0][:3], rows[1][:2]), (["=1", "base", "unit"], ["=1", "1"]))
        self.assertIn('An increment of "base unit" (0) raises each stake by the setting\'s '
                      'base unit.', out)

    def test_a_setting_that_practically_never_ends_is_said_to(self):
        status, out, err = run_program("compare", "--wait", "2,20", "--out", self.dir)
        self.assertEqual(status, 0, err)
        rows = out.splitlines()[3:5]
        self.assertFalse(rows[0].endswith("practically never ends"))
        self.assertTrue(rows[1].endswith("practically never ends"), rows[1])
        self.assertIn("Practically never ends: a run is expected to take more than 100,000 "
                      "spins (35 days at 30 s a spin).", out)

    @unittest.skipIf(os.name != "posix", "Ctrl-C to a process group (os.killpg) is POSIX")
    def test_ctrl_c_stops_the_solves_at_once(self):
        # Four settings of some seconds' solve each, two at a time.
        p = subprocess.Popen([sys.executable, "-m", "tidewell_sim", "compare", "--balance",
                              "3000,3100,3200,3300", "--goal", "1000", "--max-loss", "3000",
                              "--base-unit", "0.1", "--jobs", "2", "--out", self.dir],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=program_env(), cwd=self.dir, start_new_session=True)
        self.addCleanup(lambda: p.poll() is None and os.killpg(p.pid, signal.SIGKILL))
        time.sleep(2.0)  # the workers are solving by now
        self.assertIsNone(p.poll(), "compare ended before it was interrupted")
        os.killpg(p.pid, signal.SIGINT)  # as a terminal's Ctrl-C reaches the whole group
        sent = time.monotonic()
        out, err = p.communicate(timeout=60)
        self.assertLess(time.monotonic() - sent, 1.5)
        self.assertEqual((p.returncode, out, err), (130, "", "\ntidewell: interrupted\n"))
        if os.path.isdir("/proc/self"):  # no worker is left solving
            self.assertEqual(running_in_group(p.pid), [])

    def test_a_bad_value_in_a_list(self):
        status, out, err = run_program("compare", "--wait", "1,x", "--out", self.dir)
        self.assertEqual(status, 2)
        self.assertIn("a whole number is needed, not 'x'", err)
        status, out, err = run_program("compare", "--base-unit", "1,,2", "--out", self.dir)
        self.assertEqual(status, 2)
        self.assertIn("has an empty value in its list", err)


def running_in_group(pgid):
    """The processes of a process group that still run (ended ones wait to be reaped)."""
    running = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # gone meanwhile
        state, group = fields[0], int(fields[2])
        if group == pgid and state not in "ZX":
            running.append(int(pid))
    return running


if __name__ == "__main__":
    unittest.main()
