"""Spins per second of `tidewell backtest`, with the strategy's log discarded.

    python3.12 bench/backtest_bench.py [--runs 500] [--build build]

Prints the simulated spins per second of the real strategy module on our simulated
table, as the program's backtest runs it (records and e-mails written) and without the
records, next to a baseline measured in the same process: the same tables driven by a
plain scripted bettor (flat stake on red, one pass per spin, the same host calls per spin
but no strategy), which is the host's own cost per spin. The target is at least 10,000
spins per second.
"""

import argparse
import os
import resource
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
TARGET = 10_000


def set_path(build):
    for p in (os.path.join(REPO, "simhost"), os.path.join(build, "modules")):
        if p not in sys.path:
            sys.path.insert(0, p)


def scripted_bettor(table, settings, clock):
    """Flat stake on red until the goal or loss line, with the host calls the live run
    makes per spin; returns the spins played."""
    import Spinpilot as sp
    c, t, cur = settings.casino, settings.table, settings.currency
    line_hi, line_lo = settings.goal_line, settings.loss_line
    balance, spins = settings.balance, 0
    while line_lo < balance < line_hi:
        if sp.can_I_bet(c, t):
            plan = sp.find_best_combination(c, t, cur, settings.base_unit, "v")
            placed = 0.0
            for chip, n in plan.items():
                sp.click_at_base_unit(c, t, cur, chip, balance, settings.balance, "v")
                for _ in range(n):
                    sp.click_on_red(c, t)
                    clock.sleep(0.05)
                    placed += chip
            balance = round(balance - placed, 2)
        if sp.bet_time_closed(c, t):
            clock.sleep(0.2)
            if sp.can_I_bet(c, t):
                r = int(sp.result_check(c, t, 1))
                spins += 1
                if r in RED:
                    balance = round(balance + 2 * placed, 2)
    return spins


RED = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=500)
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    args = ap.parse_args()
    set_path(args.build)

    import Spinpilot
    import Tidewell
    from tidewell_sim import runner
    from tidewell_sim.clock import SimClock
    from tidewell_sim.store import Store
    from tidewell_sim.wheel import Wheel

    Tidewell.Spinpilot = Spinpilot
    settings = runner.RunSettings()
    scratch = tempfile.mkdtemp(prefix="tidewell-bench-")
    try:
        # Strategy runs, as `backtest` makes them: records and e-mails written.
        t0 = time.perf_counter()
        with Store(os.path.join(scratch, "data"), os.path.join(scratch, "outbox"),
                   commit_every=100) as store:
            results = runner.backtest(Tidewell, settings, args.runs, "bench", store=store)
        with_records = time.perf_counter() - t0
        spins = sum(r.spins for r in results)
        agree = sum(r.agree for r in results)

        # The same runs without records.
        t0 = time.perf_counter()
        bare = runner.backtest(Tidewell, settings, args.runs, "bench")
        no_records = time.perf_counter() - t0
        bare_spins = sum(r.spins for r in bare)

        # Baseline: the host alone, played by the scripted bettor on fresh wheels.
        t0 = time.perf_counter()
        base_spins = 0
        for i in range(args.runs):
            clock = SimClock()
            table = settings.make_table(Wheel(runner.run_seed("bench", i)), clock)
            Spinpilot.open_table(table)
            base_spins += scripted_bettor(table, settings, clock)
        Spinpilot.close_table()
        baseline = time.perf_counter() - t0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    rate = spins / with_records
    bare_rate = bare_spins / no_records
    base_rate = base_spins / baseline
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"Backtest speed: {args.runs} runs of the default setting, the strategy's log "
          "discarded")
    print(f"  strategy, records and e-mails written  {rate:>10,.0f} spins/s  "
          f"({spins:,} spins in {with_records:.2f} s; ledger agrees in {agree}/{args.runs})")
    print(f"  strategy, no records                   {bare_rate:>10,.0f} spins/s  "
          f"({bare_spins:,} spins in {no_records:.2f} s)")
    print(f"  baseline: scripted flat bettor, host   {base_rate:>10,.0f} spins/s  "
          f"({base_spins:,} spins in {baseline:.2f} s)")
    print(f"  ratio strategy / baseline              {bare_rate / base_rate:>10.2f}")
    print(f"  peak memory of this process            {rss:>10.1f} MiB")
    print(f"  target {TARGET:,} spins/s: {'met' if rate >= TARGET else 'NOT met'}")


if __name__ == "__main__":
    main()
