"""What `replay --sessions` shows: its sessions one after another on a player's recorded
numbers. A single replay is summed up as a live run (tidewell_sim.report_play)."""

from tidewell_sim.words import money, plural, records_text, signed_money


def replay_sessions(sessions, *, source, recorded, board, db_path=None, interrupted=False,
                    records="spins", series=None):
    """What `replay --sessions` shows: a line per session, then the totals; `interrupted`:
    Ctrl-C stopped the session after the last one here. An unfinished session shows what
    the table settled and what it left on the layout, its result being unknown. With
    `series` (bankroll, bankroll goal, why the bankroll stopped the sessions or None, the
    max loss) each session's bankroll after it, and how the bankroll ended."""
    out = [f"Sessions on {source}, one after another, each starting with the board the "
           "last one left:"]
    w = out.append
    layout = any(s.on_layout for s in sessions)
    heads = ["session", "outcome", "spins", "final balance"] + \
        (["on the layout"] if layout else []) + ["result"] + \
        (["bankroll"] if series else []) + ["ledger", "numbers"]
    left_aligned = {heads.index(h) for h in ("outcome", "ledger", "numbers")}
    rows = [heads]
    for s in sessions:
        ledger = "-" if s.agree is None else "agrees" if s.agree else "DISAGREES"
        unfinished = s.outcome == "unfinished"
        row = [f"{s.number:,}", s.outcome, f"{s.spins:,}", money(s.final_balance)]
        if layout:
            row.append(money(s.on_layout) if s.on_layout else "-")
        row.append("not settled" if unfinished else signed_money(s.result))
        if series:
            row.append(money(s.bankroll))
        rows.append(row + [ledger, f"{s.first:,} to {s.last:,}"])
    widths = [max(len(r[k]) for r in rows) for k in range(len(heads))]
    for r in rows:
        w("  " + "  ".join(c.ljust(wd) if k in left_aligned else c.rjust(wd)
                           for k, (c, wd) in enumerate(zip(r, widths))).rstrip())
    ended = [s for s in sessions if s.outcome != "unfinished"]
    won = sum(s.outcome == "Won" for s in ended)
    last = sessions[-1] if sessions else None
    unfinished = ""
    if len(ended) < len(sessions):
        unfinished = "; the last stopped unfinished when the numbers ran out"
        if last.on_layout:
            unfinished += (f", {money(last.on_layout)} of its stakes on the layout, not "
                           "settled")
    w(f"Sessions:       {len(ended):,} ended at a line ({won:,} won, {len(ended) - won:,} "
      f"lost), result {signed_money(round(sum(s.result for s in ended), 2))}"
      + unfinished
      + ("; interrupted (Ctrl-C) in the next, its numbers left over" if interrupted else ""))
    if series:
        bankroll, goal, why, cover = series
        now = ended[-1].bankroll if ended else bankroll
        line = f"Bankroll:       {money(bankroll)} at the start, {money(now)} after " \
               f"{plural(len(ended), 'session')}"
        if why == "ruined":
            line += (f": ruined, below {money(cover)} (one max loss); the sessions stopped "
                     "there")
        elif why == "goal":
            line += f": at the bankroll goal of {money(goal)}; the sessions stopped there"
        w(line)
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
