"""What `plan` shows: the planning callables' success rate of each chip, and the stake
ladder of a setting with the streak that takes it past its loss line."""

from dataclasses import dataclass

from tidewell_sim.table import chip_mills, to_mills

# A bet on an even-chance area loses on 19 of the 37 numbers (zero included: on a French
# table zero gives half the stake back, but the progression still moves on).
LOSS_CHANCE = 19 / 37
REPETITIONS = 1000  # simulated runs behind each success rate


@dataclass
class Step:
    losses_before: int   # lost bets in a row before this stake
    stake: float         # what the progression asks for
    placed: float        # what the table's chips make of it
    chips: dict          # chip value -> count
    running_loss: float  # lost so far if this stake loses too


def greedy_chips(chips, amount):
    """The table's greedy plan, largest chip first (what the simulated host does)."""
    left = to_mills(amount)
    plan = {}
    for chip, m in sorted(chip_mills(chips).items(), key=lambda kv: -kv[1]):
        if left >= m:
            plan[chip], left = divmod(left, m)
    return plan


def stake_ladder(base_unit, increment, max_loss, chips, limit=60):
    """The doubling progression from the starting balance until a lost stake takes the
    running loss to the loss line or past it (the last step is that stake)."""
    inc = increment if increment > 0 else base_unit
    steps = []
    stake, running = float(base_unit), 0.0
    for k in range(limit):
        plan = greedy_chips(chips, stake)
        placed = round(sum(c * n for c, n in plan.items()), 2)
        running = round(running + placed, 2)
        steps.append(Step(k, stake, placed, plan, running))
        if running >= max_loss or placed <= 0:
            break
        stake = round(stake * 2.0 + inc, 2)
    return steps


def streak_chance(length):
    """The chance that `length` bets in a row all lose."""
    return LOSS_CHANCE ** length


def chips_text(plan):
    if not plan:
        return "-"
    return " + ".join(f"{n}x{_num(c)}" for c, n in plan.items())


def _num(v):
    return f"{v:g}" if isinstance(v, float) else str(v)


def fits(chip, balance, goal, max_loss):
    return chip <= goal and chip <= balance and chip <= max_loss


def success_rates(tidewell, casino, table, currency, balance, goal, max_loss, username):
    """The success rate of each chip and the best base unit, through the module's planning
    callables.

    `Tidewell_Optimal_Base_Unit` finds `Tidewell_Percentage` in the module's namespace, so
    a recording stand-in bound there for the call hears every rate it computes: one pass
    gives both the per-chip rates and the best chip.
    """
    heard = []
    original = tidewell.Tidewell_Percentage

    def recording(base_unit, initial_balance, goal_, max_loss_, username_, already_checked):
        rate = original(base_unit, initial_balance, goal_, max_loss_, username_,
                        already_checked)
        heard.append((base_unit, rate))
        return rate

    tidewell.Tidewell_Percentage = recording
    try:
        best = tidewell.Tidewell_Optimal_Base_Unit(casino, table, currency, balance, goal,
                                                   max_loss, username)
    finally:
        tidewell.Tidewell_Percentage = original
    return heard, best
