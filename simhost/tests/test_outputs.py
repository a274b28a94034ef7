"""What the program writes: never over its records, its input or another of its outputs;
every file whole or absent; every folder found writable before a run is played."""

import csv
import glob
import hashlib
import os
import re
import sqlite3
import stat
import subprocess
import sys
import unittest

from simsupport import SIMHOST, ScratchCase, needs_live_run, program_env, run_program
from tidewell_sim import words
from tidewell_sim.analysis import available as analysis_available

try:
    import resource
except ImportError:  # not on every platform
    resource = None


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def each_refused(test, cases):
    """Each (arguments, text) of `cases` refused with one error line that holds the text,
    and nothing else printed."""
    for argv, message in cases:
        with test.subTest(argv=argv):
            status, out, err = run_program(*argv, "--out", test.path("out"))
            test.assertEqual((status, out), (2, ""), err)
            test.assertTrue(err.startswith("tidewell: error: "), err)
            test.assertIn(message, err)
            test.assertEqual(err.count("\n"), 1, err)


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
            (["compare", "--csv", db], f"--csv {db} is the record database {db} (--out)"),
            (["sessions", "--bankroll", "1000", "--sessions", "3", "--csv", db],
             f"--csv {db} is the record database"),
            (["sessions", "--bankroll", "1000", "--sessions", "3", "--chart", db],
             f"--chart {db} is the record database"),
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


def full_disk_child(test, code, limit):
    """Runs `code` in a child interpreter that may make no file larger than `limit` bytes,
    as a full disk would stop it; returns its standard output."""
    def limit_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    env = dict(os.environ, PYTHONPATH=os.pathsep.join([SIMHOST, os.environ.get("PYTHONPATH",
                                                                              "")]))
    p = subprocess.run([sys.executable, "-c", code], preexec_fn=limit_files, env=env,
                       cwd=test.dir, capture_output=True, text=True, timeout=60)
    test.assertEqual(p.returncode, 0, p.stderr)
    return p.stdout


