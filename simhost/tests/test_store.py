"""What the host keeps: the record database, the outbox, the replay file reader."""

import contextlib
from email import policy
from email.message import EmailMessage
from email.parser import BytesParser
import multiprocessing
import os
import shutil
import sqlite3
import subprocess
import sys
import unittest

import Spinpilot
from simsupport import ScratchCase, needs_live_run, program_env, run_program
from tidewell_sim.clock import SimClock
from tidewell_sim.replayfile import ReplayFileError, parse_numbers, read_numbers
from tidewell_sim.store import (ADDED_RUN_COLUMNS, SCHEMA_VERSION, Outbox, Store, StoreError,
                                 mail_bytes, open_database)
from tidewell_sim.table import Table
from tidewell_sim.wheel import Wheel

# The record database as the first version of the program wrote it.
FIRST_SCHEMA = """
CREATE TABLE runs (
    id              INTEGER PRIMARY KEY,
    session         TEXT NOT NULL UNIQUE,
    recorded_at     TEXT NOT NULL,
    date            TEXT,
    casino          TEXT,
    strategy        TEXT,
    base_unit       REAL,
    initial_balance REAL,
    goal            REAL,
    final_balance   REAL,
    outcome         TEXT,
    duration        TEXT,
    table_name      TEXT,
    seed            TEXT,
    ledger_balance  REAL
);
CREATE TABLE balance_lists (
    session TEXT NOT NULL,
    seq     INTEGER NOT NULL,
    items   TEXT NOT NULL,
    PRIMARY KEY (session, seq)
);
"""

# What the second layout added.
LAYOUT_1_ADDITIONS = """
CREATE TABLE batches (id INTEGER PRIMARY KEY, started_at TEXT NOT NULL,
                      command TEXT NOT NULL, runs INTEGER, seed TEXT);
""" + "".join(f"ALTER TABLE runs ADD COLUMN {name} {kind};\n"
              for name, kind in ADDED_RUN_COLUMNS)

RECORD = ["05/03/2025", "O'Brien's \"Casino\"; DROP TABLE runs;--", "Tidewell", 1.0, 100,
          10.0, 110.5, "Won", "0:12:00"]


def report(**changes):
    r = {"casino": "Simulated Casino", "table": "European Roulette",
         "to_addr": "player@example.com", "from_addr": "reports@tidewell.app",
         "outcome": "Won", "currency": "USD", "base_unit": 1.0, "initial_balance": 100,
         "final_balance": 110.5, "goal": 10.0, "duration": "0:12:00", "strategy": "Tidewell"}
    r.update(changes)
    return r


