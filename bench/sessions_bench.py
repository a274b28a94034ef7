"""Speed of `sessions`: a series from a bankroll, worked out exactly (module
tidewell_analysis), case by case.

For each case it prints the time of the run's own chain (the exact figures a series
starts from), the time of the series on top of it, and its target; beside them the time
the series took before (the module built from BASELINE, as bench/exact_bench.py builds its
baseline, in an interpreter of its own) and what the series was priced at before it was
stepped, which should lie within twice the time and never below it. A second baseline,
measured in the same run: the same chain over bankroll amounts stepped by a plain interpreter
implementation (the same dense array, the same tail cut), timed on as many sessions as it
manages in a few seconds, against the module on those very sessions; the ratio says how
much sooner the module is there, and the largest difference of their figures says that
they agree. The last line times the refusal of a series far past the limit.

    cmake -S . -B build && cmake --build build -j8
    $(pyenv prefix 3.12.1)/bin/python3.12 bench/sessions_bench.py --build build

It prints figures and asserts nothing.
"""

import argparse
import json
import math
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from exact_bench import BASELINE, build_baseline, modules_env  # noqa: E402

# name, setting (beside the program's defaults), bankroll, sessions, bankroll goal, target
# in seconds for the series beyond the run's chain
CASES = [
    ("defaults, 100,000 units", {}, 100_000.0, 1000, None, 1.0),
    ("defaults, 1,000", {}, 1000.0, 1000, None, 1.0),
    ("defaults, 500 up to 700", {}, 500.0, 1000, 700.0, 1.0),
    ("base unit 0.1, 100,000 units", {"base_unit": 0.1}, 10_000.0, 1000, None, 1.0),
    ("French table, 100,000 units", {"table": "French Roulette La Partage"}, 100_000.0,
     1000, None, 1.0),
    ("French table, 100 sessions, 1,000", {"table": "French Roulette La Partage"}, 1000.0,
     100, None, 1.0),
]
BASELINE_SECONDS = 4.0
TAIL_CUT = 1e-18  # as the module cuts


