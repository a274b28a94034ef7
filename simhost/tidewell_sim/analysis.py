"""The exact analysis of a setting and the run core's replay of a run, through the
tidewell_analysis module (built beside Tidewell): figures with no sampling, from the very
rules the strategy module plays by, on our simulated table's chips."""

from dataclasses import dataclass, field
import math
import sys
import time

from tidewell_sim.chips import chip_order, greedy_plan
from tidewell_sim.table import TABLES

try:
    import tidewell_analysis as _exact
except ImportError:  # an older build: the program then shows no exact figures
    _exact = None

# The planning scheme's chain (the host's simulator, not the setting) gives up beyond this.
STATE_CAP = 5_000_000


def available():
    return _exact is not None


def set_threads(n):
    """The threads a chain is built and solved on, in this process: n, or 0 for every
    core (the default)."""
    if _exact is not None:
        _exact.threads(n)


def setting_values(settings):
    """A RunSettings as the analysis takes it."""
    return dict(target=settings.target, watch=list(settings.watch), wait_n=settings.wait_n,
                dummy_every=settings.dummy_every,
                dummy_type=None if settings.dummy_type == "none" else settings.dummy_type,
                increment=float(settings.increment), base_unit=float(settings.base_unit),
                balance=float(settings.balance), goal=float(settings.goal),
                max_loss=float(settings.max_loss), table=settings.table,
                chips=list(settings.chips))


def chip_plan(chips):
    """The simulated table's own chip plan for an amount (find_best_combination). Marked
    as the greedy plan over `chips`, which the analysis then works out itself (the same
    plan, without a call into the interpreter for every amount)."""
    order = chip_order(chips)

    def plan(amount):
        return greedy_plan(order, round(amount * 1000))

    plan.greedy_chips = tuple(chip for chip, _ in order)
    return plan


@dataclass(frozen=True)
class ExactFigures:
    p_goal: float           # the chance of reaching the goal line, 0 to 1
    spins: float            # expected numbers played
    real_wagered: float     # expected real stakes placed
    dummy_wagered: float    # expected staying dummies placed
    loss: float             # expected balance lost (initial minus final)
    error_bound: float      # on every chance here
    finals: tuple           # (end, final balance, chance): "goal", "loss", "no stake fits"
    states: int
    solver: str
    # The loss split by what was wagered: each kind's expected wager times its house edge.
    # The two sum to `loss` (a bounded run's expected loss is what its bets give the house,
    # a cent's rounding of a French half stake aside).
    loss_real: float = 0.0
    loss_dummies: float = 0.0

    @property
    def success_rate(self):
        return 100 * self.p_goal


class TooLarge(Exception):
    """The setting's chain has more states than its limit (about ten seconds of work):
    known before it is built, from a count or an estimate of its states. One wording,
    wherever it is shown."""

    def __init__(self, size, settings=None):
        self.states = size["states"]
        self.at_least = size["at_least"]
        self.limit = size["limit"]
        self.scale = size.get("scale")
        self.probed = size.get("probed", 0)  # the most states built to find that out
        if self.at_least and self.states <= self.limit:
            text = (f"too large for an exact answer: more than the {self.limit:,} states "
                    f"this setting may have")
        else:
            how_many = (f"more than {self.states:,.0f}" if self.at_least
                        else f"about {significant(self.states):,}")
            text = (f"too large for an exact answer: {how_many} states, beyond the "
                    f"{self.limit:,} this setting may have")
        smaller = settings is not None and self.scale is not None and 0 < self.scale < 1
        if smaller:
            goal, max_loss = answered(settings.goal, self.scale), answered(settings.max_loss,
                                                                         self.scale)
            if goal > 0 and max_loss > 0:
                text += (f"; a goal of {goal:,.2f} with a max loss of {max_loss:,.2f} "
                         f"would be answered")
        super().__init__(text)


class SeriesTooLong(Exception):
    """A series of sessions priced past its limit (about ten seconds of work) before it is
    stepped: its bankroll would spread over too many amounts for that many sessions."""

    def __init__(self, size, sessions):
        self.seconds = size["seconds"]
        self.limit = size["limit"]
        self.within = size["sessions_within"]
        seconds = (f"{self.seconds:.1f}" if self.seconds < 100
                   else f"{significant(self.seconds, 2):,}")
        text = (f"too long for an exact answer: {sessions:,} sessions would take about "
                f"{seconds} s to work out, beyond the {self.limit:,.0f} s a series may take")
        within = answered_count(self.within)
        if within > 0:
            text += f"; {within:,} session{'s' if within != 1 else ''} would be answered"
        super().__init__(text)