class RecordsAndOutbox(ScratchCase):
    def store(self, **kw):
        s = Store(self.path("out", "data"), **kw)
        self.addCleanup(s.close)
        return s

    def outbox(self):
        return Outbox(self.path("out", "outbox"))

    def count_runs(self):
        db = sqlite3.connect(self.path("out", "data", "tidewell.sqlite3"))
        try:
            return db.execute("SELECT COUNT(*) FROM runs").fetchone()[0]
        finally:
            db.close()

    def test_folders_made_when_missing_and_run_kept_as_given(self):
        s = self.store()
        s.save_balance("s1", 1, [0, 1, 2])
        s.save_balance("s1", 2, [100.0, 99.0, 110.5])
        run = s.save_run("s1", RECORD, {"table_name": "European Roulette", "seed": "7/0",
                                        "ledger_balance": 110.5})
        s.close()
        db = sqlite3.connect(self.path("out", "data", "tidewell.sqlite3"))
        row = db.execute("SELECT id, date, casino, strategy, base_unit, initial_balance, goal,"
                         " final_balance, outcome, duration, seed FROM runs").fetchone()
        self.assertEqual(row, (run,) + tuple(RECORD) + ("7/0",))
        self.assertEqual(db.execute("SELECT items FROM balance_lists ORDER BY seq").fetchall(),
                         [("[0, 1, 2]",), ("[100.0, 99.0, 110.5]",)])
        db.close()

    def test_batched_runs_survive_close(self):
        s = self.store(batched=True)
        for i in range(3):
            s.save_run(f"s{i}", RECORD, {"table_name": "t", "ledger_balance": 1.0})
        s.close()
        self.assertEqual(self.count_runs(), 3)

    def test_email_written_as_eml_never_sent(self):
        s = self.outbox()
        path = s.write("abc123", report(seed="42/3", spins=46))
        self.assertEqual(os.path.dirname(path), s.folder)
        with open(path, "rb") as f:
            raw = f.read()
        # A mail file: every line ends in CRLF.
        self.assertEqual(raw.count(b"\n"), raw.count(b"\r\n"))
        msg = BytesParser(policy=policy.default).parsebytes(raw)
        self.assertEqual((msg["From"], msg["To"]), ("reports@tidewell.app",
                                                     "player@example.com"))
        self.assertRegex(msg["Message-ID"], r"^<abc123\.[0-9a-f]{12}@tidewell\.app>$")
        self.assertIn("Won", msg["Subject"])
        body = msg.get_content().splitlines()
        for line in ("Base unit:       1.00", "Initial balance: 100.00",
                     "Final balance:   110.50", "Goal:            10.00",
                     "Duration:        0:12:00", "Spins:           46",
                     "Seed:            42/3"):
            self.assertIn(line, body)
        with open(s.write("abc123", report()), "rb") as f:
            other = BytesParser(policy=policy.default).parse(f)
        self.assertNotEqual(other["Message-ID"], msg["Message-ID"])
        self.assertIn("Seed:            none (recorded numbers)", other.get_content())

    def test_fields_cannot_add_headers(self):
        s = self.outbox()
        # As given, as the email package decodes an encoded word (q and b), and every other
        # character that ends a line.
        values = ["x@example.com\r\nBcc: all@example.com",
                  "=?utf-8?q?x=0D=0ABcc:_all@example.com?=",
                  "=?utf-8?q?x=0D=0ABcc:_all?= <x@example.com>",
                  "=?utf-8?b?eA0KQmNjOiBhbGxAZXhhbXBsZS5jb20=?=",
                  "=?utf-8?q?x=E2=80=A8Bcc:_all@example.com?=",
                  "x\x85Bcc: all@example.com", "x\u2028Bcc: all@example.com",
                  "x\u2029Bcc: all@example.com"]
        for field in ("to_addr", "casino", "table"):
            for value in values:
                with self.subTest(field=field, value=value), self.assertRaises(ValueError):
                    s.write("abc", report(**{field: value}))
        with self.assertRaises(ValueError):
            s.write("abc", report(from_addr=None))
        self.assertEqual(os.listdir(s.folder), [])

    def test_mail_files_are_the_email_packages_own(self):
        # A message of short printable ASCII lines is laid out without the package, the
        # rest by it; either way the bytes are the package's.
        def by_the_package(headers, body):
            msg = EmailMessage(policy=policy.SMTP)
            for name, value in headers:
                msg[name] = value
            msg.set_content(body)
            return msg.as_bytes()

        plain = [("From", "reports@tidewell.app"), ("To", "player@example.com"),
                 ("Date", "Thu, 24 Dec 2026 05:34:41 +0000"), ("Message-ID", "<a.b@c.d>"),
                 ("Subject", "Tidewell run Won: Simulated Casino / European Roulette")]
        body = "Casino:          Simulated Casino\nSpins:           46\n"
        # what differs from the plain message
        cases = [
            ("plain", {}, body),
            ("spaces kept", {"Subject": " Won:  two  spaces "}, " lead\n\nx \n"),
            ("not ASCII", {"Subject": "Won: Casino Zürich"}, "Casino: Zürich\n"),
            ("long lines", {"Subject": "Won " * 30}, "y" * 100 + "\n"),
            ("an encoded word", {"Subject": "=?utf-8?q?Z=C3=BCrich?="}, body),
            ("a display name", {"To": "Player <player@example.com>"}, body),
        ]
        for name, changed, text in cases:
            with self.subTest(name):
                headers = [(n, changed.get(n, v)) for n, v in plain]
                self.assertEqual(mail_bytes(headers, text), by_the_package(headers, text))

    def test_a_file_where_a_folder_belongs(self):
        self.write("data", "not a folder")
        with self.assertRaises(NotADirectoryError):
            Store(self.path("data"))

    def test_a_database_of_the_first_layout_keeps_its_runs(self):
        os.makedirs(self.path("out", "data"))
        db_path = self.path("out", "data", "tidewell.sqlite3")
        old = sqlite3.connect(db_path)
        old.executescript(FIRST_SCHEMA)
        old.execute("INSERT INTO runs (session, recorded_at, date, casino, final_balance, "
                    "outcome, seed) VALUES ('old', '2025-03-05T10:00:00', '05/03/2025', "
                    "'Casino', 110.0, 'Won', '7')")
        old.commit()
        old.close()
        s = self.store()
        s.save_run("new", RECORD, {"target": "red", "spins": 12, "batch_id": None})
        s.close()
        db = sqlite3.connect(db_path)
        self.addCleanup(db.close)
        self.assertEqual(db.execute("PRAGMA user_version").fetchone()[0], SCHEMA_VERSION)
        rows = db.execute("SELECT session, date, final_balance, seed, target, spins "
                          "FROM runs ORDER BY id").fetchall()
        self.assertEqual(rows, [("old", "05/03/2025", 110.0, "7", None, None),
                                ("new", "05/03/2025", 110.5, None, "red", 12)])

    def test_a_database_of_the_second_layout_says_what_its_batches_hold(self):
        os.makedirs(self.path("out", "data"))
        db_path = self.path("out", "data", "tidewell.sqlite3")
        old = sqlite3.connect(db_path)
        old.executescript(FIRST_SCHEMA + LAYOUT_1_ADDITIONS)
        # A batch of 3 runs that kept 2 before it failed: the row said 3.
        old.execute("INSERT INTO batches VALUES (1, '2025-03-05T10:00:00', 'backtest', 3, "
                    "'8')")
        for i in range(2):
            old.execute("INSERT INTO runs (session, recorded_at, batch_id) VALUES "
                        f"('s{i}', '2025-03-05T10:00:00', 1)")
        old.execute("PRAGMA user_version = 1")
        old.commit()
        old.close()
        self.store().close()
        db = sqlite3.connect(db_path)
        self.addCleanup(db.close)
        self.assertEqual(db.execute("SELECT runs, planned, status FROM batches").fetchall(),
                         [(2, 3, None)])
        self.assertEqual(db.execute("PRAGMA user_version").fetchone()[0], SCHEMA_VERSION)

    def test_a_database_of_the_third_layout_keeps_its_runs_whole(self):
        # A file of layout 2 with a batch whose runs each hold their setting: brought up
        # to date in place, its runs as they were, and run_records shows them whole.
        os.makedirs(self.path("out", "data"))
        db_path = self.path("out", "data", "tidewell.sqlite3")
        old = sqlite3.connect(db_path)
        old.executescript(FIRST_SCHEMA + LAYOUT_1_ADDITIONS)
        old.execute("ALTER TABLE batches ADD COLUMN planned INTEGER")
        old.execute("ALTER TABLE batches ADD COLUMN status TEXT")
        old.execute("INSERT INTO batches VALUES (1, '2025-03-05T10:00:00', 'backtest', 1, "
                    "'8', 1, 'complete')")
        old.execute("INSERT INTO runs (session, recorded_at, casino, target, seed, batch_id) "
                    "VALUES ('s1', '2025-03-05T10:00:00', 'Casino', 'red', '8/1', 1)")
        old.execute("PRAGMA user_version = 2")
        old.execute("PRAGMA application_id = 0x54574C44")
        old.commit()
        old.close()
        s = self.store()
        batch = s.start_batch("backtest", 2, 9)
        for i in (1, 2):
            s.save_run(f"n{i}", RECORD, {"target": "black", "seed": f"9/{i}", "batch_id": batch})
        s.close()
        db = sqlite3.connect(db_path)
        self.addCleanup(db.close)
        self.assertEqual(db.execute("PRAGMA user_version").fetchone()[0], SCHEMA_VERSION)
        self.assertEqual(db.execute("SELECT session, casino, target, seed FROM run_records "
                                    "ORDER BY id").fetchall(),
                         [("s1", "Casino", "red", "8/1"), ("n1", RECORD[1], "black", "9/1"),
                          ("n2", RECORD[1], "black", "9/2")])
        # The old run keeps its own copy; the new batch holds its runs' once.
        self.assertEqual(db.execute("SELECT casino, target FROM runs ORDER BY id").fetchall(),
                         [("Casino", "red"), (None, None), (None, None)])
        self.assertEqual(db.execute("SELECT casino, target FROM batches ORDER BY id")
                         .fetchall(), [(None, None), (RECORD[1], "black")])

    def test_spins_kept_only_when_asked(self):
        for spins, lists in ((True, 2), (False, 0)):
            with self.subTest(spins=spins):
                s = Store(self.path(f"data{spins}"), spins=spins)
                s.save_balance("r", 1, [1, 2])
                s.save_balance("r", 2, [100.0, 101.0])
                s.save_run("r", RECORD)
                s.close()
                db = sqlite3.connect(self.path(f"data{spins}", "tidewell.sqlite3"))
                self.addCleanup(db.close)
                self.assertEqual(db.execute("SELECT COUNT(*) FROM balance_lists")
                                 .fetchone()[0], lists)
                self.assertEqual(db.execute("SELECT final_balance FROM runs").fetchall(),
                                 [(110.5,)])

    def test_databases_it_cannot_use_are_left_alone(self):
        os.makedirs(self.path("out", "data"))
        db_path = self.path("out", "data", "tidewell.sqlite3")

        def made_with(script, version=0, application_id=0):
            def make():
                db = sqlite3.connect(db_path)
                db.executescript(script)
                db.execute(f"PRAGMA user_version = {version}")
                db.execute(f"PRAGMA application_id = {application_id}")
                db.commit()
                db.close()
            return make

        def text():
            with open(db_path, "wb") as f:
                f.write(b"plain text, not a database" * 100)

        # how the file is made, part of the message
        cases = [
            (text, "is not a record database this program can use"),
            (made_with("", SCHEMA_VERSION + 1), "written by a newer version"),
            # Another program's: a runs table of its own, other tables, another's id.
            (made_with("CREATE TABLE runs (id INTEGER PRIMARY KEY, name TEXT);"),
             "is not a record database of this program (its table runs has no column "
             "base_unit, casino"),
            (made_with("CREATE TABLE notes (x);"), "(it has no table runs)"),
            (made_with(FIRST_SCHEMA, application_id=0x12345678),
             "(its application id is 0x12345678)"),
            # Ours by its number, but without our tables.
            (made_with("", 1), "(it has no table runs)"),
            (made_with(FIRST_SCHEMA, 1), "(its table runs has no column batch_id"),
            (made_with(FIRST_SCHEMA + LAYOUT_1_ADDITIONS, 2),
             "(its application id is 0x0)"),
        ]
        for make, message in cases:
            with self.subTest(message=message):
                if os.path.exists(db_path):
                    os.remove(db_path)
                make()
                with open(db_path, "rb") as f:
                    before = f.read()
                with self.assertRaises(StoreError) as cm:
                    Store(self.path("out", "data"))
                self.assertIn(message, str(cm.exception))
                self.assertIn("it is left as it is", str(cm.exception))
                with open(db_path, "rb") as f:
                    self.assertEqual(f.read(), before)
                self.assertEqual(os.listdir(self.path("out", "data")), ["tidewell.sqlite3"])

    def test_host_operations_reach_the_store(self):
        s, outbox = self.store(), self.outbox()
        t = Spinpilot.open_table(Table(wheel=Wheel(1), clock=SimClock(0), store=s,
                                       outbox=outbox))
        self.addCleanup(Spinpilot.close_table)
        Spinpilot.save_balance([0, 1])
        Spinpilot.save_balance([100.0, 101.0])
        Spinpilot.save_data(RECORD)
        Spinpilot.send_email(t.casino, t.name, "p@example.com", "Won", "USD", 1.0, 100, 101.0,
                             1.0, "0:00:30", "Tidewell", from_addr="r@example.com")
        self.assertEqual(self.count_runs(), 1)
        self.assertEqual(s.run_id(t.session), 1)
        self.assertEqual(len(os.listdir(outbox.folder)), 1)
        self.assertTrue(t.email_path.endswith(t.session + ".eml"))
        with self.assertRaises(Exception):
            Spinpilot.save_data(RECORD[:8])
        with self.assertRaises(ValueError):
            s.save_run("x", RECORD, {"no_such_column": 1})


