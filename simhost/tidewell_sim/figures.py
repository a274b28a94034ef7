"""The figures of live runs as data: the summary of one run (play, replay) and the figures
of a backtest, taken in run by run. The report modules render them; tests check them as
they are."""

from collections import Counter
from dataclasses import dataclass
import math

from tidewell_sim.analysis import loss_split
from tidewell_sim.chips import to_mills
from tidewell_sim.runner import session_result_mills, stopped


# A run expected to take more spins than this practically never ends: it is the program's
# own spin limit of a run, 35 days of play at 30 s a spin.
ENDLESS_SPINS = 100_000


@dataclass(frozen=True)
class ReplayCounts:
    """Where the numbers of a recorded file went."""
    source: str
    recorded: int   # numbers in the file
    board: int      # the first ones: the board the run sat down to
    startup: int    # spun while the strategy started, before it played
    played: int

    @property
    def unused(self):
        return self.recorded - self.board - self.startup - self.played


@dataclass(frozen=True)
class LiveSummary:
    outcome: str            # "Won", "Lost", or "unfinished"
    stop_reason: str        # why an unfinished run stopped
    line: object            # the goal or loss line the run ended at; None if unfinished
    spins: int              # numbers the strategy played
    seed: object            # the wheel's seed; None for recorded numbers
    replay: object          # ReplayCounts for recorded numbers, else None
    final_balance: float    # the strategy's account; the table's ledger if unfinished
    ledger_balance: float
    agree: object           # True, False, or None when there is nothing to compare
    on_layout: float        # chips left unsettled by an unfinished run
    real_wagered: float
    dummy_wagered: float
    duration: str           # the strategy's own duration of the run ("" if unfinished)
    real_time: bool
    elapsed: float          # seconds on this machine
    db_path: str = None
    run_id: int = None
    email_path: str = None
    chart_path: str = None
    trace_path: str = None
    replay_parting: str = None  # where the run core's replay parts from the ledger, if it does
    records: str = "spins"  # what the records keep of the run (options.records_kept)

    @property
    def fault(self):
        return self.agree is False or self.replay_parting is not None


def live_summary(settings, result, *, elapsed, real_time, replay_source=None,
                 recorded=None, db_path=None, run_id=None, trace_path=None,
                 replay_parting=None, records="spins"):
    line = None
    if result.outcome == "Won":
        line = settings.goal_line
    elif result.outcome == "Lost":
        line = settings.loss_line
    replay = None
    if replay_source is not None:
        startup = min(result.wheel_spins, settings.startup_spins)
        replay = ReplayCounts(replay_source, recorded, settings.history, startup,
                              result.spins)
    return LiveSummary(
        outcome=result.outcome, stop_reason=result.stop_reason, line=line,
        spins=result.spins, seed=result.seed, replay=replay,
        final_balance=result.final_balance, ledger_balance=result.ledger_balance,
        agree=result.agree, on_layout=result.on_layout, real_wagered=result.real_wagered,
        dummy_wagered=result.dummy_wagered, duration=result.duration, real_time=real_time,
        elapsed=elapsed, db_path=db_path, run_id=run_id, email_path=result.email_path,
        chart_path=result.chart_path, trace_path=trace_path, replay_parting=replay_parting,
        records=records)


@dataclass(frozen=True)
class ReplaySession:
    """One run of a recorded file played session after session."""
    number: int             # from 1
    outcome: str            # "Won", "Lost", or "unfinished" (the numbers ran out)
    spins: int
    final_balance: float    # the strategy's account; the table's ledger if unfinished
    result: float           # final balance less the balance it sat down with
    agree: object           # the ledger agrees: True, False, None if unfinished
    first: int              # the first and last of the file's numbers it drew (from 1)
    last: int
    startup: int            # of them, spun while the strategy started
    fault: bool = False     # the ledger disagrees, or the run core's replay parts from it
    on_layout: float = 0.0  # chips an unfinished session left unsettled
    bankroll: object = None  # with a bankroll: what it is after this session


