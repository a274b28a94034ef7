"""What `plan` shows: the setting in words, its exact figures (or a sample), the whole
outcome of a run, the stake ladder and the host's own planning scheme."""

from tidewell_sim.figures import ENDLESS_SPINS, Z95, wilson
from tidewell_sim.wheel import EVEN_CHANCE, LOSING_NUMBERS
from tidewell_sim.words import (and_list, chance_text, chip_label, clock_text, error_text,
                                money, percent_cell, play_time, plural, share_text)


def setting_text(st):
    """A setting in words, the whole of it: what `plan` says its figures are of."""
    if st.target == "ultimate":
        what = f"ultimate over {', '.join(st.watch)}"
        wait = (f"betting on the first of them to lose "
                f"{plural(st.wait_n, 'time')} in a row")
    else:
        what = st.target
        wait = ("betting from the first spin" if st.wait_n <= 0 else
                f"waiting for {plural(st.wait_n, 'loss', 'losses')} in a row")
    if st.wait_n > 0:
        if st.dummy_every <= 0 or st.dummy_type == "none":
            wait += " with keep-alive dummies only"
        else:
            kind = "six-line" if st.dummy_type == "six_ds" else "black"
            every = "every waiting spin" if st.dummy_every == 1 else \
                f"every {ordinal(st.dummy_every)} waiting spin"
            wait += f" with a {kind} staying dummy {every}"
    increment = money(st.increment) if st.increment > 0 else \
        f"{money(st.base_unit)} (the base unit)"
    return (f"{what}, {wait}; base unit {money(st.base_unit)}, increment {increment}; "
            f"balance {money(st.balance)}, goal {money(st.goal)}, max loss "
            f"{money(st.max_loss)}; {st.table} with chips "
            f"{', '.join(chip_label(c) for c in st.chips)}")


def ordinal(n):
    suffix = "th" if 10 <= n % 100 <= 20 else {1: "st", 2: "nd", 3: "rd"}.get(n % 10, "th")
    return f"{n}{suffix}"


def exact_plan(e, lasting=None, series=None):
    """What plan shows of the setting, and of each chip as its base unit; with `series`
    (bankroll, sessions, bankroll goal) the chip that lasts longest over it, `lasting`
    (planning.longest_lasting)."""
    out = []
    w = out.append
    smallest = min((float(c.chip) for c in e.chips), default=None)
    if e.setting is None:
        out.extend(sampled_setting(e.reason, e.sampled))
    else:
        lines = exact_setting(e.setting, smallest)
        # Where the loss comes from, under the loss itself.
        at = next(i for i, line in enumerate(lines) if line.startswith("  Loss per run:"))
        lines[at + 1:at + 1] = loss_sources(e.setting, e.without_dummies,
                                            e.without_dummies_reason)
        out.extend(lines)
    if e.run is not None:
        w("")
        out.extend(run_outcome(e.run))
    w("")
    w("Each chip of the table as the base unit of your setting (exact):")
    w("  chip    success   spins per run   loss per run")
    for c in e.chips:
        if c.figures is None:
            w(f"  {chip_label(c.chip):>6}      -      {c.reason}")
        else:
            f = c.figures
            w(f"  {chip_label(c.chip):>6}  {f.success_rate:7.2f}%  {f.spins:14,.1f}  "
              f"{money(f.loss):>13}")
    out.extend(chosen_chips(e.best, e.lowest_loss, lasting, series))
    if e.left_out:
        w(e.left_out)
    return "\n".join(out) + "\n"


def chosen_chips(best, lowest, lasting=None, series=None):
    """The chips that do best by each measure, each named with what it is best at: the
    success rate of a run, the loss per run and, over a series (bankroll, sessions, bankroll
    goal), how long it lasts (planning.ChipSeries)."""
    out = []
    if best is not None:
        out.append(f"Highest success rate: chip {chip_label(best.chip)} "
                   f"({best.figures.success_rate:.2f}%)")
    if lowest is not None:
        out.append(f"Lowest loss per run:  chip {chip_label(lowest.chip)} "
                   f"({money(lowest.figures.loss)})")
    if series is not None:
        bankroll, count, goal = series
        s = lasting.series if lasting is not None else None
        over = f"{plural(count, 'session')} from {money(bankroll)}"
        if lasting is None:
            out.append(f"Over {over}: no chip's series can be answered")
        elif goal is None:
            out.append(f"Lasts longest:        chip {chip_label(lasting.chip)} "
                       f"({percent_cell(s.playing[-1], s.ruined[-1] + s.goal_reached[-1])} "
                       f"still playing after "
                       f"{over})")
        else:
            out.append(f"Best for the bankroll goal: chip {chip_label(lasting.chip)} "
                       f"({percent_cell(lasting.series.goal_reached[-1])} reach "
                       f"{money(goal)} within {over})")
        if lasting is not None and lasting.left_out:
            out.append(f"  of the chips whose series fit the plan's bound; left out: "
                       f"{', '.join(chip_label(c) for c in lasting.left_out)}")
    return out