def plain_series(results, bankroll, cover, goal, sessions, deadline):
    """The series in plain interpreter code: per session (n, playing, ruined, mean, p50),
    until `sessions` or the deadline."""
    cents = [(round(r * 100), p) for r, p, _ in results if p > 0]
    total = sum(p for _, p in cents)
    unit = 0
    for c, _ in cents:
        unit = math.gcd(unit, abs(c))
    unit = unit or 1
    shifts = [(c // unit, p / total) for c, p in cents]
    lo, hi = min(s for s, _ in shifts), max(s for s, _ in shifts)
    start = round(bankroll * 100)
    ruin_below = -((start - round(cover * 100)) // unit)  # ceil((cover - start) / unit)
    goal_from = None if goal is None else -((start - round(goal * 100)) // unit)
    first, mass = 0, [1.0]
    ended = {}  # lattice index of an ended series -> chance
    out = []
    for n in range(1, sessions + 1):
        if time.perf_counter() > deadline:
            break
        nxt = [0.0] * (len(mass) + hi - lo)
        for s, q in shifts:
            off = s - lo
            for i, m in enumerate(mass):
                nxt[off + i] += q * m
        first += lo
        a, b = 0, len(nxt)
        while a < b and first + a < ruin_below:
            ended[first + a] = ended.get(first + a, 0.0) + nxt[a]
            a += 1
        while goal_from is not None and b > a and first + b - 1 >= goal_from:
            b -= 1
            ended[first + b] = ended.get(first + b, 0.0) + nxt[b]
        cut = 0.0
        while a < b and cut + nxt[a] <= TAIL_CUT:
            cut += nxt[a]
            a += 1
        cut = 0.0
        while b > a and cut + nxt[b - 1] <= TAIL_CUT:
            cut += nxt[b - 1]
            b -= 1
        mass, first = nxt[a:b], first + a
        every = sorted(list(ended.items()) + [(first + i, m) for i, m in enumerate(mass)])
        mean = sum(m * (start + k * unit) for k, m in every) / 100
        seen, median = 0.0, None
        for k, m in every:
            seen += m
            if seen >= 0.5 - 1e-12:
                median = (start + k * unit) / 100
                break
        ruined = sum(m for k, m in ended.items() if k < ruin_below)
        out.append((n, sum(mass), ruined, mean, median))
    return out


def series_seconds_of(changes, bankroll, sessions, goal):
    """(seconds the series takes, seconds it is priced at) here, on the run's own figures."""
    import tidewell_analysis
    from tidewell_sim import analysis, runner
    st = runner.RunSettings(**changes)
    run = analysis.exact(st)
    results = [(round(b - st.balance, 2), p, e == "goal") for e, b, p in run.finals]
    try:
        tidewell_analysis.sessions(results, bankroll, sessions, st.max_loss, goal,
                                   seconds_limit=0.0)
        priced = 0.0
    except tidewell_analysis.SeriesTooLong as e:
        priced = e.args[1]["seconds"]
    started = time.perf_counter()
    tidewell_analysis.sessions(results, bankroll, sessions, st.max_loss, goal,
                               seconds_limit=1e9)
    return time.perf_counter() - started, priced


def before(build, rev):
    """The series' (seconds, priced) of every case with the module before, or None."""
    base = build_baseline(build, rev)
    if base is None:
        return None
    done = subprocess.run([sys.executable, __file__, "--child"], env=modules_env(*base),
                          capture_output=True, text=True)
    return json.loads(done.stdout) if done.returncode == 0 else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--baseline", default=BASELINE)
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        print(json.dumps([series_seconds_of(c, b, n, g) for _, c, b, n, g, _ in CASES]))
        return 0
    was = before(args.build, args.baseline) or [None] * len(CASES)
    sys.path[:0] = [os.path.join(args.build, "modules"), os.path.join(ROOT, "simhost")]
    import tidewell_analysis
    from tidewell_sim import analysis, runner

    print(f"{'case':<30} {'run chain':>9} {'series':>9} {'priced':>8} {'target':>7}  "
          f"{'before':>9} {'priced':>8}  {'plain interpreter':>26} {'ratio':>7}  "
          f"{'agree within':>12}")
    for (name, changes, bankroll, sessions, goal, target), then in zip(CASES, was):
        st = runner.RunSettings(**changes)
        started = time.perf_counter()
        run = analysis.exact(st)
        chain_seconds = time.perf_counter() - started
        started = time.perf_counter()
        series = analysis.series(run, st, bankroll, sessions, goal)
        series_seconds = time.perf_counter() - started
        _, priced = series_seconds_of(changes, bankroll, sessions, goal)
        then_text = (f"{then[0]:7.3f} s {then[1]:6.2f} s" if then else f"{'-':>9} {'-':>8}")

        results = [(round(b - st.balance, 2), p, e == "goal") for e, b, p in run.finals]
        started = time.perf_counter()
        plain = plain_series(results, bankroll, st.max_loss, goal, sessions,
                             started + BASELINE_SECONDS)
        plain_seconds = time.perf_counter() - started
        k = len(plain)
        started = time.perf_counter()
        tidewell_analysis.sessions(results, bankroll, k, st.max_loss, goal, extra_work=0)
        module_seconds = time.perf_counter() - started
        worst = max(max(abs(p - series.playing[n - 1]), abs(r - series.ruined[n - 1]),
                        abs(m - series.mean[n - 1]) / bankroll,
                        abs(med - series.p50[n - 1]) / bankroll)
                    for n, p, r, m, med in plain)
        print(f"{name:<30} {chain_seconds:7.3f} s {series_seconds:7.3f} s {priced:6.2f} s "
              f"{target:5.1f} s  {then_text}  "
              f"{plain_seconds:6.2f} s for {k:>4} sessions {plain_seconds / module_seconds:6.0f}x"
              f"  {worst:12.0e}", flush=True)
        print(f"{'':<30} until the end {series.until_end[0]:,.1f} to {series.until_end[1]:,.1f} "
              f"sessions, stepped {series.stepped:,}, error below {series.error_bound:.0e}",
              flush=True)

    # Far past the limit: priced and refused before it is stepped.
    st = runner.RunSettings()
    run = analysis.exact(st)
    started = time.perf_counter()
    try:
        analysis.series(run, st, 1e9, 1_000_000)
        refusal = "not refused"
    except analysis.SeriesTooLong as e:
        refusal = str(e)
    print(f"{'1,000,000 sessions, 10^9':<30} refused in {time.perf_counter() - started:.3f} s: "
          f"{refusal}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
