"""Live runs of the real strategy module on simulated tables: one run, and the runs of a
backtest played one after the other (tidewell_sim.batch spreads them over processes)."""

from contextlib import redirect_stdout
from dataclasses import dataclass, fields
from operator import attrgetter
import sys
import time

import Live_Graph
import Spinpilot
from tidewell_sim.clock import SimClock, real_clock
from tidewell_sim.errors import SettingsError
from tidewell_sim.ledger import startup_spins
from tidewell_sim.runcore import strategy_view
from tidewell_sim.table import DEFAULT_CHIPS, SpinLimitReached, Table, table_name, to_mills
from tidewell_sim.wheel import ReplayExhausted, Wheel

STATIC_EC = ("red", "black", "even", "odd", "low", "high")
FTW_MODES = ("ftw_color", "ftw_parity", "ftw_range")
TARGETS = STATIC_EC + FTW_MODES + ("ultimate",)
DUMMY_TYPES = ("black", "six_ds", "none")


@dataclass
class RunSettings:
    """One setting of the strategy and its table; the program fills it from its options."""
    target: str = "red"
    watch: tuple = ("red", "black", "even")
    wait_n: int = 2
    dummy_every: int = 3
    dummy_type: str = "six_ds"
    increment: float = 0.0
    base_unit: float = 1.0
    balance: float = 100.0
    goal: float = 10.0
    max_loss: float = 50.0
    casino: str = "Simulated Casino"
    table: str = "European Roulette"
    currency: str = "USD"
    chips: tuple = DEFAULT_CHIPS
    to_addr: str = "player@example.com"
    version: str = "sim"
    history: int = 13
    light_checks: int = 0
    spin_seconds: float = 30.0
    max_spins: int = 100_000

    def __post_init__(self):
        # The strategy is handed this name, and the table answers only to its own.
        self.table = table_name(self.table)

    def number(self):
        """The parameter list the live run is called with."""
        dummy = None if self.dummy_type == "none" else self.dummy_type
        if self.target == "ultimate":
            return ["ultimate", list(self.watch), self.wait_n, self.dummy_every, dummy,
                    self.increment]
        return [self.target, self.wait_n, self.dummy_every, dummy, self.increment]

    @property
    def goal_line(self):
        return self.balance + self.goal

    @property
    def loss_line(self):
        return self.balance - self.max_loss

    @property
    def startup_spins(self):
        """Spins that pass while the strategy starts, before it plays its first."""
        return startup_spins(self)

    def record_fields(self):
        """The setting as the run record keeps it (beside the strategy's own record)."""
        return {
            "target": self.target,
            "watch_list": ",".join(self.watch) if self.target == "ultimate" else None,
            "wait_n": self.wait_n, "dummy_type": self.dummy_type,
            "dummy_every": self.dummy_every, "increment": self.increment,
            "max_loss": self.max_loss,
        }

    def make_table(self, wheel, clock, store=None, outbox=None, batch=None, board=None):
        # Two thirds of a spin's time are the betting window, the rest the wheel turning.
        return Table(wheel=wheel, clock=clock, casino=self.casino, name=self.table,
                     currency=self.currency, chips=self.chips, balance=self.balance,
                     history=self.history, light_checks=self.light_checks,
                     betting_seconds=self.spin_seconds * 2 / 3,
                     wheel_seconds=self.spin_seconds / 3, max_spins=self.max_spins,
                     store=store, outbox=outbox, setting=self, batch=batch,
                     core_view=strategy_view, board=board)


def load_tidewell(needs):
    try:
        import Tidewell
    except ImportError as e:
        raise SettingsError(f"cannot load the strategy module Tidewell ({e}); build it "
                            "with ./tidewell or put its build folder on PYTHONPATH") from None
    # Its host is ours, whatever else was on the path when it was first imported.
    Tidewell.Spinpilot = Spinpilot
    Tidewell.Live_Graph = Live_Graph
    missing = [n for n in needs if not hasattr(Tidewell, n)]
    if missing:
        raise SettingsError(f"this build of Tidewell has no {', '.join(missing)} yet")
    return Tidewell


