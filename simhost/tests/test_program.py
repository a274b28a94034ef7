"""The program's settings, its errors, `plan`, and the ./tidewell launcher."""

import os
import random
import subprocess
import sys
import unittest

from simsupport import REPO, SIMHOST, ScratchCase, has, module_build_dir, run_program
from tidewell_sim import planning, runner


class BadSettings(ScratchCase):
    def test_one_clear_line_and_a_failing_status(self):
        bad_file = self.write("bad.txt", "17\n0\nthirty\n")
        short_file = self.write("short.txt", "1\n2\n3\n")
        # arguments, part of the error line
        cases = [
            (["play", "--target", "purple"], "unknown target 'purple'"),
            (["play", "--goal", "-5"], "argument --goal: the amount must be above 0"),
            (["play", "--max-loss", "0"], "the amount must be above 0"),
            (["play", "--increment", "-1"], "the amount cannot be negative"),
            (["play", "--balance", "nan"], "must be a finite number"),
            (["play", "--base-unit", "ten"], "must be a number, not 'ten'"),
            (["play", "--base-unit", "0.05"], "below the smallest chip (0.1)"),
            (["play", "--max-loss", "500"], "more than the balance"),
            (["play", "--wait", "-2"], "cannot be negative"),
            (["play", "--wait", "2.5"], "a whole number is needed"),
            (["play", "--dummy-type", "red"], "unknown dummy type 'red'"),
            (["play", "--target", "ultimate", "--wait", "0"], "ultimate mode needs --wait"),
            (["play", "--target", "ultimate", "--watch", "red,zero"], "'zero'"),
            (["play", "--chips", "1,0.125"], "not a positive whole number of cents"),
            (["play", "--to", "someone"], "is not an e-mail address"),
            (["play", "--to", "a@b.com\nBcc: c@d.com"], "is not an e-mail address"),
            (["play", "--table", "x\ny"], "is not a usable name"),
            (["backtest", "--runs", "0"], "at least 1 is needed"),
            (["backtest", "--chart", self.dir], "is a folder, not a file"),
            (["backtest", "--csv", self.path("no", "such", "runs.csv")], "cannot write"),
            (["replay", bad_file], "bad.txt:3: 'thirty' is not a winning number"),
            (["replay", self.path("none.txt")], "none.txt: No such file"),
            (["replay", short_file], "3 numbers are too few"),
            (["replay"], "the following arguments are required: file"),
            (["fly"], "invalid choice: 'fly'"),
            (["play", "--out", bad_file], "cannot create the data folder"),
            (["play", "--outbox", bad_file], "outbox folder"),
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                if "--out" not in argv:
                    argv = argv + ["--out", self.path("out")]
                status, out, err = run_program(*argv)
                self.assertEqual(status, 2, out + err)
                lines = err.splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertTrue(lines[0].startswith("tidewell: error: "), err)
                self.assertIn(message, lines[0])
                self.assertEqual(out, "")

    def test_the_real_process_shows_no_traceback(self):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([SIMHOST, os.environ.get(
            "PYTHONPATH", "")]))
        p = subprocess.run([sys.executable, "-m", "tidewell_sim", "backtest", "--runs", "-3"],
                           capture_output=True, text=True, env=env, cwd=self.dir)
        self.assertEqual(p.returncode, 2)
        self.assertEqual(p.stderr, "tidewell: error: argument --runs: the count cannot be "
                                   "negative (-3)\n")