def replay_session(number, settings, result, first, last, bankroll=None):
    return ReplaySession(number, result.outcome, result.spins, result.final_balance,
                         round(result.final_balance - settings.balance, 2), result.agree,
                         first, last, min(result.wheel_spins, settings.startup_spins),
                         result.agree is False or result.replay_parting is not None,
                         result.on_layout, bankroll)


@dataclass(frozen=True)
class RunRef:
    """A value reached in one run of a batch, and that run (numbered from 1)."""
    value: float
    run: int


@dataclass(frozen=True)
class Estimate:
    """A figure per run as the sample gives it, and beside it the exact one when known."""
    name: str
    mean: float
    low: float                  # 95% interval of the mean
    high: float
    exact: float = None
    off: float = None           # (sample - exact) in standard errors of the sample


@dataclass(frozen=True)
class BacktestFigures:
    runs: int                   # runs that finished (all of them unless interrupted)
    planned: int                # runs asked for
    interrupted: bool
    seed: object
    finished: int               # runs that ended at a line
    won: int
    compared: int               # runs whose ledger could be compared (the finished ones)
    agreeing: int
    disagreeing: tuple          # (run, seed) of the first runs whose ledger disagrees
    disagreeing_runs: int
    below_loss_line: tuple      # (run, seed) of the first runs that ended below it
    below_loss_line_runs: int
    parting: tuple              # (run, seed) of the first runs whose core's replay parts
    parting_runs: int           # from the ledger
    success_rate: float         # percent of the runs
    interval: tuple             # 95% interval of the success rate, percent (low, high)
    per_run: tuple              # Estimates: success rate (percent), spins, real and dummy
                                # wagered, loss and its parts on real stakes and dummies
    exact_note: str             # why no exact figures are shown; "" when they are
    mean_final: float
    median_final: float
    total_spins: int
    worst_drawdown: RunRef
    worst_loss: RunRef          # the largest (initial balance - final balance)
    max_loss: float
    longest_streak: RunRef      # lost real bets in a row
    real_wagered: float
    dummy_wagered: float
    settled: float              # every settled stake, real and dummy
    realised_loss: float
    expected_loss: float        # what the house edge takes from the settled stakes
    elapsed: float
    jobs: int = 1
    failed: bool = False        # a failure, not Ctrl-C, ended the batch early

    @property
    def faults(self):
        return self.disagreeing_runs + self.below_loss_line_runs + self.parting_runs

    @property
    def mean_spins(self):
        return self.total_spins / self.runs

    @property
    def edge(self):
        """The expected loss as a percentage of the settled stakes."""
        return 100 * self.expected_loss / self.settled if self.settled else 0.0


class _Mean:
    """Mean and spread of a figure, one value at a time (Welford's updates)."""

    def __init__(self):
        self.n = 0
        self.mean = 0.0
        self._m2 = 0.0

    def add(self, x):
        self.n += 1
        d = x - self.mean
        self.mean += d / self.n
        self._m2 += d * (x - self.mean)

    @property
    def standard_error(self):
        if self.n < 2:
            return 0.0
        return math.sqrt(self._m2 / (self.n - 1) / self.n)


# Runs named in a fault line; the rest are counted.
NAMED_RUNS = 5


