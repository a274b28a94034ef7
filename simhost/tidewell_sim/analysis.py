"""The exact analysis of a setting and the run core's replay of a run, through the
tidewell_analysis module (built beside Tidewell): figures with no sampling, from the very
rules the strategy module plays by, on our simulated table's chips."""

from dataclasses import dataclass

from tidewell_sim.chips import chip_order, greedy_plan

try:
    import tidewell_analysis as _exact
except ImportError:  # an older build: the program then shows no exact figures
    _exact = None

# Beyond this many states an exact answer is given up for a sample.
STATE_CAP = 5_000_000


def available():
    return _exact is not None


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
    """The simulated table's own chip plan for an amount (find_best_combination)."""
    order = chip_order(chips)

    def plan(amount):
        return greedy_plan(order, round(amount * 1000))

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

    @property
    def success_rate(self):
        return 100 * self.p_goal


class TooLarge(Exception):
    """The setting's chain has more states than an exact answer is worth."""

    def __init__(self, cap):
        super().__init__(f"too large for an exact answer: more than {cap:,} states")
        self.cap = cap


def exact(settings, state_cap=STATE_CAP):
    """The exact figures of a setting on a fresh table of ours. Raises TooLarge beyond the
    cap, and ValueError for a run that cannot end."""
    try:
        f = _exact.exact(setting_values(settings), chip_plan(settings.chips),
                         board_size=settings.history, state_cap=state_cap)
    except _exact.TooManyStates as e:
        raise TooLarge(e.args[1]) from None
    return _figures(f)


def _figures(f):
    return ExactFigures(p_goal=f["p_goal"], spins=f["spins"], real_wagered=f["real_wagered"],
                        dummy_wagered=f["dummy_wagered"], loss=f["loss"],
                        error_bound=f["error_bound"], finals=tuple(f["finals"]),
                        states=f["states"], solver=f["solver"])


@dataclass(frozen=True)
class SampledFigures:
    """A setting's figures from runs on a seeded wheel, played by the run core."""
    runs: int
    seed: int
    won: int
    spins: float
    real_wagered: float
    dummy_wagered: float
    loss: float
    loss_error: float       # standard error of the mean loss

    @property
    def success_rate(self):
        return 100 * self.won / self.runs


def sample(settings, runs, seed):
    f = _exact.sample(setting_values(settings), chip_plan(settings.chips), runs, seed,
                      board_size=settings.history)
    return SampledFigures(runs=runs, seed=seed, won=f["won"], spins=f["spins"],
                          real_wagered=f["real_wagered"], dummy_wagered=f["dummy_wagered"],
                          loss=f["loss"], loss_error=f["loss_error"])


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


def exact_or_why(settings, state_cap=STATE_CAP):
    """(ExactFigures, None), or (None, the TooLarge or ValueError that says why there are
    none): for callers that show a reason in place of the figures."""
    try:
        return exact(settings, state_cap), None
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


def _outcome(call, settings, longer_than, state_cap):
    try:
        f = call(setting_values(settings), chip_plan(settings.chips),
                 board_size=settings.history, state_cap=state_cap, longer_than=longer_than)
    except _exact.TooManyStates as e:
        raise TooLarge(e.args[1]) from None
    n = f["length"]
    length = RunLength(longer=tuple(n["longer"]), beyond=n["beyond"], median=n["median"],
                       p90=n["p90"], p99=n["p99"], longer_than=tuple(n["longer_than"]))
    return Outcome(_figures(f), length, tuple(f["loss_quantiles"]))


def outcome(settings, longer_than=0, state_cap=STATE_CAP):
    """The Outcome of a setting; its length table reaches at least `longer_than` spins.
    Raises as exact() does."""
    return _outcome(_exact.outcome, settings, longer_than, state_cap)


def flat(settings, longer_than=0, state_cap=STATE_CAP):
    """The Outcome of the setting's flat-bet baseline: its base unit on one even-chance
    area every spin, between the same lines, with no waiting, dummies or progression."""
    return _outcome(_exact.flat, settings, longer_than, state_cap)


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
    all_goals: tuple        # n sessions played, each reaching its goal line
    unit: float             # the amount the bankroll moves in steps of
    expected_played: float  # sessions of the series played, on average
    until_end: tuple        # (low, high): sessions until it ends if played on, on average
    stepped: int            # sessions the chain was stepped
    result_mean: float      # a run's expected result
    error_bound: float      # on every chance here


def series(figures, settings, bankroll, sessions, goal=None):
    """The SeriesFigures of `sessions` runs of `settings` from `bankroll`, from the run's
    ExactFigures. ValueError for a bankroll that cannot cover one session or a goal not
    above it."""
    results = [(round(balance - settings.balance, 2), p, end == "goal")
               for end, balance, p in figures.finals]
    f = _exact.sessions(results, float(bankroll), sessions, float(settings.max_loss),
                        None if goal is None else float(goal))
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
