"""The program's figures as text: the summary of a live run, a backtest's figures and the
plan. Each render function takes the data (tidewell_sim.figures, tidewell_sim.planning)
and returns the text; it computes nothing of its own."""

import csv
import math

from tidewell_sim.chips import to_mills
from tidewell_sim.columns import FIGURE_COLUMNS, SERIES_COLUMNS, figure_fields, series_rows
from tidewell_sim.figures import ENDLESS_SPINS, SERIES_ESTIMATES, Z95, wilson
from tidewell_sim.runner import session_result_mills
from tidewell_sim.table import format_time
from tidewell_sim.wheel import EVEN_CHANCE, LOSING_NUMBERS


def money(v):
    return f"{v:,.2f}"


def chip_label(chip):
    """A chip value as the table lists it: 0.1, 5, 2.5."""
    return f"{chip:g}" if isinstance(chip, float) else str(chip)


def plural(n, word, words=None):
    return f"{n:,} {word if n == 1 else (words or word + 's')}"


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


# -- play and replay ----------------------------------------------------------------------

def live_summary(s, *, echoed=True):
    """The summary of one live run; `echoed`: the strategy's log came before it."""
    out = []
    w = out.append
    if echoed:
        w("")
    w("== Summary ==")
    if s.outcome == "unfinished":
        w(f"Outcome:        unfinished: {s.stop_reason}")
    else:
        which = "goal" if s.outcome == "Won" else "loss"
        w(f"Outcome:        {s.outcome} ({which} line {money(s.line)})")
    if s.replay is None:
        w(f"Spins:          {s.spins:,} (seed {s.seed}; the same run again with --seed "
          f"{s.seed})")
    else:
        r = s.replay
        w(f"Spins:          {s.spins:,} (recorded numbers from {r.source})")
        parts = [f"{r.board:,} made the starting board",
                 f"{r.startup:,} passed while the strategy started",
                 f"{r.played:,} {'was' if r.played == 1 else 'were'} played"]
        if r.unused:
            parts.append(f"{r.unused:,} {'was' if r.unused == 1 else 'were'} left over")
        w(f"Recorded:       {plural(r.recorded, 'number')}: {', '.join(parts)}")
    if s.agree is None:
        w(f"Final balance:  {money(s.final_balance)} (the table's ledger; the strategy "
          "reports its own balance only when a run ends)")
    else:
        w(f"Final balance:  {money(s.final_balance)} (the strategy's account)")
        verdict = "agrees" if s.agree else (
            f"DISAGREES by {money(s.ledger_balance - s.final_balance)}")
        w(f"Table ledger:   {money(s.ledger_balance)} ({verdict})")
    if s.on_layout:
        w(f"On the layout:  {money(s.on_layout)} (not settled)")
    w(f"Wagered:        real {money(s.real_wagered)}, dummies {money(s.dummy_wagered)}")
    if s.duration:
        kind = "real" if s.real_time else "simulated"
        w(f"Duration:       {s.duration} ({kind}; {s.elapsed:.2f} s on this machine)")
    if s.run_id is not None:
        w(f"Record:         {s.db_path} (run {s.run_id})")
    if s.email_path:
        w(f"E-mail:         {s.email_path}")
    if s.chart_path:
        w(f"Chart:          {s.chart_path}")
    if s.trace_path:
        w(f"Trace:          {s.trace_path}")
    if s.replay_parting:
        w(f"FAULT:          the run core's replay parts from the table's ledger: "
          f"{s.replay_parting}")
    if s.agree is False:
        w("The strategy's balance and the table's ledger should always agree; this run "
          "shows a fault.")
    return "\n".join(out) + "\n"


