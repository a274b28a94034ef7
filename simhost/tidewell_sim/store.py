"""What the simulated host keeps of a run: records and balances in an SQLite database
(Store), the report e-mail as an .eml file in an outbox folder, never sent (Outbox)."""

from datetime import datetime
from email import policy
from email.message import EmailMessage
from email.utils import formatdate
from functools import lru_cache
import json
import os
import re
import sqlite3
import time
import uuid

from tidewell_sim.outputs import write_whole

DB_NAME = "tidewell.sqlite3"

# The record database, newest layout. `user_version` tells the layout of a file: 0 is the
# first one (the host's record with the table, seed and ledger), 1 adds the setting, the
# ledger's figures and the backtest batches.
SCHEMA_VERSION = 1
SCHEMA = """
CREATE TABLE IF NOT EXISTS batches (
    id          INTEGER PRIMARY KEY,
    started_at  TEXT NOT NULL,
    command     TEXT NOT NULL,
    runs        INTEGER,
    seed        TEXT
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
RECORD_COLUMNS = ("date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                  "final_balance", "outcome", "duration")
DETAIL_COLUMNS = ("table_name", "seed", "ledger_balance") + tuple(
    name for name, _ in ADDED_RUN_COLUMNS)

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


def open_database(path):
    """The record database at `path`, made or brought to the newest layout."""
    try:
        db = sqlite3.connect(path)
        version = db.execute("PRAGMA user_version").fetchone()[0]
        if version > SCHEMA_VERSION:
            db.close()
            raise StoreError(f"{path} was written by a newer version of this program "
                             f"(layout {version}); it is left as it is")
        if version < SCHEMA_VERSION:
            _bring_up_to_date(db)
        return db
    except sqlite3.DatabaseError as e:
        raise StoreError(f"{path} is not a record database this program can use ({e})") \
            from None


def _bring_up_to_date(db):
    # Under the write lock from the first look at the layout to the last change, so that
    # two programs opening one old file at once change it once.
    db.execute("BEGIN IMMEDIATE")
    try:
        for statement in SCHEMA.split(";"):
            if statement.strip():
                db.execute(statement)
        have = {row[1] for row in db.execute("PRAGMA table_info(runs)")}
        for name, kind in ADDED_RUN_COLUMNS:
            if name not in have:
                db.execute(f"ALTER TABLE runs ADD COLUMN {name} {kind}")
        db.execute(f"PRAGMA user_version = {SCHEMA_VERSION}")
        db.commit()
    except BaseException:
        db.rollback()
        raise


class Store:
    """The record database in the data folder.

    Each run is committed as it is written, unless `batched`: then, for a backtest's
    thousands of runs a second, at most once every BATCH_SECONDS (each commit waits for
    the disk). `close` commits whatever is pending, so an interrupted backtest keeps the
    runs it finished.
    """

    BATCH_SECONDS = 1.0

    def __init__(self, data_dir, batched=False):
        self.data_dir = ensure_folder(data_dir, "data folder")
        self.db_path = os.path.join(self.data_dir, DB_NAME)
        self.batched = batched
        self._committed = time.monotonic()
        self._db = open_database(self.db_path)

    def close(self):
        if self._db is not None:
            self._db.commit()
            self._db.close()
            self._db = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _wrote(self):
        if self.batched:
            now = time.monotonic()
            if now - self._committed < self.BATCH_SECONDS:
                return
            self._committed = now
        self._db.commit()

    def start_batch(self, command, runs, seed):
        cur = self._db.execute(
            "INSERT INTO batches (started_at, command, runs, seed) VALUES (?, ?, ?, ?)",
            (_now(), command, runs, None if seed is None else str(seed)))
        self._db.commit()
        return cur.lastrowid

    def save_balance(self, session, seq, values):
        self._db.execute("INSERT INTO balance_lists (session, seq, items) VALUES (?, ?, ?)",
                         (session, seq, json.dumps(values)))

    def save_run(self, session, record, details=None):
        """Keeps the strategy's nine-field `record` of a run, with the host's `details`
        (a mapping of DETAIL_COLUMNS)."""
        details = dict(details or {})
        unknown = set(details) - set(DETAIL_COLUMNS)
        if unknown:
            raise ValueError(f"no run column {', '.join(sorted(unknown))}")
        columns, values = _run_row(session, record, details)
        cur = self._db.execute(_insert_run(columns), values)
        self._wrote()
        return cur.lastrowid

    def save_prepared(self, rows):
        """Stores the rows of one run made by prepared_rows."""
        balance_rows, run_row = rows
        self._db.executemany(
            "INSERT INTO balance_lists (session, seq, items) VALUES (?, ?, ?)", balance_rows)
        if run_row is not None:
            columns, values = run_row
            self._db.execute(_insert_run(columns), values)
            self._wrote()

    def run_id(self, session):
        row = self._db.execute("SELECT id FROM runs WHERE session = ?", (session,)).fetchone()
        return row[0] if row else None


def _run_row(session, record, details):
    columns = ("session", "recorded_at") + RECORD_COLUMNS + tuple(details)
    values = (session, _now()) + tuple(record) + tuple(details.values())
    return columns, values


@lru_cache(maxsize=16)
def _insert_run(columns):
    return (f"INSERT INTO runs ({', '.join(columns)}) "
            f"VALUES ({', '.join('?' * len(columns))})")


def prepared_rows(kept):
    """The rows of what one run's table kept (a runner.KeptRecords), ready for
    Store.save_prepared: made where the run was played, stored by the one writer."""
    balance_rows = [(kept.session, seq, json.dumps(values))
                    for seq, values in enumerate(kept.balance_lists, 1)]
    run_row = None
    if kept.record is not None:
        unknown = set(kept.details) - set(DETAIL_COLUMNS)
        if unknown:
            raise ValueError(f"no run column {', '.join(sorted(unknown))}")
        run_row = _run_row(kept.session, kept.record, kept.details)
    return balance_rows, run_row


class Outbox:
    """The outbox folder: each report e-mail as an .eml file, never sent."""

    def __init__(self, folder):
        self.folder = ensure_folder(folder, "outbox folder")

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
        return write_whole(path, mail_bytes(headers, body))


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
