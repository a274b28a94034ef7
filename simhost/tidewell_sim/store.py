"""What the simulated host keeps of a run: records and balances in an SQLite database
(Store), the report e-mail as an .eml file in an outbox folder, never sent (Outbox)."""

from datetime import datetime
from email import policy
from email.message import EmailMessage
from email.utils import formatdate
from functools import lru_cache
import itertools
import json
import operator
import os
import re
import sqlite3
import time
import uuid

from tidewell_sim.outputs import Place, not_regular, write_whole

DB_NAME = "tidewell.sqlite3"

# The record database, newest layout. `user_version` tells the layout of a file: 0 is the
# first one (the host's record with the table, seed and ledger), 1 adds the setting, the
# ledger's figures and the backtest batches, 2 has each batch say how many runs it holds
# (`runs`), how many were asked for (`planned`) and how it ended (`status`), and marks the
# file as this program's (`application_id`); 3 has a batch hold the setting its runs share
# (BATCH_SHARED), which a run of it then leaves empty, and the view `run_records` gives
# every run whole.
SCHEMA_VERSION = 3
APPLICATION_ID = 0x54574C44  # "TWLD"
# The columns of a run that every run of a batch has alike: kept once, in the batch's row.
# A million runs' records fit in 160 MB so, where each its own copy took 230.
BATCH_SHARED = (("date", "TEXT"), ("casino", "TEXT"), ("strategy", "TEXT"),
                ("base_unit", "REAL"), ("initial_balance", "REAL"), ("goal", "REAL"),
                ("table_name", "TEXT"), ("target", "TEXT"), ("watch_list", "TEXT"),
                ("wait_n", "INTEGER"), ("dummy_type", "TEXT"), ("dummy_every", "INTEGER"),
                ("increment", "REAL"), ("max_loss", "REAL"))
SCHEMA = """
CREATE TABLE IF NOT EXISTS batches (
    id          INTEGER PRIMARY KEY,
    started_at  TEXT NOT NULL,
    command     TEXT NOT NULL,
    runs        INTEGER,
    seed        TEXT,
    planned     INTEGER,
    status      TEXT
);
CREATE TABLE IF NOT EXISTS runs (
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
CREATE TABLE IF NOT EXISTS balance_lists (
    session TEXT NOT NULL,
    seq     INTEGER NOT NULL,
    items   TEXT NOT NULL,
    PRIMARY KEY (session, seq)
);
"""
# Columns of `runs` added after the first layout; a file of an older layout gets them
# added, its old runs keeping NULL there.
ADDED_RUN_COLUMNS = (
    ("target", "TEXT"),
    ("watch_list", "TEXT"),       # ultimate runs only
    ("wait_n", "INTEGER"),
    ("dummy_type", "TEXT"),
    ("dummy_every", "INTEGER"),
    ("increment", "REAL"),
    ("max_loss", "REAL"),
    ("spins", "INTEGER"),         # numbers the strategy played
    ("real_wagered", "REAL"),
    ("dummy_wagered", "REAL"),
    ("batch_id", "INTEGER REFERENCES batches(id)"),
)
# What a file of each layout holds: table -> the columns it has at least. Only such a file
# is upgraded or written to; any other database is another program's, left as it is.
_FIRST_RUN_COLUMNS = frozenset(("id", "session", "recorded_at", "date", "casino", "strategy",
                                "base_unit", "initial_balance", "goal", "final_balance",
                                "outcome", "duration", "table_name", "seed",
                                "ledger_balance"))
_LAYOUTS = {
    0: {"runs": _FIRST_RUN_COLUMNS, "balance_lists": frozenset(("session", "seq", "items"))},
}
_LAYOUTS[1] = dict(_LAYOUTS[0], runs=_FIRST_RUN_COLUMNS | {n for n, _ in ADDED_RUN_COLUMNS},
                   batches=frozenset(("id", "started_at", "command", "runs", "seed")))
