"""What `play` shows: the summary of one live run, and its trace spin by spin."""

import csv

from tidewell_sim.words import money, plural, records_text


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
    if s.outcome == "unfinished":
        w("Not written:    the run's record and its report e-mail: the strategy keeps and "
          "sends them when a run ends at its goal or loss line")
    elif s.records == "none":
        w("Record:         none (--no-records)")
    elif s.run_id is not None:
        w(f"Record:         {s.db_path} (run {s.run_id}: {records_text(s.records)})")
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


TRACE_COLUMNS = ("spin", "number", "area", "stake", "kind", "balance", "wait_count")


def write_trace(f, view):
    """The run spin by spin as the strategy saw it (runcore.StrategySpin), one row each."""
    wr = csv.writer(f)
    wr.writerow(TRACE_COLUMNS)
    for s in view:
        wr.writerow([s.spin, s.number, s.area, f"{s.stake:.2f}", s.kind, f"{s.balance:.2f}",
                     s.wait_count])