def replay_sessions(sessions, *, source, recorded, board, db_path=None, interrupted=False):
    """What `replay --sessions` shows: a line per session, then the totals; `interrupted`:
    Ctrl-C stopped the session after the last one here."""
    out = [f"Sessions on {source}, one after another, each starting with the board the "
           "last one left:"]
    w = out.append
    heads = ("session", "outcome", "spins", "final balance", "result", "ledger", "numbers")
    rows = [heads]
    for s in sessions:
        ledger = "-" if s.agree is None else "agrees" if s.agree else "DISAGREES"
        rows.append((f"{s.number:,}", s.outcome, f"{s.spins:,}", money(s.final_balance),
                     signed_money(s.result), ledger, f"{s.first:,} to {s.last:,}"))
    widths = [max(len(r[k]) for r in rows) for k in range(len(heads))]
    for r in rows:
        w("  " + "  ".join(c.ljust(wd) if k in (1, 5, 6) else c.rjust(wd)
                           for k, (c, wd) in enumerate(zip(r, widths))).rstrip())
    ended = [s for s in sessions if s.outcome != "unfinished"]
    won = sum(s.outcome == "Won" for s in ended)
    w(f"Sessions:       {len(ended):,} ended at a line ({won:,} won, {len(ended) - won:,} "
      f"lost), result {signed_money(round(sum(s.result for s in ended), 2))}"
      + ("; the last stopped unfinished when the numbers ran out"
         if len(ended) < len(sessions) else "")
      + ("; interrupted (Ctrl-C) in the next, its numbers left over" if interrupted else ""))
    played = sum(s.spins for s in sessions)
    startup = sum(s.startup for s in sessions)
    left = recorded - board - startup - played
    parts = [f"{board:,} made the first board",
             f"{startup:,} passed while the strategy started",
             f"{played:,} {'was' if played == 1 else 'were'} played"]
    if left:
        parts.append(f"{left:,} {'was' if left == 1 else 'were'} left over")
    w(f"Recorded:       {plural(recorded, 'number')}: {', '.join(parts)}")
    if db_path is not None:
        w(f"Records:        {db_path}")
    faults = [s.number for s in sessions if s.fault]
    if faults:
        w(f"FAULT:          the ledger or the run core's replay parts from the strategy in "
          f"session {', '.join(map(str, faults))}")
    return "\n".join(out) + "\n"


# -- backtest -----------------------------------------------------------------------------

def backtest(f, *, db_path, batch, outbox, chart_path, csv_path=None, stored=None,
             csv_runs=None):
    """A backtest's figures; `stored` and `csv_runs`, when they differ from the runs of
    the figures, say how many of them the records and the CSV hold."""
    out = []
    w = out.append
    unfinished = f.runs - f.finished
    if f.interrupted or f.failed:
        how = "failed" if f.failed else "interrupted"
        w(f"Runs:            {f.runs:,} (seed {f.seed}; {how} after {f.runs:,} of "
          f"{f.planned:,} runs), {f.finished:,} ended at a line"
          + (f", {unfinished:,} stopped unfinished" if unfinished else ""))
    else:
        w(f"Runs:            {f.runs:,} (seed {f.seed}), {f.finished:,} ended at a line"
          + (f", {unfinished:,} stopped unfinished" if unfinished else ""))
    compared = plural(f.compared, "run") if not unfinished else \
        plural(f.compared, "finished run")
    w(f"Ledger:          agrees with the strategy in {f.agreeing:,} of {compared}")
    if f.exact_note:
        w(f"Exact figures:   {f.exact_note}")
    out.extend(per_run_table(f.per_run))
    if any(e.exact is not None and e.off is None for e in f.per_run):
        w("  (-: every run gave the same value, so the sample has no spread to measure "
          "the difference in)")
    spins = next((e.exact for e in f.per_run if e.name == "spins"), None)
    if spins is not None and spins > ENDLESS_SPINS:
        w(f"Practically never ends: a run of this setting is expected to take "
          f"{spins:,.0f} spins ({play_time(spins)} at 30 s a spin)")
    w(f"Final balance:   mean {money(f.mean_final)}, median {money(f.median_final)}")
    if f.worst_loss.value < 0:
        w(f"Worst loss:      none: every run ended above its starting balance (the smallest "
          f"gain {money(-f.worst_loss.value)}, run {f.worst_loss.run})")
    else:
        w(f"Worst loss:      {money(f.worst_loss.value)} (run {f.worst_loss.run}; the max "
          f"loss is {money(f.max_loss)})")
    w(f"Worst drawdown:  {money(f.worst_drawdown.value)} below the run's highest balance "
      f"(run {f.worst_drawdown.run}); the max loss counts from the starting balance")
    w(f"Longest losing streak: {plural(f.longest_streak.value, 'real bet')} lost in a row "
      f"(run {f.longest_streak.run}), a last stake cut to what the loss line left "
      "included")
    w(f"Wagered:         real stakes {money(f.real_wagered)}, staying dummies "
      f"{money(f.dummy_wagered)}")
    result = "lost" if f.realised_loss >= 0 else "won"
    w(f"All runs:        {result} {money(abs(f.realised_loss))} together; the house edge "
      f"predicts a loss of {money(f.expected_loss)} ({f.edge:.2f}% of "
      f"{money(f.settled)} settled)")
    out.extend(batch_files(f, "run", db_path=db_path, batch=batch, outbox=outbox,
                           chart_path=chart_path, csv_path=csv_path, stored=stored,
                           csv_runs=csv_runs))
    return "\n".join(out) + "\n"


