"""The real strategy module on the simulated table, through the program.

Every run must end, and the strategy's own balance must equal the table's ledger: the
table counts every chip it was given and settles it at the odds of its area, so any
difference means a bet the strategy counted differently from what it put down.
"""

import csv
import os
import random
import sqlite3
import unittest
from unittest import mock

from simsupport import BOARD, ScratchCase, live_module, needs_live_run, run_program, summary
from tidewell_sim import runner
from tidewell_sim.clock import SimClock
from tidewell_sim.wheel import ReplayWheel


@needs_live_run
class Backtests(ScratchCase):
    # name, settings; 200 runs each on fresh seeded wheels
    SETTINGS = [
        ("classic wait, six-line dummies",
         ["--target", "red", "--wait", "2", "--dummy-every", "3", "--dummy-type", "six_ds"]),
        ("classic wait, black dummies, increment",
         ["--target", "odd", "--wait", "3", "--dummy-every", "2", "--dummy-type", "black",
          "--increment", "0.5"]),
        ("keep-alive dummies only", ["--target", "high", "--wait", "1", "--dummy-every", "0"]),
        ("follow the winner", ["--target", "ftw_color", "--wait", "2", "--dummy-type",
                               "six_ds", "--dummy-every", "2"]),
        ("ultimate", ["--target", "ultimate", "--watch", "red,ftw_parity,low", "--wait",
                      "3", "--dummy-every", "2", "--dummy-type", "black"]),
        ("French table, no waiting",
         ["--target", "black", "--wait", "0", "--table", "French Roulette La Partage",
          "--base-unit", "0.5", "--increment", "0.5"]),
        ("French table, black dummies", ["--target", "even", "--wait", "2", "--dummy-type",
                                         "black", "--table", "French Roulette Gold"]),
    ]
    RUNS = 200

    def test_every_run_ends_and_the_ledger_agrees(self):
        for i, (name, argv) in enumerate(self.SETTINGS):
            with self.subTest(name):
                out_dir = self.path(f"setting{i}")
                csv_path = self.path(f"setting{i}.csv")
                status, out, err = run_program("backtest", "--runs", str(self.RUNS),
                                               "--seed", str(100 + i), "--out", out_dir,
                                               "--csv", csv_path, *argv)
                self.assertEqual(status, 0, out + err)
                with open(csv_path, newline="") as f:
                    rows = list(csv.DictReader(f))
                self.assertEqual(len(rows), self.RUNS)
                self.assertEqual({r["outcome"] for r in rows} - {"Won", "Lost"}, set())
                self.assertEqual([r["final_balance"] for r in rows],
                                 [r["ledger_balance"] for r in rows])
                db = sqlite3.connect(os.path.join(out_dir, "data", "tidewell.sqlite3"))
                self.addCleanup(db.close)
                self.assertEqual(db.execute("SELECT COUNT(*), COUNT(DISTINCT session) "
                                            "FROM runs").fetchone(), (self.RUNS, self.RUNS))
                self.assertEqual(
                    db.execute("SELECT COUNT(*) FROM runs WHERE "
                               "round(final_balance, 2) != round(ledger_balance, 2)")
                    .fetchone()[0], 0)
                self.assertEqual(len(os.listdir(os.path.join(out_dir, "outbox"))), self.RUNS)
                self.assertIn(f"agrees with the strategy in {self.RUNS} of {self.RUNS}", out)
                # What the strategy says it staked is what the table settled.
                for r in rows:
                    self.assertAlmostEqual(float(r["real_wagered"]) + float(r["dummy_wagered"]),
                                           float(r["settled"]), places=6)
                dummies = sum(float(r["dummy_wagered"]) for r in rows)
                if "--dummy-type" in argv and "--wait" in argv and \
                        argv[argv.index("--wait") + 1] != "0" and "--dummy-every" in argv:
                    self.assertGreater(dummies, 0)
                self.assertTrue(os.path.exists(out.split("Chart:", 1)[1].split()[0]))

    def test_same_seed_same_runs(self):
        a = run_program("backtest", "--runs", "20", "--seed", "9", "--out", self.path("a"),
                        "--csv", self.path("a.csv"))
        b = run_program("backtest", "--runs", "20", "--seed", "9", "--out", self.path("b"),
                        "--csv", self.path("b.csv"))
        self.assertEqual((a[0], b[0]), (0, 0))
        with open(self.path("a.csv")) as fa, open(self.path("b.csv")) as fb:
            strip = lambda rows: [r.rsplit(",", 1)[0] for r in rows]  # duration aside
            self.assertEqual(strip(fa.readlines()), strip(fb.readlines()))


