"""What `plan` shows, as data: the exact figures of the setting and of each chip of the
table as its base unit, the stake ladder of the setting with the streak that ends the run
at its loss line, and the success rate of each chip under the host's planning scheme (the
module's planning callables)."""

from concurrent.futures import ThreadPoolExecutor
from contextlib import redirect_stdout
from dataclasses import dataclass, replace
import sys
import time

from tidewell_sim import analysis
from tidewell_sim.compare import series_order
from tidewell_sim.figures import wilson
from tidewell_sim.runner import RunSettings
from tidewell_sim.table import TABLES, chip_order, greedy_plan, to_mills
from tidewell_sim.wheel import EVEN_CHANCE, LOSING_NUMBERS

LOSS_CHANCE = LOSING_NUMBERS / 37
REPETITIONS = 1000  # simulated runs behind each success rate of the planning callables
LADDER_LIMIT = 60   # steps at most; a ladder that has not reached the loss line by then stops
# The exact rate of the host's scheme for a chip, up to this many states of its chain
# (about a second): beyond, the plan shows the simulated rate alone.
SCHEME_STATE_CAP = 1_000_000


@dataclass(frozen=True)
class Step:
    losses_before: int   # lost bets in a row before this stake
    stake: float         # what the progression asks for
    capped: bool         # the stake did not fit above the loss line: cut to what does
    placed: float        # what goes on the table: capped, and as the table's chips make it
    chips: dict          # chip value -> count
    running_loss: float  # lost so far if this stake loses too


@dataclass(frozen=True)
class Ladder:
    target: str
    base_unit: float
    increment: float     # the increment in effect (the base unit when none is set)
    max_loss: float
    loss_line: float
    min_chip: float
    steps: tuple
    streak: int          # lost bets in a row that end the run; 0 when the ladder stops short
    chance: float        # that `streak` bets in a row lose
    end: str             # "loss" (at the loss line) or "no stake fits" (just above it)
    french: bool = False  # zero gives half an even-chance stake back

    @property
    def ends_run(self):
        return self.streak > 0


@dataclass(frozen=True)
class ChipExact:
    """The user's setting with one chip of the table as its base unit."""
    chip: object
    figures: object      # analysis.ExactFigures, or None with `reason`
    reason: str = ""


@dataclass(frozen=True)
class RunOutcome:
    """The whole outcome of a run of the setting, and its flat-bet baseline."""
    outcome: object      # analysis.Outcome of the setting
    flat: object         # analysis.Outcome of the flat-bet baseline, or None with flat_reason
    flat_reason: str
    flat_target: str     # the area the baseline bets on
    base_unit: float
    spin_seconds: float  # the simulated table's pace
    startup_spins: int   # spins that pass while the strategy starts, before it plays

    def duration(self, spins):
        """Seconds a run of `spins` spins takes at the table's pace."""
        return (spins + self.startup_spins) * self.spin_seconds


@dataclass(frozen=True)
class ExactPlan:
    setting: object      # analysis.ExactFigures of the setting as given, or None
    reason: str          # why there are no exact figures of it (too many states, ...)
    sampled: object      # analysis.SampledFigures in their place, or None
    chips: tuple         # a ChipExact per chip of the table, in the table's order
    best: object         # the ChipExact with the highest success rate, or None
    run: object = None   # the RunOutcome of the setting, when it has exact figures
    lowest_loss: object = None  # the ChipExact with the lowest expected loss, or None
    # The setting with --dummy-every 0 (no staying dummies): what such a run would lose.
    without_dummies: object = None  # analysis.ExactFigures, or None with the reason
    without_dummies_reason: str = ""
    # One line: what the plan's bound left out (which chips, and why), or "".
    left_out: str = ""


@dataclass(frozen=True)
class ChipRate:
    chip: object         # as the table lists it
    rate: object         # percent; None when the chip does not fit the amounts
    interval: tuple      # 95% interval in percent, (low, high)
    exact: object = None  # the scheme's exact rate in percent, when known


@dataclass(frozen=True)
class HostScheme:
    """The planning callables' figures: they simulate the host's own fixed scheme, not the
    user's setting."""
    seed: object
    repetitions: int
    rates: tuple         # a ChipRate per chip of the table, in the table's order
    best_chip: object
    best_rate: float
    best_exact: object = None  # the ChipRate with the highest exact rate, when known


