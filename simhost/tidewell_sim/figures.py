"""The figures of live runs as data: the summary of one run (play, replay) and the figures
of a backtest. tidewell_sim.report renders them; tests check them as they are."""

from dataclasses import dataclass
import math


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
    lowest_ledger: float
    real_wagered: float
    dummy_wagered: float
    duration: str           # the strategy's own duration of the run ("" if unfinished)
    real_time: bool
    elapsed: float          # seconds on this machine
    db_path: str = None
    run_id: int = None
    email_path: str = None
    chart_path: str = None


def live_summary(settings, result, *, elapsed, real_time, replay_source=None,
                 recorded=None, db_path=None, run_id=None):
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
        agree=result.agree, on_layout=result.on_layout, lowest_ledger=result.lowest_ledger,
        real_wagered=result.real_wagered, dummy_wagered=result.dummy_wagered,
        duration=result.duration, real_time=real_time, elapsed=elapsed, db_path=db_path,
        run_id=run_id, email_path=result.email_path, chart_path=result.chart_path)


@dataclass(frozen=True)
class RunRef:
    """A value reached in one run of a batch, and that run (numbered from 1)."""
    value: float
    run: int


@dataclass(frozen=True)
class BacktestFigures:
    runs: int
    seed: object
    finished: int               # runs that ended at a line
    won: int
    compared: int               # runs whose ledger could be compared (the finished ones)
    agreeing: int
    disagreeing: tuple          # (run, seed) of each run whose ledger disagrees
    success_rate: float         # percent of all runs
    interval: tuple             # 95% interval of the success rate, percent (low, high)
    mean_final: float
    median_final: float
    mean_spins: float
    total_spins: int
    worst_drawdown: RunRef
    longest_streak: RunRef      # lost real bets in a row
    real_wagered: float
    dummy_wagered: float
    settled: float              # every settled stake, real and dummy
    realised_loss: float
    expected_loss: float        # what the house edge takes from the settled stakes
    lowest_ledger: float
    overdrawn_runs: int         # runs whose table balance fell below zero
    elapsed: float

    @property
    def edge(self):
        """The expected loss as a percentage of the settled stakes."""
        return 100 * self.expected_loss / self.settled if self.settled else 0.0


def backtest_figures(settings, results, seed, elapsed):
    n = len(results)
    if n == 0:
        raise ValueError("a backtest needs at least one run")
    finished = [r for r in results if r.outcome != "unfinished"]
    won = sum(r.outcome == "Won" for r in results)
    compared = [r for r in results if r.agree is not None]
    disagreeing = tuple((i, r.seed) for i, r in enumerate(results, 1) if r.agree is False)
    lo, hi = wilson(won, n)
    finals = [r.final_balance for r in results]
    spins = sum(r.spins for r in results)

    def most(key):
        i, r = max(enumerate(results, 1), key=lambda ir: key(ir[1]))
        return RunRef(key(r), i)

    return BacktestFigures(
        runs=n, seed=seed, finished=len(finished), won=won, compared=len(compared),
        agreeing=sum(r.agree for r in compared), disagreeing=disagreeing,
        success_rate=100 * won / n, interval=(100 * lo, 100 * hi),
        mean_final=sum(finals) / n, median_final=median(finals), mean_spins=spins / n,
        total_spins=spins, worst_drawdown=most(lambda r: r.max_drawdown),
        longest_streak=most(lambda r: r.longest_streak),
        real_wagered=sum(r.real_wagered for r in results),
        dummy_wagered=sum(r.dummy_wagered for r in results),
        settled=sum(r.wagered for r in results),
        realised_loss=sum(settings.balance - r.final_balance for r in results),
        expected_loss=sum(r.expected_loss for r in results),
        lowest_ledger=min(r.lowest_ledger for r in results),
        overdrawn_runs=sum(r.lowest_ledger < 0 for r in results), elapsed=elapsed)


def wilson(successes, n, z=1.959963984540054):
    """95% score interval of a proportion, as (low, high) fractions."""
    if n <= 0:
        return (0.0, 1.0)
    p = successes / n
    denom = 1 + z * z / n
    centre = (p + z * z / (2 * n)) / denom
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / denom
    return (max(0.0, centre - half), min(1.0, centre + half))


def median(values):
    v = sorted(values)
    n = len(v)
    if not n:
        return float("nan")
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2
