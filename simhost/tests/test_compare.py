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
        # Four settings whose solves take ten minutes each (and hold their interpreters,
        # as the analysis does), two at a time; each worker says when it has begun.
        started = self.path("started")
        os.mkdir(started)
        p = in_a_process_of_its_own(self, "solve_for_ten_minutes", [
            "compare", "--wait", "0,1,2,3", "--jobs", "2", "--out", self.dir],
            TIDEWELL_TEST_STARTED=started, start_new_session=True)
        self.addCleanup(lambda: p.poll() is None and os.killpg(p.pid, signal.SIGKILL))
        deadline = time.monotonic() + 120
        while len(os.listdir(started)) < 2:  # both workers are solving
            if p.poll() is not None:
                self.fail(f"compare ended before it was interrupted: {p.communicate()}")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        os.killpg(p.pid, signal.SIGINT)  # as a terminal's Ctrl-C reaches the whole group
        sent = time.monotonic()
        out, err = p.communicate(timeout=60)
        self.assertLess(time.monotonic() - sent, 30)  # not the solves' ten minutes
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


# What the workers of a compare are given to do in the tests below; here, at the top of a
# module, so that a worker process can find them by name.
def twice(x):
    return 2 * x


def raising(x):
    raise ValueError(f"no answer for {x}")


def dying(x):
    if x == 3:
        os._exit(3)  # as a crash of the analysis takes its process along
    return x


def _out_of_memory():
    raise MemoryError("no room for the result")


class TooLargeToTakeIn:
    """A result that fails on its way in, as a result too large for the memory left."""

    def __reduce__(self):
        return _out_of_memory, ()


def too_large(x):
    return TooLargeToTakeIn() if x == 2 else x


def unpicklable(x):
    return lambda: x


def solve_dying(settings, series=None, progress=None, threads=0):
    os._exit(9)


def solve_for_ten_minutes(settings, series=None, progress=None, threads=0):
    with open(os.path.join(os.environ["TIDEWELL_TEST_STARTED"], str(os.getpid())), "w"):
        pass
    time.sleep(600)


def in_a_process_of_its_own(test, solve, argv, start_new_session=False, **env):
    """The program in a process of its own, its settings solved by the function `solve`
    of this module (in place of the exact analysis): the process, started."""
    code = ("import sys; from unittest import mock; import test_compare; "
            "from tidewell_sim import compare; from tidewell_sim.cli import main; "
            f"mock.patch.object(compare, '_solved', test_compare.{solve}).start(); "
            f"sys.exit(main({argv!r}))")
    env = dict(program_env(), **env)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(os.path.abspath(__file__)),
                                         env["PYTHONPATH"]])
    return subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, cwd=test.dir,
                            start_new_session=start_new_session)