def stake_ladder(settings, limit=LADDER_LIMIT):
    """The doubling progression from the run's starting balance when every bet loses,
    until the run ends at its loss line (the last step is the stake that ends it), played
    by the strategy's own run core: a stake that would cross the line is cut to what fits
    above it, in whole smallest chips."""
    lad = analysis.losing_streak(settings, limit)
    order = chip_order(settings.chips)
    steps = []
    for k, (stake, asked, capped, placed, balance) in enumerate(lad["steps"]):
        steps.append(Step(k, stake, capped, placed, greedy_plan(order, to_mills(placed)),
                          round(lad["balance"] - balance, 2)))
    ends = lad["end"] in ("loss", "no stake fits")
    streak = len(steps) if ends else 0
    inc = settings.increment if settings.increment > 0 else settings.base_unit
    return Ladder(settings.target, float(settings.base_unit), inc, settings.max_loss,
                  settings.loss_line, min(float(c) for c in settings.chips), tuple(steps),
                  streak, streak_chance(streak) if streak else 0.0, lad["end"],
                  TABLES[settings.table])


# Behind the figures of a setting too large for an exact answer: this many runs, or as
# many as this many seconds of the run core allow (beside the chip table's chains).
SAMPLED_RUNS = 20_000
SAMPLED_SECONDS = 3.0
SAMPLED_SPINS = None  # numbers drawn at most, as well: a test's budget in place of the clock

# `plan` as a whole takes at most this long: every part is priced before any is built,
# and a part that would take the plan past it is left out and said so. What the plan
# keeps besides for what comes after the exact figures: the stake ladder, the host's
# planning callables and their exact rates (bounded by SCHEME_STATE_CAP).
PLAN_SECONDS = 10.0
PLAN_RESERVE = 1.5
# A run's length is stepped over its chain after the solve, up to this many transitions
# (analysis/run_length's limit) at about this pace: priced so, at most.
LENGTH_SECONDS_PER_TRANSITION = 2e-9
LENGTH_WORK = 400_000_000


# The simulated table's pace: the seconds of its betting window and wheel, a spin.
TABLE_SPIN_SECONDS = RunSettings.spin_seconds
# A run's length is asked about at an hour of play, unless told otherwise.
HOUR_OF_SPINS = round(3600 / TABLE_SPIN_SECONDS)


@dataclass(frozen=True)
class _Part:
    """One exact answer the plan may show: its setting, whether it is the flat bet, whether
    the whole outcome (run length and all) is asked for, and what it is called."""
    name: str
    settings: object
    flat: bool = False
    whole: bool = False


def _priced(parts):
    """The analysis.Priced of every part (or the error that says why it has none), worked
    out side by side: the pricing builds only probes, and each releases the interpreter."""
    def one(part):
        try:
            return analysis.price(part.settings, flat=part.flat)
        except ValueError as e:
            return e

    with ThreadPoolExecutor(max_workers=max(1, len(parts))) as pool:
        return list(pool.map(one, parts))


def _seconds(part, priced):
    """What a part would take: its chain, and for a whole outcome its run's length."""
    seconds = priced.seconds
    if part.whole:
        # A run's length steps the chain spin by spin, up to its work limit.
        seconds += LENGTH_SECONDS_PER_TRANSITION * LENGTH_WORK
    return seconds