def batch_files(r, unit, *, db_path, batch, outbox, chart_path, csv_path, stored, csv_runs):
    """The last lines of a backtest, of runs or of sessions (`unit`): its speed, where its
    records and files went, and how many of its `r.runs` each holds where that differs;
    then its faults."""
    out = []
    w = out.append
    if r.elapsed > 0:
        where = "one process" if r.jobs == 1 else f"{r.jobs} processes"
        w(f"Speed:           {r.total_spins / r.elapsed:,.0f} spins per second "
          f"({r.elapsed:.2f} s, {where})")
    held = "" if stored is None or stored == r.runs else f"; it holds {plural(stored, unit)}"
    w(f"Records:         {db_path} (batch {batch}{held})")
    if outbox:
        w(f"E-mails:         {outbox}")
    if chart_path:
        w(f"Chart:           {chart_path}")
    if csv_path:
        held = "" if csv_runs is None or csv_runs == r.runs else \
            f" (it holds {plural(csv_runs, unit)})"
        w(f"CSV:             {csv_path}{held}")
    out.extend(fault_lines(r))
    return out


def backtest_chart_title(tally, target):
    """The title of a backtest's histogram: which runs, and how they ended."""
    ended = [f"{tally.won:,} won", f"{tally.finished - tally.won:,} lost"]
    if tally.runs > tally.finished:
        ended.append(f"{tally.runs - tally.finished:,} unfinished")
    return (f"Final balances of {plural(tally.runs, 'run')} of {target}, seed "
            f"{tally.seed}: {', '.join(ended)}")


def fault_lines(f):
    """The FAULT lines of a backtest's BacktestFigures: none when every run was sound."""
    out = []
    if f.disagreeing_runs:
        out.append(f"FAULT:           the ledger disagrees with the strategy in "
                   f"{_named_runs(f.disagreeing, f.disagreeing_runs)}")
    if f.below_loss_line_runs:
        out.append(f"FAULT:           below the loss line at the end of "
                   f"{_named_runs(f.below_loss_line, f.below_loss_line_runs)}")
    if f.parting_runs:
        out.append(f"FAULT:           the run core's replay parts from the table's ledger in "
                   f"{_named_runs(f.parting, f.parting_runs)}")
    return out


def _named_runs(named, count):
    shown = ", ".join(f"run {i} (seed {seed})" for i, seed in named)
    return shown + (f" and {count - len(named):,} more" if count > len(named) else "")


