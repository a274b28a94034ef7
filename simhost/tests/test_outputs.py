"""What the program writes: never over its records, its input or another of its outputs;
every file whole or absent; every folder found writable before a run is played."""

import hashlib
import os
import sqlite3
import unittest

from simsupport import ScratchCase, needs_live_run, run_program


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


@needs_live_run
class OutputsThatOverlap(ScratchCase):
    def test_refused_before_any_work_naming_both(self):
        out = self.path("out")
        db = os.path.join(out, "data", "tidewell.sqlite3")
        self.assertEqual(run_program("play", "--seed", "1", "--quiet", "--no-stats",
                                     "--out", out)[0], 0)
        spins = self.write("spins.txt", "".join(f"{n}\n" for n in range(1, 37)))
        os.link(db, self.path("records-link"))
        kept = {p: digest(p) for p in (db, spins)}
        # arguments, the error line after "tidewell: error: "
        cases = [
            (["backtest", "--runs", "3", "--csv", db],
             f"--csv {db} is the record database {db} (--out): the program never writes "
             "over its records or its input"),
            (["backtest", "--runs", "3", "--chart", db], f"--chart {db} is the record"),
            (["backtest", "--runs", "3", "--csv", self.path("records-link")],
             "--csv " + self.path("records-link") + " is the record database"),
            (["play", "--trace", db], f"--trace {db} is the record database"),
            (["play", "--trace", os.path.join(out, "x", "..", "data", "tidewell.sqlite3")],
             "is the record database"),
            (["play", "--data-dir", self.dir, "--trace", self.path("tidewell.sqlite3")],
             f"is the record database {self.path('tidewell.sqlite3')} (--data-dir)"),
            (["play", "--outbox", db], f"--outbox {db} is the record database"),
            (["replay", spins, "--trace", spins],
             f"--trace {spins} is the replay file {spins} (FILE)"),
            (["replay", spins, "--charts", spins], f"--charts {spins} is the replay file"),
            (["backtest", "--runs", "3", "--csv", self.path("a"), "--chart", self.path("a")],
             f"--csv {self.path('a')} and --chart {self.path('a')} are the same file: each "
             "output needs a place of its own"),
            (["play", "--outbox", self.path("o"), "--charts", self.path("o")],
             f"--outbox {self.path('o')} and --charts {self.path('o')} are the same folder"),
            (["play", "--charts", os.path.join(out, "outbox")],
             f"the outbox folder {os.path.join(out, 'outbox')} (--out) and --charts"),
            (["backtest", "--emails", "--charts", os.path.join(out, "outbox")],
             "are the same folder"),
            (["compare", "--charts", self.path("c"), "--csv", self.path("c")],
             f"--charts {self.path('c')} and --csv {self.path('c')} are the same path"),
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                if "--out" not in argv:
                    argv = argv + ["--out", out]
                status, stdout, err = run_program(*argv)
                self.assertEqual((status, stdout), (2, ""), err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith("tidewell: error: "), err)
                self.assertIn(message, err)
                self.assertEqual({p: digest(p) for p in kept}, kept)
        for name in ("a", "o", "c"):
            self.assertFalse(os.path.exists(self.path(name)), name)
        db_ = sqlite3.connect(db)
        self.addCleanup(db_.close)
        self.assertEqual(db_.execute("SELECT COUNT(*) FROM runs").fetchone()[0], 1)

    def test_outputs_of_their_own_are_fine(self):
        # The chart folder of a run without the statistics window is not written to.
        status, out, err = run_program("play", "--seed", "1", "--quiet", "--no-stats",
                                       "--out", self.dir, "--charts", self.path("outbox"))
        self.assertEqual(status, 0, err)


if __name__ == "__main__":
    unittest.main()