def exact_plan(settings, seed, state_cap=None, longer_than=HOUR_OF_SPINS, progress=None,
               seconds=PLAN_SECONDS, clock=time.monotonic):
    """The exact figures of the setting, of the setting without staying dummies, and of the
    setting with each chip of the table as its base unit; the best of those by success
    rate; the whole outcome of a run and the flat-bet baseline, the chance of a run longer
    than `longer_than` spins among them. A setting whose chain is too large gets figures
    sampled on a wheel seeded `seed` instead.

    Every part is priced before any is built and the parts are worked out in that order
    while they fit in `seconds` (less what the plan keeps for the host's scheme); one that
    does not is left out and named in `left_out`. A `state_cap` (for tests) takes every
    part within that cap instead, unpriced."""
    started = clock()
    no_dummies = not places_dummies(settings)
    parts = [_Part("setting", settings, whole=True), _Part("flat", settings, flat=True,
                                                             whole=True)]
    if not no_dummies:
        parts.append(_Part("without dummies", replace(settings, dummy_every=0)))
    chip_parts = {}
    for chip in settings.chips:
        if chip <= settings.balance and chip != settings.base_unit:
            chip_parts[chip] = _Part(f"chip {chip}", replace(settings, base_unit=chip))
    parts += list(chip_parts.values())
    prices = [None] * len(parts) if state_cap is not None else _priced(parts)
    left = seconds - PLAN_RESERVE - (clock() - started)
    done, skipped = {}, []

    def work_out(part, priced, left):
        cap = state_cap
        if priced is not None and priced.states > 0:
            # The build stops where the time left runs out, should the estimate fall
            # short of the chain.
            chain_seconds = left - (_seconds(part, priced) - priced.seconds)
            cap = max(1, int(chain_seconds / (priced.seconds / priced.states)))
        if part.whole:
            call = analysis.flat if part.flat else analysis.outcome
            return call(part.settings, longer_than, cap, progress, priced=priced)
        return analysis.exact(part.settings, cap, progress, priced=priced)

    for part, priced in zip(parts, prices):
        figures, why, cost = _worked_out(part, priced, left, seconds, skipped, work_out)
        done[part.name] = (figures, why)
        left -= cost
        if part.name == "setting" and whole_refused(done):
            # The sample stands in for the setting's figures: its time is kept first.
            left -= SAMPLED_SECONDS
    whole, reason = done["setting"]
    own = whole.figures if whole is not None else None
    run = None
    if whole is not None:
        flat, flat_reason = done["flat"]
        run = RunOutcome(whole, flat, flat_reason, flat_area(settings),
                         float(settings.base_unit), TABLE_SPIN_SECONDS,
                         settings.startup_spins)
    if no_dummies:
        without, without_reason = own, reason or "the setting places no staying dummies"
    else:
        without, without_reason = done["without dummies"]
    chips = []
    for chip in settings.chips:
        if chip > settings.balance:
            chips.append(ChipExact(chip, None, "more than the balance"))
        elif chip == settings.base_unit:
            chips.append(ChipExact(chip, own, reason))
        else:
            f, why = done[chip_parts[chip].name]
            chips.append(ChipExact(chip, f, why))
    rated = [c for c in chips if c.figures is not None]
    best = max(rated, key=lambda c: c.figures.p_goal, default=None)
    lowest = min(rated, key=lambda c: c.figures.loss, default=None)
    sampled = None
    if own is None:
        budget = min(SAMPLED_SECONDS, max(SAMPLED_SECONDS / 10,
                                          seconds - PLAN_RESERVE - (clock() - started)))
        sampled = analysis.sample(settings, SAMPLED_RUNS, seed, budget, SAMPLED_SPINS)
    return ExactPlan(own, reason, sampled, tuple(chips), best, run, lowest_loss=lowest,
                     without_dummies=without, without_dummies_reason=without_reason,
                     left_out=left_out_line(skipped, seconds))


def places_dummies(settings):
    """Whether the setting places staying dummies while it waits."""
    return settings.wait_n > 0 and settings.dummy_every > 0 and settings.dummy_type != "none"


def _worked_out(part, priced, left, seconds, skipped, work_out):
    """(figures, reason, the seconds it was priced at) of one part: worked out when its
    price fits in what is `left`, else left out (and added to `skipped`) at no cost."""
    if isinstance(priced, ValueError):
        return None, str(priced), 0.0
    cost = 0.0
    if priced is not None and not priced.refused:
        cost = _seconds(part, priced)
        if cost > left:
            skipped.append((part, cost))
            return None, f"left out to keep the plan within {seconds:g} s", 0.0
    try:
        return work_out(part, priced, left), "", cost
    except (analysis.TooLarge, ValueError) as e:
        return None, str(e), cost


def whole_refused(done):
    """Whether the setting's own figures are not worked out."""
    return done["setting"][0] is None


def left_out_line(skipped, seconds):
    """The one line that says what the plan's bound left out: "" for nothing."""
    if not skipped:
        return ""
    chips = [p.settings.base_unit for p, _ in skipped if p.name.startswith("chip ")]
    others = [p.name for p, _ in skipped if not p.name.startswith("chip ")]
    named = []
    if others:
        named.append(", ".join({"setting": "your setting", "flat": "the flat bet",
                                "without dummies": "your setting without dummies"}[o]
                               for o in others))
    if chips:
        named.append(("chip " if len(chips) == 1 else "chips ") +
                     ", ".join(f"{c:g}" for c in chips))
    total = sum(cost for _, cost in skipped)
    return (f"Left out to keep the plan within {seconds:g} s: {' and '.join(named)} "
            f"(about {total:,.0f} s more of exact work)")