def log_dropped():
    """The strategy's log dropped, for a `with` block: sys.stdout is None meanwhile, so the
    interpreter's print writes nothing, and the module, which knows that, does not even
    make the lines."""
    return redirect_stdout(None)


@dataclass
class KeptRecords:
    """What the host was asked to keep of one run, for a writer elsewhere (a backtest
    writes every run's records in one process)."""
    session: str
    balance_lists: list   # the lists of save_balance, in order
    record: list = None   # the strategy's nine-field record; None if the run did not close
    details: dict = None  # the host's columns beside it (Table.record_details)


@dataclass
class RunResult:
    seed: object
    outcome: str                 # "Won", "Lost", or "unfinished"
    spins: int                   # numbers the strategy played after its start-up
    final_balance: float         # the strategy's account at its close; the ledger if unfinished
    ledger_balance: float        # the table's account at the end
    agree: object                # True or False; None for an unfinished run (nothing to compare)
    stop_reason: str = ""
    wheel_spins: int = 0         # spins of the wheel since the player sat down
    wagered: float = 0.0         # settled stakes, real and dummy
    real_wagered: float = 0.0
    dummy_wagered: float = 0.0
    real_bets: int = 0
    expected_loss: float = 0.0
    longest_streak: int = 0      # longest run of lost real bets
    max_drawdown: float = 0.0
    lowest_ledger: float = 0.0
    on_layout: float = 0.0       # chips left unsettled when a run was stopped
    replay_parting: str = None   # see ledger.RunFigures
    duration: str = ""
    session: str = ""
    kept: KeptRecords = None
    email_path: str = None
    chart_path: str = None

    def __reduce__(self):
        # A batch's workers send every run's result to the one writer, which reads back a
        # tuple of its values in half the time of a dict of them.
        return (RunResult, _result_values(self))


_result_values = attrgetter(*(f.name for f in fields(RunResult)))


def live_run(tidewell, settings, table, clock, *, echo=None, live_stats=False):
    """One live run of `Tidewell_Strategy` on `table`, pausing on `clock`.

    The strategy's log goes to `echo`, through the interpreter's print; with None it is
    dropped (see log_dropped). A run the table stops (the spin limit, the end of a recorded
    sequence) comes back as "unfinished"; every other error of the run reaches the caller.
    """
    Spinpilot.open_table(table)
    tidewell.time = clock
    stop = ""
    graphs_before = len(Live_Graph.windows)
    try:
        with (log_dropped() if echo is None else redirect_stdout(echo)):
            tidewell.Tidewell_Strategy(
                settings.casino, settings.table, settings.currency, settings.base_unit,
                settings.balance, settings.goal, settings.max_loss, settings.number(),
                settings.to_addr, settings.version, live_stats)
    except (SpinLimitReached, ReplayExhausted) as e:
        stop = str(e)
    finally:
        Spinpilot.close_table()

    figures = table.run_figures()
    record = table.record
    if record is not None and not stop:
        outcome, final = record[7], float(record[6])
        agree = to_mills(final) == table.ledger_mills
    else:
        # The strategy reports its balance only when it closes a run.
        outcome, final, agree = "unfinished", table.balance, None
        record = None
    chart = None
    if len(Live_Graph.windows) > graphs_before:
        chart = Live_Graph.windows[-1].chart_path
    kept = KeptRecords(table.session, table.saved_lists, record,
                       table.record_details() if record is not None else None)
    return RunResult(
        seed=table.seed, outcome=outcome, spins=figures.spins, final_balance=final,
        ledger_balance=table.balance, agree=agree, stop_reason=stop,
        wheel_spins=table.spins, wagered=table.wagered_mills / 1000,
        real_wagered=figures.real_wagered, dummy_wagered=figures.dummy_wagered,
        real_bets=figures.real_bets, expected_loss=table.expected_loss_mills / 1000,
        longest_streak=figures.longest_streak, max_drawdown=table.max_drawdown_mills / 1000,
        lowest_ledger=table.lowest_mills / 1000, on_layout=table.on_layout,
        replay_parting=figures.replay_parting, duration=record[8] if record else "",
        session=table.session, kept=kept,
        email_path=table.email_path, chart_path=chart)