def loss_sources(f, bare, bare_reason):
    """The line that says which costs more, the real stakes or the staying dummies, and
    what the setting would lose without dummies (`bare`, analysis.ExactFigures or None
    with `bare_reason`)."""
    if f.loss_dummies <= 0:
        return [f"  Which costs more: all of the loss is the real stakes' ({bare_reason})"]
    real, dummies = f.loss_real, f.loss_dummies
    if dummies > real:
        which = (f"the staying dummies cost more than the real stakes "
                 f"({share(dummies, f.loss)} of the loss)")
    else:
        which = (f"the real stakes cost more than the staying dummies "
                 f"({share(real, f.loss)} of the loss)")
    if bare is None:
        without = f"without staying dummies: not worked out ({bare_reason})"
    else:
        without = (f"without staying dummies (--dummy-every 0) a run loses "
                   f"{money(bare.loss)} expected, with a success rate of "
                   f"{bare.success_rate:.2f}%")
    return [f"  Which costs more: {which}; {without}"]


def share(part, whole):
    return f"{100 * part / whole:.0f}%" if whole > 0 else "-"


def exact_setting(f, smallest=None):
    """The lines of a setting's exact figures; `smallest`, the table's smallest chip,
    says why a run stopped short of its loss line."""
    out = [f"Exact figures of your setting (every spin's 37 numbers, no sampling; "
           f"{plural(f.states, 'state')}, error below {error_text(f.error_bound)}):"]
    w = out.append
    w(f"  Success rate:     {f.success_rate:.2f}% of runs reach the goal line")
    endless = ""
    if f.spins > ENDLESS_SPINS:
        endless = f": the run practically never ends ({play_time(f.spins)} at 30 s a spin)"
    w(f"  Spins per run:    {f.spins:,.1f} expected{endless}")
    w(f"  Wagered per run:  real stakes {money(f.real_wagered)}, staying dummies "
      f"{money(f.dummy_wagered)} expected")
    w(f"  Loss per run:     {money(f.loss)} expected: {money(f.loss_real)} on the real "
      f"stakes, {money(f.loss_dummies)} on the staying dummies (each one's wager times the "
      "house edge)")
    losses = losses_text(f, smallest)
    if losses:
        w("  When a run loses, it loses " + losses)
    return out


def losses_text(f, smallest=None):
    """The most likely losses of a losing run, each with its chance and how it ended."""
    return "; ".join(
        f"{money(size)} with {chance_text(p)}{loss_end_text(end, size, f, smallest)}"
        for (size, end), p in loss_sizes(f))


def loss_end_text(end, size, f, smallest):
    """How a losing run of that size ended: at its loss line, or short of it with less
    than the smallest chip left above it."""
    if end != "no stake fits":
        return ", at the loss line" if any(e == "no stake fits" for e, _, _ in f.finals) \
            else ""
    chip = "" if smallest is None else f" ({chip_label(smallest)})"
    return (f", stopped where less than the smallest chip{chip} was left above the loss "
            "line")


# Amounts a run can end at that are listed one by one; beyond, the most likely of them.
LISTED_FINALS = 32


SHOWN_FINALS = 12


