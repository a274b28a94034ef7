"""The program's settings, its errors and help, the figures and their wording, `plan`, a
closed pipe, and the ./tidewell launcher."""

import contextlib
from dataclasses import replace
import io
import os
import random
import re
import subprocess
import sys
import unittest
from unittest import mock

from simsupport import (REPO, SIMHOST, ScratchCase, has, live_module, module_build_dir,
                        needs_live_run, run_program)
from tidewell_sim import (analysis, figures, options, planning, report_backtest, report_plan,
                          runner, words)
from tidewell_sim.figures import RunRef
from tidewell_sim.runner import RunResult


class BadSettings(ScratchCase):
    def test_one_clear_line_and_a_failing_status(self):
        bad_file = self.write("bad.txt", "17\n0\nthirty\n")
        short_file = self.write("short.txt", "1\n2\n3\n")
        # arguments, part of the error line
        cases = [
            (["play", "--target", "purple"], "unknown target 'purple'"),
            (["play", "--goal", "-5"], "argument --goal: the amount must be above 0"),
            (["play", "--goal", "-1e3"], "argument --goal: the amount must be above 0"),
            (["play", "--max-loss", "0"], "the amount must be above 0"),
            (["play", "--increment", "-1"], "the amount cannot be negative"),
            (["play", "--balance", "nan"], "must be a finite number"),
            (["play", "--balance", "1e20"], "1e20 is more than the table can keep exactly"),
            (["play", "--balance", "1e14"], "1e14 is more than the table can keep exactly"),
            (["play", "--balance", "999999999999", "--goal", "10", "--max-loss", "10"],
             "the goal line 1,000,000,000,009.00 is more than the table can keep exactly"),
            (["play", "--base-unit", "ten"], "must be a number, not 'ten'"),
            (["play", "--balance", "100.005"], "100.005 is not a whole number of cents"),
            (["play", "--goal", "10.005"], "10.005 is not a whole number of cents"),
            (["play", "--increment", "0.001"], "0.001 is not a whole number of cents"),
            (["play", "--spin-seconds", "0"], "the time must be above 0"),
            (["play", "--base-unit", "0.05"], "below the smallest chip (0.1)"),
            (["play", "--max-loss", "500"], "more than the balance"),
            (["play", "--wait", "-2"], "cannot be negative"),
            # Every count has a range, checked before anything is played.
            (["play", "--dummy-every", "9223372036854775808"],
             "argument --dummy-every: at most 1,000,000, not 9223372036854775808"),
            (["play", "--wait", "1000001"], "argument --wait: at most 1,000,000"),
            (["play", "--light-checks", "99999999999999999999999"],
             "argument --light-checks: at most 1,000,000"),
            (["play", "--max-spins", "1000001"], "argument --max-spins: at most 1,000,000"),
            (["play", "--spin-seconds", "1e11"], "at most 3,600 seconds, not 1e11"),
            (["backtest", "--runs", "99999999999999999999999"],
             "argument --runs: at most 1,000,000,000"),
            (["compare", "--wait", "0,99999999999999999999999"],
             "argument --wait: at most 1,000,000"),
            (["plan", "--longer-than", "99999999999999999999"],
             "argument --longer-than: at most 1,000,000"),
            (["play", "--wait", "2.5"], "a whole number is needed"),
            (["play", "--dummy-type", "red"], "unknown dummy type 'red'"),
            (["play", "--target", "ultimate", "--wait", "0"], "ultimate mode needs --wait"),
            (["play", "--target", "ultimate", "--watch", "red,zero"], "'zero'"),
            (["play", "--chips", "1,0.125"], "not a positive whole number of cents"),
            (["play", "--chips", "-1,5"], "chip -1 is not a positive whole number of cents"),
            (["play", "--chips", "-5"], "chip -5 is not a positive whole number of cents"),
            (["play", "--to", "someone"], "is not an e-mail address"),
            (["play", "--to", "a@b.com\nBcc: c@d.com"], "is not an e-mail address"),
            (["play", "--table", "American Roulette"],
             "unknown table 'American Roulette': the strategy is for single-zero wheels; "
             "the simulated host has European Roulette, French Roulette La Partage, "
             "French Roulette Gold"),
            (["backtest", "--table", "Bogus Roulette"], "unknown table 'Bogus Roulette'"),
            (["play", "--table", "x\ny"], "unknown table"),
            (["play", "--casino", "x\ny"], "is not a usable name"),
            (["play", "--casino", "=?utf-8?q?x=0D=0ABcc:_evil@x.com?="],
             "is not a usable name: it would break the report e-mail's subject line"),
            (["play", "--to", "=?utf-8?q?x=0D=0ABcc:_evil@x.com?="],
             "it would break the report e-mail's To line"),
            (["play", "--casino", "a\x85b"], "is not a usable name"),
            (["play", "--casino", "a\u2028b"], "is not a usable name"),
            (["play", "--currency", "a\u2029b"], "is not a usable name"),
            (["play", "--to", "a\u2028b@example.com"], "is not an e-mail address"),
            (["play", "--out", ""], "an empty path names no place to write to"),
            (["play", "--charts", " "], "an empty path"),
            (["backtest", "--csv", ""], "an empty path"),
            (["backtest", "--runs", "0"], "at least 1 is needed"),
            (["backtest", "--jobs", "0"], "at least 1 is needed"),
            (["backtest", "--seed", "5/1"], "--seed 5/1 is the seed of one series of "
                                            "sessions: it needs --sessions"),
            (["backtest", "--seed", "5/1/2"], "with --sessions a series' seed such as "
                                              "864509/12, not '5/1/2'"),
            (["backtest", "--sessions", "3", "--bankroll", "100", "--seed", "5/1", "--runs",
              "2"], "one series' own seed: it plays that series alone (--runs 1)"),
            (["backtest", "--bankroll", "100"], "--bankroll and --bankroll-goal need "
                                                "--sessions"),
            (["compare", "--sessions", "5"], "--sessions needs --bankroll"),
            (["sessions", "--bankroll", "40"], "--bankroll: a bankroll of 40.00 cannot cover "
                                               "one session's max loss (50.00)"),
            (["sessions", "--bankroll-goal", "900"], "--bankroll-goal 900.00 must be above "
                                                     "the bankroll (1,000.00)"),
            (["sessions", "--sessions", "0"], "at least 1 is needed"),
            (["sessions", "--sessions", "1000001"], "at most 1,000,000, not 1000001"),
            (["sessions", "--csv", self.path("x.svg"), "--chart", self.path("x.svg")],
             "are the same file"),
            (["play", "--seed", "5/1/2/3"], "a seed is a whole number, or a backtest run's "
                                            "seed such as 864509/241 (of a session: "
                                            "864509/12/3), not '5/1/2/3'"),
            (["play", "--seed", "5/-1"], "not '5/-1'"),
            (["play", "--seed", "x"], "not 'x'"),
            (["play", "--trace", self.dir], "--trace " + self.dir + " is a folder"),
            (["play", "--trace", os.path.join(bad_file, "t.csv")],
             f"--trace {bad_file} exists and is not a folder"),
            (["backtest", "--chart", self.dir], "is a folder, not a file"),
            (["backtest", "--csv", os.path.join(bad_file, "runs.csv")],
             f"--csv {bad_file} exists and is not a folder"),
            (["replay", bad_file], "bad.txt:3: 'thirty' is not a winning number"),
            (["replay", self.path("none.txt")], "none.txt: No such file"),
            (["replay", short_file], "3 numbers are too few: the first 13 are the board the "
                                     "run starts on (--history) and 2 more pass while the "
                                     "strategy starts, so at least 16 are needed"),
            (["replay", short_file, "--history", "100"],
             "argument --history: the board shows at most 13 numbers, not 100"),
            (["replay"], "the following arguments are required: file"),
            (["fly"], "invalid choice: 'fly'"),
            (["play", "--out", bad_file], "the data folder " + os.path.join(bad_file, "data")
             + " (--out): cannot create it ("),
            (["play", "--outbox", bad_file], f"--outbox {bad_file} exists and is not a folder"),
            # Only an option's whole name: --chart is not --charts, nor --run --runs.
            (["play", "--chart", self.path("x.svg")], "unrecognized arguments: --chart"),
            (["replay", bad_file, "--chart", self.path("x.svg")], "unrecognized arguments"),
            (["compare", "--chart", self.path("x.svg")], "unrecognized arguments: --chart"),
            (["backtest", "--run", "10"], "unrecognized arguments: --run 10"),
            # A base unit the chips cannot make, refused alike wherever it is given.
            *[([command, "--base-unit", "0.15"], "--base-unit 0.15 cannot be made with the "
               "table's chips (0.1,0.5,1,5,10,25,100): every stake would be cut to what they "
               "make, 0.10 for the first") for command in ("play", "plan", "backtest")],
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                if "--out" not in argv and argv[0] != "plan":
                    argv = argv + ["--out", self.path("out")]
                status, out, err = run_program(*argv)
                self.assertEqual(status, 2, out + err)
                lines = err.splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertTrue(lines[0].startswith("tidewell: error: "), err)
                self.assertIn(message, lines[0])
                self.assertEqual(out, "")
        self.assertFalse(os.path.exists(self.path("data")))  # --out "" wrote nothing here
        self.assertFalse(os.path.exists(self.path("x.svg")))  # no folder of that name

    def test_the_real_process_shows_no_traceback(self):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([SIMHOST, os.environ.get(
            "PYTHONPATH", "")]))
        # arguments, the whole of standard error
        cases = [
            (["backtest", "--runs", "-3"],
             "tidewell: error: argument --runs: the count cannot be negative (-3)\n"),
            (["play", "--chips", "-1,5"], "tidewell: error: argument --chips: chip -1 is not "
                                          "a positive whole number of cents\n"),
        ]
        for argv, stderr in cases:
            with self.subTest(argv=argv):
                p = subprocess.run([sys.executable, "-m", "tidewell_sim", *argv],
                                   capture_output=True, text=True, env=env, cwd=self.dir)
                self.assertEqual((p.returncode, p.stderr, p.stdout), (2, stderr, ""))


