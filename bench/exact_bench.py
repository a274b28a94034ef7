"""Speed and memory of the exact analysis (module tidewell_analysis), case by case, beside
the engine it replaced, measured in the same run.

The baseline is the engine as it was before it built and solved chains on every core: the
analysis module built from commit BASELINE (checked out and built here once, in the build
folder), then run on the same cases. Every case runs in a fresh interpreter of its own, so
that its peak memory is its own; the new engine's cases run three times and show the
median. Both use every core they are able to. A baseline case
that passes its time or memory allowance is stopped and shown as such. The last lines
time the refusal of a setting far beyond the limit, the sample the plan shows in its
place (played by the run core in C++), and the program's compare on every core.

    cmake -S . -B build && cmake --build build -j8
    $(pyenv prefix 3.12.1)/bin/python3.12 bench/exact_bench.py --build build

It prints figures and asserts nothing.
"""

import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import baseline

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The engine before the chain was built and solved on every core: one thread, the
# forecast limit of that round.
BASELINE = "94ddd62"
STATIC = ("red", "black", "even", "odd", "low", "high")
FTW = ("ftw_color", "ftw_parity", "ftw_range")
FRENCH = "French Roulette La Partage"
WIDE = {"balance": 1000.0, "goal": 500.0, "max_loss": 1000.0}
WIDER = {"balance": 10000.0, "goal": 5000.0, "max_loss": 10000.0, "base_unit": 0.1}

# name, setting (beside the program's defaults), target seconds (None: no slower than
# the baseline), target megabytes
CASES = [("defaults", {}, None, None)]
CASES += [(t, {"target": t}, None, None) for t in STATIC[1:] + FTW]
CASES += [
    ("ultimate, 3 candidates", {"target": "ultimate", "watch": ["red", "ftw_color", "high"]},
     None, None),
    ("ultimate, 4 candidates", {"target": "ultimate",
                                "watch": ["red", "ftw_color", "high", "odd"]}, 1.0, None),
    ("ultimate, 6 even chances, wait 3", {"target": "ultimate", "watch": list(STATIC),
                                          "wait_n": 3}, 3.0, None),
    ("1000/500/1000, base 1", dict(WIDE), None, None),
    ("French 1000/500/1000, base 1", dict(WIDE, table=FRENCH), 2.0, None),
    ("French 1000/500/1000, base 0.1", dict(WIDE, table=FRENCH, base_unit=0.1), 5.0, None),
    ("10000/5000/10000, base 0.1", dict(WIDER), 10.0, 2048),
]
# Far beyond the limit: refused before its chain is built.
HUGE = ("100000/50000/100000, base 0.1 (refused)",
        {"balance": 100000.0, "goal": 50000.0, "max_loss": 100000.0, "base_unit": 0.1}, 1.0)
REPEATS = 3
BASELINE_SECONDS = 60      # a baseline case is stopped past this
BASELINE_MEMORY = 4 << 30  # or this much address space
SAMPLE_SECONDS = 2.0


def settings_of(changes):
    from tidewell_sim import runner
    return runner.RunSettings(**changes)


def run_case(changes):
    """In the child: the exact figures of one setting (or its refusal), timed."""
    from tidewell_sim import analysis
    st = settings_of(changes)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    out = {}
    try:
        f = analysis.exact(st)
        out.update(states=f.states, solver=f.solver, rate=f.success_rate,
                   error=f.error_bound)
    except analysis.TooLarge as e:
        out.update(refused=str(e), states=getattr(e, "states", None) or getattr(e, "cap", 0))
    out["seconds"] = time.perf_counter() - start
    out["peak_mb"] = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
    return out


def run_sample(changes, seconds):
    """In the child: the sampled figures plan shows for a refused setting."""
    from tidewell_sim import analysis
    s = analysis.sample(settings_of(changes), 20_000, 1, seconds)
    return {"runs": s.runs, "spins": s.spins * s.runs + s.unfinished_spins,
            "seconds": s.seconds}


def modules_env(modules, simhost):
    return dict(os.environ, PYTHONPATH=os.pathsep.join([modules, simhost]))