class Figures(unittest.TestCase):
    def test_wilson_interval(self):
        # successes, n, low, high
        cases = [(0, 10, 0.0, 0.2775), (5, 10, 0.2366, 0.7634), (873, 1000, 0.8509, 0.8922),
                 (1000, 1000, 0.99617, 1.0)]
        for k, n, lo, hi in cases:
            with self.subTest(k=k, n=n):
                got = runner.wilson(k, n)
                self.assertAlmostEqual(got[0], lo, places=4)
                self.assertAlmostEqual(got[1], hi, places=4)

    def test_stake_ladder(self):
        # base unit, increment, max loss, chips, stakes, running losses
        cases = [
            (1, 0, 50, (1, 5), [1, 3, 7, 15, 31], [1, 4, 11, 26, 57]),
            (1, 0.5, 40, (0.5, 1, 5), [1, 2.5, 5.5, 11.5, 23.5], [1, 3.5, 9, 20.5, 44]),
            (1, 0.5, 40, (1, 5), [1, 2.5, 5.5, 11.5, 23.5], [1, 3, 8, 19, 42]),
            (10, 0, 10, (1,), [10], [10]),
        ]
        for base, inc, max_loss, chips, stakes, running in cases:
            with self.subTest(base=base, inc=inc, chips=chips):
                steps = planning.stake_ladder(base, inc, max_loss, chips)
                self.assertEqual([s.stake for s in steps], stakes)
                self.assertEqual([s.running_loss for s in steps], running)
                self.assertEqual([s.losses_before for s in steps], list(range(len(stakes))))
        steps = planning.stake_ladder(1, 0.5, 40, (1, 5))
        self.assertEqual(planning.chips_text(steps[-1].chips), "4x5 + 3x1")  # 23.5 -> 23
        self.assertAlmostEqual(planning.streak_chance(5), (19 / 37) ** 5)


@unittest.skipUnless(has("Tidewell_Percentage") and has("Tidewell_Optimal_Base_Unit"),
                     "the planning callables are not in this build")
class Plan(ScratchCase):
    def test_rates_through_the_planning_callables(self):
        argv = ["plan", "--seed", "21", "--chips", "0.5,1,5,25,100", "--goal", "20",
                "--max-loss", "60"]
        status, out, err = run_program(*argv)
        self.assertEqual(status, 0, err)
        self.assertEqual(run_program(*argv)[1], out)  # the same seed, the same plan
        rates = out.split("95% interval\n", 1)[1].split("Best base unit", 1)[0]
        chip_rows = {l.split()[0]: l for l in rates.splitlines()}
        self.assertEqual(list(chip_rows), ["0.5", "1", "5", "25", "100"])
        self.assertIn("does not fit", chip_rows["25"])
        self.assertIn("does not fit", chip_rows["100"])
        for chip in ("0.5", "1", "5"):
            self.assertRegex(chip_rows[chip], r"\d+\.\d% +\d+\.\d% to +\d+\.\d%")
        # The best base unit is what the module's own callable answers for the same seed.
        import Tidewell
        import Spinpilot
        st = runner.RunSettings(chips=(0.5, 1, 5, 25, 100), goal=20, max_loss=60)
        random.seed(21)
        Spinpilot.open_table(st.make_table(runner.Wheel(21), runner.SimClock()))
        try:
            best = Tidewell.Tidewell_Optimal_Base_Unit(st.casino, st.table, st.currency,
                                                       100.0, 20.0, 60.0, "player")
        finally:
            Spinpilot.close_table()
        self.assertIn(f"Best base unit: {planning._num(best[0])} ({best[1]:.1f}%)", out)
        self.assertIn("a streak of 6 lost bets ends the run", out)  # 57 < 60 <= 120
        self.assertIn(f"{100 * (19 / 37) ** 6:.2f}%", out)


class Launcher(ScratchCase):
    @unittest.skipUnless(has("Tidewell_Strategy"), "the live run is not in this build")
    def test_tidewell_runs_the_program_on_a_built_module(self):
        env = dict(os.environ, TIDEWELL_BUILD_DIR=module_build_dir(), TIDEWELL_SKIP_BUILD="1",
                   TIDEWELL_PYTHON=sys.executable)
        p = subprocess.run([os.path.join(REPO, "tidewell"), "play", "--seed", "8", "--quiet",
                            "--no-window", "--out", self.path("out")],
                           capture_output=True, text=True, env=env, cwd=self.dir, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn("(agrees)", p.stdout)
        self.assertTrue(os.path.isdir(self.path("out", "outbox")))


if __name__ == "__main__":
    unittest.main()