class BacktestTally:
    """The figures of a backtest, taken in one run at a time: what it keeps does not grow
    with the number of runs (the final balances are counted by value, in whole cents)."""

    def __init__(self, settings, planned, seed):
        self.settings = settings
        self.planned = planned
        self.seed = seed
        self.runs = self.finished = self.won = self.compared = self.agreeing = 0
        self.disagreeing, self.disagreeing_runs = [], 0
        self.below, self.below_runs = [], 0
        self.parting, self.parting_runs = [], 0
        self.finals = Counter()  # final balance in thousandths -> runs
        self.means = {name: _Mean() for name in ESTIMATES}
        self.total_spins = 0
        self.worst_drawdown = self.worst_loss = self.longest_streak = None
        self.real_wagered = self.dummy_wagered = self.settled = 0.0
        self.realised_loss = self.expected_loss = 0.0
        self._loss_line = to_mills(settings.loss_line)

    @property
    def done(self):
        """Runs taken in so far."""
        return self.runs

    def add(self, run, r):
        """Run number `run` (from 1) and its runner.RunResult."""
        self.runs += 1
        if r.outcome != "unfinished":
            self.finished += 1
        self.won += r.outcome == "Won"
        if r.agree is not None:
            self.compared += 1
            if r.agree:
                self.agreeing += 1
            else:
                self.disagreeing_runs += 1
                if len(self.disagreeing) < NAMED_RUNS:
                    self.disagreeing.append((run, r.seed))
        final = to_mills(r.final_balance)
        if final < self._loss_line:
            self.below_runs += 1
            if len(self.below) < NAMED_RUNS:
                self.below.append((run, r.seed))
        if r.replay_parting:
            self.parting_runs += 1
            if len(self.parting) < NAMED_RUNS:
                self.parting.append((run, r.seed))
        self.finals[final] += 1
        loss = self.settings.balance - r.final_balance
        # What the house edge takes from each kind of bet: the loss's expected split.
        on_real, on_dummies = loss_split(self.settings, r.real_wagered, r.dummy_wagered)
        for name, value in (("success rate", 100.0 * (r.outcome == "Won")),
                            ("spins", r.spins), ("real wagered", r.real_wagered),
                            ("dummy wagered", r.dummy_wagered), ("loss", loss),
                            ("loss: real", on_real), ("loss: dummies", on_dummies)):
            self.means[name].add(value)
        self.total_spins += r.spins
        self.worst_drawdown = _most(self.worst_drawdown, r.max_drawdown, run)
        self.worst_loss = _most(self.worst_loss, loss, run)
        self.longest_streak = _most(self.longest_streak, r.longest_streak, run)
        self.real_wagered += r.real_wagered
        self.dummy_wagered += r.dummy_wagered
        self.settled += r.wagered
        self.realised_loss += loss
        self.expected_loss += r.expected_loss

    def figures(self, elapsed, *, exact=None, exact_note="", jobs=1, failed=False):
        """The BacktestFigures of the runs added; `exact` the analysis.ExactFigures of the
        setting, or None with `exact_note` saying why; `failed` when a failure ended the
        batch before its last run."""
        n = self.runs
        if n == 0:
            raise ValueError("a backtest needs at least one finished run")
        lo, hi = wilson(self.won, n)
        per_run = []
        for name in ESTIMATES:
            m = self.means[name]
            se = m.standard_error
            if name == "success rate":
                low, high = 100 * lo, 100 * hi
            else:
                low, high = m.mean - Z95 * se, m.mean + Z95 * se
            value = off = None
            if exact is not None:
                value = ESTIMATES[name](exact)
                if name == "success rate":
                    # The spread of a rate follows from the rate: the exact one's.
                    p = exact.p_goal
                    se = 100 * math.sqrt(p * (1 - p) / n)
                off = (m.mean - value) / se if se > 0 else None
            per_run.append(Estimate(name, m.mean, low, high, value, off))
        return BacktestFigures(
            runs=n, planned=self.planned, interrupted=n < self.planned, seed=self.seed,
            finished=self.finished, won=self.won, compared=self.compared,
            agreeing=self.agreeing, disagreeing=tuple(self.disagreeing),
            disagreeing_runs=self.disagreeing_runs, below_loss_line=tuple(self.below),
            below_loss_line_runs=self.below_runs, parting=tuple(self.parting),
            parting_runs=self.parting_runs, success_rate=100 * self.won / n,
            interval=(100 * lo, 100 * hi), per_run=tuple(per_run), exact_note=exact_note,
            mean_final=sum(m * c for m, c in self.finals.items()) / n / 1000,
            median_final=counted_median(self.finals) / 1000, total_spins=self.total_spins,
            worst_drawdown=self.worst_drawdown, worst_loss=self.worst_loss,
            max_loss=self.settings.max_loss, longest_streak=self.longest_streak,
            real_wagered=self.real_wagered, dummy_wagered=self.dummy_wagered,
            settled=self.settled, realised_loss=self.realised_loss,
            expected_loss=self.expected_loss, elapsed=elapsed, jobs=jobs, failed=failed)

    def final_balances(self):
        """Final balance -> runs."""
        return {m / 1000: c for m, c in sorted(self.finals.items())}


