"""The real strategy module on the simulated table, through the program.

Every run must end, and the strategy's own balance must equal the table's ledger: the
table counts every chip it was given and settles it at the odds of its area, so any
difference means a bet the strategy counted differently from what it put down.
"""

import csv
import glob
import multiprocessing
import os
import random
import re
import signal
import sqlite3
import subprocess
import sys
import time
import tracemalloc
import unittest
from unittest import mock

from simsupport import (BOARD, SIMHOST, ScratchCase, live_module, module_build_dir,
                        needs_live_run, run_program, summary)
from tidewell_sim import batch, runner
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
                                               "--csv", csv_path, "--jobs", "2", "--emails",
                                               *argv)
                self.assertEqual(status, 0, out + err)
                with open(csv_path, newline="") as f:
                    rows = list(csv.DictReader(f))
                self.assertEqual([int(r["run"]) for r in rows], list(range(1, self.RUNS + 1)))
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

    def test_a_setting_too_large_for_an_exact_answer_shows_the_sample_alone(self):
        from tidewell_sim import analysis, batch
        if not analysis.available():
            self.skipTest("the analysis is not in this build")
        with mock.patch.object(batch, "EXACT_STATE_CAP", 100):
            status, out, err = run_program("backtest", "--runs", "5", "--seed", "3",
                                           "--out", self.dir, "--jobs", "1")
        self.assertEqual(status, 0, out + err)
        self.assertRegex(out, r"\nExact figures:   too large for an exact answer: "
                              r"(about|more than) [\d,]+ states, beyond the 100 this setting "
                              r"may have; a goal of [\d.]+ with a max loss of [\d.]+ would "
                              r"be answered; showing a sample\n"
                              r"Per run:         sampled \(95% interval\)\n")

    def test_e_mails_only_on_request(self):
        status, out, err = run_program("backtest", "--runs", "5", "--seed", "3", "--out",
                                       self.dir, "--jobs", "1")
        self.assertEqual(status, 0, out + err)
        self.assertFalse(os.path.exists(self.path("outbox")))
        self.assertNotIn("E-mails:", out)


def records(db_path, batch):
    """The runs of a batch as the database keeps them, without what is new on every
    write (the row's id, the session's random name, the time of writing)."""
    db = sqlite3.connect(db_path)
    try:
        columns = [c[1] for c in db.execute("PRAGMA table_info(runs)")
                   if c[1] not in ("id", "session", "recorded_at", "batch_id")]
        runs = db.execute(f"SELECT {', '.join(columns)} FROM runs WHERE batch_id = ? "
                          "ORDER BY id", (batch,)).fetchall()
        lists = db.execute("SELECT l.seq, l.items FROM balance_lists l JOIN runs r "
                           "ON r.session = l.session WHERE r.batch_id = ? "
                           "ORDER BY r.id, l.seq", (batch,)).fetchall()
        return runs, lists
    finally:
        db.close()


