"""What `compare` shows: its settings ranked in a table, their labels, and the rows of its
CSV."""

import csv

from tidewell_sim.columns import FIGURE_COLUMNS, figure_fields
from tidewell_sim.figures import ENDLESS_SPINS
from tidewell_sim.words import and_list, money, percent_cell, play_time, plural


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
            line += (f"; {and_list(names)} {verb} the figures unchanged here: settings that "
                     f"differ only in {'it' if len(names) == 1 else 'them'} tie")
        w(line + ".")
    if endless:
        w(f"Practically never ends: a run is expected to take more than "
          f"{ENDLESS_SPINS:,} spins ({play_time(ENDLESS_SPINS)} at 30 s a spin).")
    w(f"Chart:           {chart_path}")
    if csv_path:
        w(f"CSV:             {csv_path}")
    return "\n".join(out) + "\n"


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
