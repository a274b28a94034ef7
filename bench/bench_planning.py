"""Speed of the planning callables against a plain interpreter statement of the same
algorithm, measured in one run.

Both run from the same seed; the script first checks that they give the same results and
leave the process-wide generator in the same state, then prints the time of each and the
ratio. With the C++ benchmark built (planning_bench, needs Google Benchmark) it also prints
the C++ loop's cost per spin next to the cost of one batched draw, on each kernel path.

    cmake -S . -B build && cmake --build build -j8
    $(pyenv prefix 3.12.1)/bin/python3.12 bench/bench_planning.py --build build

It also times the exact rate of the scheme for three amount sets (through the test probe).
It prints figures and asserts nothing about them; it exits non-zero only when the two
implementations disagree.
"""

import argparse
import contextlib
import io
import json
import os
import random
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "strategy", "tests"))
from planning_scheme import PlanningScheme  # noqa: E402
CHIPS = [0.1, 0.2, 0.5, 1, 2, 5, 10, 25, 100]


# ---- the baseline: the algorithm as plain interpreter code (strategy/tests/planning_scheme.py)

class Table:
    """The host's table as far as the search needs it."""

    @staticmethod
    def get_base_units(casino, table, currency):
        return CHIPS


BASELINE = PlanningScheme()


def percentage(*args):
    return BASELINE.percentage(*args)


def optimal_base_unit(casino, table, currency, initial_balance, goal, max_loss, username):
    return BASELINE.optimal(Table.get_base_units(casino, table, currency), initial_balance,
                            goal, max_loss, username)


# ---- measuring ---------------------------------------------------------------------------

def timed(call, seed, min_total=1.0, max_repeat=7):
    """Best time of a few calls, each from the same seed; the result and the generator's
    state after the first."""
    best, total, first = float("inf"), 0.0, None
    for i in range(max_repeat):
        random.seed(seed)
        with contextlib.redirect_stdout(io.StringIO()):
            start = time.perf_counter()
            result = call()
            elapsed = time.perf_counter() - start
        if first is None:
            first = (result, random.getstate())
        best, total = min(best, elapsed), total + elapsed
        if total >= min_total and i >= 1:
            break
    return best, first


def spins_of(call, seed):
    """Draws the baseline makes, counted through a stand-in randint."""
    standard, count = BASELINE.random, [0]

    class Counting:
        def randint(self, a, b):
            count[0] += 1
            return standard.randint(a, b)

    standard.seed(seed)
    BASELINE.random = Counting()
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            call()
    finally:
        BASELINE.random = standard
    return count[0]


def cpp_figures(build):
    """ns per spin of the C++ loop over the batched draws, ns per draw of the batched draws
    alone, on each kernel path, and ns per randint(0, 36) of the generator one at a time."""
    exe = os.path.join(build, "bench", "planning_bench")
    if os.name == "nt":
        exe += ".exe"
    if not os.path.exists(exe):
        return None
    out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=0.5",
                          "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, check=True).stdout
    per_item = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            per_item[b["run_name"]] = 1e9 / b["items_per_second"]
    paths = [name.split("/")[1] for name in per_item if name.startswith("BM_SimulatorSpin/")]
    return {p: (per_item["BM_SimulatorSpin/" + p], per_item["BM_BatchedDraw/" + p]) for p in paths}, \
        per_item["BM_Randint"]


def draw_path():
    """The kernel path the module runs, as the test probe reports it."""
    try:
        import _tidewell_probe
    except ImportError:
        return "the processor's best"
    return _tidewell_probe.planning_draw_path()


def exact_figures():
    """The exact rate of the scheme for three amount sets, with its best time of a few; none
    without the test probe."""
    try:
        from _tidewell_probe import planning_exact_rate
    except ImportError:
        return None
    rows = []
    for amounts in [(0.1, 100, 10, 50), (1, 100, 50, 100), (0.2, 100, 20, 100)]:
        best = float("inf")
        for _ in range(5):
            start = time.perf_counter()
            rate, bound, states, _ = planning_exact_rate(*amounts)
            best = min(best, time.perf_counter() - start)
        rows.append((amounts, rate, bound, states, best))
    return rows


def ms(seconds):
    return f"{seconds * 1e3:9.3f} ms"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="the CMake build folder (default: ./build)")
    parser.add_argument("--seed", type=int, default=2024)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    sys.path[:0] = [os.path.join(build, "modules"), os.path.join(ROOT, "strategy", "tests", "fakes")]
    import Tidewell
    Tidewell.Spinpilot = Table

    cases = [
        # label, module call, baseline call, target ratio
        ("Tidewell_Percentage(1, 100, 50, 100)",
         lambda: Tidewell.Tidewell_Percentage(1, 100, 50, 100, "u", True),
         lambda: percentage(1, 100, 50, 100, "u", True), 80),
        ("Tidewell_Percentage(0.1, 1000, 500, 1000)",
         lambda: Tidewell.Tidewell_Percentage(0.1, 1000, 500, 1000, "u", True),
         lambda: percentage(0.1, 1000, 500, 1000, "u", True), 250),
        (f"Tidewell_Optimal_Base_Unit({len(CHIPS)} chips, 1000, 500, 1000)",
         lambda: Tidewell.Tidewell_Optimal_Base_Unit("C", "T", "EUR", 1000, 500, 1000, "u"),
         lambda: optimal_base_unit("C", "T", "EUR", 1000, 500, 1000, "u"), 250),
    ]
    print(f"Planning benchmark: CPython {sys.version.split()[0]}, seed {args.seed}")
    print(f"{'case':52} {'module':>12} {'baseline':>12} {'ratio':>8}  target   result")
    agree = True
    for label, module, baseline, target in cases:
        # The module's calls take milliseconds: the best of many rides out a busy machine.
        t_module, (r_module, s_module) = timed(module, args.seed, min_total=0.5, max_repeat=30)
        t_base, (r_base, s_base) = timed(baseline, args.seed, min_total=2.0, max_repeat=3)
        same = r_module == r_base and s_module == s_base
        agree &= same
        print(f"{label:52} {ms(t_module)} {ms(t_base)} {t_base / t_module:7.1f}x  >= {target:<4}  "
              f"{r_module}{'' if same else f'  DIFFERS from the baseline: {r_base}'}")

    spins = spins_of(cases[1][2], args.seed)
    t_module, _ = timed(cases[1][1], args.seed, min_total=0.5, max_repeat=30)
    print(f"\n{cases[1][0]}: {spins} spins, {t_module / spins * 1e9:.1f} ns per spin through the "
          f"module, call overhead included")
    figures = cpp_figures(build)
    if figures:
        paths, draw = figures
        print(f"C++ loop over the batched draws, per spin, beside the batched draw alone, per draw "
              f"(the module runs {draw_path()}):")
        for path, (loop, batched) in paths.items():
            print(f"  {path:10} loop {loop:5.2f} ns   batched draw {batched:5.2f} ns")
        print(f"  one randint(0, 36) of the generator one at a time: {draw:.2f} ns")
    else:
        print("C++ figures: planning_bench is not built (Google Benchmark missing)")
    exact = exact_figures()
    if exact:
        print("\nExact rate of the scheme (the chain of reachable states, solved):")
        for amounts, rate, bound, states, seconds in exact:
            print(f"  {str(amounts):22} {rate:9.5f}%  (error below {bound:.1e}%, {states} states)"
                  f"  {seconds * 1e3:7.2f} ms")
    print("\nresults and generator state identical to the baseline: " + ("yes" if agree else "NO"))
    return 0 if agree else 1


if __name__ == "__main__":
    sys.exit(main())
