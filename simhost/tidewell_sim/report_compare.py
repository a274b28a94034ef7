"""What `compare` shows: its settings ranked in a table, their labels, and the rows of its
CSV."""

import csv

from tidewell_sim.columns import (FIGURE_COLUMNS, SERIES_AFTER_COLUMNS, figure_fields,
                                  series_after_fields)
from tidewell_sim.figures import ENDLESS_SPINS
from tidewell_sim.words import and_list, money, percent_cell, play_time, plural


# How the listed options read in the table and the chart.
LABELS = {"target": "target", "increment": "increment", "wait_n": "wait",
          "dummy_every": "dummy every", "dummy_type": "dummy", "base_unit": "base unit",
          "balance": "balance", "goal": "goal", "max_loss": "max loss", "table": "table"}


def setting_label(row, keys):
    return " / ".join(value_text(row.values[k], k) for k in keys) or "the setting"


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
            if value_text(r.values[k], k) not in seen:
                seen.append(value_text(r.values[k], k))
        values.append(seen)
    combinations = 1
    for v in values:
        combinations *= len(v)
    if combinations == len(group):
        return " / ".join(", ".join(v) for v in values)
    return "; ".join(setting_label(r, keys) for r in group)


def value_text(v, key=None):
    """A listed option's value as the table and the chart show it; an increment of 0 is
    the base unit's, and says so."""
    if key == "increment" and v == 0:
        return "base unit"
    if isinstance(v, float):
        return f"{v:g}"
    return str(v)


def rank_text(row):
    """A row's rank as the table shows it: "=1" when it shares it."""
    return f"={row.rank}" if row.tied else str(row.rank)


# A terminal's width: the table leaves out what does not fit, the CSV keeps every figure.
TABLE_WIDTH = 120


def compare(rows, keys, *, chart_path, csv_path=None, unchanged=(), series=None):
    """The ranked table of `compare`: a column per listed option that varies, the success
    rate, spins and loss per run with the loss split into real stakes and dummies, the
    flat-bet baseline's success rate and loss, and with `series` (bankroll, sessions,
    bankroll goal) the chances of still playing, of ruin (and of the goal) after the last
    session and the mean bankroll then; `unchanged` the options whose values leave the
    figures as they are (compare.unchanging). Columns that would take the table past
    TABLE_WIDTH are left to the CSV, and a line says which."""
    out = []
    w = out.append
    if series is None:
        w(f"Exact figures of {plural(len(rows), 'setting')}, the highest success rate first "
          "(every spin's 37 numbers, no sampling):")
    else:
        bankroll, count, goal = series
        if goal is None:
            aim = f"the highest chance of still playing after {plural(count, 'session')}"
        else:
            aim = (f"the highest chance of reaching {money(goal)} within "
                   f"{plural(count, 'session')}")
        w(f"Exact figures of {plural(len(rows), 'setting')}, {aim} from {money(bankroll)} "
          "first (every spin's 37 numbers, no sampling):")
    answered = [r for r in rows if r.figures is not None and
                (series is None or r.series is not None)]
    # (group, head, cell of a row); a group's name stands over its first column.
    columns = [(None, LABELS[k], lambda r, k=k: value_text(r.values[k], k)) for k in keys]
    success = ("per run", "success", lambda r: f"{r.figures.success_rate:.2f}%")
    spins = (None, "spins", lambda r: f"{r.figures.spins:,.1f}")
    loss = [(None, "loss", lambda r: money(r.figures.loss)),
            (None, "real", lambda r: money(r.figures.loss_real)),
            (None, "dummies", lambda r: money(r.figures.loss_dummies))]
    flat = [("flat bet", "success",
             lambda r: "-" if r.flat is None else f"{r.flat.success_rate:.2f}%"),
            (None, "loss", lambda r: "-" if r.flat is None else money(r.flat.loss))]
    chances, mean = [], []
    if series is not None:
        chances = [(f"after {plural(series[1], 'session')}", "playing",
                    lambda r: percent_cell(r.series.playing[-1], stopped(r.series))),
                   (None, "ruined", lambda r: percent_cell(r.series.ruined[-1]))]
        if series[2] is not None:
            chances.append((None, "at goal", lambda r: percent_cell(r.series.goal_reached[-1])))
        mean = [(None, "mean bankroll", lambda r: money(r.series.mean[-1]))]
    every = [success, spins, *loss, *flat, *chances, *mean]
    # What goes first when the table is too wide, and how the line that says so names it.
    optional = [("the flat bet's success rate and loss", flat), ("the mean bankroll", mean),
                ("the spins per run", [spins])]
    left_out, dropped = [], []
    table = _table(rows, answered, columns, every)
    for name, cs in optional:
        if max(map(len, table)) <= TABLE_WIDTH:
            break
        if cs:
            left_out.append(name)
            dropped.extend(cs)
            table = _table(rows, answered, columns, [c for c in every if c not in dropped])
    endless = False
    for line, r in zip(table[2:], rows):
        if r in answered and r.figures.spins > ENDLESS_SPINS:
            line, endless = line + "  practically never ends", True
        elif r not in answered:
            line += r.reason or r.series_reason
        w(line)
    out[1:1] = table[:2]
    w("Loss per run is what the real stakes and the staying dummies give the house: "
      "real + dummies.")
    if any(r.values.get("increment") == 0 for r in rows if "increment" in keys):
        w("An increment of \"base unit\" (0) raises each stake by the setting's base unit.")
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
    if left_out:
        where = "the CSV has them" if csv_path else "--csv FILE writes them"
        w(f"Left out to fit {TABLE_WIDTH} columns: {and_list(left_out)}; {where}.")
    w(f"Chart:           {chart_path}")
    if csv_path:
        w(f"CSV:             {csv_path}")
    return "\n".join(out) + "\n"


