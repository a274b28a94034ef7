"""What `replay --sessions` shows: its sessions one after another on a player's recorded
numbers. A single replay is summed up as a live run (tidewell_sim.report_play)."""

from tidewell_sim.words import money, plural, records_text, signed_money


def replay_sessions(sessions, *, source, recorded, board, db_path=None, interrupted=False,
                    records="spins"):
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
    if records == "none":
        w("Records:        none (--no-records)")
    elif db_path is not None:
        kept = records_text(records, "each session's")
        w(f"Records:        {db_path} ({kept})")
    faults = [s.number for s in sessions if s.fault]
    if faults:
        w(f"FAULT:          the ledger or the run core's replay parts from the strategy in "
          f"session {', '.join(map(str, faults))}")
    return "\n".join(out) + "\n"
