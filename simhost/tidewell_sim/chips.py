"""Amounts and chips in the simulated host's arithmetic: whole thousandths of the currency
unit, and the greedy chip plan the table (and the program's analysis) makes of an amount."""

from functools import lru_cache

# The largest amount the table takes. The strategy hands amounts over as floats, and the
# ledger turns them into whole thousandths; up to here a float holds every cent of such an
# amount exactly, with room for the stakes and winnings of a run, so both keep the same
# money. Above it cents get lost, and the two accounts could part for no fault of either.
MAX_AMOUNT = 10**12


def to_mills(amount):
    return round(float(amount) * 1000)


def from_mills(mills):
    return mills / 1000


def chip_mills(chips):
    """The table's chips in thousandths, checked: positive, whole cents, no repeats."""
    return dict(_checked_chips(tuple(chips)))


def chip_order(chips):
    """(chip, thousandths) pairs, largest chip first: the order of a greedy plan."""
    return sorted(_checked_chips(tuple(chips)), key=lambda kv: -kv[1])


def chip_table(chips):
    """(chip -> thousandths, chip_order, the smallest chip in thousandths), checked."""
    return _chip_table(tuple(chips))


@lru_cache(maxsize=64)
def _chip_table(chips):
    # Shared by every table with these chips, which only look things up in it.
    mills = dict(_checked_chips(chips))
    return mills, tuple(chip_order(chips)), min(mills.values())


# Every table of a backtest has the same chips: they are checked once.
@lru_cache(maxsize=64)
def _checked_chips(chips):
    out = {}
    for c in chips:
        value = float(c)
        m = round(value * 1000)
        if not value > 0 or abs(value * 1000 - m) > 1e-6 or m % 10:
            raise ValueError(f"chip {c!r} is not a positive whole number of cents")
        if value > MAX_AMOUNT:
            raise ValueError(f"chip {c!r} is larger than the table takes ({MAX_AMOUNT:,})")
        if m in out.values():
            raise ValueError(f"chip {c!r} is listed twice")
        out[c] = m
    if not out:
        raise ValueError("a table needs at least one chip")
    return tuple(out.items())


def greedy_plan(order, mills):
    """The greedy chip plan for `mills`: as many of each chip as fit, largest first, in the
    `order` of chip_order. What chips cannot make is left out."""
    plan = {}
    for chip, m in order:
        if mills >= m:
            plan[chip], mills = divmod(mills, m)
    return plan
