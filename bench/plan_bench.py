"""`plan` over a random mix of settings (bench/random_mix.py, seeded), beside the program
before (built from BASELINE, as bench/exact_bench.py builds its baseline), measured in the
same run: for each setting the whole command's wall time and peak memory, and whether the
setting itself got exact figures or a sample.

    cmake -S . -B build && cmake --build build -j8
    $(pyenv prefix 3.12.1)/bin/python3.12 bench/plan_bench.py --build build

It prints a line per setting and the summary (share answered exactly; median, 90th
percentile and maximum of wall time and memory), and asserts nothing. The settings run
one after another, each plan on every core.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import random_mix  # noqa: E402
from exact_bench import BASELINE, build_baseline, modules_env  # noqa: E402

# A plan still going after this long is stopped and shown as such.
STOPPED_AFTER = 120


# The program, with its own peak memory told on standard error as it exits.
RUNNER = ("import atexit, resource, runpy, sys\n"
          "atexit.register(lambda: sys.stderr.write('peak %d\\n' % "
          "resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))\n"
          "sys.argv[0] = 'tidewell'\n"
          "runpy.run_module('tidewell_sim', run_name='__main__')\n")


def run_plan(env, setting):
    """(seconds, peak MB, "exact" / "sampled" / what stopped it) of one plan."""
    cmd = [sys.executable, "-c", RUNNER, "plan", "--seed", "1", *random_mix.arguments(setting)]
    started = time.perf_counter()
    try:
        done = subprocess.run(cmd, env=env, capture_output=True, text=True,
                              timeout=STOPPED_AFTER)
    except subprocess.TimeoutExpired:
        return STOPPED_AFTER, 0.0, f"stopped after {STOPPED_AFTER} s"
    seconds = time.perf_counter() - started
    peak = 0.0
    for line in done.stderr.splitlines():
        if line.startswith("peak "):
            peak = int(line.split()[1]) / 1024
    if done.returncode != 0:
        return seconds, peak, f"status {done.returncode}"
    kind = "exact" if "Exact figures of your setting" in done.stdout else "sampled"
    return seconds, peak, kind


def quantiles(values):
    """Median, 90th percentile and maximum."""
    v = sorted(values)
    return statistics.median(v), v[min(len(v) - 1, int(0.9 * len(v)))], v[-1]


def summary(name, rows):
    exact = sum(1 for r in rows if r[2] == "exact")
    t50, t90, tmax = quantiles([r[0] for r in rows])
    m50, m90, mmax = quantiles([r[1] for r in rows])
    return (f"{name:<7} exact {exact} of {len(rows)} ({100 * exact / len(rows):.0f}%); "
            f"wall median {t50:.2f} s, 90th percentile {t90:.2f} s, max {tmax:.2f} s, "
            f"{sum(1 for r in rows if r[0] > 10)} over 10 s; memory median {m50:.0f} MB, "
            f"90th percentile {m90:.0f} MB, max {mmax:.0f} MB")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--seed", type=int, default=random_mix.SEED)
    ap.add_argument("--count", type=int, default=random_mix.COUNT)
    ap.add_argument("--baseline", default=BASELINE)
    ap.add_argument("--no-baseline", action="store_true", help="the program now alone")
    args = ap.parse_args()
    mix = random_mix.mix(args.seed, args.count)
    new_env = modules_env(os.path.join(args.build, "modules"), os.path.join(ROOT, "simhost"))
    base = None if args.no_baseline else build_baseline(
        args.build, args.baseline, ("Tidewell", "tidewell_analysis_module"))
    envs = [("now", new_env)] + ([("before", modules_env(*base))] if base else [])
    print(f"plan over {len(mix)} settings of the random mix seeded {args.seed}, "
          f"{os.cpu_count()} cores")
    rows = {name: [] for name, _ in envs}
    for i, setting in enumerate(mix):
        line = f"{i:>3}"
        for name, env in envs:
            seconds, peak, kind = run_plan(env, setting)
            rows[name].append((seconds, peak, kind))
            line += f"  {name}: {seconds:6.2f} s {peak:5.0f} MB {kind:<8}"
        print(line + "  " + " ".join(random_mix.arguments(setting)), flush=True)
    for name, _ in envs:
        print(summary(name, rows[name]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