def run_outcome(r):
    """The lines of a run's whole outcome: every amount it can end at, its loss and length
    quantiles and its duration; then the flat-bet baseline beside it."""
    o = r.outcome
    f = o.figures
    out = ["The whole outcome of a run (exact, from the same chain):"]
    w = out.append
    finals = sorted(f.finals, key=lambda x: x[1])
    shown = finals
    if len(finals) > LISTED_FINALS:
        likely = sorted(finals, key=lambda x: -x[2])[:SHOWN_FINALS]
        shown = sorted(likely, key=lambda x: x[1])
    amounts = [money(bal) for _, bal, _ in shown]
    chances = [chance_text(p) for _, _, p in shown]
    wa, wc = max(map(len, amounts)), max(map(len, chances))
    cells = [f"{a:>{wa}} {c:>{wc}}" for a, c in zip(amounts, chances)]
    rest = len(finals) - len(shown)
    w(f"  Final balance:    {plural(len(finals), 'amount')} a run can end at"
      + ("" if not rest else f", the {len(shown)} most likely") + ":")
    for i in range(0, len(cells), 4):
        w("    " + "    ".join(cells[i:i + 4]))
    if rest:
        w(f"    and {plural(rest, 'more amount')} with "
          f"{chance_text(sum(p for _, _, p in finals) - sum(p for _, _, p in shown))} "
          "together")
    w("  Loss quantiles:   " + loss_quantiles_text(o.loss_quantiles))
    n = o.length
    w(f"  Spins per run:    {length_text(n)}")
    t, longer = n.longer_than
    hour = f" ({clock_text(r.duration(t) - r.startup_spins * r.spin_seconds)} at the " \
           "table's pace)"
    w(f"  Longer than {plural(t, 'spin')}{hour}: " + longer_text(longer, n))
    start = (f", with the {plural(r.startup_spins, 'spin')} that pass while the strategy "
             "starts") if r.startup_spins else ""
    w(f"  Duration:         {clock_text(r.duration(f.spins))} expected at the simulated "
      f"table's pace ({r.spin_seconds:g} s a spin{start})")
    w("")
    if r.flat is None:
        w(f"The flat bet beside it: not worked out ({r.flat_reason})")
        return out
    b = r.flat.figures
    w(f"The flat bet beside it: the base unit ({money(r.base_unit)}) on {r.flat_target} every "
      "spin between the same lines, nothing else (exact):")
    w("                  success   spins per run   loss per run")
    for name, x in (("your setting", f), ("flat bet", b)):
        w(f"  {name:<13} {x.success_rate:8.2f}%  {x.spins:14,.1f}  {money(x.loss):>13}")
    return out


def loss_quantiles_text(quantiles):
    """Loss quantiles in plain words, a gain said as one: "50% of runs win at least 10.00;
    90%, 95% and 99% of runs lose at most 50.00"."""
    groups = []  # [levels, phrase], levels with the same phrase joined
    for q, loss in quantiles:
        if loss > 0:
            phrase = f"lose at most {money(loss)}"
        elif loss < 0:
            phrase = f"win at least {money(-loss)}"
        else:
            phrase = "lose nothing"
        if groups and groups[-1][1] == phrase:
            groups[-1][0].append(q)
        else:
            groups.append([[q], phrase])
    return "; ".join(f"{and_list([f'{100 * q:g}%' for q in levels])} of runs {phrase}"
                     for levels, phrase in groups)


def longer_text(longer, length):
    """The chance of a run longer than a number of spins; past the table of lengths, the
    chance left where it stops bounds it, since a run longer than that is longer than
    the table too."""
    if longer is not None:
        return share_text(longer, "runs")
    last = len(length.longer) - 1
    if length.beyond <= 0:
        return f"none (no run is left after {plural(last, 'spin')})"
    return (f"at most {share_text(length.beyond, 'runs')} (the runs longer than "
            f"{last:,} spins, where the table of lengths stops)")


def length_text(length):
    """A run's median, 90% and 99% lengths in spins; past the table of lengths, in place of
    those it does not reach, how many runs last longer than the table."""
    known = [f"{label}{t:,}" for label, t in (("median ", length.median),
                                              ("90% of runs within ", length.p90),
                                              ("99% within ", length.p99)) if t is not None]
    if len(known) == 3:
        return ", ".join(known)
    last = len(length.longer) - 1
    beyond = (f"{share_text(length.beyond, 'runs')} last longer than {plural(last, 'spin')}, "
              "where the table of lengths stops")
    if not known:
        return f"{beyond}: the median lies beyond it"
    return ", ".join(known) + "; " + beyond


def sampled_setting(reason, s):
    """The lines of a setting's sampled figures, in place of the exact ones."""
    if s.too_long:
        return [f"Your setting is {reason}; and too long to sample: its first run on a "
                f"wheel seeded {s.seed} had not ended after {s.unfinished_spins:,} spins "
                f"({s.seconds:.1f} s)."]
    lo, hi = wilson(s.won, s.runs)
    held = (f"{s.runs:,} runs, all that {s.seconds:.0f} s allowed" if s.out_of_time
            else f"{s.runs:,} runs")
    z = Z95 * s.loss_error
    return [
        f"Your setting is {reason}; showing a sample ({held} on a wheel seeded "
        f"{s.seed}, played by the strategy's own rules):",
        f"  Success rate:     {s.success_rate:.2f}% (95% interval {100 * lo:.2f}% to "
        f"{100 * hi:.2f}%)",
        f"  Spins per run:    {s.spins:,.1f} on average",
        f"  Wagered per run:  real stakes {money(s.real_wagered)}, staying dummies "
        f"{money(s.dummy_wagered)} on average",
        f"  Loss per run:     {money(s.loss)} on average (95% interval {money(s.loss - z)} "
        f"to {money(s.loss + z)})",
    ]