def run_seed(seed, run):
    """The seed of run `run` (from 1) of a backtest seeded `seed`: reproducible, different
    for every run, and the same whichever process plays it. `play --seed` takes it as
    shown."""
    return f"{seed}/{run}"


def backtest_run(tidewell, settings, seed, run, *, outbox=None, batch=None,
                 real_time=False):
    """Run `run` (from 1) of a backtest: a live run on the wheel seeded run_seed(seed,
    run), its log dropped, what it asks the host to keep in its RunResult's `kept`."""
    clock = real_clock() if real_time else SimClock()
    table = settings.make_table(Wheel(run_seed(seed, run)), clock, outbox=outbox,
                                batch=batch)
    return live_run(tidewell, settings, table, clock)


def backtest(tidewell, settings, runs, seed, *, outbox=None, batch=None, real_time=False):
    """The results of runs 1 to `runs` of a backtest, played here one after the other."""
    return [backtest_run(tidewell, settings, seed, run, outbox=outbox, batch=batch,
                         real_time=real_time) for run in range(1, runs + 1)]


def series_seed(seed, series):
    """The seed of series `series` (from 1) of a backtest by sessions seeded `seed`:
    SEED/SERIES. A series' own seed as a batch's seed is that one series again."""
    if isinstance(seed, str):
        if series != 1:
            raise ValueError(f"the seed {seed} is one series' own: it has no series {series}")
        return seed
    return run_seed(seed, series)


def stopped(bankroll_mills, settings, goal):
    """Why a series stops before its next session, its bankroll in thousandths: "ruined"
    below one max loss, "goal" at or above its bankroll goal; None when it plays on."""
    if bankroll_mills < to_mills(settings.max_loss):
        return "ruined"
    if goal is not None and bankroll_mills >= to_mills(goal):
        return "goal"
    return None


def session_result_mills(settings, result):
    """What one session adds to the bankroll, in thousandths: the run's final balance
    less the balance it sat down with (counted in whole thousandths, as the table does)."""
    return to_mills(result.final_balance) - to_mills(settings.balance)


def play_series(tidewell, settings, seed, series, *, outbox=None, batch=None,
                real_time=False):
    """One series of sessions: from its bankroll, session i (from 1) a live run on the
    wheel seeded SEED/i (seed being the series' own, series_seed), its result added to the
    bankroll, until the series stops (see `stopped`) or its sessions are played. The
    RunResult of each session played."""
    bankroll, sessions, goal = series
    mills = to_mills(bankroll)
    results = []
    for session in range(1, sessions + 1):
        if stopped(mills, settings, goal):
            break
        r = backtest_run(tidewell, settings, seed, session, outbox=outbox, batch=batch,
                         real_time=real_time)
        results.append(r)
        mills += session_result_mills(settings, r)
    return results


class Progress:
    """A progress bar on standard error, redrawn at most ten times a second; silent when
    standard error is no terminal."""

    def __init__(self, total, stream=None, width=30, what="runs"):
        self.total = total
        self.what = what
        self.stream = sys.stderr if stream is None else stream
        self.width = width
        self.enabled = hasattr(self.stream, "isatty") and self.stream.isatty()
        self._last = 0.0

    def update(self, done):
        if not self.enabled:
            return
        now = time.monotonic()
        if now - self._last < 0.1 and done < self.total:
            return
        self._last = now
        filled = int(self.width * done / self.total)
        self.stream.write(f"\r[{'#' * filled}{'.' * (self.width - filled)}] "
                          f"{done}/{self.total} {self.what}")
        if done >= self.total:
            self.stream.write("\n")
        self.stream.flush()

    def stop(self):
        """Ends the bar's line early (an interrupted batch)."""
        if self.enabled:
            self.stream.write("\n")
            self.stream.flush()