class Seeds(unittest.TestCase):
    def test_a_run_seed_as_a_backtest_shows_it(self):
        # as given, the wheel's seed
        cases = [("42", 42), ("864509/241", "864509/241"), (" 007/03 ", "7/3")]
        for given, seed in cases:
            with self.subTest(given=given):
                self.assertEqual(options.parse(["play", "--seed", given])[1].seed, seed)


class Help(unittest.TestCase):
    STRATEGY_OPTIONS = {"--target", "--increment", "--watch", "--wait", "--dummy-every",
                        "--dummy-type", "--base-unit", "--balance", "--goal", "--max-loss",
                        "--table", "--casino", "--currency", "--chips"}

    def entries(self, command):
        """Each option of the command's help with its help text."""
        parser, _ = options.build_parser()
        text = parser.commands[command].format_help()
        found = {}
        name = None
        for line in text.splitlines():
            m = re.match(r"  (-[-\w]+|\w+)", line)
            if m:
                name = m.group(1)
                found[name] = line
            elif name and line.startswith("    "):
                found[name] += " " + line.strip()
            else:
                name = None
        return {k: " ".join(v.split()) for k, v in found.items()}

    def test_every_option_names_its_default(self):
        for command in ("play", "backtest", "replay", "plan"):
            for name, text in self.entries(command).items():
                if name in ("-h", "file"):
                    continue
                with self.subTest(command=command, option=name):
                    self.assertIn("(default: ", text)

    def test_choices_are_named(self):
        entries = self.entries("play")
        for name, choices in [("--target", "red, black, even, odd, low, high"),
                              ("--target", "ftw_color, ftw_parity, ftw_range"),
                              ("--dummy-type", "black, six_ds"),
                              ("--table", "'French Roulette La Partage'"),
                              ("--casino", "any name"), ("--currency", "any name"),
                              # Values in the currency: "10" is a chip of 10.00.
                              ("--chips", "not in cents, comma-separated, each to at most "
                                          "two decimals: 0.1,0.5,10 are chips of 0.10, 0.50 "
                                          "and 10.00")]:
            with self.subTest(option=name):
                self.assertIn(choices, entries[name])

    def test_plan_takes_every_strategy_option_that_play_takes(self):
        self.assertLessEqual(self.STRATEGY_OPTIONS, set(self.entries("play")))
        self.assertEqual({n for n in self.entries("plan") if n.startswith("-")} - {"-h"},
                         self.STRATEGY_OPTIONS | {"--seed", "--username", "--longer-than",
                                                  "--debug", "--bankroll", "--sessions",
                                                  "--bankroll-goal"})

    def test_the_commands_say_what_they_give(self):
        parser, _ = options.build_parser()
        text = " ".join(parser.format_help().split())
        self.assertIn("plan the exact figures of your setting (success rate, spins, stakes "
                      "and loss per run, no sampling)", text)