@needs_live_run
class PlayAndReplay(ScratchCase):
    def replay(self, numbers, *argv, board=BOARD):
        path = self.write("spins.txt", "".join(f"{n}\n" for n in list(board) + numbers))
        return run_program("replay", path, "--out", self.dir, "--no-stats", *argv)

    def test_play_with_defaults(self):
        status, out, err = run_program("play", "--out", self.dir, "--no-window")
        self.assertEqual(status, 0, err)
        s = summary(out)
        self.assertRegex(s["Outcome"], r"^(Won|Lost) ")
        self.assertTrue(s["Table ledger"].endswith("(agrees)"))
        self.assertEqual(s["Final balance"].split()[0], s["Table ledger"].split()[0])
        for key in ("E-mail", "Chart"):
            self.assertTrue(os.path.exists(s[key]), key)
        self.assertTrue(os.path.exists(s["Record"].split(" (run")[0]))
        self.assertIn("[TW] Params -> target=red, wait_n=2, dummy_every=3, "
                      "dummy_type=six_ds", out)

    def test_recorded_spins_scripted(self):
        # base unit 10, increment 10, goal 10, no waiting: red is bet from the first pass;
        # the loss line at 0 lets every stake fit.
        common = ["--target", "red", "--wait", "0", "--base-unit", "10", "--goal", "10",
                  "--max-loss", "100"]
        # table, numbers after the board, final balance
        cases = [
            ("European Roulette", [1], 110.0),           # 1: red, the stake of 10 wins
            ("European Roulette", [0, 3], 120.0),        # 0: -10; stake 30 wins on 3
            ("French Roulette La Partage", [0, 3], 125.0),  # 0 gives 5 back first
            ("French Roulette Gold", [2, 0, 1], 145.0),  # -10; 0: -30 +15; stake 70 wins
        ]
        for table, numbers, final in cases:
            with self.subTest(table=table, numbers=numbers):
                status, out, err = self.replay(numbers, "--table", table, *common)
                self.assertEqual(status, 0, err)
                s = summary(out)
                self.assertTrue(s["Outcome"].startswith("Won"), out)
                self.assertEqual(s["Final balance"].split()[0], f"{final:,.2f}")
                self.assertTrue(s["Table ledger"].endswith("(agrees)"))
                self.assertEqual(s["Spins"].split()[0], str(len(numbers)))

    def test_recorded_spins_that_run_out(self):
        status, out, err = self.replay([2, 4], "--wait", "0", "--base-unit", "1")
        self.assertEqual(status, 0, err)
        s = summary(out)
        self.assertIn("unfinished", s["Outcome"])
        self.assertIn("spins.txt: its 15 numbers ran out before the run reached", s["Outcome"])
        # 1 and 3 lost, then 7 staked when the numbers ran out: still on the layout. The
        # strategy reports no balance of an unfinished run: the table's ledger stands.
        self.assertEqual(s["Final balance"], "89.00 (the table's ledger; the strategy "
                                             "reports its own balance only when a run ends)")
        self.assertNotIn("Table ledger", s)
        self.assertEqual(s["On the layout"], "7.00 (not settled)")
        self.assertEqual(s["Spins"].split()[0], "2")

    def test_the_summary_counts_what_was_played(self):
        numbers = list(range(1, 37))
        # options, the Spins and Recorded lines; the strategy's last "Result spin" number
        cases = [
            # Waiting: the board (1 to 13) is read and 14 and 15 pass before it plays 16.
            ([], "21 (recorded numbers from", "36 numbers: 13 made the starting board, "
             "2 passed while the strategy started, 21 were played", 21),
            (["--history", "0"], "34 (recorded numbers from", "36 numbers: 0 made the "
             "starting board, 2 passed while the strategy started, 34 were played", 34),
            # No waiting on red: nothing to read first, the first bet falls on 14.
            (["--wait", "0", "--goal", "1"], "1 (recorded numbers from", "36 numbers: 13 "
             "made the starting board, 0 passed while the strategy started, 1 was played, "
             "22 were left over", 1),
        ]
        for argv, spins, recorded, logged in cases:
            with self.subTest(argv=argv):
                status, out, err = self.replay(numbers, "--goal", "50", *argv, board=[])
                self.assertEqual(status, 0, err)
                s = summary(out)
                self.assertTrue(s["Spins"].startswith(spins), s["Spins"])
                self.assertEqual(s["Recorded"], recorded)
                self.assertIn(f"[TW] Result spin {logged}: ", out)
                self.assertNotIn(f"[TW] Result spin {logged + 1}: ", out)

    def test_where_the_first_bet_falls(self):
        # The log shows the history read at start-up and the first number played.
        status, out, err = self.replay(list(range(1, 37)), "--wait", "1", "--goal", "1",
                                       board=[])
        self.assertEqual(status, 0, err)
        self.assertIn("[TW] Seed recent (up to 13): [3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, "
                      "14, 15]", out)
        self.assertIn("[TW] Result spin 1: r=16", out)

    def test_one_spin_per_pass(self):
        """The table spins once per pass of the loop, plus the two spins start-up waits
        through when it seeds its history."""
        for wait, seeding_spins in (("0", 0), ("2", 2)):
            with self.subTest(wait=wait):
                st = runner.RunSettings(wait_n=int(wait), goal=5, max_loss=20)
                clock = SimClock()
                table = st.make_table(ReplayWheel(list(range(1, 37)) * 40), clock)
                res = runner.live_run(live_module(), st, table, clock)
                self.assertNotEqual(res.outcome, "unfinished")
                self.assertEqual(table.spins, res.spins + seeding_spins)
                self.assertEqual(res.spins, table.saved_lists[0][-1])  # the strategy's count

    def test_a_ledger_that_disagrees_is_reported_as_a_fault(self):
        from tidewell_sim.table import Table
        settle = Table._settle

        def generous(table, n):  # a table that pays one cent too much on every spin
            settle(table, n)
            table._bank += 10

        with mock.patch.object(Table, "_settle", generous):
            status, out, err = run_program("play", "--seed", "6", "--out", self.dir,
                                           "--no-stats", "--quiet")
            self.assertEqual(status, 1, err)
            self.assertIn("(DISAGREES by 0.", summary(out)["Table ledger"])
            self.assertIn("this run shows a fault", out)
            status, out, err = run_program("backtest", "--runs", "3", "--seed", "6",
                                           "--out", self.dir)
            self.assertEqual(status, 1, err)
            self.assertIn("agrees with the strategy in 0 of 3 runs", out)
            self.assertIn("FAULT:           the ledger disagrees with the strategy in run 1 "
                          "(seed 6/0), run 2 (seed 6/1), run 3 (seed 6/2)", out)

    def test_spin_limit(self):
        status, out, err = run_program("play", "--seed", "4", "--out", self.dir,
                                       "--no-stats", "--max-spins", "3")
        self.assertEqual(status, 0, err)
        s = summary(out)
        self.assertIn("did not end within 3 spins", s["Outcome"])
        # Two spins passed at start-up, one was played.
        self.assertEqual(s["Spins"].split()[0], "1")
        self.assertIn("(the table's ledger;", s["Final balance"])

    def test_light_mode_at_the_start(self):
        st = runner.RunSettings(light_checks=3)
        clock = SimClock(0)
        table = st.make_table(ReplayWheel(list(range(1, 37)) * 40), clock)
        res = runner.live_run(live_module(), st, table, clock)
        self.assertNotEqual(res.outcome, "unfinished")
        # Muted once, the message spoken twice 7 s apart, however long light mode lasts.
        self.assertEqual((table.muted, table.spoken, table.light_checks), (True, 2, 0))

    def test_the_table_leaves_the_process_generator_alone(self):
        random.seed(5)
        state = random.getstate()
        status, _, err = run_program("play", "--seed", "2", "--out", self.dir, "--no-stats",
                                     "--quiet")
        self.assertEqual(status, 0, err)
        self.assertEqual(random.getstate(), state)


if __name__ == "__main__":
    unittest.main()
