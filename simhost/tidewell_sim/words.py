"""The words every report shares: money, chances, plurals and durations, written one way
for every command."""

import math

from tidewell_sim.table import format_time


def money(v):
    return f"{v:,.2f}"


def chip_label(chip):
    """A chip value as the table lists it: 0.1, 5, 2.5."""
    return f"{chip:g}" if isinstance(chip, float) else str(chip)


def plural(n, word, words=None):
    return f"{n:,} {word if n == 1 else (words or word + 's')}"


def signed_money(v):
    return ("+" if v > 0 else "") + money(v)


def chance_text(p):
    """A chance as a percentage, or, when that would round to nothing, as "1 in N" with N
    to two significant figures; beyond a trillion N as a power of ten ("1 in 9.4 x 10^97"),
    since its digits past the first two say nothing."""
    if p >= 0.01:
        return f"{100 * p:.2f}%"
    if p <= 0:
        return "none"
    return chance_of_log10(math.log10(p))


def chance_of_log10(log_p):
    """chance_text of the chance 10^log_p (below 1%), for one too small for a float."""
    exponent = math.floor(-log_p)
    if exponent > 12:
        mantissa = round(10 ** (-log_p - exponent), 1)
        if mantissa >= 10:
            mantissa, exponent = 1.0, exponent + 1
        return f"1 in {mantissa:.1f} x 10^{exponent}"
    return f"1 in {round(10 ** -log_p, -max(0, exponent - 1)):,.0f}"


# Chances this close to 1 are that, within the rounding of the sums they come from.
WITHIN_ERROR = 1e-12


def percent_cell(p, rest=None):
    """A chance in a table's column: two decimals, and never a rounded 0% or 100% for a
    chance that is neither; every chance above 0 but below 0.005%, however small, reads
    alike. `rest`, when known, is the chance of everything else: a chance summed up from
    many parts is 1 only when nothing is left beside it, whatever its last bits say."""
    if 0 < p < 0.00005:
        return "<0.01%"
    if rest is not None and p >= 0.99995:
        return ">99.99%" if rest > 0 else "100.00%"
    if 0.99995 <= p < 1 - WITHIN_ERROR:
        return ">99.99%"
    return f"{100 * min(max(p, 0.0), 1.0):.2f}%"


def and_list(items):
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def share_text(p, things):
    """A chance as a share of `things`: "12.50% of runs", "1 in 200 runs"."""
    text = chance_text(p)
    return f"{text} {things}" if text.startswith("1 in") else f"{text} of {things}"


def error_text(bound):
    return f"{bound:.0e}" if bound > 0 else "1e-16"


def play_time(spins, seconds_a_spin=30):
    """How long `spins` spins take to play, in round words."""
    hours = spins * seconds_a_spin / 3600
    if hours < 48:
        return f"{hours:,.0f} hours"
    days = hours / 24
    if days < 730:
        return f"{days:,.0f} days"
    return f"{days / 365.25:,.0f} years"


def clock_text(seconds):
    return format_time(round(seconds))


def records_text(records, whose="its"):
    """What the records keep of a run (`whose`: "its", "each run's"), by
    options.records_kept."""
    if records == "spins":
        return f"{whose} figures, seed and spins"
    return f"{whose} figures and seed; --keep-spins keeps the spins too"