class Figures(unittest.TestCase):
    def test_wilson_interval(self):
        # successes, n, low, high
        cases = [(0, 10, 0.0, 0.2775), (5, 10, 0.2366, 0.7634), (873, 1000, 0.8509, 0.8922),
                 (1000, 1000, 0.99617, 1.0)]
        for k, n, lo, hi in cases:
            with self.subTest(k=k, n=n):
                got = figures.wilson(k, n)
                self.assertAlmostEqual(got[0], lo, places=4)
                self.assertAlmostEqual(got[1], hi, places=4)

    def test_stake_ladder(self):
        # base unit, increment, max loss, chips, stakes, placed, running losses, the last
        # stake cut at the loss line, how the run ends
        cases = [
            # the fifth stake finds 24 left above the loss line
            (1, 0, 50, (1, 5), [1, 3, 7, 15, 31], [1, 3, 7, 15, 24], [1, 4, 11, 26, 50],
             True, "loss"),
            (1, 0.5, 40, (0.5, 1, 5), [1, 2.5, 5.5, 11.5, 23.5], [1, 2.5, 5.5, 11.5, 19.5],
             [1, 3.5, 9, 20.5, 40], True, "loss"),
            # chips of 1 make 2 of 2.5; the last stake is cut to whole chips of 1
            (1, 0.5, 40, (1, 5), [1, 2.5, 5.5, 11.5, 23.5], [1, 2, 5, 11, 21],
             [1, 3, 8, 19, 40], True, "loss"),
            (10, 0, 10, (1,), [10], [10], [10], False, "loss"),
            # 0.5 is left above the line, less than a chip of 1: no stake fits
            (1, 0, 3.5, (1, 5), [1, 3], [1, 2], [1, 3], True, "no stake fits"),
        ]
        for base, inc, max_loss, chips, stakes, placed, running, capped, end in cases:
            with self.subTest(base=base, inc=inc, chips=chips, max_loss=max_loss):
                st = runner.RunSettings(base_unit=base, increment=inc, max_loss=max_loss,
                                        chips=chips)
                lad = planning.stake_ladder(st)
                self.assertEqual([s.stake for s in lad.steps], stakes)
                self.assertEqual([s.placed for s in lad.steps], placed)
                self.assertEqual([s.running_loss for s in lad.steps], running)
                self.assertEqual([s.capped for s in lad.steps],
                                 [False] * (len(stakes) - 1) + [capped])
                self.assertEqual(lad.end, end)
                self.assertEqual(lad.streak, len(stakes))
                self.assertAlmostEqual(lad.chance, (19 / 37) ** len(stakes))
        lad = planning.stake_ladder(runner.RunSettings(increment=0.5, max_loss=40, chips=(1, 5)))
        self.assertEqual(report_plan.chips_text(lad.steps[-1].chips), "4x5 + 1x1")  # 23.5 cut to 21

    def test_wording(self):
        # rendered text, what it says
        def lad(target, base, max_loss, chips):
            return planning.stake_ladder(runner.RunSettings(
                target=target, base_unit=base, max_loss=max_loss, chips=chips))
        cases = [
            (words.chance_text((19 / 37) ** 5), "3.57%"),
            (words.chance_text((19 / 37) ** 29), "1 in 250,000,000"),
            (words.chance_text(1 / 150.4), "1 in 150"),
            (words.chance_text(1e-12), "1 in 1,000,000,000,000"),
            (words.chance_text(0.7987 ** 1000), "1 in 4.1 x 10^97"),
            (words.chance_text(1 / 9.97e20), "1 in 1.0 x 10^21"),
            (words.chance_text(5e-320), "1 in 2.0 x 10^319"),  # 1 / p is no float
            (report_plan.ladder(lad("red", 10, 10, (1, 5, 10))),
             "The first stake (10.00) takes the running loss to the max loss of 10.00: a "
             "streak of 1 lost bet from the starting balance ends the run."),
            (report_plan.ladder(lad("red", 1, 3, (1, 5))),
             "After 1 loss in a row the next stake of 3.00 is cut to 2.00, what is left above "
             "the loss line; losing it takes the running loss to the max loss of 3.00: a "
             "streak of 2 lost bets from the starting balance ends the run."),
            (report_plan.ladder(lad("red", 1, 3.5, (1, 5))),
             "takes the running loss to 3.00, less than the smallest chip (1) short of the "
             "max loss, where no stake fits: a streak of 2 lost bets from the starting "
             "balance ends the run."),
            (report_plan.ladder(lad("red", 1, 3, (1, 5))),
             "Chance that 2 bets in a row on red lose: 26.37% (19 of 37 numbers lose each "
             "bet)"),
            (report_plan.ladder(planning.stake_ladder(runner.RunSettings(
                max_loss=3, chips=(1, 5), table="French Roulette La Partage"))),
             "Chance that 2 bets in a row on red lose: 26.37% (19 of 37 numbers lose each "
             "bet; zero, one of them, gives half the stake back)"),
            (report_plan.ladder(lad("ultimate", 1, 50, (1, 5))),
             "Chance that 5 bets in a row lose: 3.57% (each even-chance bet loses on 19 of 37 "
             "numbers, whichever area ultimate picks)"),
            (report_plan.ladder(planning.stake_ladder(runner.RunSettings(
                target="ftw_color", base_unit=0.1, balance=1000, max_loss=1000,
                chips=(0.1, 1, 5)))),
             "Chance that 13 bets in a row lose: 1 in 5,800 (each even-chance bet"),
        ]
        for text, says in cases:
            with self.subTest(says=says):
                self.assertIn(says, text)