# How each figure per run is written, and its unit.
_ESTIMATE_FORMAT = {
    "success rate": lambda v: f"{v:.1f}%",
    "spins": lambda v: f"{v:,.1f}",
    "real wagered": money,
    "dummy wagered": money,
    "loss": money,
}
_EXACT_FORMAT = {
    "success rate": lambda v: f"{v:.2f}%",
    "spins": lambda v: f"{v:,.2f}",
    "real wagered": money,
    "dummy wagered": money,
    "loss": money,
}


def per_run_table(estimates):
    """The figures per run: the sample's mean and 95% interval, and when they are known
    the exact figure and how many of the sample's standard errors the mean lies off it."""
    exact = all(e.exact is not None for e in estimates)
    header = ("Per run:", "sampled (95% interval)")
    if exact:
        header += ("exact", "sample - exact")
    rows = [header]
    for e in estimates:
        fmt = _ESTIMATE_FORMAT[e.name]
        row = ("  " + e.name, f"{fmt(e.mean)} ({fmt(e.low)} to {fmt(e.high)})")
        if exact:
            off = "-" if e.off is None else f"{e.off:+.1f} SE"
            row += (_EXACT_FORMAT[e.name](e.exact), off)
        rows.append(row)
    widths = [max(len(r[k]) for r in rows) for k in range(len(rows[0]))]
    widths[0] = max(widths[0], 15)
    return ["  ".join(cell.ljust(width) for cell, width in zip(r, widths)).rstrip()
            for r in rows]


CSV_COLUMNS = ("run", "seed", "outcome", "spins", "final_balance", "ledger_balance", "agree",
               "real_wagered", "dummy_wagered", "settled", "max_drawdown",
               "longest_losing_streak", "duration")


def csv_row(run, r):
    """The CSV row of run number `run` (from 1); "agree" is empty for a run that did not
    finish."""
    agree = "" if r.agree is None else ("yes" if r.agree else "no")
    return [run, r.seed, r.outcome, r.spins, f"{r.final_balance:.2f}",
            f"{r.ledger_balance:.2f}", agree, f"{r.real_wagered:.2f}",
            f"{r.dummy_wagered:.2f}", f"{r.wagered:.2f}", f"{r.max_drawdown:.2f}",
            r.longest_streak, r.duration]


TRACE_COLUMNS = ("spin", "number", "area", "stake", "kind", "balance", "wait_count")


def write_trace(f, view):
    """The run spin by spin as the strategy saw it (runcore.StrategySpin), one row each."""
    wr = csv.writer(f)
    wr.writerow(TRACE_COLUMNS)
    for s in view:
        wr.writerow([s.spin, s.number, s.area, f"{s.stake:.2f}", s.kind, f"{s.balance:.2f}",
                     s.wait_count])


# -- plan ---------------------------------------------------------------------------------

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


def exact_plan(e):
    out = []
    w = out.append
    if e.setting is None:
        out.extend(sampled_setting(e.reason, e.sampled))
    else:
        out.extend(exact_setting(e.setting))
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
    if e.best is not None:
        w(f"Best base unit for your setting: {chip_label(e.best.chip)} "
          f"({e.best.figures.success_rate:.2f}%)")
    if e.left_out:
        w(e.left_out)
    return "\n".join(out) + "\n"


def exact_setting(f):
    """The lines of a setting's exact figures."""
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
    w(f"  Loss per run:     {money(f.loss)} expected")
    losses = loss_sizes(f)
    if losses:
        w("  When a run loses, it loses " + "; ".join(
            f"{money(size)} with {chance_text(p)}" for size, p in losses))
    return out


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
    w(f"  Spins per run:    median {spins_text(n.median, n)}, 90% of runs within "
      f"{spins_text(n.p90, n)}, 99% within {spins_text(n.p99, n)}")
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