@needs_live_run
class AnyNumberOfProcesses(ScratchCase):
    def test_the_same_batch_whatever_the_number_of_processes(self):
        argv = ["backtest", "--runs", "150", "--seed", "9", "--target", "ultimate",
                "--dummy-type", "black", "--out", self.dir]
        outputs = {}
        for jobs in ("1", "4"):
            status, out, err = run_program(*argv, "--jobs", jobs,
                                           "--csv", self.path(f"jobs{jobs}.csv"))
            self.assertEqual(status, 0, out + err)
            outputs[jobs] = [line for line in out.splitlines()
                             if not line.startswith(("Speed:", "Records:", "Chart:", "CSV:"))]
        with open(self.path("jobs1.csv"), "rb") as a, open(self.path("jobs4.csv"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(outputs["1"], outputs["4"])
        db = self.path("data", "tidewell.sqlite3")
        self.assertEqual(records(db, 1), records(db, 2))
        self.assertEqual(len(records(db, 1)[0]), 150)

    def test_no_more_processes_than_cores(self):
        from tidewell_sim import batch
        cores = batch.available_cores()
        status, out, err = run_program("backtest", "--runs", "200", "--seed", "2", "--jobs",
                                       "1000", "--out", self.dir)
        self.assertEqual(status, 0, out + err)
        used = min(cores, 200)
        self.assertIn(f"s, {used} processes)" if used > 1 else "s, one process)", out)
        self.assertEqual(err, f"tidewell: note: --jobs 1,000 is more than the {cores} cores "
                              f"here: {used} processes instead\n" if cores < 200 else "")

    def test_runs_are_handed_out_as_they_are_played(self):
        from tidewell_sim import batch
        tracemalloc.start()
        try:
            work = batch.chunks(10**7, 4)
            first = [next(work) for _ in range(3)]
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        self.assertEqual(first, [(0, 40), (40, 80), (80, 120)])
        self.assertLess(peak, 100_000)  # bytes: not a list of the 250,000 chunks

    def test_a_run_played_again_from_its_shown_seed(self):
        status, out, err = run_program("backtest", "--runs", "30", "--seed", "864509",
                                       "--target", "ftw_color", "--out", self.dir,
                                       "--csv", self.path("runs.csv"))
        self.assertEqual(status, 0, out + err)
        with open(self.path("runs.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        # The longest run of the batch, as the CSV shows it.
        row = max(rows, key=lambda r: int(r["spins"]))
        self.assertEqual(row["seed"], f"864509/{row['run']}")  # run i plays SEED/i
        trace = self.path("trace.csv")
        status, out, err = run_program("play", "--seed", row["seed"], "--target", "ftw_color",
                                       "--out", self.dir, "--no-stats", "--quiet",
                                       "--trace", trace)
        self.assertEqual(status, 0, out + err)
        s = summary(out)
        self.assertEqual(s["Spins"], f"{row['spins']} (seed {row['seed']}; the same run "
                                     f"again with --seed {row['seed']})")
        self.assertEqual(s["Final balance"].split()[0], row["final_balance"])
        self.assertEqual(s["Wagered"], f"real {float(row['real_wagered']):,.2f}, dummies "
                                       f"{float(row['dummy_wagered']):,.2f}")
        self.assertEqual(s["Duration"].split()[0], row["duration"])
        # The trace: one row a spin played, its last balance the table's ledger.
        with open(trace, newline="") as f:
            spins = list(csv.DictReader(f))
        self.assertEqual(list(spins[0]), ["spin", "number", "area", "stake", "kind",
                                          "balance", "wait_count"])
        self.assertEqual([int(t["spin"]) for t in spins], list(range(1, len(spins) + 1)))
        self.assertEqual(len(spins), int(row["spins"]))
        self.assertEqual(spins[-1]["balance"], row["ledger_balance"])
        self.assertLessEqual({t["kind"] for t in spins},
                             {"real", "staying dummy", "keep-alive", "none"})
        real = sum(float(t["stake"]) for t in spins if t["kind"] == "real")
        self.assertAlmostEqual(real, float(row["real_wagered"]), places=6)


class DiesWhenUnpacked:
    """A setting that ends the worker process it is sent to, as a crash would."""

    def __reduce__(self):
        return (os._exit, (3,))


@needs_live_run
class FailingWorkers(ScratchCase):
    def test_a_failure_or_a_dead_worker_ends_the_batch(self):
        from tidewell_sim import batch
        not_a_folder = self.write("outbox", "a file")
        # plan, what the batch reports
        cases = [
            (batch.Plan(runner.RunSettings(), 1, 20, outbox=not_a_folder),
             "NotADirectoryError: the outbox folder"),
            (batch.Plan(DiesWhenUnpacked(), 1, 20),
             "a worker process ended with exit status 3 before its runs were done"),
        ]
        for plan, message in cases:
            with self.subTest(message):
                taken = []
                with self.assertRaises(batch.WorkerFailed) as cm:
                    batch.play(plan, 2, taken.append)
                self.assertIn(message, str(cm.exception))
                self.assertEqual(taken, [])

    @unittest.skipIf(os.name != "posix", "SIGKILL is POSIX")
    def test_a_worker_killed_before_it_is_handed_its_runs(self):
        # As when this process is stopped while a worker dies: the next chunk goes to a
        # pipe with no one at its end.
        from tidewell_sim import batch
        workers = batch._Workers(batch.Plan(runner.RunSettings(), 1, 400), 2)
        self.addCleanup(workers.stop)
        for worker in multiprocessing.active_children():
            os.kill(worker.pid, signal.SIGKILL)
            worker.join()
        with self.assertRaises(batch.WorkerFailed) as cm:
            list(workers.results(batch.chunks(400, 2)))
        self.assertIn(f"a worker process ended with exit status -{signal.SIGKILL} before its "
                      "runs were done", str(cm.exception))

    def test_a_worker_that_dies_midway_ends_the_batch_with_its_finished_runs(self):
        with mock.patch("tidewell_sim.commands.settings_from",
                        return_value=DiesAtRun(50)):
            status, out, err = run_program("backtest", "--runs", "2000", "--seed", "3",
                                           "--jobs", "2", "--out", self.dir,
                                           "--csv", self.path("runs.csv"))
        self.assertEqual(status, 1, out + err)
        self.assertIn("failed after", out, out + err)
        done = int(re.search(r"failed after ([\d,]+) of 2,000 runs", out)[1].replace(",", ""))
        self.assertGreaterEqual(done, 40)  # the first chunk of each worker at least
        self.assertIn(f"agrees with the strategy in {done:,} of {done:,} runs", out)
        self.assertEqual(err, f"tidewell: the batch failed after {done:,} of 2,000 runs: "
                              "WorkerFailed: a worker process ended with exit status 9 "
                              "before its runs were done\n")
        with open(self.path("runs.csv"), newline="") as f:
            self.assertEqual(len(list(csv.reader(f))), done + 1)
        db = sqlite3.connect(self.path("data", "tidewell.sqlite3"))
        self.addCleanup(db.close)
        self.assertEqual(db.execute("SELECT runs, status FROM batches").fetchall(),
                         [(done, "failed")])


class DiesAtRun(runner.RunSettings):
    """A setting whose worker process ends at its `at`-th run, as a crash would."""

    played = 0

    def __init__(self, at):
        super().__init__()
        self.at = at

    def number(self):
        DiesAtRun.played += 1
        if DiesAtRun.played == self.at and multiprocessing.parent_process() is not None:
            os._exit(9)
        return super().number()


@needs_live_run
@unittest.skipUnless(os.name == "posix", "sends SIGINT to a process group (os.killpg)")
class Interrupted(ScratchCase):
    RUNS = 100_000  # far more than finish before the test interrupts

    def interrupt(self, jobs):
        """A backtest in a process of its own, interrupted as Ctrl-C in a terminal does
        it (the signal reaches the whole process group) once runs have been written."""
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [SIMHOST, os.path.join(module_build_dir(), "modules"),
             os.environ.get("PYTHONPATH", "")]))
        csv_path = self.path(f"runs{jobs}.csv")
        p = subprocess.Popen([sys.executable, "-m", "tidewell_sim", "backtest", "--runs",
                              str(self.RUNS), "--seed", "5", "--jobs", str(jobs), "--csv",
                              csv_path, "--out", self.path(f"out{jobs}"), "--keep-spins"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=env, cwd=self.dir, start_new_session=True)
        # The CSV is written under a temporary name beside it until the batch ends.
        growing = os.path.join(self.dir, f".runs{jobs}.csv.tidewell-*.tmp")
        try:
            deadline = time.monotonic() + 120
            while not any(os.path.getsize(f) > 4096 for f in glob.glob(growing)):
                self.assertIsNone(p.poll(), "the backtest ended before it was interrupted")
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            os.killpg(p.pid, signal.SIGINT)
            out, err = p.communicate(timeout=120)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        return p.returncode, out, err, csv_path

    def test_what_finished_is_kept(self):
        for jobs in (1, 3):
            with self.subTest(jobs=jobs):
                status, out, err, csv_path = self.interrupt(jobs)
                # On fewer cores than asked for, the program says it plays on fewer (the
                # process it starts may run on the cores this one may).
                _, note = batch.capped_jobs(jobs, self.RUNS)
                self.assertEqual((status, err), (130, f"tidewell: note: {note}\n" if note
                                                 else ""), out)
                done = int(re.search(r"interrupted after ([\d,]+) of 100,000 runs", out)
                           .group(1).replace(",", ""))
                self.assertIn(f"agrees with the strategy in {done:,} of {done:,} runs", out)
                # The setting's exact figures are there all the same.
                self.assertRegex(out, r"success rate .* 79\.80%")
                self.assertNotIn("Exact figures:", out)
                # The CSV holds every finished run, each row whole, in run order.
                with open(csv_path, newline="") as f:
                    rows = list(csv.reader(f))
                self.assertEqual(rows[0][0], "run")
                self.assertEqual(len(rows) - 1, done)
                self.assertEqual({len(r) for r in rows}, {len(rows[0])})
                numbers = [int(r[0]) for r in rows[1:]]
                self.assertEqual(numbers, sorted(set(numbers)))
                # Run i played the wheel seeded 5/i.
                self.assertEqual([r[1] for r in rows[1:]], [f"5/{n}" for n in numbers])
                # And the records hold the same runs, each with its balance lists.
                db = sqlite3.connect(self.path(f"out{jobs}", "data", "tidewell.sqlite3"))
                self.addCleanup(db.close)
                seeds = [r[0] for r in db.execute("SELECT seed FROM runs ORDER BY id")]
                self.assertEqual(seeds, [r[1] for r in rows[1:]])
                self.assertEqual(db.execute("SELECT COUNT(*) FROM balance_lists")
                                 .fetchone()[0], 2 * done)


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

    def test_the_trace_of_a_replay(self):
        # Red after two losses in a row, a six-line dummy every second waiting spin: the
        # start-up passes 1 and 3 (red won), then 2 and 4 lose for red, and 5 wins.
        trace = self.path("trace.csv")
        status, out, err = self.replay([1, 3, 2, 4, 5], "--target", "red", "--wait", "2",
                                       "--dummy-every", "2", "--dummy-type", "six_ds",
                                       "--goal", "1", "--quiet", "--trace", trace)
        self.assertEqual(status, 0, err)
        self.assertEqual(summary(out)["Trace"], trace)
        with open(trace, newline="") as f:
            self.assertEqual(f.read().splitlines(), [
                "spin,number,area,stake,kind,balance,wait_count",
                "1,2,black,0.00,keep-alive,100.00,1",      # one loss: a keep-alive dummy
                "2,4,six_ds,0.60,staying dummy,100.00,2",  # the second loss ends the
                                                           # wait; 4 pays the dummy back
                "3,5,red,1.00,real,101.00,0",              # red wins: the goal
            ])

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
            # In this process, where the table is the generous one.
            status, out, err = run_program("backtest", "--runs", "3", "--seed", "6",
                                           "--out", self.dir, "--jobs", "1")
            self.assertEqual(status, 1, err)
            self.assertIn("agrees with the strategy in 0 of 3 runs", out)
            self.assertIn("FAULT:           the ledger disagrees with the strategy in run 1 "
                          "(seed 6/1), run 2 (seed 6/2), run 3 (seed 6/3)", out)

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
