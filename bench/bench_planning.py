"""Speed of the planning callables against a plain interpreter statement of the same
algorithm, measured in one run.

Both run from the same seed; the script first checks that they give the same results and
leave the process-wide generator in the same state, then prints the time of each and the
ratio. With the C++ benchmark built (planning_bench, needs Google Benchmark) it also prints
the loop's cost per spin next to the generator's cost of one randint(0, 36) draw.

    cmake -S . -B build && cmake --build build -j8
    $(pyenv prefix 3.12.1)/bin/python3.12 bench/bench_planning.py --build build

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
CHIPS = [0.1, 0.2, 0.5, 1, 2, 5, 10, 25, 100]


# ---- the baseline: the algorithm as plain interpreter code -------------------------------

def simulator(base_unit, initial_balance, goal, max_loss):
    balance = initial_balance
    fibonacci = [1, 1]
    bet_sequence_index = 0
    while (balance >= initial_balance - max_loss + 13 * base_unit * fibonacci[bet_sequence_index]
           and balance < initial_balance + goal):
        bet_amount = fibonacci[bet_sequence_index] * base_unit * 13
        result = random.randint(0, 36)
        balance = balance - bet_amount
        if 1 <= result <= 13:
            balance = balance + round(36 * fibonacci[bet_sequence_index] * base_unit, 2)
            fibonacci = [1, 1]
            bet_sequence_index = 0
        else:
            if bet_sequence_index + 1 >= len(fibonacci):
                fibonacci.append(fibonacci[-1] + fibonacci[-2])
            bet_sequence_index += 1
    return "yes" if balance >= initial_balance + goal else "no"


def percentage(base_unit, initial_balance, goal, max_loss, username, already_checked):
    if not already_checked:
        print("Please wait while calculating the probability ...")
    result = 0
    repetition = 1000
    for _ in range(repetition):
        if simulator(base_unit, initial_balance, goal, max_loss) == "yes":
            result += 1
    return round(result * 100 / repetition, 2)


def optimal_base_unit(casino, table, currency, initial_balance, goal, max_loss, username):
    print("Please wait while calculating the optimal base unit ...")
    already_checked = True
    percentages = []
    base_units = Table.get_base_units(casino, table, currency)
    for base_unit in base_units:
        if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
            percentages.append(percentage(base_unit, initial_balance, goal, max_loss, username,
                                          already_checked))
        else:
            percentages.append(0.0)
    max_percentage = max(percentages)
    index = percentages.index(max_percentage)
    return base_units[index], max_percentage


class Table:
    """The host's table as far as the search needs it."""

    @staticmethod
    def get_base_units(casino, table, currency):
        return CHIPS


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
    global random
    standard, count = random, [0]

    class Counting:
        def __getattr__(self, name):
            return getattr(standard, name)

        def randint(self, a, b):
            count[0] += 1
            return standard.randint(a, b)

    standard.seed(seed)
    random = Counting()
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            call()
    finally:
        random = standard
    return count[0]


def cpp_figures(build):
    """ns per spin of the C++ loop and ns per randint(0, 36) of the generator alone."""
    exe = os.path.join(build, "bench", "planning_bench")
    if os.name == "nt":
        exe += ".exe"
    if not os.path.exists(exe):
        return None
    out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=0.5"],
                         capture_output=True, text=True, check=True).stdout
    per_item = {b["name"]: 1e9 / b["items_per_second"] for b in json.loads(out)["benchmarks"]}
    return per_item["BM_SimulatorSpin"], per_item["BM_Randint"]


def ms(seconds):
    return f"{seconds * 1e3:9.2f} ms"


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
         lambda: percentage(1, 100, 50, 100, "u", True), 10),
        ("Tidewell_Percentage(0.1, 1000, 500, 1000)",
         lambda: Tidewell.Tidewell_Percentage(0.1, 1000, 500, 1000, "u", True),
         lambda: percentage(0.1, 1000, 500, 1000, "u", True), 40),
        (f"Tidewell_Optimal_Base_Unit({len(CHIPS)} chips, 1000, 500, 1000)",
         lambda: Tidewell.Tidewell_Optimal_Base_Unit("C", "T", "EUR", 1000, 500, 1000, "u"),
         lambda: optimal_base_unit("C", "T", "EUR", 1000, 500, 1000, "u"), 40),
    ]
    print(f"Planning benchmark: CPython {sys.version.split()[0]}, seed {args.seed}")
    print(f"{'case':52} {'module':>12} {'baseline':>12} {'ratio':>8}  target   result")
    agree = True
    for label, module, baseline, target in cases:
        t_module, (r_module, s_module) = timed(module, args.seed)
        t_base, (r_base, s_base) = timed(baseline, args.seed, min_total=2.0, max_repeat=3)
        same = r_module == r_base and s_module == s_base
        agree &= same
        print(f"{label:52} {ms(t_module)} {ms(t_base)} {t_base / t_module:7.1f}x  >= {target:<4}  "
              f"{r_module}{'' if same else f'  DIFFERS from the baseline: {r_base}'}")

    spins = spins_of(cases[1][2], args.seed)
    t_module, _ = timed(cases[1][1], args.seed)
    print(f"\n{cases[1][0]}: {spins} spins, {t_module / spins * 1e9:.1f} ns per spin through the "
          f"module, call overhead and generator state copies included")
    figures = cpp_figures(build)
    if figures:
        loop, draw = figures
        print(f"C++ loop alone: {loop:.1f} ns per spin; one randint(0, 36) of the generator alone: "
              f"{draw:.1f} ns; loop / draw = {loop / draw:.2f} (aim: at most 2)")
    else:
        print("C++ figures: planning_bench is not built (Google Benchmark missing)")
    print("\nresults and generator state identical to the baseline: " + ("yes" if agree else "NO"))
    return 0 if agree else 1


if __name__ == "__main__":
    sys.exit(main())
