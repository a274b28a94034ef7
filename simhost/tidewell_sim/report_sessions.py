"""What `sessions` shows: a series of sessions from a bankroll, session by session, and
the rows of its CSV."""

import csv
import math

from tidewell_sim.columns import SERIES_COLUMNS, series_rows
from tidewell_sim.words import (chance_of_log10, chance_text, error_text, money,
                                percent_cell, plural, signed_money)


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
        stopped = series.ruined[i] + series.goal_reached[i]
        chances = [percent_cell(series.playing[i], stopped), percent_cell(series.ruined[i])] + \
            ([percent_cell(series.goal_reached[i])] if with_goal else []) + \
            [percent_cell(series.all_goals[i])]
        rows.append([f"{n:,}", *chances, money(series.mean[i]),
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
      f"{signed_money(series.result_mean)} expected ({money(run.loss_real)} lost on the real "
      f"stakes, {money(run.loss_dummies)} on the staying dummies); below "
      f"{money(series.cover)} (one max loss) the bankroll is ruined")
    out.extend(series_table(series))
    w(f"  Sessions played: {series.expected_played:,.1f} of {series.sessions:,} expected")
    until = "ruin" if series.goal is None else "ruin or the bankroll goal"
    w(f"  Until {until}, playing on: {sessions_text(series)}")
    if series.goal is not None:
        w(f"  Every session played reaches its goal, a series stopped at the bankroll goal "
          f"included: {all_won_text(series)}")
    elif series.sessions == 1:
        w(f"  The 1 session reaches its goal: {all_won_text(series)}")
    else:
        w(f"  All {plural(series.sessions, 'session')} reach their goal: "
          f"{all_won_text(series)}")
    if csv_path:
        w(f"CSV:             {csv_path}")
    w(f"Chart:           {chart_path}")
    return "\n".join(out) + "\n"


def all_won_text(series):
    """The chance that every session of the series played reaches its goal, in words."""
    first, last = series.all_goals[0], series.all_goals[-1]
    if series.goal is None and first > 0:
        # p^n, from its logarithm: after a few thousand sessions it is past what a float
        # holds, and the last of the products is left over rounding.
        log_p = series.sessions * math.log10(first)
        return chance_text(10 ** log_p) if log_p >= -2 else chance_of_log10(log_p)
    below = [p for p in series.all_goals if p > 0]
    if below and below[-1] < 1e-290:  # the same, past what a float holds
        return "below 1 in 10^290"
    return chance_text(last)


def write_series_csv(f, series):
    wr = csv.DictWriter(f, SERIES_COLUMNS)
    wr.writeheader()
    wr.writerows(series_rows(series))