def and_list(items):
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def share_text(p, things):
    """A chance as a share of `things`: "12.50% of runs", "1 in 200 runs"."""
    text = chance_text(p)
    return f"{text} {things}" if text.startswith("1 in") else f"{text} of {things}"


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


def spins_text(t, length):
    """A quantile of a run's spins; past the table of lengths, what is known of it."""
    if t is not None:
        return f"{t:,}"
    return f"more than {len(length.longer) - 1:,}"


def clock_text(seconds):
    return format_time(round(seconds))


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
    """The most likely sizes of the loss of a losing run (initial minus final balance),
    with the chance of each among all runs; what is left summed as "less"."""
    start = f.loss + sum(p * bal for _, bal, p in f.finals)  # the starting balance
    sizes = {}
    for end, bal, p in f.finals:
        if end != "goal":
            size = round(start - bal, 2)
            sizes[size] = sizes.get(size, 0.0) + p
    ranked = sorted(sizes.items(), key=lambda kv: -kv[1])
    return ranked[:shown]


def error_text(bound):
    return f"{bound:.0e}" if bound > 0 else "1e-16"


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
    streak = f"a streak of {plural(lad.streak, 'lost bet')} ends the run"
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


# -- sessions -----------------------------------------------------------------------------

# Chances this close to 0 or 1 are that, within the error of the figures.
WITHIN_ERROR = 1e-12


def percent_cell(p):
    """A chance in a table's column: two decimals, and never a rounded 0% or 100% for a
    chance that is neither."""
    if WITHIN_ERROR < p < 0.00005:
        return "<0.01%"
    if 0.99995 <= p < 1 - WITHIN_ERROR:
        return ">99.99%"
    return f"{100 * min(max(p, 0.0), 1.0):.2f}%"


def shown_sessions(count):
    """The sessions a table shows a row for: 1, 2, 3, 5, 10, 20, 50, ... and the last."""
    shown, k = [], 1
    while k < count:
        shown.extend(n for n in (k, 2 * k, 3 * k, 5 * k) if n < count and n not in shown)
        k *= 10
    return sorted(n for n in shown if n < count) + [count]


def sessions_text(series):
    """The expected sessions until the series ends, played on past its last session."""
    low, high = series.until_end
    if math.isinf(high):
        return f"more than {low:,.1f}: with nothing to lose on average it need not end"
    if high - low <= 0.05 + 1e-6 * high:
        return f"{(low + high) / 2:,.1f} expected"
    return (f"{low:,.1f} to {high:,.1f} expected (where it ends lies within one session's "
            "result of the line)")


def series_table(series):
    """The rows of a series: per session shown, the chance of still playing, of ruin (and
    of the bankroll goal), that every session so far reached its goal, and the bankroll's
    mean and percentiles."""
    with_goal = series.goal is not None
    heads = ["session", "playing", "ruined"] + (["at goal"] if with_goal else []) + \
        ["all won", "mean bankroll", "5%", "median", "95%"]
    rows = [heads]
    for n in shown_sessions(series.sessions):
        i = n - 1
        chances = [series.playing[i], series.ruined[i]] + \
            ([series.goal_reached[i]] if with_goal else []) + [series.all_goals[i]]
        rows.append([f"{n:,}", *map(percent_cell, chances), money(series.mean[i]),
                     money(series.p5[i]), money(series.p50[i]), money(series.p95[i])])
    widths = [max(len(r[k]) for r in rows) for k in range(len(heads))]
    return ["  " + "  ".join(c.rjust(w) for c, w in zip(r, widths)) for r in rows]


