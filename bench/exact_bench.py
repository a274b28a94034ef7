"""Speed and memory of the exact analysis (module tidewell_analysis), case by case.

Each case runs in a fresh interpreter of its own, so its peak memory is its own. For each
it prints the chain's states (and those left for the linear solve), the solver, the time,
the peak resident memory, and its target. The baseline, measured in the same run: the
same setting sampled through the run core's own replay (no interpreter host at all), timed
on 2,000 runs and scaled to the 20,000 runs whose 95% interval is still about +-0.6
points wide; the ratio says how much sooner the exact answer is there.

    cmake -S . -B build && cmake --build build -j8
    $(pyenv prefix 3.12.1)/bin/python3.12 bench/exact_bench.py --build build

It prints figures and asserts nothing.
"""

import argparse
import json
import os
import random
import resource
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STATIC = ("red", "black", "even", "odd", "low", "high")
FTW = ("ftw_color", "ftw_parity", "ftw_range")

# name, setting (beside the program's defaults), target in seconds
CASES = [("defaults", {}, 0.1)]
CASES += [(t, {"target": t}, 0.5) for t in STATIC + FTW]
CASES += [
    ("ultimate, 3 candidates", {"target": "ultimate", "watch": ["red", "ftw_color", "high"]},
     1.0),
    ("(1000, 500, 1000), base unit 1", {"balance": 1000.0, "goal": 500.0, "max_loss": 1000.0},
     2.0),
    ("(1000, 500, 1000), base unit 0.1",
     {"balance": 1000.0, "goal": 500.0, "max_loss": 1000.0, "base_unit": 0.1}, 10.0),
]
SAMPLED_RUNS = 20_000
TIMED_RUNS = 2_000
TIMED_SECONDS = 10.0


def settings_of(changes):
    from tidewell_sim import runner
    return runner.RunSettings(**changes)


def run_case(changes, sample):
    """In the child: the exact figures of one setting, and optionally the sampled baseline."""
    from tidewell_sim import analysis
    st = settings_of(changes)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    f = analysis.exact(st)
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    out = {"states": f.states, "solver": f.solver, "seconds": seconds,
           "peak_mb": peak / 1024, "base_mb": before / 1024, "rate": f.success_rate,
           "spins": f.spins}
    if sample:
        # Fresh numbers for each run, enough for nearly every run; the rare longer run
        # plays on from where it stopped.
        rng = random.Random(1)
        window = int(8 * f.spins) + 40
        start = time.perf_counter()
        won = runs = 0
        while runs < TIMED_RUNS and time.perf_counter() - start < TIMED_SECONDS:
            numbers = [rng.randrange(37) for _ in range(window)]
            r = analysis.replay(st, numbers)
            while r["end"] == "none":
                numbers += [rng.randrange(37) for _ in range(window)]
                r = analysis.replay(st, numbers)
            won += r["end"] == "goal"
            runs += 1
        out["sampled_seconds"] = (time.perf_counter() - start) * SAMPLED_RUNS / runs
        out["sampled_rate"] = 100 * won / runs
    return out


def child(build, index, sample):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.join(build, "modules"), os.path.join(ROOT, "simhost")]))
    cmd = [sys.executable, __file__, "--build", build, "--case", str(index)]
    if sample:
        cmd.append("--sample")
    done = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def compare_grid(build):
    """The program's compare over a 3 x 3 x 2 grid of the defaults, on every core."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.join(build, "modules"), os.path.join(ROOT, "simhost")]))
    start = time.perf_counter()
    subprocess.run([sys.executable, "-m", "tidewell_sim", "compare", "--base-unit",
                    "0.1,0.5,1", "--wait", "0,2,3", "--increment", "0,0.5", "--out",
                    os.path.join(build, "bench-out")], env=env, check=True,
                   capture_output=True)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--case", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--sample", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--no-baseline", action="store_true",
                    help="skip the sampled baseline (it takes a while for the long cases)")
    args = ap.parse_args()
    if args.case is not None:
        print(json.dumps(run_case(CASES[args.case][1], args.sample)))
        return 0

    print(f"{'case':<34} {'states':>10} {'time':>9} {'target':>7} {'memory':>9}  "
          f"{'sampled 20,000 runs':>19} {'ratio':>7}  solver")
    for i, (name, _, target) in enumerate(CASES):
        r = child(args.build, i, not args.no_baseline)
        sampled = r.get("sampled_seconds")
        ratio = f"{sampled / r['seconds']:6.0f}x" if sampled else "      -"
        sampled_text = f"{sampled:17.2f} s" if sampled else " " * 19
        print(f"{name:<34} {r['states']:>10,} {r['seconds']:7.3f} s {target:5.1f} s "
              f"{r['peak_mb'] - r['base_mb']:6.0f} MB  {sampled_text} {ratio}  {r['solver']}",
              flush=True)
    seconds = compare_grid(args.build)
    print(f"{'compare, 3 x 3 x 2 grid, all cores':<34} {'':>10} {seconds:7.3f} s {2.0:5.1f} s "
          f"(the whole program, {os.cpu_count()} cores)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