@needs_live_run
class RunRows(ScratchCase):
    def test_each_row_holds_its_setting_figures_and_batch(self):
        argv = ["--target", "ultimate", "--watch", "red,ftw_parity", "--wait", "3",
                "--dummy-every", "2", "--dummy-type", "black", "--increment", "0.5",
                "--base-unit", "0.5", "--balance", "200", "--goal", "20", "--max-loss", "80",
                "--table", "French Roulette Gold", "--out", self.dir]
        self.assertEqual(run_program("play", "--seed", "5", "--no-stats", "--quiet",
                                     *argv)[0], 0)
        self.assertEqual(run_program("backtest", "--runs", "3", "--seed", "8", *argv)[0], 0)
        db = sqlite3.connect(self.path("data", "tidewell.sqlite3"))
        self.addCleanup(db.close)
        columns = ("target, watch_list, wait_n, dummy_type, dummy_every, increment, "
                   "base_unit, initial_balance, goal, max_loss, table_name, seed, batch_id")
        rows = db.execute(f"SELECT {columns} FROM run_records ORDER BY id").fetchall()
        setting = ("ultimate", "red,ftw_parity", 3, "black", 2, 0.5, 0.5, 200.0, 20.0, 80.0,
                   "French Roulette Gold")
        self.assertEqual(rows, [setting + ("5", None), setting + ("8/1", 1),
                                setting + ("8/2", 1), setting + ("8/3", 1)])
        # A batch keeps the setting its runs share once, in its own row: its runs leave it
        # empty, a run of its own keeps all of it.
        kept = db.execute(f"SELECT {columns} FROM runs ORDER BY id").fetchall()
        self.assertEqual(kept, [setting + ("5", None)] +
                         [(None,) * len(setting) + (f"8/{i}", 1) for i in (1, 2, 3)])
        self.assertEqual(db.execute("SELECT target, table_name, base_unit FROM batches")
                         .fetchall(), [("ultimate", "French Roulette Gold", 0.5)])
        self.assertEqual(db.execute("SELECT id, command, runs, seed FROM batches").fetchall(),
                         [(1, "backtest", 3, "8")])
        for spins, real, dummy, ledger, final in db.execute(
                "SELECT spins, real_wagered, dummy_wagered, ledger_balance, final_balance "
                "FROM runs"):
            self.assertGreater(spins, 0)
            self.assertGreater(real + dummy, 0)
            self.assertEqual(ledger, final)