# The figures per run that the sample and the exact analysis both give, with how to read
# each off analysis.ExactFigures.
ESTIMATES = {
    "success rate": lambda e: e.success_rate,
    "spins": lambda e: e.spins,
    "real wagered": lambda e: e.real_wagered,
    "dummy wagered": lambda e: e.dummy_wagered,
    "loss": lambda e: e.loss,
    "loss: real": lambda e: e.loss_real,
    "loss: dummies": lambda e: e.loss_dummies,
}
Z95 = 1.959963984540054


def _most(best, value, run):
    """The RunRef of the larger value; the earlier run when they tie."""
    if best is None or value > best.value:
        return RunRef(value, run)
    return best


def backtest_figures(settings, results, seed, elapsed, **kw):
    """The BacktestFigures of a list of results, run 1 first."""
    tally = BacktestTally(settings, len(results), seed)
    for i, r in enumerate(results, 1):
        tally.add(i, r)
    return tally.figures(elapsed, **kw)


@dataclass(frozen=True)
class SeriesBacktestFigures:
    """A backtest by sessions: every run's own figures, and after the last session the
    series' figures as the sample gives them beside the exact ones."""
    runs: BacktestFigures       # every session played, as runs
    series: int                 # series that finished
    planned: int
    interrupted: bool
    seed: object
    bankroll: float
    sessions: int
    goal: object
    after: tuple                # Estimates after the last session (see SERIES_ESTIMATES)
    exact_note: str


# name, kind: the figures of a series after its last session, sample and exact.
SERIES_ESTIMATES = (("playing", "rate"), ("ruined", "rate"), ("at goal", "rate"),
                    ("all won", "rate"), ("mean bankroll", "money"),
                    ("5% bankroll", "quantile"), ("median bankroll", "quantile"),
                    ("95% bankroll", "quantile"), ("sessions played", "count"))
_LEVELS = {"5% bankroll": (0.05, "p5", "at_p5"), "median bankroll": (0.5, "p50", "at_p50"),
           "95% bankroll": (0.95, "p95", "at_p95")}


