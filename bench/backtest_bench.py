"""Simulated spins per second of `tidewell backtest`, on one core and on every core, and
its peak memory.

    python3.12 bench/backtest_bench.py [--runs 2000] [--repeat 3] [--build build]

The backtest's runs are played as the program plays them (the real strategy module on our
simulated table, its log dropped, each run's records written to an SQLite database and its
figures taken in), and set beside a baseline measured in the same process: the same tables
driven by a plain scripted bettor (flat stake on red, one pass per spin, the host calls a
pass of the strategy makes, no strategy), which is what the simulated host costs alone.
Then the same runs on every core (worker processes, start-up included), as a ratio to one
core; then the peak memory of whole backtests of 1,000 and 10,000 runs. Each speed is the
best of `--repeat` rounds, the spread of the rounds beside it: the machine is shared.
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
TARGET = 50_000   # spins per second on one core, records written
ALL_CORES_AIM = 8  # times one core, on 15 cores
RED = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36}


def set_path(build):
    for p in (os.path.join(REPO, "simhost"), os.path.join(build, "modules")):
        if p not in sys.path:
            sys.path.insert(0, p)


def scripted_bettor(settings, clock):
    """Flat stake on red until the goal or loss line, with the host calls the live run
    makes per pass; returns the spins played."""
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


def best(rounds):
    """The best rate of (spins, seconds) rounds, and the spread of all of them."""
    rates = [spins / seconds for spins, seconds in rounds]
    return max(rates), min(rates)


def backtest_round(settings, runs, jobs, scratch, seed):
    """One backtest as the program plays it: (spins, seconds, runs whose ledger agrees)."""
    from tidewell_sim import batch, figures
    from tidewell_sim.store import Store
    folder = tempfile.mkdtemp(dir=scratch)
    tally = figures.BacktestTally(settings, runs, seed)
    with Store(folder, batched=True) as store:
        plan = batch.Plan(settings, seed, runs, batch=store.start_batch("bench", runs, seed))
        seconds, _ = batch.play_and_keep(plan, jobs, store, tally)
    return tally.total_spins, seconds, tally.agreeing, tally.runs


def baseline_round(settings, runs, seed):
    import Spinpilot
    from tidewell_sim import runner
    from tidewell_sim.clock import SimClock
    from tidewell_sim.wheel import Wheel
    started = time.perf_counter()
    spins = 0
    for run in range(1, runs + 1):
        clock = SimClock()
        Spinpilot.open_table(settings.make_table(Wheel(runner.run_seed(seed, run)), clock))
        spins += scripted_bettor(settings, clock)
    Spinpilot.close_table()
    return spins, time.perf_counter() - started


def peak_memory(build, runs, scratch):
    """Peak resident memory in MiB of a whole `backtest --runs RUNS --jobs 1` in a fresh
    interpreter (the exact analysis, in a process of its own, not counted)."""
    code = ("import os, resource, sys\n"
            "from tidewell_sim.cli import main\n"
            "with open(os.devnull, 'w') as out:\n"
            "    status = main(sys.argv[1:], out=out)\n"
            "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, status)\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.join(REPO, "simhost"), os.path.join(build, "modules")]))
    p = subprocess.run([sys.executable, "-c", code, "backtest", "--runs", str(runs),
                        "--seed", "1", "--jobs", "1", "--out", tempfile.mkdtemp(dir=scratch),
                        "--csv", os.path.join(scratch, f"memory{runs}.csv")],
                       capture_output=True, text=True, env=env, check=True)
    kib, status = p.stdout.split()
    return int(kib) / 1024


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=2000, help="runs of a one-core round")
    ap.add_argument("--repeat", type=int, default=3, help="rounds of each measurement")
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    args = ap.parse_args()
    set_path(args.build)

    from tidewell_sim import batch, runner
    from tidewell_sim.runner import load_tidewell

    load_tidewell(["Tidewell_Strategy"])
    settings = runner.RunSettings()
    cores = batch.available_cores()
    # Long enough rounds that the workers' start-up (a fresh interpreter each, a few tenths
    # of a second) is a small part of them, as in a backtest worth spreading over cores.
    all_runs = args.runs * 25
    load_before = os.getloadavg()
    scratch = tempfile.mkdtemp(prefix="tidewell-bench-")
    try:
        one, base, every, agree = [], [], [], []
        for k in range(args.repeat):
            spins, seconds, agreeing, runs = backtest_round(settings, args.runs, 1, scratch,
                                                            f"bench{k}")
            one.append((spins, seconds))
            agree.append((agreeing, runs))
            base.append(baseline_round(settings, args.runs, f"bench{k}"))
        for k in range(args.repeat):
            spins, seconds, agreeing, runs = backtest_round(settings, all_runs, cores,
                                                            scratch, f"cores{k}")
            every.append((spins, seconds))
            agree.append((agreeing, runs))
        memory = {runs: peak_memory(args.build, runs, scratch) for runs in (1000, 10_000)}
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    load_after = os.getloadavg()

    one_best, one_low = best(one)
    base_best, base_low = best(base)
    every_best, every_low = best(every)
    agreeing = sum(a for a, _ in agree)
    total = sum(n for _, n in agree)
    print(f"Backtest speed, the default setting; best of {args.repeat} rounds (lowest "
          "round in brackets)")
    print(f"  one core, records written        {one_best:>10,.0f} spins/s  ({one_low:,.0f}; "
          f"{args.runs:,} runs a round)")
    print(f"  baseline: scripted flat bettor   {base_best:>10,.0f} spins/s  ({base_low:,.0f})")
    print(f"  ratio strategy / baseline        {one_best / base_best:>10.2f}")
    print(f"  every core ({cores}), records written {every_best:>9,.0f} spins/s  "
          f"({every_low:,.0f}; {all_runs:,} runs a round, start-up included)")
    print(f"  ratio every core / one core      {every_best / one_best:>10.2f}")
    print(f"  ledger agrees with the strategy  {agreeing:,} of {total:,} runs")
    for runs, mib in memory.items():
        print(f"  peak memory, {runs:>6,} runs         {mib:>10.1f} MiB")
    print(f"  machine load (1, 5, 15 min)      before {load_before[0]:.1f} {load_before[1]:.1f} "
          f"{load_before[2]:.1f}, after {load_after[0]:.1f} {load_after[1]:.1f} "
          f"{load_after[2]:.1f} on {os.cpu_count()} processors")
    print(f"  target {TARGET:,} spins/s on one core: "
          f"{'met' if one_best >= TARGET else 'NOT met'}; every core at least "
          f"{ALL_CORES_AIM}x one core on 15 cores: "
          f"{'met' if every_best / one_best >= ALL_CORES_AIM else 'not met'}"
          + ("" if cores == 15 else f" (this machine lets it use {cores})"))


if __name__ == "__main__":
    main()