@needs_live_run
class WhatTheRecordsKeep(ScratchCase):
    def test_figures_and_seed_by_default_the_spins_when_asked_none_on_request(self):
        # (options, the line the summary shows, balance lists kept, a database made)
        cases = [
            ([], "its figures and seed; --keep-spins keeps the spins too)", 0, True),
            (["--keep-spins"], "its figures, seed and spins)", 2, True),
            (["--no-records"], "Record:         none (--no-records)", None, False),
        ]
        for argv, says, lists, made in cases:
            with self.subTest(argv=argv):
                out_dir = self.path("out" + "".join(argv))
                status, out, err = run_program("play", "--seed", "42", "--quiet",
                                               "--no-stats", "--out", out_dir, *argv)
                self.assertEqual(status, 0, err)
                self.assertIn(says, out)
                db_path = os.path.join(out_dir, "data", "tidewell.sqlite3")
                self.assertEqual(os.path.exists(os.path.join(out_dir, "data")), made)
                if made:
                    db = sqlite3.connect(db_path)
                    self.addCleanup(db.close)
                    self.assertEqual(db.execute("SELECT COUNT(*) FROM balance_lists")
                                     .fetchone()[0], lists)
                    self.assertEqual(db.execute("SELECT seed, outcome FROM runs").fetchall(),
                                     [("42", "Won")])
        status, out, err = run_program("backtest", "--keep-spins", "--no-records", "--out",
                                       self.path("both"))
        self.assertEqual(status, 2)
        self.assertIn("--keep-spins keeps records that --no-records keeps none of", err)

    def test_a_million_runs_records_stay_under_200_mb(self):
        # 2,000 runs of a batch whose seeds are as long as a million runs' ("999999/2000"
        # against "999999/1000000": 3 characters, which the bound leaves room for).
        runs = 2000
        status, out, err = run_program("backtest", "--runs", str(runs), "--seed", "999999",
                                       "--out", self.dir, "--jobs", "2")
        self.assertEqual(status, 0, err)
        size = os.path.getsize(self.path("data", "tidewell.sqlite3"))
        self.assertLess(size / runs * 1_000_000 + 3 * 1_000_000, 200e6,
                        f"{size / runs:.0f} bytes a run")


