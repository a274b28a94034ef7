"""What the host keeps: the record database, the outbox, the replay file reader."""

from email import policy
from email.parser import BytesParser
import os
import sqlite3
import unittest

import Spinpilot
from simsupport import ScratchCase
from tidewell_sim.clock import SimClock
from tidewell_sim.replayfile import ReplayFileError, parse_numbers, read_numbers
from tidewell_sim.store import Store
from tidewell_sim.table import Table
from tidewell_sim.wheel import Wheel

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
        s = Store(self.path("out", "data"), self.path("out", "outbox"), **kw)
        self.addCleanup(s.close)
        return s

    def test_folders_made_when_missing_and_run_kept_as_given(self):
        s = self.store()
        s.save_balance("s1", 1, [0, 1, 2])
        s.save_balance("s1", 2, [100.0, 99.0, 110.5])
        run = s.save_run("s1", RECORD, table_name="European Roulette", seed="7/0",
                         ledger_balance=110.5)
        s.close()
        db = sqlite3.connect(self.path("out", "data", "tidewell.sqlite3"))
        row = db.execute("SELECT id, date, casino, strategy, base_unit, initial_balance, goal,"
                         " final_balance, outcome, duration, seed FROM runs").fetchone()
        self.assertEqual(row, (run,) + tuple(RECORD) + ("7/0",))
        self.assertEqual(db.execute("SELECT items FROM balance_lists ORDER BY seq").fetchall(),
                         [("[0, 1, 2]",), ("[100.0, 99.0, 110.5]",)])
        db.close()

    def test_batched_runs_survive_close(self):
        s = self.store(commit_every=100)
        for i in range(3):
            s.save_run(f"s{i}", RECORD, table_name="t", seed=None, ledger_balance=1.0)
        s.close()
        again = self.store()
        self.assertEqual(again.count_runs(), 3)

    def test_email_written_as_eml_never_sent(self):
        s = self.store()
        path = s.write_email("abc123", report())
        self.assertEqual(os.path.dirname(path), s.outbox_dir)
        with open(path, "rb") as f:
            msg = BytesParser(policy=policy.default).parse(f)
        self.assertEqual((msg["From"], msg["To"]), ("reports@tidewell.app",
                                                     "player@example.com"))
        self.assertIn("Won", msg["Subject"])
        body = msg.get_content()
        self.assertIn("Final balance:   110.5", body)
        self.assertIn("Duration:        0:12:00", body)

    def test_fields_cannot_add_headers(self):
        s = self.store()
        for field in ("to_addr", "casino", "table"):
            with self.subTest(field=field), self.assertRaises(ValueError):
                s.write_email("abc", report(**{field: "x@example.com\r\nBcc: all@example.com"}))
        with self.assertRaises(ValueError):
            s.write_email("abc", report(from_addr=None))
        self.assertEqual(s.outbox_files(), [])

    def test_a_file_where_a_folder_belongs(self):
        self.write("data", "not a folder")
        with self.assertRaises(NotADirectoryError):
            Store(self.path("data"), self.path("outbox"))

    def test_host_operations_reach_the_store(self):
        s = self.store()
        t = Spinpilot.open_table(Table(wheel=Wheel(1), clock=SimClock(0), store=s))
        self.addCleanup(Spinpilot.close_table)
        Spinpilot.save_balance([0, 1])
        Spinpilot.save_balance([100.0, 101.0])
        Spinpilot.save_data(RECORD)
        Spinpilot.send_email(t.casino, t.name, "p@example.com", "Won", "USD", 1.0, 100, 101.0,
                             1.0, "0:00:30", "Tidewell", from_addr="r@example.com")
        self.assertEqual(s.count_runs(), 1)
        self.assertEqual(s.run_id(t.session), 1)
        self.assertEqual(len(s.outbox_files()), 1)
        self.assertTrue(t.email_path.endswith(t.session + ".eml"))
        with self.assertRaises(Exception):
            Spinpilot.save_data(RECORD[:8])


class ReplayFiles(ScratchCase):
    def test_accepted_layouts(self):
        # text, numbers
        cases = [
            ("17\n0\n32\n", [17, 0, 32]),
            ("17,0,32\n5,36\n", [17, 0, 32, 5, 36]),
            ("# recorded at table 4\n\n17\n 0 \n", [17, 0]),
            ("numbers\n17\n0\n", [17, 0]),
            ("spin,number,colour\n1,17,black\n2,0,green\n", [17, 0]),
            ('"result"\n"36"\n', [36]),
            ("\ufeff7\n", [7]),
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
            ("a,b\n1,2\n", "replay file:1: 'a' is not a winning number"),
            ("red\n17\n", "replay file:1: 'red' is not a winning number"),
            ("spin,colour\n1,red\n", "replay file:1: the header names no number column"),
            ("number\n17\n\n", None),
            ("", "holds no winning numbers"),
            ("# nothing\n", "holds no winning numbers"),
            ("spin,number\n1,\n", "replay file:2: no number in column 2"),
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