def result(**kw):
    fields = dict(seed="s", outcome="Won", spins=10, final_balance=110.0, ledger_balance=110.0,
                  agree=True)
    fields.update(kw)
    return RunResult(**fields)


def exact_figures(**kw):
    fields = dict(p_goal=0.5, spins=15.0, real_wagered=20.0, dummy_wagered=1.25, loss=10.0,
                  error_bound=1e-15, finals=(), states=10, solver="test")
    fields.update(kw)
    return analysis.ExactFigures(**fields)


class BacktestFigures(unittest.TestCase):
    RESULTS = [
        result(seed="1/1", spins=12, max_drawdown=4.0, longest_streak=2, wagered=30,
               real_wagered=25, dummy_wagered=5, expected_loss=0.8),
        result(seed="1/2", outcome="Lost", final_balance=48.0, ledger_balance=48.0, spins=30,
               max_drawdown=60.0, longest_streak=5, real_wagered=40),
        result(seed="1/3", outcome="unfinished", agree=None, final_balance=95.0,
               ledger_balance=95.0, spins=8),
        result(seed="1/4", agree=False, longest_streak=1, replay_parting="at spin 2 ..."),
    ]

    def text(self, f):
        return report_backtest.backtest(f, db_path="db", batch=3, outbox=None, chart_path="c.svg")

    def test_figures_of_a_batch(self):
        st = runner.RunSettings()
        f = figures.backtest_figures(st, self.RESULTS, 1, elapsed=2.0,
                                     exact=exact_figures(loss_real=1.5, loss_dummies=0.25))
        self.assertEqual((f.runs, f.finished, f.won, f.compared, f.agreeing),
                         (4, 3, 2, 3, 2))
        self.assertEqual((f.disagreeing, f.parting), (((4, "1/4"),), ((4, "1/4"),)))
        self.assertEqual((f.worst_drawdown, f.longest_streak, f.worst_loss),
                         (RunRef(60.0, 2), RunRef(5, 2), RunRef(52.0, 2)))
        self.assertEqual((f.success_rate, f.total_spins, f.mean_spins), (50.0, 60, 15.0))
        self.assertEqual((f.median_final, f.realised_loss), (102.5, 400 - 363.0))
        rate, spins, real = f.per_run[:3]
        self.assertEqual((rate.mean, rate.exact, rate.off), (50.0, 50.0, 0.0))
        # Spins 12, 30, 8, 10: mean 15, squares off it 308, so a standard error of
        # sqrt(308 / 3 / 4); exact 15.
        self.assertEqual((spins.mean, spins.exact, spins.off), (15.0, 15.0, 0.0))
        self.assertAlmostEqual(spins.high - spins.mean, 1.959963984540054 * (308 / 12) ** 0.5)
        # Real stakes 25, 40, 0, 0: mean 16.25, squares off it 1168.75; exact 20.
        self.assertAlmostEqual(real.off, (16.25 - 20) / (1168.75 / 12) ** 0.5)
        text = self.text(f)
        for says in ["Runs:            4 (seed 1), 3 ended at a line, 1 stopped unfinished",
                     "agrees with the strategy in 2 of 3 finished runs",
                     "  success rate   50.0% (15.0% to 85.0%)  50.00%  +0.0 SE",
                     "  spins          15.0 (5.1 to 24.9)      15.00   +0.0 SE",
                     # The loss split: 1/37 of the mean real wager, 16.25, beside the
                     # exact figures' own parts.
                     f"  loss: real     {16.25 / 37:.2f} (",
                     "  1.50    ",
                     "  loss: dummies  0.03 (",
                     "  0.25    ",
                     "Worst loss:      52.00 (run 2; the max loss is 50.00)",
                     "Longest losing streak: 5 real bets lost in a row (run 2)",
                     "Worst drawdown:  60.00 below the run's highest balance (run 2); the max "
                     "loss counts from the starting balance",
                     "All runs:        lost 37.00 together; the house edge predicts a loss of "
                     "0.80",
                     "Records:         db (batch 3: each run's figures, seed and spins)",
                     "the ledger disagrees with the strategy in run 4 (seed 1/4)",
                     "below the loss line at the end of run 2 (seed 1/2)",
                     "the run core's replay parts from the table's ledger in run 4 (seed 1/4)"]:
            self.assertIn(says, text)
        self.assertNotIn("E-mails:", text)
        one = figures.backtest_figures(st, [result(longest_streak=1)], 2, elapsed=0,
                                       exact_note="too large for an exact answer: more "
                                                  "than 100 states; showing a sample")
        text = self.text(one)
        self.assertIn("Longest losing streak: 1 real bet lost in a row (run 1)", text)
        self.assertIn("Exact figures:   too large for an exact answer: more than 100 states; "
                      "showing a sample", text)
        self.assertIn("Per run:         sampled (95% interval)\n", text)
        self.assertNotIn("FAULT", text)

    def test_words_a_player_reads_right(self):
        # Two runs alike that won, beside the exact figures of a setting that practically
        # never ends.
        alike = [result(final_balance=112.0, ledger_balance=112.0, spins=20, wagered=6,
                        real_wagered=6)] * 2
        f = figures.backtest_figures(runner.RunSettings(), alike, 3, elapsed=0,
                                     exact=exact_figures(spins=4_195_330.9))
        text = self.text(f)
        for says in ["All runs:        won 24.00 together; the house edge predicts a loss of "
                     "0.00",
                     "  (-: every run gave the same value, so the sample has no spread to "
                     "measure the difference in)",
                     "Practically never ends: a run of this setting is expected to take "
                     "4,195,331 spins (4 years at 30 s a spin)"]:
            with self.subTest(says=says):
                self.assertIn(says, text)
        self.assertRegex(text, r"\n  spins +20\.0 \(20\.0 to 20\.0\) +4,195,330\.90 +-\n")
        self.assertIn("Worst loss:      none: every run ended above its starting balance "
                      "(the smallest gain 12.00, run 1)", text)
        lines = report_plan.exact_setting(exact_figures(spins=4_195_330.9))
        self.assertIn("  Spins per run:    4,195,330.9 expected: the run practically never "
                      "ends (4 years at 30 s a spin)", lines)

    def test_an_interrupted_batch_says_so(self):
        tally = figures.BacktestTally(runner.RunSettings(), 10, 7)
        for i, r in enumerate(self.RESULTS[:2], 1):
            tally.add(i, r)
        text = self.text(tally.figures(1.0, exact_note="not worked out: interrupted"))
        self.assertIn("Runs:            2 (seed 7; interrupted after 2 of 10 runs), 2 ended "
                      "at a line", text)

    def test_what_a_tally_keeps_does_not_grow_with_the_runs(self):
        tally = figures.BacktestTally(runner.RunSettings(), 20_000, 1)
        for i in range(20_000):
            tally.add(i + 1, result(final_balance=[110.0, 50.0, 111.5][i % 3],
                                    agree=i % 2 == 0))
        self.assertEqual(len(tally.finals), 3)
        self.assertEqual(len(tally.disagreeing), figures.NAMED_RUNS)
        f = tally.figures(1.0)
        self.assertEqual((f.disagreeing_runs, f.median_final), (10_000, 110.0))
        self.assertIn(" and 9,995 more", self.text(f))