@needs_live_run
class SharedRecords(ScratchCase):
    def test_backtests_at_once_take_turns_and_each_batch_holds_what_it_says(self):
        runs = 20_000
        started = [subprocess.Popen(
            [sys.executable, "-m", "tidewell_sim", "backtest", "--runs", str(runs), "--seed",
             str(seed), "--jobs", "2", "--out", self.dir], stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, env=program_env(), cwd=self.dir)
            for seed in (1, 2, 3)]
        for p in started:
            out, err = p.communicate(timeout=300)
            self.assertEqual((p.returncode, err), (0, ""), out)
        db = sqlite3.connect(self.path("data", "tidewell.sqlite3"))
        self.addCleanup(db.close)
        batches = db.execute("SELECT b.runs, b.planned, b.status, COUNT(r.id) FROM batches b "
                             "LEFT JOIN runs r ON r.batch_id = b.id GROUP BY b.id").fetchall()
        self.assertEqual(batches, [(runs, runs, "complete", runs)] * 3)

    def test_a_batch_whose_process_is_gone_is_marked_interrupted(self):
        import signal
        code = ("import sys, time\nfrom tidewell_sim.store import Store\n"
                "store = Store(sys.argv[1], batched=True)\n"
                "print(store.start_batch('backtest', 10, 7), flush=True)\n"
                "time.sleep(600)\n")
        child = subprocess.Popen([sys.executable, "-c", code, self.dir],
                                 stdout=subprocess.PIPE, text=True, env=program_env())
        self.addCleanup(lambda: child.poll() is None and child.kill())
        batch = int(child.stdout.readline())

        def statuses():
            with Store(self.dir):  # a later program opening the records
                pass
            db = sqlite3.connect(os.path.join(self.dir, "tidewell.sqlite3"))
            try:
                return db.execute("SELECT id, status FROM batches ORDER BY id").fetchall()
            finally:
                db.close()

        # A batch still being played is left as it says.
        self.assertEqual(statuses(), [(batch, "running")])
        # kill -9: the process says nothing more, but its lock went with it.
        child.kill()
        child.wait(timeout=60)
        # A row of an earlier version, which kept no lock, is taken as ended too.
        db = sqlite3.connect(os.path.join(self.dir, "tidewell.sqlite3"))
        with db:
            db.execute("INSERT INTO batches (started_at, command, runs, seed, planned, status)"
                       " VALUES ('2024-01-01T00:00:00', 'backtest', 3, '1', 5, 'running')")
        db.close()
        self.assertEqual(statuses(), [(batch, "interrupted"), (batch + 1, "interrupted")])
        # A batch that ends leaves no lock file behind, and says how it ended.
        with Store(self.dir) as store:
            store.start_batch("backtest", 1, 1)
            store.end_batch("complete")
        self.assertEqual(statuses()[-1][1], "complete")
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".lock")], [])

    def test_programs_making_one_new_database_at_once_all_take_it_as_ours(self):
        # One program makes the tables, the others wait or find them made; none may see
        # the database halfway (our application id with layout 0 reads as another
        # program's). Twenty rounds of six made that mistake about four times.
        for round_ in range(20):
            path = self.path(f"records-{round_}.sqlite3")
            with multiprocessing.Pool(6) as pool:
                failures = [e for e in pool.map(_open_records, [path] * 6) if e]
            self.assertEqual(failures, [], f"round {round_}")

    @unittest.skipUnless(hasattr(os, "geteuid"), "POSIX permissions")
    def test_records_it_cannot_write_are_found_before_the_run(self):
        self.assertEqual(run_program("play", "--seed", "1", "--quiet", "--no-stats", "--out",
                                     self.dir)[0], 0)
        db_path = self.path("data", "tidewell.sqlite3")
        with read_only(self, db_path):
            status, out, err = run_program("play", "--seed", "2", "--quiet", "--no-stats",
                                           "--out", self.dir)
        self.assertEqual((status, out), (2, ""), err)
        self.assertIn(f"tidewell: error: cannot write the records in {db_path} (attempt to "
                      "write a readonly database)", err)
        # A folder that takes no new file, where the database would keep its journal.
        with read_only(self, self.path("data")):
            status, out, err = run_program("play", "--seed", "2", "--quiet", "--no-stats",
                                           "--out", self.dir)
        self.assertEqual((status, out), (2, ""), err)
        self.assertIn(f"tidewell: error: the data folder {self.path('data')} (--out): cannot "
                      "write there", err)
        self.assertEqual(len(os.listdir(self.path("outbox"))), 1)  # the first run's alone