def answered_count(n):
    """A count down to its first two digits, as answered() rounds amounts."""
    if n < 10:
        return n
    step = 10 ** (len(str(n)) - 2)
    return n // step * step


def significant(x, digits=3):
    """x rounded to its first `digits` digits: an estimate says no more."""
    if x <= 0:
        return 0
    shift = digits - 1 - int(math.floor(math.log10(x)))
    return int(round(x, shift))


def answered(amount, scale):
    """The amount scaled down, then down to its first two digits: a little under what the
    estimate allows, so that the smaller setting is answered."""
    x = amount * scale
    if x < 0.01:
        return 0.0
    step = max(10.0 ** (math.floor(math.log10(x)) - 1), 0.01)
    return round(math.floor(x / step + 1e-9) * step, 2)


class Progress:
    """A progress line on standard error while a long computation goes on: nothing in
    its first second, nothing when standard error is no terminal, gone when it ends."""

    def __init__(self, what="Working out the exact figures", stream=None, after=1.0):
        self.what = what
        self.stream = stream if stream is not None else sys.stderr
        self.started = time.monotonic()
        self.after = after
        self.shown = 0
        self.on_terminal = self.stream.isatty()

    def __call__(self, stage, done, of):
        if not self.on_terminal or time.monotonic() - self.started < self.after:
            return
        if stage == "building":
            step = f"{done:,} states built"
        elif stage == "factorising":
            step = f"factorising, {100 * done // max(of, 1)}%"
        elif stage == "solving":
            step = f"solving, iteration {done:,}"
        elif stage == "settings left":
            step = f"{done:,} of {of:,} settings left"
        elif of:
            step = f"{stage}, {done:,} of {of:,}"
        else:
            step = f"{stage}, {done:,}"
        text = f"{self.what}: {step} (Ctrl-C stops)"
        self.stream.write("\r" + text.ljust(self.shown))
        self.stream.flush()
        self.shown = max(self.shown, len(text))

    def close(self):
        if self.shown:
            self.stream.write("\r" + " " * self.shown + "\r")
            self.stream.flush()
            self.shown = 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def price(settings, flat=False):
    """The setting's chain (or with `flat` its flat bet's) sized before it is built: a
    Priced of states, counted, at_least, limit, seconds and bytes it would take, refused
    and scale. exact(), outcome() or flat() take it as `priced`, once, and then build
    without sizing again. ValueError for a setting the table cannot play."""
    return _exact.price(setting_values(settings), chip_plan(settings.chips),
                        board_size=settings.history, flat=flat)


def exact(settings, state_cap=None, progress=None, priced=None):
    """The exact figures of a setting on a fresh table of ours. Raises TooLarge when its
    chain is beyond the setting's limit (or `state_cap` states), decided before it is
    built, and ValueError for a run that cannot end. `progress(stage, done, of)` hears
    how far a long one is; `priced`, from price(), saves sizing it again."""
    try:
        f = _exact.exact(setting_values(settings), chip_plan(settings.chips),
                         board_size=settings.history, state_cap=state_cap,
                         progress=progress, priced=priced)
    except _exact.TooManyStates as e:
        raise TooLarge(e.args[1], settings) from None
    return _figures(f, settings)


def size(settings):
    """The states of the setting's chain, counted or estimated without building it: a
    dict of states, counted, at_least, growth, limit (the setting's) and scale (of the
    goal and max loss that stay within it)."""
    return _exact.size(setting_values(settings), chip_plan(settings.chips),
                       board_size=settings.history)


# A single-zero wheel keeps 1 in 37 of every bet; an even chance on a table that gives half
# back on zero keeps half of that.
SINGLE_ZERO_EDGE = 1 / 37


def house_edge(table, on_even_chance):
    """The share of a bet the house keeps on average: on one of the table's even chances,
    or on any other bet of ours (the six-lines)."""
    half_back = on_even_chance and TABLES.get(table, False)
    return SINGLE_ZERO_EDGE / 2 if half_back else SINGLE_ZERO_EDGE


def loss_split(settings, real_wagered, dummy_wagered):
    """(loss on real stakes, loss on staying dummies) of the expected wagers: the real
    stakes are on even chances, a dummy on black too, the six-line dummies not."""
    dummy_on_black = settings.dummy_type == "black"
    return (real_wagered * house_edge(settings.table, True),
            dummy_wagered * house_edge(settings.table, dummy_on_black))