@unittest.skipUnless(has("Tidewell_Percentage") and has("Tidewell_Optimal_Base_Unit"),
                     "the planning callables are not in this build")
class Plan(ScratchCase):
    def test_exact_figures_first_then_the_ladder_then_the_hosts_scheme(self):
        argv = ["plan", "--seed", "21", "--chips", "0.5,1,5,25,100", "--balance", "80",
                "--goal", "20", "--max-loss", "60"]
        status, out, err = run_program(*argv)
        self.assertEqual(status, 0, err)
        self.assertEqual(run_program(*argv)[1], out)  # the same seed, the same plan
        setting, own, whole, flat, per_chip, ladder, host = out.split("\n\n", 6)
        self.assertEqual(setting, "Your setting: red, waiting for 2 losses in a row with a "
                                  "six-line staying dummy every 3rd waiting spin; base unit "
                                  "1.00, increment 1.00 (the base unit); balance 80.00, goal "
                                  "20.00, max loss 60.00; European Roulette with chips 0.5, "
                                  "1, 5, 25, 100.")
        self.assertTrue(own.startswith("Exact figures of your setting"))
        self.assertTrue(whole.startswith("The whole outcome of a run"))
        self.assertTrue(flat.startswith("The flat bet beside it"))
        rate = float(re.search(r"Success rate: +([\d.]+)%", own)[1])
        rows = {line.split()[0]: line.split() for line in per_chip.splitlines()[2:-2]}
        self.assertEqual(list(rows), ["0.5", "1", "5", "25", "100"])
        self.assertEqual(float(rows["1"][1].rstrip("%")), rate)  # base unit 1 is the setting
        self.assertEqual(rows["100"][1:], ["-", "more", "than", "the", "balance"])
        rated = {chip: float(r[1].rstrip("%")) for chip, r in rows.items() if r[1] != "-"}
        best = max(rated, key=rated.get)
        losses = {chip: float(r[-1]) for chip, r in rows.items() if r[1] != "-"}
        cheapest = min(losses, key=losses.get)
        # Each chip named by what it does best, not as advice.
        self.assertEqual(per_chip.splitlines()[-2:],
                         [f"Highest success rate: chip {best} ({rated[best]:.2f}%)",
                          f"Lowest loss per run:  chip {cheapest} ({losses[cheapest]:.2f})"])
        self.assertTrue(ladder.startswith("Stake ladder of red from base unit 1.00"))
        # 57 lost after five stakes: the sixth, 63, is cut to the 3 left above the line.
        self.assertIn("the next stake of 63.00 is cut to 3.00", ladder)
        self.assertIn("a streak of 6 lost bets from the starting balance ends the run", ladder)
        self.assertIn("Chance that 6 bets in a row on red lose: "
                      f"{100 * (19 / 37) ** 6:.2f}%", ladder)
        # The host's scheme under its own heading, after everything about the setting,
        # with no "best base unit" that could read as advice about the setting.
        self.assertTrue(host.startswith("== The host's planning scheme, not your setting ==\n"
                                        "The planning callables simulate the host's own "
                                        "fixed bet"))
        self.assertEqual(out.count("Highest success rate: chip"), 1)
        rows = host.split("exact\n", 1)[1].split("That scheme does best", 1)[0]
        chip_rows = {line.split()[0]: line for line in rows.splitlines()}
        self.assertEqual(list(chip_rows), ["0.5", "1", "5", "25", "100"])
        for chip in ("25", "100"):
            self.assertIn("does not fit", chip_rows[chip])
        for chip in ("0.5", "1", "5"):
            self.assertRegex(chip_rows[chip], r"\d+\.\d% +\d+\.\d% to +\d+\.\d%")
        # The best base unit is what the module's own callable answers for the same seed.
        import Spinpilot
        tidewell = live_module()
        st = runner.RunSettings(chips=(0.5, 1, 5, 25, 100), balance=80, goal=20, max_loss=60)
        random.seed(21)
        Spinpilot.open_table(st.make_table(runner.Wheel(21), runner.SimClock()))
        try:
            with contextlib.redirect_stdout(io.StringIO()):  # its progress line
                best = tidewell.Tidewell_Optimal_Base_Unit(st.casino, st.table, st.currency,
                                                           80.0, 20.0, 60.0, "player")
        finally:
            Spinpilot.close_table()
        self.assertIn(f"That scheme does best with chip {words.chip_label(best[0])} "
                      f"({best[1]:.1f}%)", host)
        # The callables' progress line is progress, on standard error.
        self.assertIn("Please wait", err)
        self.assertNotIn("Please wait", out)

    def test_the_whole_setting_reaches_the_figures(self):
        # options, what the first line says of them
        cases = [
            (["--wait", "3"], "red, waiting for 3 losses in a row with a six-line staying "
                              "dummy every 3rd waiting spin;"),
            (["--wait", "0", "--increment", "0.5"], "red, betting from the first spin; base "
                                                    "unit 1.00, increment 0.50;"),
            (["--dummy-every", "1", "--dummy-type", "black"],
             "with a black staying dummy every waiting spin;"),
            (["--dummy-type", "none"], "with keep-alive dummies only;"),
            (["--target", "ultimate", "--watch", "red,ftw_parity", "--wait", "1"],
             "ultimate over red, ftw_parity, betting on the first of them to lose 1 time in "
             "a row with"),
            (["--table", "French Roulette Gold", "--chips", "1,5"],
             "; French Roulette Gold with chips 1, 5."),
        ]
        for argv, says in cases:
            with self.subTest(argv=argv):
                status, out, err = run_program("plan", "--seed", "1", *argv)
                self.assertEqual(status, 0, err)
                first = out.splitlines()[0]
                self.assertTrue(first.startswith("Your setting: "), first)
                self.assertIn(says, first)
                exact = analysis.exact(options.settings_from(options.parse(["plan", *argv])[1]))
                self.assertIn(f"Success rate:     {exact.success_rate:.2f}% of runs", out)
                self.assertIn(f"Spins per run:    {exact.spins:,.1f} expected", out)