# The series of the chips as the base unit (plan --bankroll --sessions) are each priced
# first, and together stepped within this long.
SERIES_SECONDS = 10.0


@dataclass(frozen=True)
class ChipSeries:
    """A chip of the table as the base unit over a series of sessions."""
    chip: object
    series: object       # analysis.SeriesFigures
    left_out: tuple = ()  # the chips whose series were not stepped: too long for the bound


def longest_lasting(plan, settings, series, seconds=SERIES_SECONDS):
    """Of the chips with exact figures, the ChipSeries that lasts longest over the series
    (bankroll, sessions, bankroll goal): the highest chance of reaching the bankroll goal
    when there is one, else of still playing after the last session; None when no chip's
    series can be answered. The series are priced before any is stepped, and stepped the
    quickest first while they fit in `seconds`; the others are named in `left_out`."""
    bankroll, count, goal = series
    priced, left_out = [], []
    for c in plan.chips:
        if c.figures is None or bankroll < settings.max_loss:
            continue
        st = replace(settings, base_unit=c.chip)
        try:
            priced.append((analysis.series_price(c.figures, st, bankroll, count, goal), c, st))
        except analysis.SeriesTooLong:
            left_out.append(c.chip)
    found, left = [], seconds
    for cost, c, st in sorted(priced, key=lambda p: p[0]):
        if cost > left:
            left_out.append(c.chip)
            continue
        left -= cost
        found.append(ChipSeries(c.chip, analysis.series(c.figures, st, bankroll, count, goal)))
    best = min(found, key=lambda c: series_order(c.series), default=None)
    return None if best is None else replace(best, left_out=tuple(sorted(left_out)))


def flat_area(settings):
    """The area the flat-bet baseline bets on: the target's own, or red for a mode that
    moves between areas (every even-chance area pays alike)."""
    return settings.target if settings.target in EVEN_CHANCE else "red"


def streak_chance(length):
    """The chance that `length` bets in a row all lose."""
    return LOSS_CHANCE ** length


def host_scheme(tidewell, casino, table, currency, balance, goal, max_loss, username, chips,
                seed):
    """The success rate of each chip and the best base unit, through the module's planning
    callables, which print their progress lines to standard error here.

    `Tidewell_Optimal_Base_Unit` finds `Tidewell_Percentage` in the module's namespace, so
    a recording stand-in bound there for the call hears every rate it computes: one pass
    gives both the per-chip rates and the best chip.
    """
    heard = {}
    original = tidewell.Tidewell_Percentage

    def recording(base_unit, initial_balance, goal_, max_loss_, username_, already_checked):
        rate = original(base_unit, initial_balance, goal_, max_loss_, username_,
                        already_checked)
        heard[base_unit] = rate
        return rate

    tidewell.Tidewell_Percentage = recording
    try:
        with redirect_stdout(sys.stderr):
            best_chip, best_rate = tidewell.Tidewell_Optimal_Base_Unit(
                casino, table, currency, balance, goal, max_loss, username)
    finally:
        tidewell.Tidewell_Percentage = original
    # The scheme's exact chain grows as the chip shrinks: worked out from the largest chip
    # down, and none below the first too large for its cap.
    exact_rates = {}
    if analysis.available():
        for chip in sorted((c for c in chips if heard.get(c) is not None), reverse=True):
            exact_rates[chip] = analysis.scheme_rate(chip, balance, goal, max_loss,
                                                     SCHEME_STATE_CAP)
            if exact_rates[chip] is None:
                break
    rates = []
    for chip in chips:
        rate = heard.get(chip)
        if rate is None:
            rates.append(ChipRate(chip, None, (0.0, 0.0)))
            continue
        lo, hi = wilson(round(rate * REPETITIONS / 100), REPETITIONS)
        rates.append(ChipRate(chip, rate, (100 * lo, 100 * hi), exact_rates.get(chip)))
    known = [r for r in rates if r.exact is not None]
    best_exact = max(known, key=lambda r: r.exact, default=None)
    return HostScheme(seed, REPETITIONS, tuple(rates), best_chip, best_rate, best_exact)