_LAYOUTS[2] = dict(_LAYOUTS[1], batches=_LAYOUTS[1]["batches"] | {"planned", "status"})
_LAYOUTS[3] = dict(_LAYOUTS[2], batches=_LAYOUTS[2]["batches"] | {n for n, _ in BATCH_SHARED})
RECORD_COLUMNS = ("date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                  "final_balance", "outcome", "duration")
DETAIL_COLUMNS = ("table_name", "seed", "ledger_balance") + tuple(
    name for name, _ in ADDED_RUN_COLUMNS)
_SHARED = frozenset(name for name, _ in BATCH_SHARED)
_DETAILS = frozenset(DETAIL_COLUMNS)


def _records_view():
    """Every run whole: a run of a batch takes what it left empty from the batch's row."""
    columns = ("id", "session", "recorded_at") + RECORD_COLUMNS + DETAIL_COLUMNS
    shown = [f"coalesce(r.{c}, b.{c}) AS {c}" if c in _SHARED else f"r.{c}" for c in columns]
    return ("CREATE VIEW IF NOT EXISTS run_records AS SELECT " + ", ".join(shown) +
            " FROM runs r LEFT JOIN batches b ON b.id = r.batch_id")

# Mail files end their lines with CRLF, as the mail format has it.
MAIL_POLICY = policy.SMTP

# Where str.splitlines() ends a line: any of these in a header value would end the header,
# and what follows could read as a header of its own.
LINE_BREAKS = frozenset("\n\r\v\f\x1c\x1d\x1e\x85\u2028\u2029")


def header_problem(name, value):
    """Why `value` cannot be the header `name` of a mail file, or None. No text may break
    the header's line, neither as given nor as the email package decodes it: an encoded
    word (=?utf-8?q?=0D=0A?=) is decoded when the header is set."""
    if LINE_BREAKS.intersection(value):
        return "holds a line break"
    try:
        decoded = str(MAIL_POLICY.header_factory(name, value))
    except ValueError:  # the package's own refusal of a line break it decoded
        return "holds an encoded line break"
    if LINE_BREAKS.intersection(decoded):
        return "holds an encoded line break"
    return None


class StoreError(Exception):
    """A record database the program cannot use; shown as one line."""


def ensure_folder(path, what):
    """Creates a missing folder; a path that exists as something else is an error."""
    if os.path.exists(path) and not os.path.isdir(path):
        raise NotADirectoryError(f"the {what} {path} exists and is not a folder")
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as e:
        raise OSError(f"cannot create the {what} {path}: {e.strerror or e}") from None
    return path


# A writer waits this long for another program's write to end (two backtests on one data
# folder take turns), in steps short enough for Ctrl-C to be heard between them.
LOCK_WAIT_SECONDS = 30.0
_LOCK_STEP_SECONDS = 0.1


def _locked(error):
    return getattr(error, "sqlite_errorcode", None) in (sqlite3.SQLITE_BUSY,
                                                        sqlite3.SQLITE_LOCKED)


def _waiting_for_the_lock(path, step):
    """step() (a statement that takes or needs the write lock), tried again while another
    program holds the lock, up to LOCK_WAIT_SECONDS."""
    deadline = time.monotonic() + LOCK_WAIT_SECONDS
    while True:
        try:
            return step()
        except sqlite3.OperationalError as e:
            if not _locked(e):
                raise
            if time.monotonic() > deadline:
                raise StoreError(f"{path} is locked by another program (waited "
                                 f"{LOCK_WAIT_SECONDS:g} s)") from None
            # SQLite itself waited a step for the lock; back here, Ctrl-C is heard.


def _transaction(db, path, write):
    """write(db) under the write lock, committed whole or not at all."""
    _waiting_for_the_lock(path, lambda: db.execute("BEGIN IMMEDIATE"))
    try:
        result = write(db)
        _waiting_for_the_lock(path, lambda: db.execute("COMMIT"))
    except BaseException:
        if db.in_transaction:
            try:
                db.execute("ROLLBACK")
            except sqlite3.Error:
                pass  # SQLite rolled the transaction back itself (a full disk)
        raise
    return result


def _tables(db):
    names = [row[0] for row in db.execute(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")]
    # A name is quoted as SQL quotes it: another program's tables may be named anyhow.
    return {name: {row[1] for row in db.execute(
        'PRAGMA table_info("{}")'.format(name.replace('"', '""')))} for name in names}


def _not_ours(db, version, application_id):
    """Why the database is not a record database of this program's layout `version`, or
    None. A file with no table at all is a new one."""
    tables = _tables(db)
    if version == 0 and application_id == 0 and not tables:
        return None
    if application_id != (APPLICATION_ID if version >= 2 else 0):
        return f"its application id is {application_id:#x}"
    for table, columns in _LAYOUTS[version].items():
        if table not in tables:
            return f"it has no table {table}"
        missing = columns - tables[table]
        if missing:
            return f"its table {table} has no column {', '.join(sorted(missing))}"
    return None


def _layout_of(db):
    """The database's layout version, its application id, and why it is not ours."""
    version = db.execute("PRAGMA user_version").fetchone()[0]
    application_id = db.execute("PRAGMA application_id").fetchone()[0]
    if version > SCHEMA_VERSION:
        return version, application_id, None
    problem = f"its layout is {version}" if version < 0 else \
        _not_ours(db, version, application_id)
    return version, application_id, problem


def _snapshot(db, path, read):
    """read(db) in one read transaction: another program making the database at this
    moment is seen before or after, never halfway (its layout version still 0 beside
    our application id, which reads as another program's database)."""
    _waiting_for_the_lock(path, lambda: db.execute("BEGIN"))
    try:
        return _waiting_for_the_lock(path, lambda: read(db))
    finally:
        db.execute("COMMIT")


# -- a batch's process, while it lives -------------------------------------------------------
#
# A running batch holds a lock on a file of its own beside the records, made before its
# row can be seen and given up after its row says how it ended. The system drops a lock
# with the process that held it, kill -9 or a crash included: a row still "running"
# whose lock anyone can take was left by a process that is gone.

def batch_lock_path(db_path, batch):
    folder, name = os.path.split(db_path)
    return os.path.join(folder, f".{name}.batch-{batch}.lock")


def _lock_now(fd):
    """Takes the lock of an open lock file without waiting; OSError when it is held."""
    if os.name == "nt":
        import msvcrt
        os.lseek(fd, 0, os.SEEK_SET)
        msvcrt.locking(fd, msvcrt.LK_NBLCK, 1)
    else:
        import fcntl
        # flock, not fcntl's record locks: those another descriptor of this very process
        # would share, and closing any of them would drop.
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)


def _unlock(fd):
    if os.name == "nt":
        import msvcrt
        os.lseek(fd, 0, os.SEEK_SET)
        msvcrt.locking(fd, msvcrt.LK_UNLCK, 1)
    else:
        import fcntl
        fcntl.flock(fd, fcntl.LOCK_UN)


def _remove_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass  # another program removes it, or holds it open (Windows): it is left


class BatchLock:
    """The lock a running batch holds, from before its row is written to after its row
    says how it ended."""

    def __init__(self, db_path, batch):
        self.path = batch_lock_path(db_path, batch)
        self._fd = os.open(self.path, os.O_RDWR | os.O_CREAT | getattr(os, "O_BINARY", 0),
                           0o666)
        try:
            _lock_now(self._fd)
        except BaseException:
            os.close(self._fd)
            raise

    def release(self):
        if self._fd is None:
            return
        fd, self._fd = self._fd, None
        try:
            _unlock(fd)
        except OSError:
            pass  # closing gives it up all the same
        os.close(fd)
        _remove_quietly(self.path)


def _process_gone(db_path, batch):
    """Whether the process of a batch whose row says "running" is gone: no one holds its
    lock (or there is no lock file: the rows of earlier versions have none)."""
    path = batch_lock_path(db_path, batch)
    try:
        fd = os.open(path, os.O_RDWR | getattr(os, "O_BINARY", 0))
    except FileNotFoundError:
        return True
    except OSError:
        return False  # cannot tell: it is left as it says
    try:
        _lock_now(fd)
    except OSError:
        os.close(fd)
        return False  # held: its batch is still being played
    try:
        _unlock(fd)
    except OSError:
        pass
    os.close(fd)
    _remove_quietly(path)
    return True


def mark_ended_batches(db, db_path):
    """Marks each batch whose row says "running" but whose process is gone as
    "interrupted"; the ids it marked."""
    running = _snapshot(db, db_path, lambda d: [row[0] for row in d.execute(
        "SELECT id FROM batches WHERE status = 'running'")])
    gone = [batch for batch in running if _process_gone(db_path, batch)]
    if gone:
        # Only a row that still says so: its batch may have ended in the meantime.
        _transaction(db, db_path, lambda d: d.executemany(
            "UPDATE batches SET status = 'interrupted' WHERE id = ? AND status = 'running'",
            [(batch,) for batch in gone]))
    return gone


def open_database(path):
    """The record database at `path`, made, or brought to the newest layout, and proven
    writable before anything is played. A database that this program did not make is
    refused and left as it is, and so is anything but a regular file in its place or its
    journal's (SQLite would wait on a named pipe for ever, or write into a device)."""
    for name in (path, path + "-journal", path + "-wal", path + "-shm"):
        kind = not_regular(name)
        if kind:
            raise StoreError(f"{name} is {kind}, not a regular file: the records are kept "
                             "only in regular files; it is left as it is")
    try:
        db = sqlite3.connect(path, timeout=_LOCK_STEP_SECONDS, isolation_level=None)
    except sqlite3.Error as e:
        raise StoreError(f"cannot open the record database {path} ({e})") from None
    try:
        version, _, problem = _snapshot(db, path, _layout_of)
        if version > SCHEMA_VERSION:
            raise StoreError(f"{path} was written by a newer version of this program "
                             f"(layout {version}); it is left as it is")
        if problem:
            raise StoreError(f"{path} is not a record database of this program ({problem}); "
                             "it is left as it is")
        try:
            if version < SCHEMA_VERSION:
                _transaction(db, path, _bring_up_to_date)
            else:
                # A write now, so that a read-only file or folder is found before the run.
                _transaction(db, path, lambda d: d.execute(f"PRAGMA user_version = {version}"))
            mark_ended_batches(db, path)
        except sqlite3.OperationalError as e:
            raise StoreError(f"cannot write the records in {path} ({e})") from None
        return db
    except sqlite3.DatabaseError as e:
        db.close()
        raise StoreError(f"{path} is not a record database this program can use ({e}); it "
                         "is left as it is") from None
    except BaseException:
        db.close()
        raise


def _bring_up_to_date(db):
    # Under the write lock from here to the last change: two programs opening one old
    # file at once change it once.
    version = db.execute("PRAGMA user_version").fetchone()[0]
    if version >= SCHEMA_VERSION:
        return
    had_batches = "batches" in _tables(db)
    for statement in SCHEMA.split(";"):
        if statement.strip():
            db.execute(statement)
    have = {row[1] for row in db.execute("PRAGMA table_info(runs)")}
    for name, kind in ADDED_RUN_COLUMNS:
        if name not in have:
            db.execute(f"ALTER TABLE runs ADD COLUMN {name} {kind}")
    if had_batches and "planned" not in _tables(db)["batches"]:
        # A batch of layout 1 named the runs asked for; now it names the runs it holds.
        db.execute("ALTER TABLE batches ADD COLUMN planned INTEGER")
        db.execute("ALTER TABLE batches ADD COLUMN status TEXT")
        db.execute("UPDATE batches SET planned = runs, runs = "
                   "(SELECT COUNT(*) FROM runs WHERE runs.batch_id = batches.id)")
    # The older batches' runs keep their own copies; the batch's row stays empty there.
    have = _tables(db)["batches"]
    for name, kind in BATCH_SHARED:
        if name not in have:
            db.execute(f"ALTER TABLE batches ADD COLUMN {name} {kind}")
    db.execute(_records_view())
    db.execute(f"PRAGMA application_id = {APPLICATION_ID}")
    db.execute(f"PRAGMA user_version = {SCHEMA_VERSION}")


class Store:
    """The record database in the data folder.

    A run's rows are written in one transaction, whole or not at all; with `batched` (a
    backtest's thousands of runs a second) the runs are gathered and written together at
    most once every BATCH_SECONDS, since each commit waits for the disk. Between writes
    the database is left to other programs, which may be writing to it too. `close` writes
    what was gathered, so an interrupted backtest keeps the runs it finished. A batch's
    row says how many runs the database holds of it, written with them.
    """

    BATCH_SECONDS = 1.0
    BATCH_RUNS = 5000  # at most this many runs gathered, whatever the time

    def __init__(self, data_dir, batched=False, spins=True):
        self.data_dir = ensure_folder(data_dir, "data folder")
        self.db_path = os.path.join(self.data_dir, DB_NAME)
        self.batched = batched
        self.spins = spins       # keep each run's lists of spins and balances (save_balance)
        self.batch = None        # the record id of the batch being written
        self.batch_runs = 0      # its runs that the database holds
        self._batch_lock = None  # held while the batch is played
        self._shared = None      # the batch's BATCH_SHARED values, once its first run came
        self._shared_places = {}  # run columns -> (index, shared value) of those among them
        self._row_shapes = {}     # run columns -> how a row all of whose shared values are
                                  # the batch's is written (_row_shape)
        self._balances = []      # rows gathered for the next write
        self._runs = []
        self._written = time.monotonic()
        self._db = open_database(self.db_path)

    def close(self):
        if self._db is not None:
            try:
                if self._runs or self._balances:
                    self._write()
            finally:
                self._db.close()
                self._db = None
                # A batch that did not say how it ended is seen as interrupted from now.
                self._release_batch()

    def _release_batch(self):
        if self._batch_lock is not None:
            self._batch_lock.release()
            self._batch_lock = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _write(self, status=None):
        balances, runs = self._balances, self._runs
        self._balances, self._runs = [], []  # written now, or lost with the failure

        def write(db):
            db.executemany("INSERT INTO balance_lists (session, seq, items) VALUES (?, ?, ?)",
                           balances)
            last = None
            # The runs of a batch share their columns: each group of rows alike in them is
            # one statement run many times, not a statement a run.
            for columns, group in itertools.groupby(runs, key=lambda run: run[0]):
                group = [values for _, values in group]
                parts = ([(columns, group)] if self.batch is None
                         else self._batch_rows(db, columns, group))
                for columns_written, rows in parts:
                    *most, final = rows
                    if most:
                        db.executemany(_insert_run(columns_written), most)
                    last = db.execute(_insert_run(columns_written), final).lastrowid
            if self.batch is not None and (runs or status):
                db.execute("UPDATE batches SET runs = runs + ?, status = coalesce(?, status) "
                           "WHERE id = ?", (len(runs), status, self.batch))
            return last

        last = _transaction(self._db, self.db_path, write)
        if self.batch is not None:
            self.batch_runs += len(runs)
        self._written = time.monotonic()
        return last

    def _batch_rows(self, db, columns, rows):
        """Run rows of `columns` as they are written for the batch, in order: (columns,
        rows) parts. A row whose shared values are all the batch's (a batch's runs, but for
        a value of another type) is written without those columns, which it so leaves
        empty as _batch_values would; any other row as _batch_values makes it."""
        parts = []

        def add(written, row):
            if parts and parts[-1][0] is written:
                parts[-1][1].append(row)
            else:
                parts.append((written, [row]))

        for values in rows:
            shape = self._row_shapes.get(columns)
            if shape is not None:
                batch_at, pick, same, same_types, kept_columns, keep = shape
                got = pick(values)
                if values[batch_at] == self.batch and got == same and \
                        tuple(map(type, got)) == same_types:
                    add(kept_columns, keep(values))
                    continue
            add(columns, self._batch_values(db, columns, values))
            if shape is None and self._shared and "batch_id" in columns:
                self._row_shapes[columns] = self._row_shape(columns)
        return parts

    def _row_shape(self, columns):
        """How a row of `columns` whose shared values are the batch's is cut short: where
        its batch is, a getter of its shared values, those values and their types, and the
        columns it is written with and a getter of their values."""
        shared = [i for i, c in enumerate(columns) if c in self._shared]
        kept = [i for i in range(len(columns)) if i not in shared]

        def getter(indices):
            if len(indices) > 1:
                return operator.itemgetter(*indices)
            return lambda row: tuple(row[i] for i in indices)

        same = tuple(self._shared[columns[i]] for i in shared)
        return (columns.index("batch_id"), getter(shared), same, tuple(map(type, same)),
                tuple(columns[i] for i in kept), getter(kept))

    def _batch_values(self, db, columns, values):
        """A run row of the batch with what it shares with the batch left empty; the
        batch's first run gives the batch its shared values. A value left empty is one
        equal to the batch's, of the same type: run_records gives it back as it was. A row
        that does not name this batch keeps all of it."""
        if "batch_id" not in columns or values[columns.index("batch_id")] != self.batch:
            return values
        if self._shared is None:
            self._shared = {c: v for c, v in zip(columns, values)
                            if c in _SHARED and v is not None}
            if self._shared:
                names = list(self._shared)
                db.execute(f"UPDATE batches SET {', '.join(n + ' = ?' for n in names)} "
                           "WHERE id = ?", [*self._shared.values(), self.batch])
        shared = self._shared
        # Where each shared column is in rows of these columns, once per kind of row.
        places = self._shared_places.get(columns)
        if places is None:
            places = self._shared_places[columns] = tuple(
                (i, shared[c]) for i, c in enumerate(columns) if c in shared)
        row = list(values)
        for i, v in places:
            if type(row[i]) is type(v) and row[i] == v:
                row[i] = None
        return row

    def start_batch(self, command, planned, seed):
        """A new batch of `planned` runs, holding none yet; its record id."""
        def write(db):
            batch = db.execute(
                "INSERT INTO batches (started_at, command, runs, seed, planned, status) "
                "VALUES (?, ?, 0, ?, ?, 'running')",
                (_now(), command, None if seed is None else str(seed), planned)).lastrowid
            # Held before the row can be seen, so that no one takes it for a dead one's.
            self._batch_lock = BatchLock(self.db_path, batch)
            return batch

        try:
            self.batch = _transaction(self._db, self.db_path, write)
        except BaseException:
            self._release_batch()
            raise
        self.batch_runs = 0
        self._shared = None
        self._shared_places = {}
        self._row_shapes = {}
        return self.batch

    def end_batch(self, status):
        """Writes what was gathered, and how the batch ended: "complete", "interrupted" or
        "failed"."""
        try:
            self._write(status)
        except sqlite3.Error:
            # What was gathered did not fit (a full disk, say): the row, which needs no
            # more room, still says the batch failed, and its runs remain those it holds.
            if self.batch is not None:
                _transaction(self._db, self.db_path, lambda db: db.execute(
                    "UPDATE batches SET status = 'failed' WHERE id = ?", (self.batch,)))
            raise
        finally:
            self._release_batch()

    def save_balance(self, session, seq, values):
        if self.spins:
            self._balances.append((session, seq, json.dumps(values)))

    def save_run(self, session, record, details=None):
        """Keeps the strategy's nine-field `record` of a run, with the host's `details`
        (a mapping of DETAIL_COLUMNS), and the run's balance lists saved before it; returns
        its record id (None while batched)."""
        details = dict(details or {})
        unknown = details.keys() - _DETAILS
        if unknown:
            raise ValueError(f"no run column {', '.join(sorted(unknown))}")
        self._runs.append(_run_row(session, record, details))
        return self._wrote()

    def save_prepared(self, rows):
        """Stores the rows of one run made by prepared_rows."""
        balance_rows, run_row = rows
        if self.spins:
            self._balances.extend(balance_rows)
        if run_row is not None:
            self._runs.append(run_row)
            self._wrote()

    def _wrote(self):
        if self.batched and len(self._runs) < self.BATCH_RUNS and \
                time.monotonic() - self._written < self.BATCH_SECONDS:
            return None
        return self._write()

    def run_id(self, session):
        row = self._db.execute("SELECT id FROM runs WHERE session = ?", (session,)).fetchone()
        return row[0] if row else None


class NoRecords:
    """In place of a Store when no records are kept (--no-records): it keeps nothing and
    writes nowhere."""

    db_path = None
    batch = None
    batch_runs = 0
    spins = False

    def close(self):
        pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        pass

    def start_batch(self, command, planned, seed):
        return None

    def end_batch(self, status):
        pass

    def save_balance(self, session, seq, values):
        pass

    def save_run(self, session, record, details=None):
        return None

    def save_prepared(self, rows):
        pass

    def run_id(self, session):
        return None


def _run_row(session, record, details):
    columns = ("session", "recorded_at") + RECORD_COLUMNS + tuple(details)
    values = (session, _now()) + tuple(record) + tuple(details.values())
    return columns, values


@lru_cache(maxsize=16)
def _insert_run(columns):
    return (f"INSERT INTO runs ({', '.join(columns)}) "
            f"VALUES ({', '.join('?' * len(columns))})")


def prepared_rows(kept, balance_lists=True):
    """The rows of what one run's table kept (a runner.KeptRecords), ready for
    Store.save_prepared: made where the run was played, stored by the one writer. Without
    `balance_lists` (a store that keeps no spins) the lists are left out, not encoded."""
    balance_rows = [(kept.session, seq, json.dumps(values))
                    for seq, values in enumerate(kept.balance_lists, 1)] if balance_lists else []
    run_row = None
    if kept.record is not None:
        unknown = kept.details.keys() - _DETAILS
        if unknown:
            raise ValueError(f"no run column {', '.join(sorted(unknown))}")
        run_row = _run_row(kept.session, kept.record, kept.details)
    return balance_rows, run_row


class Outbox:
    """The outbox folder: each report e-mail as an .eml file, never sent."""

    def __init__(self, folder, place=None):
        self.folder = ensure_folder(folder, "outbox folder")
        self.place = place  # the outbox folder's Place, for a failed write to name

    def write(self, session, report):
        """Writes the report of the run `session` as a mail file; returns its path."""
        if not report.get("from_addr"):
            raise ValueError("the report e-mail has no sender address")
        r = report
        seed = r.get("seed")
        headers = (
            ("From", r["from_addr"]),
            ("To", r["to_addr"]),
            ("Date", formatdate(localtime=True)),
            ("Message-ID", _message_id(session, r)),
            ("Subject", f"{r['strategy']} run {r['outcome']}: {r['casino']} / {r['table']}"),
            ("X-Tidewell-Session", session),
        )
        body = (
            f"Strategy:        {r['strategy']}\n"
            f"Casino:          {r['casino']}\n"
            f"Table:           {r['table']}\n"
            f"Outcome:         {r['outcome']}\n"
            f"Currency:        {r['currency']}\n"
            f"Base unit:       {_amount(r['base_unit'])}\n"
            f"Initial balance: {_amount(r['initial_balance'])}\n"
            f"Final balance:   {_amount(r['final_balance'])}\n"
            f"Goal:            {_amount(r['goal'])}\n"
            f"Duration:        {r['duration']}\n"
            f"Spins:           {r.get('spins', '-')}\n"
            f"Seed:            {'none (recorded numbers)' if seed is None else seed}\n")
        # The file name comes from the time and the table's session only, never from the
        # report's own fields.
        name = f"{datetime.now():%Y%m%d-%H%M%S}-{session}.eml"
        path = os.path.join(self.folder, name)
        where = path if self.place is None else Place(path, self.place.option,
                                                       "the report e-mail")
        return write_whole(where, mail_bytes(headers, body))


# A header line or body line up to this long needs no folding or encoding.
_PLAIN_LINE = 78
_MAIL_TAIL = (b"Content-Type: text/plain; charset=\"utf-8\"\r\n"
              b"Content-Transfer-Encoding: 7bit\r\nMIME-Version: 1.0\r\n\r\n")
_ADDRESS_HEADERS = ("From", "To")
_SIMPLE_ADDRESS = re.compile(r'[^@\s<>(),;:"\[\]\\]+@[^@\s<>(),;:"\[\]\\]+')


def _plain(text, room):
    # "=?" would start an encoded word, which the email package decodes.
    return text.isascii() and text.isprintable() and len(text) <= room and "=?" not in text


def _plain_header(name, value):
    if name in _ADDRESS_HEADERS and not _SIMPLE_ADDRESS.fullmatch(value):
        return False
    return _plain(value, _PLAIN_LINE - len(name) - 2)


def mail_bytes(headers, body):
    """The mail file of `headers` ((name, value) pairs) and a text `body`, lines ending in
    CRLF as the mail format has it.

    The email package builds each one (a value with a line break is refused, so no field
    can add headers); but it takes a millisecond or two a message, and a backtest may write
    thousands. A message of short printable ASCII lines needs none of its encoding or
    folding: that one is laid out here, byte for byte as the package lays it out.
    """
    lines = body.split("\n")
    if lines[-1] == "":
        lines.pop()
    if (all(_plain_header(name, value) for name, value in headers)
            and all(_plain(line, _PLAIN_LINE) for line in lines)):
        head = "".join(f"{name}: {value}\r\n" for name, value in headers)
        text = "".join(f"{line}\r\n" for line in lines)
        return head.encode("ascii") + _MAIL_TAIL + text.encode("ascii")
    msg = EmailMessage(policy=MAIL_POLICY)
    for name, value in headers:
        problem = header_problem(name, value)
        if problem:
            raise ValueError(f"the mail's {name} header {problem}: {value!r}")
        msg[name] = value
    msg.set_content(body)
    return msg.as_bytes()


def _now():
    return datetime.now().isoformat(timespec="seconds")


def _amount(value):
    try:
        return f"{float(value):,.2f}"
    except (TypeError, ValueError):
        return str(value)


def _message_id(session, report):
    # Made here rather than by email.utils.make_msgid, which draws from the process-wide
    # random generator (the planning callables' one) and may wait on a host name lookup.
    # The sender's own domain names the message.
    domain = report["from_addr"].rpartition("@")[2] or "tidewell.invalid"
    return f"<{session}.{uuid.uuid4().hex[:12]}@{domain}>"