@unittest.skipUnless(analysis.available(), "tidewell_analysis is not built")
class PlanSaysWhereTheLossComesFrom(unittest.TestCase):
    def test_the_loss_split_which_costs_more_and_a_run_without_dummies(self):
        # (options, which costs more, whether a run without dummies is worked out)
        cases = [
            # Six-line dummies on a French table, a wait of 4: the dummies cost most.
            (["--table", "French Roulette La Partage", "--wait", "4"],
             "the staying dummies cost more than the real stakes", True),
            (["--dummy-type", "black"], "the real stakes cost more than the staying dummies",
             True),
            (["--wait", "0"], "all of the loss is the real stakes' (the setting places no "
                              "staying dummies)", False),
        ]
        for argv, which, bare in cases:
            with self.subTest(argv=argv):
                st = options.settings_from(options.parse(["plan", *argv])[1])
                text = report_plan.exact_plan(planning.exact_plan(st, seed=1, longer_than=10))
                f = analysis.exact(st)
                self.assertIn(f"  Loss per run:     {f.loss:.2f} expected: "
                              f"{f.loss_real:.2f} on the real stakes, {f.loss_dummies:.2f} on "
                              "the staying dummies", text)
                line = re.search(r"^  Which costs more: (.*)$", text, re.M)[1]
                self.assertTrue(line.startswith(which), line)
                if bare:
                    without = analysis.exact(replace(st, dummy_every=0))
                    self.assertTrue(line.endswith(
                        f"without staying dummies (--dummy-every 0) a run loses "
                        f"{without.loss:.2f} expected, with a success rate of "
                        f"{without.success_rate:.2f}%"), line)

    def test_a_loss_short_of_the_line_says_why(self):
        # Zero's half back leaves 0.05 above the line on a table whose smallest chip is 0.1.
        st = options.settings_from(options.parse(
            ["plan", "--table", "French Roulette Gold", "--base-unit", "0.1", "--wait", "0"])[1])
        text = report_plan.exact_plan(planning.exact_plan(st, seed=1, longer_than=10))
        line = re.search(r"^  When a run loses, it loses (.*)$", text, re.M)[1]
        self.assertRegex(line, r"^50\.00 with [\d.]+%, at the loss line; 49\.95 with [\d.]+%, "
                               r"stopped where less than the smallest chip \(0\.1\) was left "
                               r"above the loss line")

    def test_lengths_past_the_table_of_lengths_in_words(self):
        length = analysis.RunLength(longer=(1.0,) + (0.9,) * 278, beyond=0.9171, median=None,
                                    p90=None, p99=None, longer_than=(120, 0.9))
        partly = replace(length, median=43, beyond=0.0231)
        cases = [
            (replace(length, median=43, p90=69, p99=103),
             "median 43, 90% of runs within 69, 99% within 103"),
            (replace(partly, p90=69), "median 43, 90% of runs within 69; 2.31% of runs last "
                                      "longer than 278 spins, where the table of lengths stops"),
            (length, "91.71% of runs last longer than 278 spins, where the table of lengths "
                     "stops: the median lies beyond it"),
        ]
        for n, says in cases:
            with self.subTest(says=says):
                self.assertEqual(report_plan.length_text(n), says)