class Bounds(ScratchCase):
    def test_a_grid_too_large_is_refused_before_it_is_made(self):
        import tracemalloc
        values = ",".join(map(str, range(1000)))
        tracemalloc.start()
        try:
            status, out, err = run_program("compare", "--wait", values, "--dummy-every",
                                           values, "--goal", "5,6,7,8,9,10,11,12,13,14")
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err, "tidewell: error: 10,000,000 settings to compare (1,000 of "
                              "--wait x 1,000 of --dummy-every x 10 of --goal), more than "
                              "the 1,000 a compare may have\n")
        self.assertLess(peak, 50 * 2 ** 20)  # bytes: not the grid, which took gigabytes
        # The limit itself is a compare.
        status, out, err = run_program("compare", "--wait", values, "--goal", "-1",
                                       "--out", self.dir)
        self.assertNotIn("a compare may have", err)

    def test_series_priced_together_within_their_time_and_memory(self):
        from tidewell_sim import compare
        gb = 2 ** 30
        # seconds each is priced, sessions, jobs, memory -> processes, seconds in all
        cases = [
            ([1.0, 1.0, 1.0, 1.0], 200, 4, 2 * gb, (4, 1.0)),
            ([1.0, 1.0, 1.0, 1.0], 200, 2, 2 * gb, (2, 2.0)),
            ([9.0, 1.0], 200, 8, 2 * gb, (2, 9.0)),        # no less than the longest
            ([8.0] * 18, 1_000_000, 15, 2 * gb, (3, 48.0)),  # three fit in the memory
            ([8.0] * 18, 1_000_000, 15, 100 * 2 ** 20, (1, 144.0)),  # one, whatever fits
        ]
        for priced, sessions, jobs, memory, expected in cases:
            with self.subTest(priced=priced, jobs=jobs, memory=memory):
                with mock.patch.object(compare, "SERIES_MEMORY", memory):
                    if expected[1] <= compare.SERIES_SECONDS:
                        self.assertEqual(compare.price_series(priced, sessions, jobs),
                                         expected)
                    else:
                        with self.assertRaises(compare.SettingsError) as caught:
                            compare.price_series(priced, sessions, jobs)
                        self.assertEqual(str(caught.exception), (
                            f"--sessions {sessions:,}: the 18 series would take about "
                            f"{expected[1]:.0f} s to work out ({expected[0]} at a time), "
                            "beyond the 60 s the series of a compare may take together; "
                            "fewer settings or sessions would be answered"))

    @unittest.skipUnless(has("Tidewell_Strategy") and analysis.available(),
                         "the modules are not built")
    def test_the_series_of_a_compare_priced_past_it_are_refused_in_one_line(self):
        from tidewell_sim import compare
        with mock.patch.object(compare, "SERIES_SECONDS", 0.01):
            status, out, err = run_program("compare", "--base-unit", "1,5", "--bankroll",
                                           "1000", "--sessions", "5000", "--jobs", "1",
                                           "--out", self.dir)
        self.assertEqual((status, out), (2, ""))
        self.assertRegex(err, r"^tidewell: error: --sessions 5,000: the 2 series would take "
                              r"about \d+ s to work out \(1 at a time\), beyond the 0 s ")

    def test_the_progress_line_says_how_many_settings_are_left(self):
        import io
        from tidewell_sim import compare

        class Terminal(io.StringIO):
            def isatty(self):
                return True

        seen = Terminal()
        progress = analysis.Progress(stream=seen, after=0)
        done = compare._left(progress)
        for finished in (1, 2, 3):
            done(finished, 18)
        self.assertIn("Working out the exact figures: 15 of 18 settings left (Ctrl-C "
                      "stops)", seen.getvalue())


class WorkerFailures(ScratchCase):
    """Whatever goes wrong in a worker, or on a result's way back, ends the work with an
    error in the caller: never a wait for ever."""

    def test_results_in_order_and_each_failure_raised(self):
        from tidewell_sim import batch
        with batch.Apart(2) as workers:
            self.assertEqual(workers.map(twice, range(7), jobs=2), [0, 2, 4, 6, 8, 10, 12])
        # the function, the error it ends with
        cases = [
            (raising, batch.WorkerFailed, "ValueError: no answer for "),
            (dying, batch.WorkerFailed, "a worker process ended with exit status 3 before "
                                        "its work was done"),
            (unpicklable, batch.WorkerFailed, "Can't pickle"),
            (too_large, MemoryError, "no room for the result"),
        ]
        for function, error, text in cases:
            with self.subTest(function.__name__):
                with batch.Apart(2) as workers:
                    with self.assertRaises(error) as caught:
                        workers.map(function, range(6))
                    self.assertIn(text, str(caught.exception))

    @unittest.skipUnless(has("Tidewell_Strategy") and analysis.available(),
                         "the modules are not built")
    def test_a_worker_that_dies_ends_the_compare_with_status_1(self):
        # In a process of its own, so that a compare waiting for ever fails the test.
        p = in_a_process_of_its_own(self, "solve_dying", [
            "compare", "--wait", "0,1,2", "--jobs", "2", "--out", self.dir])
        out, err = p.communicate(timeout=120)
        self.assertEqual((p.returncode, out), (1, ""), err)
        self.assertEqual(err, "tidewell: the run failed: WorkerFailed: a worker process "
                              "ended with exit status 9 before its work was done (again "
                              "with --debug for the traceback)\n")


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