def sessions(series, run, *, chart_path, csv_path=None):
    """What `sessions` shows: the run each session plays, the series session by session,
    and what it comes to."""
    out = []
    w = out.append
    goal = "" if series.goal is None else f", until it reaches {money(series.goal)}"
    w(f"{plural(series.sessions, 'session')} from a bankroll of {money(series.bankroll)}, "
      f"each one run of your setting{goal} (exact: every spin's 37 numbers, no sampling; "
      f"error below {error_text(series.error_bound)}):")
    w(f"  Each session:    reaches its goal with {run.success_rate:.2f}%, its result is "
      f"{signed_money(series.result_mean)} expected; below {money(series.cover)} (one max "
      "loss) the bankroll is ruined")
    out.extend(series_table(series))
    w(f"  Sessions played: {series.expected_played:,.1f} of {series.sessions:,} expected")
    until = "ruin" if series.goal is None else "ruin or the bankroll goal"
    w(f"  Until {until}, playing on: {sessions_text(series)}")
    w(f"  All {plural(series.sessions, 'session')} reach their goal: {all_won_text(series)}")
    if csv_path:
        w(f"CSV:             {csv_path}")
    w(f"Chart:           {chart_path}")
    return "\n".join(out) + "\n"


def all_won_text(series):
    """The chance that every session of the series reaches its goal, in words."""
    first, last = series.all_goals[0], series.all_goals[-1]
    if series.goal is None and first > 0:
        # p^n, from its logarithm: after a few thousand sessions it is past what a float
        # holds, and the last of the products is left over rounding.
        log_p = series.sessions * math.log10(first)
        return chance_text(10 ** log_p) if log_p >= -2 else chance_of_log10(log_p)
    below = [p for p in series.all_goals if p > 0]
    if below and below[-1] < 1e-290:  # the same, past what a float holds
        return "below 1 in 10^290"
    if last == 0 and series.goal is not None:
        return "none (a series that wins every session reaches the bankroll goal first)"
    return chance_text(last)


def signed_money(v):
    return ("+" if v > 0 else "") + money(v)


def write_series_csv(f, series):
    wr = csv.DictWriter(f, SERIES_COLUMNS)
    wr.writeheader()
    wr.writerows(series_rows(series))


_SERIES_FORMAT = {
    "rate": (lambda v: f"{v:.1f}%", lambda v: percent_cell(v / 100)),
    "money": (money, money),
    "quantile": (money, money),
    "count": (lambda v: f"{v:,.2f}", lambda v: f"{v:,.2f}"),
}


def backtest_series(f, *, db_path, batch, outbox, chart_path, csv_path=None, stored=None,
                    csv_runs=None):
    """What `backtest --sessions` shows: the series and their runs, then each figure of
    the series after the last session as the sample gives it beside the exact one;
    `stored` and `csv_runs`, when they differ from the sessions played, say how many of
    them the records and the CSV hold."""
    out = []
    w = out.append
    r = f.runs
    goal = "" if f.goal is None else f", stopping at {money(f.goal)}"
    how = "failed" if r.failed else "interrupted"
    done = f"; {how} after {f.series:,} of {f.planned:,}" if f.interrupted else ""
    w(f"Series:          {f.series:,} (seed {f.seed}{done}), each up to "
      f"{plural(f.sessions, 'session')} from a bankroll of {money(f.bankroll)}{goal}; "
      f"{plural(r.runs, 'session')} played, series i seeded {f.seed}/i")
    unfinished = r.runs - r.finished
    compared = plural(r.compared, "session") if not unfinished else \
        plural(r.compared, "finished session")
    w(f"Ledger:          agrees with the strategy in {r.agreeing:,} of {compared}")
    if f.exact_note:
        w(f"Exact figures:   {f.exact_note}")
    kinds = dict(SERIES_ESTIMATES)
    exact = all(e.exact is not None for e in f.after)
    rows = [(f"After {plural(f.sessions, 'session')}:", "sampled (95% interval)")
            + (("exact", "sample - exact") if exact else ())]
    for e in f.after:
        sample, exact_fmt = _SERIES_FORMAT[kinds[e.name]]
        row = ("  " + e.name, f"{sample(e.mean)} ({sample(e.low)} to {sample(e.high)})")
        if exact:
            row += (exact_fmt(e.exact), "-" if e.off is None else f"{e.off:+.1f} SE")
        rows.append(row)
    widths = [max(len(x[k]) for x in rows) for k in range(len(rows[0]))]
    widths[0] = max(widths[0], 15)
    out.extend("  ".join(c.ljust(wd) for c, wd in zip(x, widths)).rstrip() for x in rows)
    out.extend(batch_files(r, "session", db_path=db_path, batch=batch, outbox=outbox,
                           chart_path=chart_path, csv_path=csv_path, stored=stored,
                           csv_runs=csv_runs))
    return "\n".join(out) + "\n"