class PlanTooLarge(unittest.TestCase):
    @unittest.skipUnless(analysis.available(), "tidewell_analysis is not built")
    def test_a_setting_beyond_the_state_cap_is_sampled_instead(self):
        st = runner.RunSettings()
        plan = planning.exact_plan(st, seed=5, state_cap=1000)  # the defaults need 3,093
        self.assertIsNone(plan.setting)
        text = report_plan.exact_plan(plan)
        self.assertRegex(text, r"^Your setting is too large for an exact answer: (about|more "
                               r"than) [\d,]+ states, beyond the 1,000 this setting may have; a "
                               r"goal of [\d.]+ with a max loss of [\d.]+ would be answered; "
                               r"showing a sample \(20,000 runs on a wheel seeded 5")
        # The sample lands where the exact figure is: within its 99.9% interval.
        exact = analysis.exact(st)
        rate = plan.sampled.success_rate
        sigma = 100 * (exact.p_goal * (1 - exact.p_goal) / plan.sampled.runs) ** 0.5
        self.assertLess(abs(rate - exact.success_rate), 3.3 * sigma)
        self.assertLess(abs(plan.sampled.loss - exact.loss), 3.3 * plan.sampled.loss_error)
        self.assertEqual(planning.exact_plan(st, seed=5, state_cap=1000).sampled, plan.sampled)