def _open_records(path):
    """Opens the record database at `path` (a worker process's task); the error, if any."""
    try:
        open_database(path).close()
    except StoreError as e:
        return str(e)
    return None


@contextlib.contextmanager
def read_only(test, path):
    """`path` made read-only, for an administrator's process too (which permissions alone
    do not stop): the immutable flag, where the file system has one."""
    if os.geteuid() != 0:
        mode = os.stat(path).st_mode
        os.chmod(path, mode & 0o555)
        try:
            yield
        finally:
            os.chmod(path, mode)
        return
    if shutil.which("chattr") is None or subprocess.run(
            ["chattr", "+i", path], capture_output=True).returncode != 0:
        test.skipTest("cannot make a file read-only for an administrator here")
    try:
        yield
    finally:
        subprocess.run(["chattr", "-i", path], check=True)


class ReplayFiles(ScratchCase):
    def test_accepted_layouts(self):
        # text, numbers
        cases = [
            ("17\n0\n32\n", [17, 0, 32]),
            ("17,0,32,5,36\n", [17, 0, 32, 5, 36]),  # one line of numbers side by side
            ("# recorded at table 4\n\n17\n 0 \n", [17, 0]),
            ("numbers\n17\n0\n", [17, 0]),
            ("spin,number,colour\n1,17,black\n2,0,green\n", [17, 0]),
            ('"result"\n"36"\n', [36]),
            ("\ufeff7\n", [7]),
            # Spreadsheet exports: semicolons, tabs; old Mac line ends (CR), CRLF.
            ("number;time\n17;12:00\n0;12:01\n", [17, 0]),
            ("17;0;32\n", [17, 0, 32]),
            ("spin\tnumber\n1\t17\n2\t0\n", [17, 0]),
            ("17\r0\r32\r", [17, 0, 32]),
            ("number\r\n17\r\n0\r\n", [17, 0]),
            ("time;number\r12:00;17\r12:01;36\r", [17, 36]),
        ]
        for text, numbers in cases:
            with self.subTest(text=text):
                self.assertEqual(parse_numbers(text), numbers)

    def test_malformed_files_name_the_line(self):
        # text, part of the message
        cases = [
            ("17\n37\n", "replay file:2: '37' is not a winning number"),
            ("17\n-1\n", "'-1' is not a winning number"),
            ("17\n1.5\n", "'1.5' is not a winning number"),
            ("17\nred\n", "replay file:2: 'red' is not a winning number"),
            # Columns with no header naming the number's: refused, not read together.
            ("1,17\n2,0\n", 'replay file:1: 2 columns, and no header says which holds the '
                            'winning numbers: start the file with a header line that names '
                            'that column "number", such as spin,number'),
            ("17;0;32\n5;36\n", "3 columns, and no header says which holds the winning "
                                "numbers: start the file with a header line that names that "
                                'column "number", such as spin;number'),
            ("17\n5\t36\n", "replay file:2: 2 columns"),
            ("a,b\n1,2\n", "replay file:1: 2 columns, and no header"),
            ("red\n17\n", "replay file:1: 'red' is not a winning number"),
            ("spin,colour\n1,red\n", "replay file:1: the header names no number column"),
            ("number\n17\n\n", None),
            ("", "holds no winning numbers"),
            ("# nothing\n", "holds no winning numbers"),
            ("spin,number\n1,\n", "replay file:2: no number in column 2"),
            ("17\r0\r99\r", "replay file:3: '99' is not a winning number"),
            ("number;time\n17;12:00\nx;12:01\n", "replay file:3: 'x' is not a winning"),
            # A line break always ends a number, quoted or not.
            ('"1\n2"\n', "replay file:1: a quoted field that the line does not close"),
            ('17\n"1\r\n2"\n', "replay file:2: a quoted field that the line does not close"),
            ('17\n2"\n', "replay file:2: '2\"' is not a winning number"),
            ('17,"1"2\n', "replay file:1: ',' expected after '\"'"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                if message is None:
                    self.assertEqual(parse_numbers(text), [17])
                    continue
                with self.assertRaises(ReplayFileError) as cm:
                    parse_numbers(text)
                self.assertIn(message, str(cm.exception))

    def test_unreadable_files(self):
        binary = self.path("spins.bin")
        with open(binary, "wb") as f:
            f.write(b"\xff\xfe\x00\x81")
        for path, message in [(self.path("missing.txt"), "No such file"),
                              (binary, "is not a text file"), (self.dir, "")]:
            with self.subTest(path=path), self.assertRaises(ReplayFileError) as cm:
                read_numbers(path)
            self.assertIn(message, str(cm.exception))


if __name__ == "__main__":
    unittest.main()
