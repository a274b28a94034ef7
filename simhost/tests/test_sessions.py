"""The player's long run: the whole outcome of one run, a series of sessions from a
bankroll (`sessions`, compare and backtest by sessions) and a recorded file played
session after session (`replay --sessions`)."""

from dataclasses import replace
import csv
import math
import os
import re
import unittest

from simsupport import ScratchCase, has, run_program
from tidewell_sim import analysis, figures, planning, report_plan, runner, words
from tidewell_sim.options import parse, settings_from

needs_analysis = unittest.skipUnless(analysis.available(), "the analysis is not built")
needs_both = unittest.skipUnless(has("Tidewell_Strategy") and analysis.available(),
                                 "the live run or the analysis is not in this build")
Z999 = 3.2905267314919255  # both tails 0.1%
# Under the sanitizer pass thousands of live runs only take long; they test nothing more.
UNDER_SANITIZERS = "libasan" in os.environ.get("LD_PRELOAD", "")


def rows_of(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


@needs_analysis
class WholeOutcome(unittest.TestCase):
    # name, setting
    SETTINGS = [
        ("defaults", runner.RunSettings()),
        ("French table, black dummies", runner.RunSettings(
            table="French Roulette La Partage", dummy_type="black", target="odd")),
        ("ultimate", runner.RunSettings(target="ultimate", watch=("red", "ftw_color"))),
        ("small unit, no waiting", runner.RunSettings(base_unit=0.5, wait_n=0)),
    ]

    def test_the_final_balances_are_a_distribution_whose_mean_is_the_expected_result(self):
        for name, st in self.SETTINGS:
            with self.subTest(name):
                o = analysis.outcome(st)
                f = o.figures
                total = sum(p for _, _, p in f.finals)
                self.assertAlmostEqual(total, 1.0, delta=f.error_bound + 1e-12)
                mean = sum(p * balance for _, balance, p in f.finals)
                self.assertAlmostEqual(st.balance - mean, f.loss, delta=1e-9)
                # The house's edge of every stake, worked out the other way: a 37th of a
                # stake (of an even chance on a French table, a 74th).
                even = 74 if "French" in st.table else 37
                edge = f.real_wagered / even + f.dummy_wagered / (
                    74 if "French" in st.table and st.dummy_type == "black" else 37)
                self.assertAlmostEqual(f.loss, edge, delta=1e-9)
                # Each loss quantile is an amount a run can end at, in order.
                losses = [loss for _, loss in o.loss_quantiles]
                self.assertEqual(losses, sorted(losses))
                ends = {round(st.balance - b, 2) for _, b, _ in f.finals}
                self.assertTrue(set(losses) <= ends)
                n = o.length
                self.assertLessEqual(n.median, n.p90)
                self.assertLessEqual(n.p90, n.p99)
                self.assertGreater(n.longer[n.median - 1], 0.5)

    def test_plan_shows_them_after_its_headline_figures(self):
        status, out, err = run_program("plan", "--seed", "3", "--longer-than", "60")
        self.assertEqual(status, 0, err)
        whole = out.split("\n\n")[2]
        o = analysis.outcome(runner.RunSettings(), longer_than=60)
        self.assertIn(f"{len(o.figures.finals)} amounts a run can end at:", whole)
        self.assertIn(f"median {o.length.median}, 90% of runs within {o.length.p90}", whole)
        t, p = o.length.longer_than
        self.assertIn(f"Longer than 60 spins (0:30:00 at the table's pace): "
                      f"{100 * p:.2f}% of runs", whole)
        # The expected run and the 2 spins of its start-up, 30 s each.
        seconds = round((o.figures.spins + 2) * 30)
        self.assertIn(f"Duration:         {seconds // 3600}:{seconds // 60 % 60:02d}:"
                      f"{seconds % 60:02d} expected", whole)
        flat = out.split("\n\n")[3].splitlines()
        self.assertIn("on red every spin between the same lines", flat[0])
        self.assertEqual(flat[3].split()[:2], ["flat", "bet"])
        # Past the table of lengths, the chance left where it stops bounds the chance.
        status, out, err = run_program("plan", "--seed", "3", "--longer-than", "1000000")
        self.assertEqual(status, 0, err)
        left = analysis.outcome(runner.RunSettings(), longer_than=1_000_000).length
        self.assertIsNone(left.longer_than[1])
        self.assertIn(f"Longer than 1,000,000 spins (8333:20:00 at the table's pace): at most "
                      f"{words.share_text(left.beyond, 'runs')} (the runs longer than "
                      f"{len(left.longer) - 1:,} spins, where the table of lengths stops)", out)


class LossQuantilesInWords(unittest.TestCase):
    # quantiles (level, loss; below 0 a gain), the words
    CASES = [
        (((0.5, -10.0), (0.9, 50.0), (0.95, 50.0), (0.99, 50.0)),
         "50% of runs win at least 10.00; 90%, 95% and 99% of runs lose at most 50.00"),
        (((0.5, 0.0), (0.9, 0.0)), "50% and 90% of runs lose nothing"),
        (((0.5, -1.2), (0.9, -1.2)), "50% and 90% of runs win at least 1.20"),
        (((0.5, 2.5),), "50% of runs lose at most 2.50"),
    ]

    def test_a_gain_is_said_as_one_and_equal_phrases_share_their_levels(self):
        for quantiles, words in self.CASES:
            with self.subTest(words):
                self.assertEqual(report_plan.loss_quantiles_text(quantiles), words)


@needs_analysis
class Sessions(ScratchCase):
    def series_of(self, *argv):
        path = self.path("series.csv")
        status, out, err = run_program("sessions", *argv, "--csv", path, "--out",
                                       self.path("out"))
        self.assertEqual(status, 0, err)
        return out, rows_of(path)

    def test_a_bankroll_nothing_can_ruin_grows_by_the_runs_own_figures(self):
        run = analysis.exact(runner.RunSettings())
        out, rows = self.series_of("--bankroll", "100000", "--sessions", "30")
        self.assertEqual(list(rows[0]), ["session", "playing", "goal_reached", "ruined",
                                         "mean_bankroll", "p5", "p50", "p95"])
        self.assertEqual([int(r["session"]) for r in rows], list(range(1, 31)))
        for r in rows:
            n = int(r["session"])
            self.assertAlmostEqual(float(r["mean_bankroll"]), 100000 - n * run.loss, places=3)
            self.assertEqual((float(r["playing"]), float(r["ruined"])), (1.0, 0.0))
        self.assertIn("All 30 sessions reach their goal: "
                      f"{words.chance_text(run.p_goal ** 30)}", out)
        # Where a session's loss comes from, as plan splits it.
        self.assertIn(f"its result is -{run.loss:.2f} expected ({run.loss_real:.2f} lost on "
                      f"the real stakes, {run.loss_dummies:.2f} on the staying dummies)", out)
        # The fan chart is written, its band and its ruin line in it.
        chart = re.search(r"^Chart: +(.*)$", out, re.M)[1]
        with open(chart, encoding="utf-8") as f:
            svg = f.read()
        self.assertIn('class="band"', svg)
        self.assertIn('class="ruined"', svg)

    def test_one_session_is_the_run_itself(self):
        # A bankroll of one max loss: any loss ruins it, any goal reaches 1,010.
        run = analysis.exact(runner.RunSettings())
        out, rows = self.series_of("--bankroll", "50", "--sessions", "1",
                                   "--bankroll-goal", "60")
        (one,) = rows
        self.assertAlmostEqual(float(one["ruined"]), 1 - run.p_goal, places=12)
        self.assertAlmostEqual(float(one["goal_reached"]), run.p_goal, places=12)
        self.assertAlmostEqual(float(one["mean_bankroll"]), 50 - run.loss, places=4)
        self.assertEqual((one["p5"], one["p50"]), ("0.00", "60.00"))
        self.assertIn("Sessions played: 1.0 of 1 expected", out)
        # The series that won its one session stopped at the bankroll goal: it won every
        # session it played.
        self.assertIn("Every session played reaches its goal, a series stopped at the "
                      f"bankroll goal included: {100 * run.p_goal:.2f}%", out)
        self.assertRegex(out, rf"\n +1 +0\.00% +{100 * (1 - run.p_goal):.2f}% +"
                              rf"{100 * run.p_goal:.2f}% +{100 * run.p_goal:.2f}% ")

    def test_tiny_chances_read_alike_and_only_nothing_reads_as_none(self):
        # (chance, what else there is or None, the cell)
        cases = [(2.5e-20, None, "<0.01%"), (1.3e-5, None, "<0.01%"), (0.0, None, "0.00%"),
                 (0.00005, None, "0.01%"), (0.5, None, "50.00%"),
                 # A sum of many parts: 1 only when nothing is left beside it.
                 (0.9999999999999998, 0.0, "100.00%"), (0.9999999999999865, 1.3e-14, ">99.99%"),
                 (0.99996, None, ">99.99%"), (1.0, None, "100.00%")]
        for p, rest, cell in cases:
            with self.subTest(p=p, rest=rest):
                self.assertEqual(words.percent_cell(p, rest), cell)
        out, _ = self.series_of("--bankroll", "1000", "--sessions", "200")
        rows = {line.split()[0]: line.split() for line in out.splitlines()[3:13]}
        # Session 20: a ruin of 1 in 10^14 is some, and still playing is not all.
        self.assertEqual(rows["20"][1:3], [">99.99%", "<0.01%"])
        # Session 200: every session won, 1 in 3.9 x 10^19, is some.
        self.assertEqual(rows["200"][3], "<0.01%")

    def test_every_session_won_past_what_a_float_holds(self):
        # 0.8^4000 is 1e-392: the chance is said from its logarithm, not as what is left
        # of the product.
        run = analysis.exact(runner.RunSettings())
        out, _ = self.series_of("--bankroll", "1000", "--sessions", "4000")
        self.assertIn("All 4,000 sessions reach their goal: "
                      f"{words.chance_of_log10(4000 * math.log10(run.p_goal))}\n", out)
        self.assertRegex(out, r"reach their goal: 1 in \d\.\d x 10\^39\d\n")

    def test_a_series_too_long_is_refused_before_it_is_stepped(self):
        path = self.path("series.csv")
        for command in (["sessions"], ["compare", "--base-unit", "1,5"]):
            with self.subTest(command[0]):
                status, out, err = run_program(
                    *command, "--bankroll", "1000000000", "--sessions", "1000000", "--csv",
                    path, "--out", self.path("out"))
                self.assertEqual((status, out), (2, ""), err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertRegex(err, r"too long for an exact answer: 1,000,000 sessions would "
                                      r"take about [\d,.]+ s to work out, beyond the 10 s a "
                                      r"series may take; [\d,]+ sessions would be answered")
                self.assertFalse(os.path.exists(path))

    def test_a_bad_series_costs_nothing(self):
        path = self.path("series.csv")
        status, out, err = run_program("sessions", "--bankroll", "49.99", "--csv", path,
                                       "--out", self.path("out"))
        self.assertEqual(status, 2)
        self.assertIn("cannot cover one session's max loss", err)
        self.assertFalse(os.path.exists(path))
        self.assertFalse(os.path.exists(self.path("out")))


@needs_analysis
class ReadmeFanChart(ScratchCase):
    def test_the_readmes_fan_chart_is_what_its_example_draws(self):
        from simsupport import REPO
        with open(os.path.join(REPO, "README.md"), encoding="utf-8") as f:
            command = re.search(r"\$ \./tidewell (sessions .*--chart fan\.svg)$", f.read(),
                                re.M)[1]
        argv = command.split()
        argv[argv.index("fan.svg")] = self.path("fan.svg")
        argv[argv.index("sessions.csv")] = self.path("sessions.csv")
        status, out, err = run_program(*argv, "--out", self.path("out"))
        self.assertEqual(status, 0, err)
        with open(self.path("fan.svg"), encoding="utf-8") as f:
            drawn = f.read()
        with open(os.path.join(REPO, "docs", "sessions-fan.svg"), encoding="utf-8") as f:
            shown = f.read()
        self.assertEqual(drawn, shown, "the chart changed: draw docs/sessions-fan.svg again "
                                       f"with ./tidewell {command} and copy fan.svg there")


@needs_analysis
class CompareBySessions(ScratchCase):
    def test_ranked_by_the_chance_of_still_playing(self):
        path = self.path("grid.csv")
        status, out, err = run_program(
            "compare", "--base-unit", "1,5", "--goal", "10,40", "--bankroll", "300",
            "--sessions", "40", "--out", self.dir, "--csv", path, "--jobs", "1")
        self.assertEqual(status, 0, err)
        rows = rows_of(path)
        playing = [float(r["playing_after"]) for r in rows]
        self.assertEqual(playing, sorted(playing, reverse=True))
        self.assertIn("the highest chance of still playing after 40 sessions from 300.00",
                      out)
        # Each row's figures are that setting's own: its series and its flat bet.
        top = rows[0]
        st = runner.RunSettings(base_unit=float(top["base_unit"]), goal=float(top["goal"]))
        run = analysis.exact(st)
        series = analysis.series(run, st, 300.0, 40)
        self.assertAlmostEqual(float(top["playing_after"]), series.playing[-1], places=10)
        self.assertAlmostEqual(float(top["mean_bankroll"]), series.mean[-1], places=3)
        flat = analysis.flat(st).figures
        self.assertAlmostEqual(float(top["flat_success_rate"]), flat.success_rate, places=5)
        # The chart sets that chance against the one-run success rate.
        chart = out.splitlines()[-2].split()[-1]
        with open(chart, encoding="utf-8") as f:
            self.assertIn("still playing after 40 sessions (%)", f.read())

    def test_with_a_bankroll_goal_ranked_by_the_chance_of_reaching_it(self):
        # Goal 10 keeps more series playing (80.09%), but goal 100 reaches 600 in 55.88%
        # against 19.85%: a series at the bankroll goal has stopped, and won.
        path = self.path("grid.csv")
        status, out, err = run_program(
            "compare", "--goal", "10,100", "--bankroll", "500", "--sessions", "20",
            "--bankroll-goal", "600", "--out", self.dir, "--csv", path, "--jobs", "1")
        self.assertEqual(status, 0, err)
        self.assertIn("the highest chance of reaching 600.00 within 20 sessions from 500.00 "
                      "first", out)
        rows = rows_of(path)
        self.assertEqual([r["goal"] for r in rows], ["100.0", "10.0"])
        for r in rows:
            st = runner.RunSettings(goal=float(r["goal"]))
            series = analysis.series(analysis.exact(st), st, 500.0, 20, 600.0)
            for column, exact in (("goal_reached", series.goal_reached[-1]),
                                  ("ruined", series.ruined[-1]),
                                  ("playing_after", series.playing[-1])):
                with self.subTest(goal=r["goal"], column=column):
                    self.assertAlmostEqual(float(r[column]), exact, places=10)
        # The table shows the three chances beside each other, whatever the ranking.
        self.assertTrue(out.splitlines()[2].endswith("playing  ruined  at goal  mean bankroll"))
        self.assertRegex(out.splitlines()[3], r" 24\.38%\s+19\.74%\s+55\.88%\s+407\.70$")


@needs_both
class PlanOverSessions(ScratchCase):
    def test_the_chip_that_lasts_longest_beside_the_one_of_the_best_run(self):
        # Chip 1 wins the most runs (79.80%), chip 5 loses least a run and, over 200
        # sessions from 1,000, keeps the most series playing (97.28% against 95.51%).
        status, out, err = run_program("plan", "--seed", "7", "--bankroll", "1000",
                                       "--sessions", "200")
        self.assertEqual(status, 0, err)
        self.assertIn("Highest success rate: chip 1 (79.80%)\n"
                      "Lowest loss per run:  chip 5 (0.90)\n"
                      "Lasts longest:        chip 5 (97.28% still playing after 200 sessions "
                      "from 1,000.00)\n", out)
        # With a bankroll goal, the chip most likely to reach it, as compare ranks them.
        status, out, err = run_program("plan", "--seed", "7", "--chips", "1,5", "--bankroll",
                                       "500", "--sessions", "20", "--bankroll-goal", "600")
        self.assertEqual(status, 0, err)
        reach = {}
        for chip in (1, 5):
            st = runner.RunSettings(base_unit=chip, chips=(1, 5))
            reach[chip] = analysis.series(analysis.exact(st), st, 500.0, 20, 600.0)
        best = max(reach, key=lambda c: reach[c].goal_reached[-1])
        self.assertIn(f"Best for the bankroll goal: chip {best} "
                      f"({100 * reach[best].goal_reached[-1]:.2f}% reach 600.00 within 20 "
                      "sessions from 500.00)", out)

    def test_the_chips_series_are_priced_first_and_stepped_within_the_bound(self):
        st = runner.RunSettings(chips=(1, 5))
        plan = planning.exact_plan(st, seed=7, clock=lambda: 0.0)
        series = (1000.0, 200, None)
        self.assertEqual(planning.longest_lasting(plan, st, series).left_out, ())
        prices = sorted(analysis.series_price(c.figures, replace(st, base_unit=c.chip),
                                              *series) for c in plan.chips)
        # Room for the quicker series alone: the other chip is named as left out.
        quicker = planning.longest_lasting(plan, st, series, seconds=prices[0])
        self.assertEqual(len(quicker.left_out), 1)
        self.assertIn(f"left out: {quicker.left_out[0]:g}",
                      "\n".join(report_plan.chosen_chips(plan.best, plan.lowest_loss, quicker,
                                                         series)))
        self.assertIsNone(planning.longest_lasting(plan, st, series, seconds=0.0))


@needs_both
@unittest.skipIf(UNDER_SANITIZERS, "thousands of live runs are only slow under the sanitizers")
class BacktestBySessions(ScratchCase):
    # Between ruin below 50 and the goal of 200, from 150: every way a series can end.
    SERIES = ["--bankroll", "150", "--sessions", "8", "--bankroll-goal", "200"]
    RUNS = 3000

    def test_the_exact_series_lies_inside_the_samples_interval(self):
        csv_path = self.path("series.csv")
        status, out, err = run_program("backtest", *self.SERIES, "--runs", str(self.RUNS),
                                       "--seed", "11", "--csv", csv_path, "--out",
                                       self.path("out"), "--jobs", "8")
        self.assertEqual(status, 0, out + err)
        st = settings_from(parse(["backtest"])[1])
        exact = analysis.series(analysis.exact(st), st, 150.0, 8, 200.0)
        # Each series' bankroll after each session, the last one kept once it stopped.
        paths = {}
        for r in rows_of(csv_path):
            paths.setdefault(int(r["series"]), []).append(float(r["bankroll"]))
        self.assertEqual(len(paths), self.RUNS)
        for n in range(1, 9):
            after = [p[min(n, len(p)) - 1] for p in paths.values()]
            counts = {"ruined": sum(b < 50 for b in after),
                      "goal_reached": sum(b >= 200 for b in after)}
            counts["playing"] = self.RUNS - counts["ruined"] - counts["goal_reached"]
            for name, count in counts.items():
                with self.subTest(session=n, figure=name):
                    low, high = figures.wilson(count, self.RUNS, z=Z999)
                    p = getattr(exact, name)[n - 1]
                    self.assertLessEqual(low, p + 1e-12)
                    self.assertLessEqual(p, high + 1e-12)
            with self.subTest(session=n, figure="mean bankroll"):
                mean = sum(after) / self.RUNS
                sd = math.sqrt(sum((b - mean) ** 2 for b in after) / (self.RUNS - 1))
                self.assertLess(abs(mean - exact.mean[n - 1]), Z999 * sd / math.sqrt(self.RUNS))
            with self.subTest(session=n, figure="median"):
                share = sum(b <= exact.p50[n - 1] for b in after)
                low, high = figures.wilson(share, self.RUNS, z=Z999)
                self.assertLessEqual(low, exact.at_p50[n - 1])
                self.assertLessEqual(exact.at_p50[n - 1], high)
        # The figures show each one beside the sample's.
        line = re.search(r"^  ruined .*$", out, re.M)[0]
        self.assertIn(f"{100 * exact.ruined[-1]:.2f}%", line)

    def test_a_series_plays_again_from_its_seed(self):
        one, all_ = self.path("one.csv"), self.path("all.csv")
        for path, seed, runs in ((all_, "4", "3"), (one, "4/3", "1")):
            status, out, err = run_program("backtest", *self.SERIES, "--runs", runs, "--seed",
                                           seed, "--csv", path, "--out", self.path("out"))
            self.assertEqual(status, 0, err)
        third = [r for r in rows_of(all_) if r["series"] == "3"]
        again = rows_of(one)
        drop = ("series", "duration")
        self.assertEqual([{k: v for k, v in r.items() if k not in drop} for r in again],
                         [{k: v for k, v in r.items() if k not in drop} for r in third])
        # And one session of it, as a run of its own.
        status, out, err = run_program("play", "--seed", "4/3/1", "--quiet", "--no-window",
                                       "--out", self.path("out"))
        self.assertIn(f"Final balance:  {third[0]['final_balance']} ", out)


@needs_both
class ReplayBySessions(ScratchCase):
    def test_each_session_sits_down_to_the_board_the_last_one_left(self):
        import random
        wheel = random.Random(5)
        numbers = [wheel.randrange(37) for _ in range(400)]
        spins = self.write("spins.txt", "\n".join(map(str, numbers)) + "\n")
        status, out, err = run_program("replay", spins, "--sessions", "--quiet",
                                       "--out", self.path("out"))
        self.assertEqual(status, 0, err)
        sessions = session_rows(out)
        self.assertGreater(len(sessions), 3)
        self.assertEqual(sessions[-1]["outcome"], "unfinished")
        # Session 2 again, as a plain replay of the board session 1 left and the numbers
        # after it: the same run.
        first, last = map(int, sessions[1]["numbers"].split(" to "))
        again = self.write("again.txt", "\n".join(map(str, numbers[first - 14:last])) + "\n")
        status, out2, err = run_program("replay", again, "--quiet", "--no-stats",
                                        "--out", self.path("out"))
        self.assertEqual(status, 0, err)
        self.assertIn(f"Spins:          {sessions[1]['spins']} ", out2)
        self.assertIn(f"Final balance:  {sessions[1]['final balance']} ", out2)
        ended = [s for s in sessions if s["outcome"] != "unfinished"]
        total = round(sum(float(s["result"]) for s in ended), 2)
        self.assertIn(f"{len(ended)} ended at a line", out)
        self.assertIn(f"result {'+' if total > 0 else ''}{total:,.2f}", out)


    def test_an_unfinished_session_is_not_a_loss_and_a_bankroll_can_be_ruined(self):
        # The README's numbers: the twelfth session stops with 24.00 of its stakes on the
        # layout, and from a bankroll of 100 the first two sessions ruin it.
        x, numbers = 7, []
        for _ in range(600):
            x = (x * 1103515245 + 12345) % 2147483648
            numbers.append((x >> 16) % 37)
        spins = self.write("long.txt", "\n".join(map(str, numbers)) + "\n")
        status, out, err = run_program("replay", spins, "--sessions", "--quiet", "--out",
                                       self.path("out"))
        self.assertEqual(status, 0, err)
        last = session_rows(out)[-1]
        self.assertEqual((last["outcome"], last["final balance"], last["on the layout"],
                          last["result"]), ("unfinished", "50.00", "24.00", "not settled"))
        self.assertIn("the last stopped unfinished when the numbers ran out, 24.00 of its "
                      "stakes on the layout, not settled", out)
        status, out, err = run_program("replay", spins, "--sessions", "--quiet",
                                       "--bankroll", "100", "--out", self.path("out"))
        self.assertEqual(status, 0, err)
        self.assertEqual([(r["result"], r["bankroll"]) for r in session_rows(out)],
                         [("-50.00", "50.00"), ("-50.00", "0.00")])
        self.assertIn("Bankroll:       100.00 at the start, 0.00 after 2 sessions: ruined, "
                      "below 50.00 (one max loss); the sessions stopped there", out)
        self.assertIn("506 were left over", out)
        # A bankroll without sessions is refused.
        status, out, err = run_program("replay", spins, "--bankroll", "200", "--out",
                                       self.path("out"))
        self.assertEqual(status, 2)
        self.assertIn("--bankroll and --bankroll-goal need --sessions", err)


def session_rows(out):
    """The table of replay --sessions as a dict a row, by its heads."""
    lines = [line for line in out.splitlines()[1:] if line.startswith("  ")]
    heads = re.split(r"\s{2,}", lines[0].strip())
    return [dict(zip(heads, re.split(r"\s{2,}", line.strip()))) for line in lines[1:]]


if __name__ == "__main__":
    unittest.main()