SERIES_RUN_COLUMNS = ("series", "session") + CSV_COLUMNS[1:] + ("bankroll",)


def series_csv_rows(series, first_run, results, settings, bankroll):
    """The CSV rows of series number `series` (from 1), its sessions being runs
    first_run, first_run + 1, ...: each run's own columns, then the bankroll after it."""
    mills = to_mills(bankroll)
    rows = []
    for k, r in enumerate(results):
        mills += session_result_mills(settings, r)
        rows.append([series, k + 1, *csv_row(first_run + k, r)[1:], f"{mills / 1000:.2f}"])
    return rows


# -- compare ------------------------------------------------------------------------------

# How the listed options read in the table and the chart.
LABELS = {"target": "target", "increment": "increment", "wait_n": "wait",
          "dummy_every": "dummy every", "dummy_type": "dummy", "base_unit": "base unit",
          "balance": "balance", "goal": "goal", "max_loss": "max loss", "table": "table"}


def setting_label(row, keys):
    return " / ".join(value_text(row.values[k]) for k in keys) or "the setting"


def group_label(group, keys):
    """The settings of one rank in one label: each option's values joined ("red, black /
    0.5") when every combination of them is among the settings, else each setting's own
    label in turn."""
    if len(group) == 1:
        return setting_label(group[0], keys)
    values = []
    for k in keys:
        seen = []
        for r in group:
            if value_text(r.values[k]) not in seen:
                seen.append(value_text(r.values[k]))
        values.append(seen)
    combinations = 1
    for v in values:
        combinations *= len(v)
    if combinations == len(group):
        return " / ".join(", ".join(v) for v in values)
    return "; ".join(setting_label(r, keys) for r in group)


def value_text(v):
    if isinstance(v, float):
        return f"{v:g}"
    return str(v)


def rank_text(row):
    """A row's rank as the table shows it: "=1" when it shares it."""
    return f"={row.rank}" if row.tied else str(row.rank)