class RefusedBeforeItsChainIsBuilt(ScratchCase):
    HUGE = ["--balance", "100000", "--goal", "50000", "--max-loss", "100000", "--base-unit",
            "0.1"]

    @unittest.skipUnless(analysis.available(), "tidewell_analysis is not built")
    @needs_live_run
    def test_plan_backtest_and_compare_say_it_alike(self):
        st = options.settings_from(options.parse(["plan", *self.HUGE])[1])
        figures, why = analysis.exact_or_why(st)
        self.assertIsNone(figures)
        # Counted from probes of no more than 150,000 states, not from its tens of millions.
        self.assertGreater(why.states, 8 * why.limit)
        self.assertLessEqual(why.probed, 150_000)
        line = str(why)
        self.assertRegex(line, r"^too large for an exact answer: about [\d,]+ states, beyond "
                               r"the [\d,]+ this setting may have; a goal of [\d,.]+ with a "
                               r"max loss of [\d,.]+ would be answered$")
        # plan: a sample in its place (given a million numbers here, not its ten seconds;
        # too few for its first run, about 2.4 million spins long, which it says). The
        # clock is out of it: a machine of any speed stops the sample at the same place.
        with mock.patch.multiple(planning, SAMPLED_SECONDS=1e9, SAMPLED_SPINS=1_000_000):
            text = report_plan.exact_plan(planning.exact_plan(st, seed=1))
        self.assertTrue(text.startswith(f"Your setting is {line}; and too long to sample: "
                                        f"its first run on a wheel seeded 1 had not ended "
                                        f"after "), text)
        # backtest: the runs' own figures alone
        status, out, err = run_program("backtest", *self.HUGE, "--runs", "1", "--max-spins",
                                       "20", "--seed", "1", "--jobs", "1", "--out", self.dir)
        self.assertIn(f"Exact figures:   {line}; showing a sample\n", out, err)
        # compare: no row it could rank
        status, out, err = run_program("compare", *self.HUGE, "--jobs", "1", "--out",
                                       self.dir)
        self.assertEqual(status, 2, out)
        self.assertEqual(err, f"tidewell: error: {line}\n")


class ClosedPipe(ScratchCase):
    @needs_live_run
    def test_a_reader_that_stops_early_ends_the_program_quietly(self):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [SIMHOST, os.path.join(module_build_dir(), "modules"),
             os.environ.get("PYTHONPATH", "")]))
        # A run that waits for 30 losses in a row logs far more than a pipe holds, so the
        # program is still writing when the reader goes.
        p = subprocess.Popen([sys.executable, "-m", "tidewell_sim", "play", "--seed", "3",
                              "--wait", "30", "--max-spins", "3000", "--no-stats",
                              "--out", self.dir], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env, cwd=self.dir)
        for _ in range(3):  # like `head -3`
            p.stdout.readline()
        p.stdout.close()
        err = p.stderr.read().decode()
        p.stderr.close()
        self.assertEqual(p.wait(timeout=120), 141)
        self.assertEqual(err, "")


class Launcher(ScratchCase):
    @needs_live_run
    @unittest.skipUnless(os.name == "posix", "./tidewell is a bash script")
    def test_tidewell_runs_the_program_on_a_built_module(self):
        env = dict(os.environ, TIDEWELL_BUILD_DIR=module_build_dir(), TIDEWELL_SKIP_BUILD="1",
                   TIDEWELL_PYTHON=sys.executable)
        p = subprocess.run([os.path.join(REPO, "tidewell"), "play", "--seed", "8", "--quiet",
                            "--no-window", "--out", self.path("out")],
                           capture_output=True, text=True, env=env, cwd=self.dir, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn("(agrees)", p.stdout)
        self.assertTrue(os.path.isdir(self.path("out", "outbox")))

    @unittest.skipUnless(os.name == "posix", "./tidewell is a bash script")
    def test_tidewell_builds_the_modules_it_runs_and_no_test(self):
        # A cmake on the path that writes down how it was called, and a package list that
        # has every package: the launcher's first use, with nothing built or installed.
        bin_dir = self.path("bin")
        os.makedirs(bin_dir)
        calls = self.path("cmake-calls")
        built = self.path("build", "modules")
        for name, body in (("cmake", f'echo "$*" >> "{calls}"; mkdir -p "{built}"'),
                           ("dpkg-query", "echo 'install ok installed'")):
            with open(os.path.join(bin_dir, name), "w") as f:
                f.write(f"#!/bin/sh\n{body}\n")
            os.chmod(os.path.join(bin_dir, name), 0o755)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                   TIDEWELL_BUILD_DIR=self.path("build"), TIDEWELL_PYTHON=sys.executable,
                   PYTHONPATH=SIMHOST)
        env.pop("TIDEWELL_SKIP_BUILD", None)
        # No module of ours is loaded here: the sanitizer pass's runtimes would only
        # report bash's own leaks.
        env.pop("LD_PRELOAD", None)
        p = subprocess.run([os.path.join(REPO, "tidewell"), "play", "--help"],
                           capture_output=True, text=True, env=env, cwd=self.dir, timeout=60)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        with open(calls) as f:
            configure, build = f.read().splitlines()
        self.assertTrue(configure.startswith("-S . -B " + self.path("build")), configure)
        self.assertRegex(build, r"^--build \S+ -j \d+ --target Tidewell "
                                r"tidewell_analysis_module$")


if __name__ == "__main__":
    unittest.main()