def child(env, index, memory=None, timeout=None, sample=False):
    """The child's figures, or {"stopped": why}."""
    cmd = [sys.executable, __file__, "--child", str(index)]
    if sample:
        cmd.append("--sample")

    def limit():
        if memory:
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))

    try:
        done = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout,
                              preexec_fn=limit)
    except subprocess.TimeoutExpired:
        return {"stopped": f"> {timeout} s"}
    if done.returncode != 0:
        last = (done.stderr.strip().splitlines() or ["exit status %d" % done.returncode])[-1]
        return {"stopped": "out of memory" if "Memory" in last or "bad_alloc" in last
                else last[:40]}
    return json.loads(done.stdout)


def build_baseline(build, rev, targets=("tidewell_analysis_module",)):
    """The analysis module (or other `targets`) of `rev`, built once: baseline.build_baseline."""
    return baseline.build_baseline(build, rev, targets)


def seconds_text(r):
    return r["stopped"] if "stopped" in r else f"{r['seconds']:.3f} s"


def compare_grid(env):
    """The program's compare over a 3 x 3 x 2 grid of the defaults, on every core."""
    out = tempfile.mkdtemp(prefix="exact-bench-")
    start = time.perf_counter()
    subprocess.run([sys.executable, "-m", "tidewell_sim", "compare", "--base-unit",
                    "0.1,0.5,1", "--wait", "0,2,3", "--increment", "0,0.5", "--out", out],
                   env=env, check=True, capture_output=True)
    shutil.rmtree(out, ignore_errors=True)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--baseline", default=BASELINE,
                    help=f"the commit whose engine is the baseline (default: {BASELINE})")
    ap.add_argument("--no-baseline", action="store_true", help="the new engine alone")
    ap.add_argument("--child", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--sample", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    everything = CASES + [HUGE[:2] + (HUGE[2], None)]
    if args.child is not None:
        changes = everything[args.child][1]
        print(json.dumps(run_sample(changes, SAMPLE_SECONDS) if args.sample
                         else run_case(changes)))
        return 0

    new_env = modules_env(os.path.join(args.build, "modules"), os.path.join(ROOT, "simhost"))
    base = None if args.no_baseline else build_baseline(args.build, args.baseline)
    base_env = modules_env(*base) if base else None
    print(f"{'case':<38} {'states':>10} {'time':>9} {'memory':>8} {'target':>12}   "
          f"{'baseline states':>15} {'time':>9} {'memory':>8} {'ratio':>7}  solver")
    for i, (name, _, target, megabytes) in enumerate(everything):
        runs = [child(new_env, i) for _ in range(REPEATS)]
        r = sorted(runs, key=lambda x: x.get("seconds", 1e9))[REPEATS // 2]
        r["peak_mb"] = statistics.median(x.get("peak_mb", 0) for x in runs)
        b = child(base_env, i, BASELINE_MEMORY, BASELINE_SECONDS) if base_env else None
        goal = "as before" if target is None else f"<= {target:g} s"
        if megabytes:
            goal += f", {megabytes // 1024} GB"
        states = f"{r['states']:,.0f}" if r.get("states") else "-"
        what = r.get("solver") or r.get("refused", "")
        line = (f"{name:<38} {states:>10} {r['seconds']:7.3f} s {r['peak_mb']:5.0f} MB "
                f"{goal:>12}   ")
        if b is not None:
            ratio = f"{b['seconds'] / r['seconds']:6.1f}x" if "seconds" in b else "      -"
            b_states = f"{b['states']:,}" if b.get("states") else "-"
            b_mem = f"{b['peak_mb']:5.0f} MB" if "peak_mb" in b else "       -"
            line += f"{b_states:>15} {seconds_text(b):>9} {b_mem:>8} {ratio}  "
        print(line + what, flush=True)
    s = child(new_env, len(everything) - 1, sample=True)
    print(f"{'sampled in place of the refused one':<38} {s['runs']:,} runs, "
          f"{s['spins']:,.0f} spins in {s['seconds']:.2f} s: "
          f"{s['spins'] / s['seconds'] / 1e6:.1f} million spins a second (one core)")
    seconds = compare_grid(new_env)
    print(f"{'compare, 3 x 3 x 2 grid, all cores':<38} {seconds:7.3f} s "
          f"(the whole program, {os.cpu_count()} cores)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