def stopped(series):
    """The chance that a series has stopped by its last session."""
    return series.ruined[-1] + series.goal_reached[-1]


def _table(rows, answered, setting, figures):
    """The group line, the head line and a line a row: the rank, the setting's columns,
    then its figures, each right aligned; a row without figures has its setting's cells
    and two spaces, for its reason to follow."""
    columns = setting + figures
    cells = []
    for r in rows:
        own = [cell(r) for _, _, cell in setting]
        if r in answered:
            cells.append([rank_text(r), *own, *(cell(r) for _, _, cell in figures)])
        else:
            cells.append(["-", *own])
    heads = ["rank"] + [head for _, head, _ in columns]
    widths = [max(len(heads[k]), *(len(c[k]) for c in cells if k < len(c)))
              for k in range(len(heads))]

    def line(row):
        return "  " + "  ".join(c.rjust(wd) for c, wd in zip(row, widths))

    groups, at = "", 2 + widths[0] + 2
    for (group, _, _), width in zip(columns, widths[1:]):
        if group:
            groups = groups.ljust(at) + group + " "
        at += width + 2
    return [groups.rstrip(), line(heads)] + [
        line(c) + ("" if len(c) == len(heads) else "  ") for c in cells]


COMPARE_COLUMNS = ("rank", "target", "watch", "wait_n", "dummy_every", "dummy_type",
                   "increment", "base_unit", "balance", "goal", "max_loss", "table",
                   *FIGURE_COLUMNS, "note", "flat_success_rate", "flat_spins",
                   "flat_loss", *SERIES_AFTER_COLUMNS)


def write_compare_csv(f, rows, series=None):
    """A line per row; the SERIES_AFTER_COLUMNS are those after the last session of
    `series`, empty without one."""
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
                         *[""] * (3 + len(SERIES_AFTER_COLUMNS))])
            continue
        x = r.figures
        flat = ["", "", ""] if r.flat is None else [
            f"{r.flat.success_rate:.6f}", f"{r.flat.spins:.4f}", f"{r.flat.loss:.4f}"]
        long_run = [""] * len(SERIES_AFTER_COLUMNS) if r.series is None else \
            series_after_fields(r.series).values()
        wr.writerow([r.rank, *setting, *figure_fields(x).values(), "", *flat, *long_run])
