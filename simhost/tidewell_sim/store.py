"""What the simulated host keeps of a run: records and balances in an SQLite database, the
report e-mail as an .eml file in an outbox folder (never sent)."""

from datetime import datetime
from email.message import EmailMessage
from email.utils import formatdate
import json
import os
import sqlite3

DB_NAME = "tidewell.sqlite3"

SCHEMA = """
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


def ensure_folder(path, what):
    """Creates a missing folder; a path that exists as something else is an error."""
    if os.path.exists(path) and not os.path.isdir(path):
        raise NotADirectoryError(f"the {what} {path} exists and is not a folder")
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as e:
        raise OSError(f"cannot create the {what} {path}: {e.strerror or e}") from None
    return path


class Store:
    """The data folder (one database) and the outbox folder.

    `commit_every` lets a backtest batch its writes; `close` commits whatever is pending,
    so an interrupted backtest keeps the runs it finished.
    """

    def __init__(self, data_dir, outbox_dir, commit_every=1):
        self.data_dir = ensure_folder(data_dir, "data folder")
        self.outbox_dir = ensure_folder(outbox_dir, "outbox folder")
        self.db_path = os.path.join(self.data_dir, DB_NAME)
        self.commit_every = max(1, int(commit_every))
        self._pending = 0
        self._db = sqlite3.connect(self.db_path)
        self._db.executescript(SCHEMA)
        self._db.commit()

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
        self._pending += 1
        if self._pending >= self.commit_every:
            self._db.commit()
            self._pending = 0

    def save_balance(self, session, seq, values):
        self._db.execute("INSERT INTO balance_lists (session, seq, items) VALUES (?, ?, ?)",
                         (session, seq, json.dumps(values)))

    def save_run(self, session, record, *, table_name, seed, ledger_balance):
        date, casino, strategy, base_unit, initial, goal, final, outcome, duration = record
        cur = self._db.execute(
            "INSERT INTO runs (session, recorded_at, date, casino, strategy, base_unit,"
            " initial_balance, goal, final_balance, outcome, duration, table_name, seed,"
            " ledger_balance) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (session, datetime.now().isoformat(timespec="seconds"), date, casino, strategy,
             base_unit, initial, goal, final, outcome, duration, table_name,
             None if seed is None else str(seed), ledger_balance))
        self._wrote()
        return cur.lastrowid

    def run_id(self, session):
        row = self._db.execute("SELECT id FROM runs WHERE session = ?", (session,)).fetchone()
        return row[0] if row else None

    def count_runs(self):
        return self._db.execute("SELECT COUNT(*) FROM runs").fetchone()[0]

    def write_email(self, session, report):
        msg = EmailMessage()
        if not report.get("from_addr"):
            raise ValueError("the report e-mail has no sender address")
        # Header values with line breaks are refused here, so no field can add headers.
        msg["From"] = report["from_addr"]
        msg["To"] = report["to_addr"]
        msg["Date"] = formatdate(localtime=True)
        msg["Subject"] = (f"{report['strategy']} run {report['outcome']}: "
                          f"{report['casino']} / {report['table']}")
        msg["X-Tidewell-Session"] = session
        r = report
        msg.set_content(
            f"Strategy:        {r['strategy']}\n"
            f"Casino:          {r['casino']}\n"
            f"Table:           {r['table']}\n"
            f"Outcome:         {r['outcome']}\n"
            f"Currency:        {r['currency']}\n"
            f"Base unit:       {r['base_unit']}\n"
            f"Initial balance: {r['initial_balance']}\n"
            f"Final balance:   {r['final_balance']}\n"
            f"Goal:            {r['goal']}\n"
            f"Duration:        {r['duration']}\n")
        # The file name comes from the time and the table's session only, never from the
        # report's own fields.
        name = f"{datetime.now():%Y%m%d-%H%M%S}-{session}.eml"
        path = os.path.join(self.outbox_dir, name)
        with open(path, "wb") as f:
            f.write(msg.as_bytes())
        return path

    def outbox_files(self):
        return sorted(n for n in os.listdir(self.outbox_dir) if n.endswith(".eml"))