def _figures(f, settings):
    loss_real, loss_dummies = loss_split(settings, f["real_wagered"], f["dummy_wagered"])
    return ExactFigures(p_goal=f["p_goal"], spins=f["spins"], real_wagered=f["real_wagered"],
                        dummy_wagered=f["dummy_wagered"], loss=f["loss"],
                        error_bound=f["error_bound"], finals=tuple(f["finals"]),
                        states=f["states"], solver=f["solver"], loss_real=loss_real,
                        loss_dummies=loss_dummies)


@dataclass(frozen=True)
class SampledFigures:
    """A setting's figures from runs on a seeded wheel, played by the run core."""
    runs: int               # finished runs the figures hold
    seed: int
    won: int
    spins: float
    real_wagered: float
    dummy_wagered: float
    loss: float
    loss_error: float       # standard error of the mean loss
    seconds: float = field(default=0.0, compare=False)  # the same runs take their own time
    out_of_time: bool = False   # fewer runs than asked: the time was up
    unfinished_spins: int = 0   # of the run still going then

    @property
    def success_rate(self):
        return 100 * self.won / self.runs if self.runs else 0.0

    @property
    def too_long(self):
        """Not one run ended in the time: single runs of this setting are too long to
        sample."""
        return self.runs == 0


def sample(settings, runs, seed, seconds=10.0, spins=None):
    """`runs` runs on a wheel seeded `seed`, played by the run core in C++, or as many as
    `seconds` (and `spins` numbers drawn, when given) allow."""
    f = _exact.sample(setting_values(settings), chip_plan(settings.chips), runs, seed,
                      board_size=settings.history, seconds=seconds, spins=spins)
    return SampledFigures(runs=f["runs"], seed=seed, won=f["won"], spins=f["spins"],
                          real_wagered=f["real_wagered"], dummy_wagered=f["dummy_wagered"],
                          loss=f["loss"], loss_error=f["loss_error"], seconds=f["seconds"],
                          out_of_time=f["out_of_time"],
                          unfinished_spins=f["unfinished_spins"])


def losing_streak(settings, limit):
    """The progression's stakes from the start when every bet loses, as the run core plays
    them: a dict of end ("loss", "no stake fits", "none") and steps (stake, asked, capped,
    placed, balance after the loss)."""
    return _exact.ladder(setting_values(settings), chip_plan(settings.chips), limit)


def scheme_rate(base_unit, balance, goal, max_loss, state_cap=STATE_CAP):
    """The exact success rate of the host's planning scheme (the planning callables'), in
    percent; None when its chain is larger than the cap."""
    try:
        rate, _, _ = _exact.scheme_rate(float(base_unit), float(balance), float(goal),
                                        float(max_loss), state_cap)
    except _exact.TooManyStates:
        return None
    return rate


def exact_or_why(settings, state_cap=None, progress=None):
    """(ExactFigures, None), or (None, the TooLarge or ValueError that says why there are
    none): for callers that show a reason in place of the figures."""
    try:
        return exact(settings, state_cap, progress), None
    except (TooLarge, ValueError) as e:
        return None, e


def replay(settings, numbers):
    """The run core's play of a run on the wheel's numbers from its first draw (the board,
    the start-up's spins, then one a pass): a dict of end, used, final_balance,
    real_wagered, dummy_wagered and spins [(number, area, amount, kind, balance,
    wait_count)], kind being "real", "staying dummy", "keep-alive" or "none"."""
    return _exact.replay(setting_values(settings), chip_plan(settings.chips), list(numbers),
                         board_size=settings.history)


# -- the whole outcome of a run, and of a series of runs ------------------------------------

@dataclass(frozen=True)
class RunLength:
    """How many spins a run lasts: `longer[t]` is the chance of more than t spins, for
    t = 0, 1, ... as far as the table reaches; `beyond` is the chance left past it (the
    mass the table leaves out). A quantile past the table is None."""
    longer: tuple
    beyond: float
    median: object
    p90: object
    p99: object
    longer_than: tuple   # (t, the chance of more than t spins, or None past the table)


@dataclass(frozen=True)
class Outcome:
    """A setting's exact figures with the distributions of a run's loss and length."""
    figures: ExactFigures
    length: RunLength
    loss_quantiles: tuple  # (level, the loss that share of the runs stays at or below)


