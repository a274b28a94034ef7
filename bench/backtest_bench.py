"""Simulated spins per second of `tidewell backtest`, on one core and on every core, beside
the same backtest of the baseline build, measured in the same run; and whether the host
sees the same calls.

    python3.12 bench/backtest_bench.py [--runs 2000] [--repeat 3] [--build build]
                                       [--baseline 94ddd62 | --no-baseline]

The backtest's runs are played as the program plays them (the real strategy module on our
simulated table, its log dropped, each run's records written to an SQLite database as a
backtest keeps them by default, and its figures taken in; once more with every run's spins
kept, as --keep-spins has it). Beside them, in the same run:
- the baseline: the strategy module and the simulated host of commit BASELINE, checked out
  and built once into the build folder, playing the same backtest;
- a plain scripted bettor (flat stake on red, one pass per spin, the host calls a pass of
  the strategy makes, no strategy) on today's table: what the simulated host costs alone.
Then the same backtests on every core (worker processes, their start-up included: the
first batch of a program starts the workers' fork server, later ones fork from it), and
what a batch's worker start-up costs, first and later. Then whether the seeded runs of
simhost/tests/host_calls.py make exactly the recorded host calls, with this build (log
printed and dropped) and with the baseline; then peak memory. Every figure comes from a
fresh interpreter of its own; each speed is the best of `--repeat` rounds, the lowest
beside it: the machine is shared. It prints figures and asserts nothing.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import baseline

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
# The host boundary before it was made leaner: the last commit of the earlier round.
BASELINE = "94ddd62"
TARGET = 200_000     # spins per second on one core, records written
FLAT_AIM = 0.55      # of the flat bettor on one core
ALL_CORES_AIM = 12   # times one core, on 15 cores
RED = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36}


# ---- In a child interpreter --------------------------------------------------------------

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


def record_options(keep_spins):
    """The Store's options for a backtest's records as the program keeps them by default
    (each run's figures), or with --keep-spins; a build whose store keeps every run's
    spins, and knows no other way (the baseline's), keeps them either way."""
    import inspect
    from tidewell_sim.store import Store
    if "spins" not in inspect.signature(Store).parameters:
        return {}
    return {"spins": keep_spins}


def backtest_round(runs, jobs, seed, keep_spins=False):
    """One backtest as the program plays it: spins, seconds, runs whose ledger agrees."""
    from tidewell_sim import batch, figures, runner
    from tidewell_sim.store import Store
    settings = runner.RunSettings()
    folder = tempfile.mkdtemp(prefix="tidewell-bench-")
    try:
        tally = figures.BacktestTally(settings, runs, seed)
        with Store(folder, batched=True, **record_options(keep_spins)) as store:
            plan = batch.Plan(settings, seed, runs,
                              batch=store.start_batch("bench", runs, seed))
            seconds, stop = batch.play_and_keep(plan, jobs, store, tally)
        if stop is not None:
            raise stop
        return {"spins": tally.total_spins, "seconds": seconds, "agree": tally.agreeing,
                "runs": tally.runs}
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def flat_round(runs, seed):
    import Spinpilot
    from tidewell_sim import runner
    from tidewell_sim.clock import SimClock
    from tidewell_sim.wheel import Wheel
    settings = runner.RunSettings()
    started = time.perf_counter()
    spins = 0
    for run in range(1, runs + 1):
        clock = SimClock()
        Spinpilot.open_table(settings.make_table(Wheel(runner.run_seed(seed, run)), clock))
        spins += scripted_bettor(settings, clock)
    Spinpilot.close_table()
    return {"spins": spins, "seconds": time.perf_counter() - started}


def child(kind, runs, repeat):
    from tidewell_sim import batch
    from tidewell_sim.runner import load_tidewell
    load_tidewell(["Tidewell_Strategy"])
    if kind == "one":
        return [backtest_round(runs, 1, f"bench{k}") for k in range(repeat)]
    if kind == "one-spins":
        return [backtest_round(runs, 1, f"bench{k}", keep_spins=True) for k in range(repeat)]
    if kind == "flat":
        return [flat_round(runs, f"bench{k}") for k in range(repeat)]
    if kind == "all":
        return [backtest_round(runs, batch.available_cores(), f"cores{k}")
                for k in range(repeat)]
    if kind == "start-up":
        # Batches of one run a worker: their time is the workers' start-up.
        cores = batch.available_cores()
        return [backtest_round(cores, cores, f"start{k}") for k in range(repeat)]
    if kind == "calls":
        sys.path.insert(0, os.path.join(REPO, "simhost", "tests"))
        import host_calls
        from tidewell_sim.runner import load_tidewell
        tw = load_tidewell(["Tidewell_Strategy"])
        with open(host_calls.FIXTURE, encoding="utf-8") as f:
            recorded = json.load(f)
        out = {}
        for stdout in ("text", None):
            got = host_calls.record(tw, stdout)
            fields = ("calls", "logs") if stdout else ("calls",)
            out["printed" if stdout else "dropped"] = all(
                got[name][field] == recorded[name][field]
                for name, _ in host_calls.SETTINGS for field in fields)
        out["calls"] = sum(v["call_count"] for v in recorded.values())
        return out
    raise ValueError(kind)


# ---- In the bench's own interpreter -------------------------------------------------------

def build_baseline(build, rev):
    """(modules folder, simhost folder) of `rev`, its strategy module built once."""
    return baseline.build_baseline(build, rev, ("Tidewell",))


def run_child(paths, kind, runs, repeat=1):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(paths))
    done = subprocess.run([sys.executable, __file__, "--child", kind, "--runs", str(runs),
                           "--repeat", str(repeat)], env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"the {kind} child failed:\n{done.stderr[-2000:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def rates(rounds):
    """The best and the lowest of the rounds' spins a second."""
    r = [x["spins"] / x["seconds"] for x in rounds]
    return max(r), min(r)


def peak_memory(paths, runs, scratch):
    """Peak resident memory in MiB of a whole `backtest --runs RUNS --jobs 1` in a fresh
    interpreter (the exact analysis, in a process of its own, not counted)."""
    code = ("import os, resource, sys\n"
            "from tidewell_sim.cli import main\n"
            "with open(os.devnull, 'w') as out:\n"
            "    status = main(sys.argv[1:], out=out)\n"
            "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, status)\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(paths))
    p = subprocess.run([sys.executable, "-c", code, "backtest", "--runs", str(runs),
                        "--seed", "1", "--jobs", "1", "--out", tempfile.mkdtemp(dir=scratch),
                        "--csv", os.path.join(scratch, f"memory{runs}.csv")],
                       capture_output=True, text=True, env=env, check=True)
    kib, _ = p.stdout.split()
    return int(kib) / 1024


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=2000, help="runs of a one-core round")
    ap.add_argument("--repeat", type=int, default=3, help="rounds of each measurement")
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--baseline", default=BASELINE,
                    help=f"the commit whose build is the baseline (default: {BASELINE})")
    ap.add_argument("--no-baseline", action="store_true", help="this build alone")
    ap.add_argument("--child", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        print(json.dumps(child(args.child, args.runs, args.repeat)))
        return 0

    new = [os.path.join(REPO, "simhost"), os.path.join(os.path.abspath(args.build), "modules")]
    base = None if args.no_baseline else build_baseline(args.build, args.baseline)
    base = list(base) if base else None
    all_runs = args.runs * 25  # long enough that a batch is worth spreading over cores
    load_before = os.getloadavg()
    one, one_spins, base_one, flat, every, base_every = [], [], [], [], [], []
    for _ in range(args.repeat):  # interleaved, so that a change of load meets them all
        one += run_child(new, "one", args.runs)
        flat += run_child(new, "flat", args.runs)
        one_spins += run_child(new, "one-spins", args.runs)
        if base:
            base_one += run_child(base, "one", args.runs)
    # In one program each: its first batch starts the fork server, the later ones use it.
    every = run_child(new, "all", all_runs, args.repeat)
    if base:
        base_every = run_child(base, "all", all_runs, args.repeat)
    start_up = run_child(new, "start-up", 0, 3)
    calls = run_child(new, "calls", 0)
    base_calls = run_child(base, "calls", 0) if base else None
    scratch = tempfile.mkdtemp(prefix="tidewell-bench-")
    try:
        memory = {runs: peak_memory(new, runs, scratch) for runs in (1000, 10_000)}
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    load_after = os.getloadavg()

    sys.path[:0] = new
    from tidewell_sim.batch import available_cores
    cores = available_cores()
    one_best, one_low = rates(one)
    flat_best, flat_low = rates(flat)
    every_best, every_low = rates(every)
    print(f"Backtest speed, the default setting; best of {args.repeat} rounds (lowest round "
          "in brackets); baseline: the build of " + (args.baseline if base else "(none)"))
    print(f"{'':38}{'this build':>22}{'baseline':>22}{'ratio':>8}")

    def row(label, best, low, b=None):
        line = f"  {label:<36}{best:>12,.0f} ({low:>7,.0f})"
        if b:
            line += f"{b[0]:>12,.0f} ({b[1]:>7,.0f}){best / b[0]:>8.2f}"
        print(line)

    row("one core, records written, spins/s", one_best, one_low,
        rates(base_one) if base_one else None)
    row("  the same, every run's spins kept", *rates(one_spins),
        rates(base_one) if base_one else None)
    row("scripted flat bettor, spins/s", flat_best, flat_low)
    print(f"  {'one core / flat bettor':<36}{one_best / flat_best:>12.2f}" +
          (f"{' ' * 10}{rates(base_one)[0] / flat_best:>12.2f}" if base_one else ""))
    row(f"every core ({cores}), spins/s", every_best, every_low,
        rates(base_every) if base_every else None)
    print(f"  {'every core / one core':<36}{every_best / one_best:>12.2f}" +
          (f"{' ' * 10}{rates(base_every)[0] / rates(base_one)[0]:>12.2f}" if base else ""))
    print(f"  {'  (' + f'{all_runs:,} runs a round, start-up included)':<36}")
    print("  records: each run's figures, as a backtest keeps them by default (--keep-spins: "
          "its spins too); the baseline's store keeps every run's spins, its only way")
    s = [x["seconds"] for x in start_up]
    print(f"  worker start-up of a batch ({cores} workers): first {s[0]:.3f} s, then "
          f"{', '.join(f'{x:.3f}' for x in s[1:])} s")
    agreeing = sum(x["agree"] for x in one + every)
    total = sum(x["runs"] for x in one + every)
    print(f"  ledger agrees with the strategy      {agreeing:,} of {total:,} runs")
    same = calls["printed"] and calls["dropped"]
    print(f"  host calls of the recorded runs      "
          f"{'identical' if same else 'DIFFERENT'} ({calls['calls']:,} calls; log printed: "
          f"{calls['printed']}, dropped: {calls['dropped']})" +
          (f"; baseline: {'identical' if base_calls['printed'] else 'DIFFERENT'}"
           if base_calls else ""))
    for runs, mib in memory.items():
        print(f"  peak memory, {runs:>6,} runs          {mib:>10.1f} MiB")
    print(f"  machine load (1, 5, 15 min)          before {load_before[0]:.1f} "
          f"{load_before[1]:.1f} {load_before[2]:.1f}, after {load_after[0]:.1f} "
          f"{load_after[1]:.1f} {load_after[2]:.1f} on {os.cpu_count()} processors")
    met = lambda ok: "met" if ok else "NOT met"
    print(f"  targets: {TARGET:,} spins/s on one core {met(one_best >= TARGET)}; "
          f"{FLAT_AIM} of the flat bettor {met(one_best / flat_best >= FLAT_AIM)}; "
          f"every core {ALL_CORES_AIM}x one core {met(every_best / one_best >= ALL_CORES_AIM)}"
          + ("" if cores == 15 else f" (this machine lets it use {cores})"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