@unittest.skipIf(resource is None, "no file size limits on this platform")
class WholeOrAbsent(ScratchCase):
    def test_a_file_that_does_not_fit_leaves_the_earlier_one(self):
        # what writes the file, its name
        writers = [
            ("svg.write(path, '<svg>' + 'x' * 5000 + '</svg>')", "chart.svg"),
            ("outputs.write_whole(path, 'spin,number\\r\\n' * 500)", "trace.csv"),
            ("os.remove(path); path = Outbox('.').write('s1', report)", "eml"),
        ]
        report = dict(casino="Casino " + "x" * 3000, table="European Roulette",
                      to_addr="p@example.com", from_addr="r@example.com", outcome="Won",
                      currency="USD", base_unit=1.0, initial_balance=100, final_balance=110,
                      goal=10, duration="0:01:00", strategy="Tidewell")
        for code, name in writers:
            with self.subTest(name):
                before = self.write(name, "the earlier file\n")
                out = full_disk_child(self, f"""
import os
from tidewell_sim import outputs, svg
from tidewell_sim.store import Outbox
path, report = {before!r}, {report!r}
try:
    {code}
except OSError as e:
    print(e.errno)
""", limit=2000)
                self.assertEqual(out.strip(), "27")  # EFBIG: the file would not fit
                left = sorted(os.listdir(self.dir))
                if name == "eml":  # no mail file at all, not an empty one
                    self.assertEqual(left, [])
                else:
                    self.assertEqual(left, [name])
                    with open(before) as f:
                        self.assertEqual(f.read(), "the earlier file\n")
                for f in left:
                    os.remove(self.path(f))

    def test_lines_written_as_they_come_end_whole(self):
        path = self.path("runs.csv")
        out = full_disk_child(self, f"""
from tidewell_sim.outputs import RowFile
rows = RowFile({path!r})
try:
    for i in range(1000):
        rows.write_line(f"{{i:04d}},{{'x' * 28}}\\r\\n")
except OSError as e:
    print(e.errno, rows.lines)
rows.finish()
""", limit=1000)
        errno, lines = map(int, out.split())
        self.assertEqual((errno, lines), (27, 1000 // 35))  # 35 bytes a line
        with open(path, newline="") as f:
            text = f.read()
        self.assertEqual(text.splitlines(), [f"{i:04d},{'x' * 28}" for i in range(lines)])
        self.assertTrue(text.endswith("\r\n"))
        self.assertEqual(os.listdir(self.dir), ["runs.csv"])


@needs_live_run
@unittest.skipIf(resource is None, "no file size limits on this platform")
class FullDisk(ScratchCase):
    def test_a_batch_the_disk_stops_says_what_it_kept(self):
        limit = 400_000  # the records outgrow it after some thousand runs

        def limit_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        p = subprocess.run([sys.executable, "-m", "tidewell_sim", "backtest", "--runs",
                            "20000", "--seed", "4", "--jobs", "2", "--csv", "runs.csv",
                            "--out", "out"], preexec_fn=limit_files, env=program_env(),
                           cwd=self.dir, capture_output=True, text=True, timeout=300)
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        played = int(re.search(r"failed after ([\d,]+) of 20,000 runs\)", p.stdout)[1]
                     .replace(",", ""))
        self.assertRegex(p.stderr, rf"^tidewell: the batch failed after {played:,} of 20,000 "
                                   r"runs: the record database out/data/tidewell\.sqlite3 "
                                   r"\(--out\): [^\n]+\n$")
        # The batch's row says how many runs the records hold, and the summary says it too.
        db = sqlite3.connect(self.path("out", "data", "tidewell.sqlite3"))
        self.addCleanup(db.close)
        (held, planned, status), = db.execute("SELECT runs, planned, status FROM batches")
        self.assertEqual((planned, status), (20000, "failed"))
        self.assertEqual(db.execute("SELECT COUNT(*) FROM runs").fetchone()[0], held)
        self.assertLess(held, played)
        self.assertIn(f"(batch 1; it holds {words.plural(held, 'run')}: ", p.stdout)
        # The CSV ends on a whole line, and the summary says how many runs it holds.
        with open(self.path("runs.csv"), newline="") as f:
            text = f.read()
        rows = list(csv.reader(text.splitlines()))
        self.assertTrue(text.endswith("\r\n"))
        self.assertEqual({len(r) for r in rows}, {len(rows[0])})
        numbers = [int(r[0]) for r in rows[1:]]
        self.assertEqual(numbers, sorted(set(numbers)))
        in_csv = len(rows) - 1
        csv_held = "" if in_csv == played else f" (it holds {words.plural(in_csv, 'run')})"
        self.assertIn("CSV:             runs.csv" + csv_held, p.stdout)
        self.assertEqual(glob.glob(self.path("**", ".*.tmp"), recursive=True), [])


@needs_live_run
class FoldersCheckedFirst(ScratchCase):
    def test_a_folder_it_cannot_write_to_is_named_before_any_run(self):
        a_file = self.write("a-file", "x")
        unwritable = "/proc/tidewell" if os.path.isdir("/proc/self") else None
        # arguments, the error line after "tidewell: error: "
        cases = [
            (["play", "--charts", os.path.join(a_file, "charts")],
             f"--charts {os.path.join(a_file, 'charts')}: cannot create it ("),
            (["backtest", "--runs", "3", "--emails", "--outbox", a_file],
             f"--outbox {a_file} exists and is not a folder"),
            (["backtest", "--runs", "3", "--csv", os.path.join(a_file, "runs.csv")],
             f"--csv {a_file} exists and is not a folder"),
            (["backtest", "--runs", "3", "--chart", os.path.join(a_file, "c.svg")],
             f"--chart {a_file} exists and is not a folder"),
            (["compare", "--charts", os.path.join(a_file, "c")], "--charts"),
        ]
        if unwritable:
            cases.append((["play", "--data-dir", unwritable],
                          f"--data-dir {unwritable}: cannot create it"))
        each_refused(self, cases)
        # Nothing was played: no records anywhere.
        self.assertEqual(glob.glob(self.path("**", "*.sqlite3"), recursive=True), [])


@needs_live_run
class MissingFoldersMade(ScratchCase):
    def test_every_command_makes_the_folder_of_a_file_it_writes(self):
        # arguments, the files they write in folders that were not there
        cases = [
            (["backtest", "--runs", "2", "--seed", "1", "--jobs", "1", "--csv", "new1/b.csv",
              "--chart", "new2/deeper/b.svg"], ["new1/b.csv", "new2/deeper/b.svg"]),
            (["play", "--seed", "1", "--quiet", "--no-stats", "--trace", "new3/t.csv"],
             ["new3/t.csv"]),
            (["compare", "--wait", "0,1", "--jobs", "1", "--csv", "new4/c.csv"],
             ["new4/c.csv"]),
            (["sessions", "--sessions", "5", "--csv", "new5/s.csv", "--chart", "new6/f.svg"],
             ["new5/s.csv", "new6/f.svg"]),
        ]
        for argv, made in cases:
            with self.subTest(argv=argv):
                status, out, err = run_program(*[self.path(a) if "/" in a else a
                                                 for a in argv], "--out", self.path("out"))
                self.assertEqual(status, 0, err)
                for name in made:
                    self.assertTrue(os.path.isfile(self.path(name)), name)


@unittest.skipUnless(hasattr(os, "mkfifo"), "no named pipes on this platform")
class NotRegularFiles(ScratchCase):
    """A named pipe or a device in an output's place is refused before any work and left
    as it is: moving a finished file into its place would put a file where the node was."""

    def node(self, name, kind):
        path = self.path(name)
        if kind == "fifo":
            os.mkfifo(path)
        elif os.geteuid() == 0:  # a null device of our own, harmless to lose
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        else:  # the system's own, which no one but root could replace
            os.symlink(os.devnull, path)
        return path

    @needs_live_run
    def test_refused_before_any_work_naming_the_option(self):
        fifo, device = self.node("fifo", "fifo"), self.node("device", "device")
        data = self.path("data")
        os.mkdir(data)
        records = self.node(os.path.join("data", "tidewell.sqlite3"), "fifo")
        # arguments, what the error line names
        cases = [
            (["play", "--seed", "1", "--no-stats", "--trace", fifo], f"--trace {fifo} is a "
             "named pipe, not a regular file: the program writes only regular files"),
            (["backtest", "--runs", "2", "--csv", fifo], f"--csv {fifo} is a named pipe"),
            (["backtest", "--runs", "2", "--csv", device], f"--csv {device} is a device"),
            (["backtest", "--runs", "2", "--chart", device], f"--chart {device} is a device"),
            (["compare", "--wait", "0,1", "--csv", fifo], f"--csv {fifo} is a named pipe"),
            (["sessions", "--csv", device], f"--csv {device} is a device"),
            (["sessions", "--chart", fifo], f"--chart {fifo} is a named pipe"),
            (["play", "--seed", "1", "--no-stats", "--data-dir", data],
             f"the record database {records} (--data-dir) is a named pipe"),
            (["backtest", "--runs", "2", "--data-dir", data], "(--data-dir) is a named pipe"),
        ]
        each_refused(self, cases)
        for path in (fifo, records):
            self.assertTrue(stat.S_ISFIFO(os.stat(path).st_mode), path)
        self.assertFalse(stat.S_ISREG(os.stat(device).st_mode))
        self.assertEqual(glob.glob(self.path("**", "*.sqlite3"), recursive=True), [records])

    def test_one_put_there_after_the_check_is_left_as_it_is(self):
        from tidewell_sim import outputs
        from tidewell_sim.store import StoreError, open_database
        fifo = self.node("fifo", "fifo")
        place = outputs.Place(fifo, "--csv")
        writers = [("write_whole", lambda: outputs.write_whole(place, "a,b\r\n")),
                   ("RowFile", lambda: outputs.RowFile(place))]
        for name, write in writers:
            with self.subTest(name):
                with self.assertRaises(outputs.WriteFailed) as caught:
                    write()
                self.assertEqual(str(caught.exception), f"--csv {fifo}: it is a named pipe, "
                                 "not a regular file, and was left as it is")
        # One that became a named pipe while its lines were written is not replaced.
        os.remove(fifo)
        rows = outputs.RowFile(place)
        os.mkfifo(fifo)
        rows.write_line("a,b\r\n")
        with self.assertRaises(outputs.WriteFailed):
            rows.finish()
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertEqual(os.listdir(self.dir), ["fifo"])
        with self.assertRaisesRegex(StoreError, "is a named pipe, not a regular file"):
            open_database(fifo)


@unittest.skipIf(resource is None, "no file size limits on this platform")
class WriteErrorsNameTheOutput(ScratchCase):
    @unittest.skipUnless(analysis_available(), "tidewell_analysis is not built")
    def test_a_write_that_fails_after_the_work_names_option_and_path(self):
        def limit_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))

        # the command's arguments, the output its write error names (a pattern)
        cases = [
            (["sessions", "--sessions", "300", "--csv", "s.csv"], r"--csv s\.csv"),
            (["sessions", "--sessions", "300", "--chart", "f.svg"], r"--chart f\.svg"),
            (["compare", "--wait", "0,1,2", "--jobs", "1"],
             r"the chart out/charts/compare-[-\w]+\.svg \(--out\)"),
        ]
        for argv, named in cases:
            with self.subTest(argv=argv):
                p = subprocess.run([sys.executable, "-m", "tidewell_sim", *argv, "--out",
                                    "out"], preexec_fn=limit_files, env=program_env(),
                                   cwd=self.dir, capture_output=True, text=True, timeout=120)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertRegex(p.stderr, f"^tidewell: error: {named}: File too large\n$")
        # Nothing of them was left behind, under their names or temporary ones.
        self.assertEqual(glob.glob(self.path("*.*")), [])
        self.assertEqual(glob.glob(self.path("**", ".*.tmp"), recursive=True), [])


if __name__ == "__main__":
    unittest.main()