def _outcome(call, settings, longer_than, state_cap, progress=None, priced=None):
    try:
        f = call(setting_values(settings), chip_plan(settings.chips),
                 board_size=settings.history, state_cap=state_cap, longer_than=longer_than,
                 progress=progress, priced=priced)
    except _exact.TooManyStates as e:
        raise TooLarge(e.args[1], settings) from None
    n = f["length"]
    length = RunLength(longer=tuple(n["longer"]), beyond=n["beyond"], median=n["median"],
                       p90=n["p90"], p99=n["p99"], longer_than=tuple(n["longer_than"]))
    return Outcome(_figures(f, settings), length, tuple(f["loss_quantiles"]))


def outcome(settings, longer_than=0, state_cap=None, progress=None, priced=None):
    """The Outcome of a setting; its length table reaches at least `longer_than` spins.
    Raises as exact() does."""
    return _outcome(_exact.outcome, settings, longer_than, state_cap, progress, priced)


def flat(settings, longer_than=0, state_cap=None, progress=None, priced=None):
    """The Outcome of the setting's flat-bet baseline: its base unit on one even-chance
    area every spin, between the same lines, with no waiting, dummies or progression.
    `priced` is price(settings, flat=True)."""
    return _outcome(_exact.flat, settings, longer_than, state_cap, progress, priced)


@dataclass(frozen=True)
class SeriesFigures:
    """A series of sessions from a bankroll, each one run of a setting; per session n
    (index n - 1) over every series, a stopped one counting with the bankroll it stopped
    at."""
    bankroll: float
    sessions: int
    goal: object            # the bankroll goal, or None
    cover: float            # a session's max loss: below it the bankroll is ruined
    playing: tuple          # still going after n sessions
    goal_reached: tuple
    ruined: tuple
    mean: tuple             # bankroll
    p5: tuple
    p50: tuple
    p95: tuple
    at_p5: tuple            # the chance of a bankroll at or below p5 (p50, p95): the
    at_p50: tuple           # level or more, where one amount holds a share of the series
    at_p95: tuple
    all_goals: tuple        # every session played reaching its goal line: n of them, or
                            # fewer in a series that stopped at the bankroll goal
    unit: float             # the amount the bankroll moves in steps of
    expected_played: float  # sessions of the series played, on average
    until_end: tuple        # (low, high): sessions until it ends if played on, on average
    stepped: int            # sessions the chain was stepped
    result_mean: float      # a run's expected result
    error_bound: float      # on every chance here


def _series_results(figures, settings):
    """A run's results as a series takes them: (amount won, chance, at the goal line)."""
    return [(round(balance - settings.balance, 2), p, end == "goal")
            for end, balance, p in figures.finals]


def series_price(figures, settings, bankroll, sessions, goal=None):
    """The seconds `series` of the same arguments is priced at before it is stepped, with
    nothing stepped; SeriesTooLong past its limit, ValueError as `series`."""
    size = _exact.series_price(_series_results(figures, settings), float(bankroll), sessions,
                               float(settings.max_loss),
                               None if goal is None else float(goal))
    if size["seconds"] > size["limit"]:
        raise SeriesTooLong(size, sessions)
    return size["seconds"]


def series(figures, settings, bankroll, sessions, goal=None, progress=None):
    """The SeriesFigures of `sessions` runs of `settings` from `bankroll`, from the run's
    ExactFigures. ValueError for a bankroll that cannot cover one session or a goal not
    above it; SeriesTooLong for one priced past its limit. `progress(stage, done, of)`
    hears how far a long one is."""
    results = _series_results(figures, settings)
    try:
        f = _exact.sessions(results, float(bankroll), sessions, float(settings.max_loss),
                            None if goal is None else float(goal), progress=progress)
    except _exact.SeriesTooLong as e:
        raise SeriesTooLong(e.args[1], sessions) from None
    return SeriesFigures(
        bankroll=bankroll, sessions=sessions, goal=goal, cover=settings.max_loss,
        playing=tuple(f["playing"]), goal_reached=tuple(f["goal_reached"]),
        ruined=tuple(f["ruined"]), mean=tuple(f["mean"]), p5=tuple(f["p5"]),
        p50=tuple(f["p50"]), p95=tuple(f["p95"]), at_p5=tuple(f["at_p5"]),
        at_p50=tuple(f["at_p50"]), at_p95=tuple(f["at_p95"]), all_goals=tuple(f["all_goals"]),
        unit=f["unit"], expected_played=f["expected_played"],
        until_end=tuple(f["until_end"]), stepped=f["stepped"],
        result_mean=f["result_mean"],
        # Each session's chances carry the run's own error.
        error_bound=f["cut_off"] + sessions * figures.error_bound)