def loss_sizes(f, shown=3):
    """The most likely sizes of the loss of a losing run (initial minus final balance)
    and how the run ended ("loss", "no stake fits"), with the chance of each among all
    runs: ((size, end), chance)."""
    start = f.loss + sum(p * bal for _, bal, p in f.finals)  # the starting balance
    sizes = {}
    for end, bal, p in f.finals:
        if end != "goal":
            size = (round(start - bal, 2), end)
            sizes[size] = sizes.get(size, 0.0) + p
    ranked = sorted(sizes.items(), key=lambda kv: -kv[1])
    return ranked[:shown]


def ladder(lad):
    out = []
    w = out.append
    w(f"Stake ladder of {lad.target} from base unit {money(lad.base_unit)}, increment "
      f"{money(lad.increment)} (loss line {money(lad.loss_line)}):")
    w("  losses  stake (placed)   chips                     running loss")
    for s in lad.steps:
        stake = money(s.stake) + ("" if s.placed == s.stake else f" ({money(s.placed)})")
        w(f"  {s.losses_before:>6}  {stake:<16} {chips_text(s.chips):<25} "
          f"{money(s.running_loss)}")
    if not lad.ends_run:
        w("The ladder stops: the stake could not be placed with the table's chips.")
        return "\n".join(out) + "\n"
    last = lad.steps[-1]
    streak = (f"a streak of {plural(lad.streak, 'lost bet')} from the starting balance ends "
              "the run")
    if last.losses_before == 0:
        head = f"The first stake ({money(last.placed)})"
    else:
        head = f"After {plural(last.losses_before, 'loss', 'losses')} in a row the next stake"
        head += f" of {money(last.stake)} is cut to {money(last.placed)}, what is left above " \
                f"the loss line;" if last.capped else f" ({money(last.placed)})"
    if lad.end == "loss":
        w(f"{head} {'losing it takes' if last.capped else 'takes'} the running loss to the "
          f"max loss of {money(lad.max_loss)}: {streak}.")
    else:
        w(f"{head} {'losing it takes' if last.capped else 'takes'} the running loss to "
          f"{money(last.running_loss)}, less than the smallest chip "
          f"({chip_label(lad.min_chip)}) short of the max loss, where no stake fits: "
          f"{streak}.")
    bets = plural(lad.streak, "bet")
    # On a French table zero is one of the losing numbers, though it gives half back.
    zero = "; zero, one of them, gives half the stake back" if lad.french else ""
    if lad.target in EVEN_CHANCE:
        w(f"Chance that {bets} in a row on {lad.target} lose: {chance_text(lad.chance)} "
          f"({LOSING_NUMBERS} of 37 numbers lose each bet{zero})")
    else:
        w(f"Chance that {bets} in a row lose: {chance_text(lad.chance)} (each even-chance "
          f"bet loses on {LOSING_NUMBERS} of 37 numbers, whichever area {lad.target} "
          f"picks{zero})")
    w("A run that has won first stands higher above its loss line, and can lose more bets "
      "in a row before it ends there; backtest's longest losing streak counts them anywhere "
      "in a run.")
    return "\n".join(out) + "\n"


def chips_text(plan):
    if not plan:
        return "-"
    return " + ".join(f"{n}x{chip_label(c)}" for c, n in plan.items())


HOST_SCHEME_HEADING = "== The host's planning scheme, not your setting =="


def host_scheme(h):
    """The host's own scheme, as the planning callables give it; under
    HOST_SCHEME_HEADING, after everything about the user's setting."""
    out = []
    w = out.append
    w("The planning callables simulate the host's own fixed bet, the 13 numbers 1 to 13 on "
      "a Fibonacci progression, whatever the setting.")
    w(f"Success rate of each chip as that scheme's base unit ({h.repetitions:,} simulated "
      f"runs each; seed {h.seed}), and that scheme's exact rate:")
    w("  chip    sampled    95% interval      exact")
    for r in h.rates:
        if r.rate is None:
            w(f"  {chip_label(r.chip):>6}       -     does not fit the balance, goal or max loss")
        else:
            exact = f"{r.exact:8.2f}%" if r.exact is not None else "        -"
            w(f"  {chip_label(r.chip):>6}   {r.rate:6.1f}%   {r.interval[0]:5.1f}% to "
              f"{r.interval[1]:5.1f}%  {exact}")
    best = f"That scheme does best with chip {chip_label(h.best_chip)} ({h.best_rate:.1f}%)"
    if h.best_exact is not None:
        best += (f"; by its exact rates with {chip_label(h.best_exact.chip)} "
                 f"({h.best_exact.exact:.2f}%)")
    w(best + ".")
    w("The figures of your own setting are the exact ones at the top.")
    return "\n".join(out) + "\n"
