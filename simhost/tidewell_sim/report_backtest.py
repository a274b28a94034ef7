"""What `backtest` shows: the figures of its runs or of its series of sessions beside the
exact ones, where its files went, its faults; and the rows of its CSV."""

from tidewell_sim.chips import to_mills
from tidewell_sim.figures import ENDLESS_SPINS, SERIES_ESTIMATES
from tidewell_sim.runner import session_result_mills
from tidewell_sim.words import money, percent_cell, play_time, plural, records_text


def backtest(f, *, db_path, batch, outbox, chart_path, csv_path=None, stored=None,
             csv_runs=None, records="spins"):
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
    w("  (loss: real and loss: dummies, what the house edge takes of each kind's wager, sum "
      "to the expected loss)")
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
                           csv_runs=csv_runs, records=records))
    return "\n".join(out) + "\n"


def batch_files(r, unit, *, db_path, batch, outbox, chart_path, csv_path, stored, csv_runs,
                records="spins"):
    """The last lines of a backtest, of runs or of sessions (`unit`): its speed, where its
    records and files went, and how many of its `r.runs` each holds where that differs;
    then its faults."""
    out = []
    w = out.append
    if r.elapsed > 0:
        where = "one process" if r.jobs == 1 else f"{r.jobs} processes"
        w(f"Speed:           {r.total_spins / r.elapsed:,.0f} spins per second "
          f"({r.elapsed:.2f} s, {where})")
    if records == "none":
        w("Records:         none (--no-records)")
    else:
        held = "" if stored is None or stored == r.runs else \
            f"; it holds {plural(stored, unit)}"
        kept = records_text(records, f"each {unit}'s")
        w(f"Records:         {db_path} (batch {batch}{held}: {kept})")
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


def _figure_format(decimals):
    """How each figure per run is written: chances and spins to `decimals` places, money
    as money."""
    return {"success rate": lambda v: f"{v:.{decimals}f}%",
            "spins": lambda v: f"{v:,.{decimals}f}",
            **{name: money for name in ("real wagered", "dummy wagered", "loss", "loss: real",
                                        "loss: dummies")}}


# The sample's figures to a place fewer than the exact ones, which are known to the digit.
_ESTIMATE_FORMAT = _figure_format(1)
_EXACT_FORMAT = _figure_format(2)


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


_SERIES_FORMAT = {
    "rate": (lambda v: f"{v:.1f}%", lambda v: percent_cell(v / 100)),
    "money": (money, money),
    "quantile": (money, money),
    "count": (lambda v: f"{v:,.2f}", lambda v: f"{v:,.2f}"),
}


def backtest_series(f, *, db_path, batch, outbox, chart_path, csv_path=None, stored=None,
                    csv_runs=None, records="spins"):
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
    stopped = sum(e.exact for e in f.after if e.name in ("ruined", "at goal")) / 100 \
        if exact else None
    for e in f.after:
        sample, exact_fmt = _SERIES_FORMAT[kinds[e.name]]
        row = ("  " + e.name, f"{sample(e.mean)} ({sample(e.low)} to {sample(e.high)})")
        if exact:
            # Still playing is all of the series only when none has stopped.
            cell = percent_cell(e.exact / 100, stopped) if e.name == "playing" else \
                exact_fmt(e.exact)
            row += (cell, "-" if e.off is None else f"{e.off:+.1f} SE")
        rows.append(row)
    widths = [max(len(x[k]) for x in rows) for k in range(len(rows[0]))]
    widths[0] = max(widths[0], 15)
    out.extend("  ".join(c.ljust(wd) for c, wd in zip(x, widths)).rstrip() for x in rows)
    out.extend(batch_files(r, "session", db_path=db_path, batch=batch, outbox=outbox,
                           chart_path=chart_path, csv_path=csv_path, stored=stored,
                           csv_runs=csv_runs, records=records))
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
