"""What `plan` shows, as data: the stake ladder of a setting with the streak that takes it
past its loss line, and the success rate of each chip under the host's planning scheme
(the module's planning callables)."""

from contextlib import redirect_stdout
from dataclasses import dataclass
import sys

from tidewell_sim.figures import wilson
from tidewell_sim.table import chip_order, greedy_plan, to_mills

# A bet on an even-chance area loses on 19 of the 37 numbers (zero included: on a French
# table zero gives half the stake back, but the progression still moves on).
LOSING_NUMBERS = 19
LOSS_CHANCE = LOSING_NUMBERS / 37
REPETITIONS = 1000  # simulated runs behind each success rate of the planning callables
LADDER_LIMIT = 60   # steps at most; a ladder that has not reached the loss line by then stops


@dataclass(frozen=True)
class Step:
    losses_before: int   # lost bets in a row before this stake
    stake: float         # what the progression asks for
    placed: float        # what the table's chips make of it
    chips: dict          # chip value -> count
    running_loss: float  # lost so far if this stake loses too


@dataclass(frozen=True)
class Ladder:
    target: str
    base_unit: float
    increment: float     # the increment in effect (the base unit when none is set)
    max_loss: float
    loss_line: float
    steps: tuple
    streak: int          # lost bets in a row that end the run; 0 when the ladder stops short
    chance: float        # that `streak` bets in a row lose

    @property
    def ends_run(self):
        return self.streak > 0


@dataclass(frozen=True)
class ChipRate:
    chip: object         # as the table lists it
    rate: object         # percent; None when the chip does not fit the amounts
    interval: tuple      # 95% interval in percent, (low, high)


@dataclass(frozen=True)
class HostScheme:
    """The planning callables' figures: they simulate the host's own fixed scheme, not the
    user's setting."""
    seed: object
    repetitions: int
    rates: tuple         # a ChipRate per chip of the table, in the table's order
    best_chip: object
    best_rate: float


@dataclass(frozen=True)
class Plan:
    ladder: Ladder
    host: HostScheme


def stake_ladder(target, base_unit, increment, max_loss, loss_line, chips, limit=LADDER_LIMIT):
    """The doubling progression from the first stake until a lost stake takes the running
    loss to the loss line or past it (the last step is that stake)."""
    inc = increment if increment > 0 else base_unit
    order = chip_order(chips)
    steps = []
    stake, running = float(base_unit), 0.0
    for k in range(limit):
        plan = greedy_plan(order, to_mills(stake))
        placed = round(sum(c * n for c, n in plan.items()), 2)
        running = round(running + placed, 2)
        steps.append(Step(k, stake, placed, plan, running))
        if running >= max_loss or placed <= 0:
            break
        stake = round(stake * 2.0 + inc, 2)
    last = steps[-1]
    streak = last.losses_before + 1 if last.running_loss >= max_loss else 0
    return Ladder(target, float(base_unit), inc, max_loss, loss_line, tuple(steps), streak,
                  streak_chance(streak) if streak else 0.0)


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
    rates = []
    for chip in chips:
        rate = heard.get(chip)
        if rate is None:
            rates.append(ChipRate(chip, None, (0.0, 0.0)))
            continue
        lo, hi = wilson(round(rate * REPETITIONS / 100), REPETITIONS)
        rates.append(ChipRate(chip, rate, (100 * lo, 100 * hi)))
    return HostScheme(seed, REPETITIONS, tuple(rates), best_chip, best_rate)