class SeriesTally:
    """The figures of a backtest by sessions, taken in one series at a time: per session
    n the series still playing, ruined, at their goal, and with every session played so
    far won, and the bankroll's mean; the bankrolls after the last session counted by value; and
    every session through a BacktestTally of its own, as runs."""

    def __init__(self, settings, series, planned, seed):
        self.settings = settings
        self.bankroll, self.sessions, self.goal = series
        self.planned = planned
        self.seed = seed
        self.series = 0
        self.runs = BacktestTally(settings, planned * self.sessions, seed)
        n = self.sessions
        self.status = {"playing": [0] * n, "ruined": [0] * n, "at goal": [0] * n,
                       "all won": [0] * n}
        self.bank = [_Mean() for _ in range(n)]
        self.last = Counter()   # bankroll after the last session in thousandths -> series
        self.played = _Mean()

    def add(self, index, results):
        """Series number `index` (from 1) and the runner.RunResult of each session it
        played; returns the run number its first session has among all runs (from 1)."""
        first = self.runs.runs + 1
        for k, r in enumerate(results):
            self.runs.add(first + k, r)
        self.series += 1
        self.played.add(len(results))
        mills = to_mills(self.bankroll)
        why, all_won = None, True
        for n in range(self.sessions):
            # A series that stopped keeps what it was: one at the bankroll goal won every
            # session it played, or lost one on its way to ruin.
            if n < len(results):
                mills += session_result_mills(self.settings, results[n])
                all_won = all_won and results[n].outcome == "Won"
                why = stopped(mills, self.settings, self.goal)
            self.status["playing" if why is None else "at goal" if why == "goal"
                        else "ruined"][n] += 1
            self.status["all won"][n] += all_won
            self.bank[n].add(mills / 1000)
        self.last[mills] += 1
        return first

    @property
    def done(self):
        """Series taken in so far."""
        return self.series

    def figures(self, elapsed, *, exact=None, exact_note="", jobs=1, failed=False):
        """The SeriesBacktestFigures of the series added; `exact` the
        analysis.SeriesFigures of the same series, or None with `exact_note` saying why;
        `failed` when a failure ended the batch before its last series."""
        if self.series == 0:
            raise ValueError("a backtest by sessions needs at least one finished series")
        n = self.series
        last = self.sessions - 1
        after = []
        for name, kind in SERIES_ESTIMATES:
            if name == "at goal" and self.goal is None:
                continue
            value = off = None
            if kind == "rate":
                count = self.status[name][last]
                lo, hi = wilson(count, n)
                mean, low, high = 100 * count / n, 100 * lo, 100 * hi
                if exact is not None:
                    p = {"playing": exact.playing, "ruined": exact.ruined,
                         "at goal": exact.goal_reached, "all won": exact.all_goals}[name][last]
                    value = 100 * p
                    se = 100 * math.sqrt(p * (1 - p) / n)
                    off = (mean - value) / se if se > 0 else None
            elif kind == "quantile":
                level, field, at_field = _LEVELS[name]
                mean, low, high = counted_quantiles(self.last, level, n)
                if exact is not None:
                    value = getattr(exact, field)[last]
                    # The sample's share at or below the exact amount, against the exact
                    # chance there: more of the sample below puts its quantile lower.
                    share = sum(c for m, c in self.last.items() if m <= to_mills(value)) / n
                    p = getattr(exact, at_field)[last]
                    se = math.sqrt(p * (1 - p) / n)
                    off = -(share - p) / se if se > 0 else None
            else:
                m = self.bank[last] if kind == "money" else self.played
                se = m.standard_error
                mean, low, high = m.mean, m.mean - Z95 * se, m.mean + Z95 * se
                if exact is not None:
                    value = exact.mean[last] if kind == "money" else exact.expected_played
                    off = (m.mean - value) / se if se > 0 else None
            after.append(Estimate(name, mean, low, high, value, off))
        return SeriesBacktestFigures(
            runs=self.runs.figures(elapsed, jobs=jobs, failed=failed), series=n,
            planned=self.planned,
            interrupted=n < self.planned, seed=self.seed, bankroll=self.bankroll,
            sessions=self.sessions, goal=self.goal, after=tuple(after),
            exact_note=exact_note)

    def final_bankrolls(self):
        """Bankroll after the last session -> series."""
        return {m / 1000: c for m, c in sorted(self.last.items())}


def counted_quantiles(counts, level, n, z=Z95):
    """The sample's quantile at `level` of values counted by thousandths (the smallest
    value with at least that share of the sample at or below it, as the exact one is
    read), and the 95% interval of order statistics around it, in amounts."""
    ranks = (level * n, level * n - z * math.sqrt(n * level * (1 - level)),
             level * n + z * math.sqrt(n * level * (1 - level)))
    ordered = sorted(counts)
    out = []
    for rank in ranks:
        need = min(max(math.ceil(rank - 1e-9), 1), n)
        seen = 0
        for value in ordered:
            seen += counts[value]
            if seen >= need:
                out.append(value / 1000)
                break
    return tuple(out)


def counted_median(counts):
    """The median of values given as value -> how often."""
    n = sum(counts.values())
    if not n:
        return float("nan")
    below, middle = [], ((n - 1) // 2, n // 2)  # the one or two middle positions
    seen = 0
    for value in sorted(counts):
        c = counts[value]
        while len(below) < 2 and middle[len(below)] < seen + c:
            below.append(value)
        seen += c
        if len(below) == 2:
            break
    return (below[0] + below[1]) / 2


def wilson(successes, n, z=1.959963984540054):
    """95% score interval of a proportion, as (low, high) fractions."""
    if n <= 0:
        return (0.0, 1.0)
    p = successes / n
    denom = 1 + z * z / n
    centre = (p + z * z / (2 * n)) / denom
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / denom
    return (max(0.0, centre - half), min(1.0, centre + half))