def compare(rows, keys, *, chart_path, csv_path=None, unchanged=(), series=None):
    """The ranked table of `compare`: a column per listed option that varies, the flat-bet
    baseline's success rate and loss, and with `series` (bankroll, sessions, bankroll goal)
    the chance of still playing after the last session and the mean bankroll then;
    `unchanged` the options whose values leave the figures as they are
    (compare.unchanging)."""
    out = []
    w = out.append
    if series is None:
        w(f"Exact figures of {plural(len(rows), 'setting')}, the highest success rate first "
          "(every spin's 37 numbers, no sampling):")
    else:
        bankroll, count, goal = series
        until = "" if goal is None else f" (stopping at {money(goal)})"
        w(f"Exact figures of {plural(len(rows), 'setting')}, the highest chance of still "
          f"playing after {plural(count, 'session')} from {money(bankroll)}{until} first "
          "(every spin's 37 numbers, no sampling):")
    heads = [LABELS[k] for k in keys]
    widths = [max(len(h), *(len(value_text(r.values[k])) for r in rows))
              for h, k in zip(heads, keys)]
    columns = "".join(f"{h:>{wd}}  " for h, wd in zip(heads, widths))
    tail = "" if series is None else f"   playing after {series[1]:,}   mean bankroll"
    w(f"  rank  {columns}success   spins per run   real stakes per run   dummies per run   "
      f"loss per run   flat: success     spins      loss{tail}")
    endless = False
    for r in rows:
        cells = "".join(f"{value_text(r.values[k]):>{wd}}  " for k, wd in zip(keys, widths))
        if r.figures is None or (series is not None and r.series is None):
            w(f"  {'-':>4}  {cells}{r.reason or r.series_reason}")
            continue
        f = r.figures
        note = ""
        if f.spins > ENDLESS_SPINS:
            note, endless = "  practically never ends", True
        flat = (f"{r.flat.success_rate:14.2f}%  {r.flat.spins:8,.1f}  {money(r.flat.loss):>8}"
                if r.flat is not None else f"{'-':>15}  {'-':>8}  {'-':>8}")
        line = (f"  {rank_text(r):>4}  {cells}{f.success_rate:6.2f}%  {f.spins:14,.1f}  "
                f"{money(f.real_wagered):>20}  {money(f.dummy_wagered):>16}  "
                f"{money(f.loss):>13}  {flat}")
        if series is not None:
            line += f"  {percent_cell(r.series.playing[-1]):>16}  {money(r.series.mean[-1]):>14}"
        w(line + note)
    if any(r.tied for r in rows):
        line = "Settings of the same figures share a rank (=)"
        if unchanged:
            names = [f"the {LABELS[k]}" for k in unchanged]
            verb = "leaves" if len(names) == 1 else "leave"
            line += (f"; {_and(names)} {verb} the figures unchanged here: settings that "
                     f"differ only in {'it' if len(names) == 1 else 'them'} tie")
        w(line + ".")
    if endless:
        w(f"Practically never ends: a run is expected to take more than "
          f"{ENDLESS_SPINS:,} spins ({play_time(ENDLESS_SPINS)} at 30 s a spin).")
    w(f"Chart:           {chart_path}")
    if csv_path:
        w(f"CSV:             {csv_path}")
    return "\n".join(out) + "\n"


def _and(names):
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def play_time(spins, seconds_a_spin=30):
    """How long `spins` spins take to play, in round words."""
    hours = spins * seconds_a_spin / 3600
    if hours < 48:
        return f"{hours:,.0f} hours"
    days = hours / 24
    if days < 730:
        return f"{days:,.0f} days"
    return f"{days / 365.25:,.0f} years"


COMPARE_COLUMNS = ("rank", "target", "watch", "wait_n", "dummy_every", "dummy_type",
                   "increment", "base_unit", "balance", "goal", "max_loss", "table",
                   *FIGURE_COLUMNS, "note", "flat_success_rate", "flat_spins",
                   "flat_loss", "playing_after", "mean_bankroll")


def write_compare_csv(f, rows, series=None):
    """A line per row; playing_after and mean_bankroll are those after the last session
    of `series`, empty without one."""
    wr = csv.writer(f)
    wr.writerow(COMPARE_COLUMNS)
    for r in rows:
        v = dict(r.values)
        st = r.settings
        watch = ",".join(st.watch) if st is not None and st.target == "ultimate" else ""
        setting = [v["target"], watch, v["wait_n"], v["dummy_every"], v["dummy_type"],
                   v["increment"], v["base_unit"], v["balance"], v["goal"], v["max_loss"],
                   v["table"]]
        if r.figures is None or (series is not None and r.series is None):
            wr.writerow(["", *setting, *[""] * len(FIGURE_COLUMNS), r.reason or r.series_reason,
                         *[""] * 5])
            continue
        x = r.figures
        flat = ["", "", ""] if r.flat is None else [
            f"{r.flat.success_rate:.6f}", f"{r.flat.spins:.4f}", f"{r.flat.loss:.4f}"]
        long_run = ["", ""] if r.series is None else [
            f"{r.series.playing[-1]:.12g}", f"{r.series.mean[-1]:.4f}"]
        wr.writerow([r.rank, *setting, *figure_fields(x).values(), "", *flat, *long_run])
