"""The `tidewell` program: the real strategy module on our simulated table.

    tidewell play                  one live run with the defaults
    tidewell backtest --runs 500   many runs on fresh seeded wheels, with their figures
    tidewell replay spins.csv      one live run on recorded winning numbers
    tidewell plan                  success rate of each chip, best base unit, stake ladder

Bad settings give one error line and exit status 2; a live run whose strategy balance
and table ledger disagree exits with status 1.
"""

import argparse
import csv
import math
import os
import random
import re
import secrets
import sys
import time

import Live_Graph
import Spinpilot
from tidewell_sim import planning, runner, svg
from tidewell_sim.clock import SimClock, real_clock
from tidewell_sim.replayfile import ReplayFileError, read_numbers
from tidewell_sim.store import Store
from tidewell_sim.table import DEFAULT_CHIPS, chip_mills
from tidewell_sim.wheel import ReplayWheel, Wheel

PROG = "tidewell"


class SettingsError(Exception):
    """A setting the program cannot run with; shown as one line."""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise SettingsError(message)


# -- option types -------------------------------------------------------------------------

def _number(text, what):
    try:
        v = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{what} must be a number, not {text!r}") from None
    if not math.isfinite(v):
        raise argparse.ArgumentTypeError(f"{what} must be a finite number, not {text!r}")
    return v


def positive_amount(text):
    v = _number(text, "an amount")
    if v <= 0:
        raise argparse.ArgumentTypeError(f"the amount must be above 0, not {text}")
    return v


def amount_or_zero(text):
    v = _number(text, "an amount")
    if v < 0:
        raise argparse.ArgumentTypeError(f"the amount cannot be negative ({text})")
    return v


def count(text):
    try:
        v = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"a whole number is needed, not {text!r}") from None
    if v < 0:
        raise argparse.ArgumentTypeError(f"the count cannot be negative ({text})")
    return v


def positive_count(text):
    v = count(text)
    if v < 1:
        raise argparse.ArgumentTypeError(f"at least 1 is needed, not {text}")
    return v


def one_of(kind, allowed):
    """An argument type that takes one of `allowed`, in any case and spacing."""

    def parse(text):
        t = text.strip().lower()
        if t not in allowed:
            raise argparse.ArgumentTypeError(
                f"unknown {kind} {text!r} (one of {', '.join(allowed)})")
        return t

    return parse


target = one_of("target", runner.TARGETS)
dummy_type = one_of("dummy type", runner.DUMMY_TYPES)


def watch_list(text):
    names = [p.strip().lower() for p in text.split(",") if p.strip()]
    allowed = runner.STATIC_EC + runner.FTW_MODES
    for n in names:
        if n not in allowed:
            raise argparse.ArgumentTypeError(
                f"unknown watch-list entry {n!r} (any of {', '.join(allowed)})")
    if not names:
        raise argparse.ArgumentTypeError("the watch list is empty")
    return tuple(names)


def chip_list(text):
    chips = []
    for part in text.split(","):
        v = _number(part.strip(), "a chip")
        chips.append(int(v) if v == int(v) else v)
    try:
        chip_mills(chips)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    return tuple(chips)


def address(text):
    if not re.fullmatch(r"[^@\s<>,;\"]+@[^@\s<>,;\"]+\.[^@\s<>,;\"]+", text):
        raise argparse.ArgumentTypeError(f"{text!r} is not an e-mail address")
    return text


def name_text(text):
    if not text.strip() or any(ord(ch) < 32 for ch in text):
        raise argparse.ArgumentTypeError(f"{text!r} is not a usable name")
    return text


# -- the parser ---------------------------------------------------------------------------

def build_parser():
    p = Parser(prog=PROG, description="Run the Tidewell strategy on a simulated table.")
    sub = p.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)

    common = Parser(add_help=False)
    s = common.add_argument_group("strategy")
    s.add_argument("--target", type=target, default="red",
                   help="even-chance area, follow-the-winner mode, or ultimate (red)")
    s.add_argument("--watch", type=watch_list, default=("red", "black", "even"),
                   help="ultimate watch list, comma-separated (red,black,even)")
    s.add_argument("--wait", type=count, default=2, dest="wait_n",
                   help="losses of the target in a row to wait for before betting (2)")
    s.add_argument("--dummy-every", type=count, default=3,
                   help="while waiting, a staying dummy every this many spins (3)")
    s.add_argument("--dummy-type", type=dummy_type, default="six_ds",
                   help="staying dummy: black, six_ds or none (six_ds)")
    s.add_argument("--increment", type=amount_or_zero, default=0.0,
                   help="added to the doubled stake after a loss; 0: the base unit (0)")
    m = common.add_argument_group("money")
    m.add_argument("--base-unit", type=positive_amount, default=1.0, help="first stake (1)")
    m.add_argument("--balance", type=positive_amount, default=100.0,
                   help="starting balance (100)")
    m.add_argument("--goal", type=positive_amount, default=10.0,
                   help="profit at which the run stops (10)")
    m.add_argument("--max-loss", type=positive_amount, default=50.0,
                   help="loss at which the run stops (50)")
    t = common.add_argument_group("table")
    t.add_argument("--table", type=name_text, default="European Roulette",
                   help="table name; 'French Roulette La Partage' or 'French Roulette Gold' "
                        "give half back on zero (European Roulette)")
    t.add_argument("--casino", type=name_text, default="Simulated Casino")
    t.add_argument("--currency", type=name_text, default="USD")
    t.add_argument("--chips", type=chip_list, default=DEFAULT_CHIPS,
                   help="chip values, comma-separated (%s)" % ",".join(map(str, DEFAULT_CHIPS)))
    t.add_argument("--seed", type=count, default=None,
                   help="seed of the wheel (a fresh one when left out; shown in the summary)")
    t.add_argument("--light-checks", type=count, default=0,
                   help="the table starts in light mode for this many checks (0)")
    t.add_argument("--spin-seconds", type=positive_amount, default=None,
                   help="time per spin: betting window and wheel (30 simulated, 3 real)")
    t.add_argument("--max-spins", type=positive_count, default=100_000,
                   help="stop a run that has not ended after this many spins (100000)")
    t.add_argument("--real-time", action="store_true",
                   help="pause for real instead of on a simulated clock")
    o = common.add_argument_group("output")
    o.add_argument("--out", default="out", help="folder for everything below (out)")
    o.add_argument("--data-dir", help="record database folder (OUT/data)")
    o.add_argument("--outbox", help="report e-mail folder (OUT/outbox)")
    o.add_argument("--charts", help="chart folder (OUT/charts)")
    o.add_argument("--to", type=address, default="player@example.com", dest="to_addr",
                   help="recipient of the report e-mail (player@example.com)")
    o.add_argument("--debug", action="store_true", help="show tracebacks of failures")

    live = Parser(add_help=False)
    w = live.add_argument_group("window")
    w.add_argument("--no-stats", action="store_true",
                   help="run without the live statistics window (and its chart)")
    w.add_argument("--no-window", action="store_true",
                   help="never open a window; the chart file is still written")
    w.add_argument("--no-wait", action="store_true",
                   help="leave at once instead of waiting for the window to be closed")
    w.add_argument("--quiet", action="store_true", help="do not print the strategy's log")

    sub.add_parser("play", parents=[common, live], help="one live run on a fresh wheel")
    b = sub.add_parser("backtest", parents=[common], help="many live runs, with figures")
    b.add_argument("--runs", type=positive_count, default=200, help="number of runs (200)")
    b.add_argument("--csv", help="write one line per run to this CSV file")
    b.add_argument("--chart", help="chart of the final balances (CHARTS/backtest-*.svg)")
    r = sub.add_parser("replay", parents=[common, live],
                       help="one live run on recorded winning numbers")
    r.add_argument("file", help="winning numbers, oldest first: one a line, or CSV")
    r.add_argument("--history", type=count, default=13,
                   help="the first this many numbers are the board when the run starts (13)")
    pl = sub.add_parser("plan", parents=[common], help="success rates and the stake ladder")
    pl.add_argument("--username", default="player", help="passed to the planning callables")
    return p


def settings_from(args):
    st = runner.RunSettings(
        target=args.target, watch=args.watch, wait_n=args.wait_n,
        dummy_every=args.dummy_every, dummy_type=args.dummy_type, increment=args.increment,
        base_unit=args.base_unit, balance=args.balance, goal=args.goal,
        max_loss=args.max_loss, casino=args.casino, table=args.table,
        currency=args.currency, chips=args.chips, to_addr=args.to_addr,
        light_checks=args.light_checks, max_spins=args.max_spins,
        spin_seconds=args.spin_seconds or (3.0 if args.real_time else 30.0),
        history=getattr(args, "history", 13))
    if st.target == "ultimate" and st.wait_n <= 0:
        raise SettingsError("ultimate mode needs --wait above 0 (it bets on the first "
                            "watched area to lose that many times in a row)")
    smallest = min(float(c) for c in st.chips)
    if st.base_unit < smallest:
        raise SettingsError(f"--base-unit {st.base_unit:g} is below the smallest chip "
                            f"({smallest:g}), so no stake could be placed")
    if st.base_unit > st.balance:
        raise SettingsError(f"--base-unit {st.base_unit:g} is more than the balance "
                            f"({st.balance:g})")
    if st.max_loss > st.balance:
        raise SettingsError(f"--max-loss {st.max_loss:g} is more than the balance "
                            f"({st.balance:g})")
    return st


def folders(args):
    out = args.out
    return (args.data_dir or os.path.join(out, "data"),
            args.outbox or os.path.join(out, "outbox"),
            args.charts or os.path.join(out, "charts"))


def load_tidewell(needs):
    try:
        import Tidewell
    except ImportError as e:
        raise SettingsError(f"cannot load the strategy module Tidewell ({e}); build it "
                            "with ./tidewell or put its build folder on PYTHONPATH") from None
    # Its host is ours, whatever else was on the path when it was first imported.
    Tidewell.Spinpilot = Spinpilot
    Tidewell.Live_Graph = Live_Graph
    missing = [n for n in needs if not hasattr(Tidewell, n)]
    if missing:
        raise SettingsError(f"this build of Tidewell has no {', '.join(missing)} yet")
    return Tidewell


def fresh_seed(args):
    return args.seed if args.seed is not None else secrets.randbelow(1_000_000)


def money(v):
    return f"{v:,.2f}"


# -- commands -----------------------------------------------------------------------------

def cmd_live(args, out):
    """play and replay: one live run, its log, then a summary."""
    st = settings_from(args)
    if args.command == "replay":
        numbers = read_numbers(args.file)
        if len(numbers) <= st.history:
            raise SettingsError(
                f"{args.file}: {len(numbers)} numbers are too few: the first {st.history} "
                "are the board the run starts on (--history), so at least one more is needed")
        wheel = ReplayWheel(numbers, args.file)
        seed = None
    else:
        seed = fresh_seed(args)
        wheel = Wheel(seed)
    tidewell = load_tidewell(["Tidewell_Strategy"])
    data_dir, outbox, charts = folders(args)
    live_stats = not args.no_stats
    clock = real_clock() if args.real_time else SimClock()
    with Store(data_dir, outbox) as store:
        table = st.make_table(wheel, clock, store)
        Live_Graph.configure(
            chart_path=os.path.join(charts, f"{args.command}-{table.session[:12]}.svg"),
            window="off" if args.no_window else "auto",
            lines=(("goal", st.goal_line, "#208040"), ("loss line", st.loss_line, "#c03030")))
        started = time.monotonic()
        res = runner.live_run(tidewell, st, table, clock,
                              echo=None if args.quiet else out, live_stats=live_stats)
        elapsed = time.monotonic() - started
        run_id = store.run_id(table.session)
        db_path = store.db_path
    agree = print_live_summary(out, args, st, res, seed, wheel, run_id, db_path, elapsed)
    if live_stats and not args.no_wait and Live_Graph.windows and \
            Live_Graph.windows[-1].showing:
        out.write("Close the statistics window to finish.\n")
        out.flush()
        Live_Graph.wait_for_windows()
    return 0 if agree else 1


def print_live_summary(out, args, st, res, seed, wheel, run_id, db_path, elapsed):
    w = out.write
    w("\n== Summary ==\n")
    if res.outcome == "unfinished":
        w(f"Outcome:        unfinished: {res.stop_reason}\n")
    else:
        line = st.goal_line if res.outcome == "Won" else st.loss_line
        w(f"Outcome:        {res.outcome} ({'goal' if res.outcome == 'Won' else 'loss'} "
          f"line {money(line)})\n")
    if seed is not None:
        w(f"Spins:          {res.spins} (seed {seed}; the same run again with --seed {seed})\n")
    else:
        w(f"Spins:          {res.spins} ({wheel.used} of the {len(wheel.numbers)} recorded "
          f"numbers drawn, {st.history} of them the starting board)\n")
    w(f"Final balance:  {money(res.final_balance)} (the strategy's account)\n")
    verdict = "agrees" if res.agree else (
        f"DISAGREES by {money(res.ledger_balance - res.final_balance)}")
    w(f"Table ledger:   {money(res.ledger_balance)} ({verdict})\n")
    if res.on_layout:
        w(f"On the layout:  {money(res.on_layout)} (not settled)\n")
    if res.lowest_ledger < 0:
        w(f"Warning:        a stake was larger than the money left; the table's balance "
          f"fell to {money(res.lowest_ledger)}\n")
    w(f"Wagered:        real {money(res.real_wagered)}, dummies {money(res.dummy_wagered)}\n")
    if res.duration:
        kind = "real" if args.real_time else "simulated"
        w(f"Duration:       {res.duration} ({kind}; {elapsed:.2f} s on this machine)\n")
    if run_id is not None:
        w(f"Record:         {db_path} (run {run_id})\n")
    if res.email_path:
        w(f"E-mail:         {res.email_path}\n")
    if res.chart_path:
        w(f"Chart:          {res.chart_path}\n")
    if not res.agree:
        w("The strategy's balance and the table's ledger should always agree; this run "
          "shows a fault.\n")
    return res.agree


def cmd_backtest(args, out):
    st = settings_from(args)
    seed = fresh_seed(args)
    tidewell = load_tidewell(["Tidewell_Strategy"])
    data_dir, outbox, charts = folders(args)
    chart_path = args.chart or os.path.join(charts, f"backtest-{time.strftime('%Y%m%d-%H%M%S')}.svg")
    if os.path.isdir(chart_path):
        raise SettingsError(f"--chart {chart_path} is a folder, not a file")
    csv_file = None
    if args.csv:
        try:
            csv_file = open(args.csv, "w", newline="", encoding="utf-8")
        except OSError as e:
            raise SettingsError(f"cannot write {args.csv}: {e.strerror or e}") from None
    Live_Graph.configure(window="off")
    started = time.monotonic()
    progress = runner.Progress(args.runs)
    with Store(data_dir, outbox, commit_every=100) as store:
        results = runner.backtest(tidewell, st, args.runs, seed, store=store,
                                  progress=progress, real_time=args.real_time)
        db_path = store.db_path
    elapsed = time.monotonic() - started
    if csv_file is not None:
        with csv_file:
            write_csv(csv_file, results)
    parent = os.path.dirname(chart_path)
    if parent:
        os.makedirs(parent, exist_ok=True)
    svg.write(chart_path, svg.histogram(
        [r.final_balance for r in results],
        title=f"Final balances of {len(results)} runs ({st.target})",
        lines=(("start", st.balance, "#808080"), ("goal", st.goal_line, "#208040"),
               ("loss line", st.loss_line, "#c03030"))))
    ok = print_backtest_summary(out, st, results, seed, elapsed, db_path, outbox, chart_path,
                                args.csv)
    return 0 if ok else 1


def write_csv(f, results):
    wr = csv.writer(f)
    wr.writerow(["run", "seed", "outcome", "spins", "final_balance", "ledger_balance",
                 "agree", "real_wagered", "dummy_wagered", "settled", "max_drawdown",
                 "longest_losing_streak", "duration"])
    for i, r in enumerate(results, 1):
        wr.writerow([i, r.seed, r.outcome, r.spins, f"{r.final_balance:.2f}",
                     f"{r.ledger_balance:.2f}", "yes" if r.agree else "no",
                     f"{r.real_wagered:.2f}", f"{r.dummy_wagered:.2f}", f"{r.wagered:.2f}",
                     f"{r.max_drawdown:.2f}", r.longest_streak, r.duration])


def print_backtest_summary(out, st, results, seed, elapsed, db_path, outbox, chart_path,
                           csv_path):
    w = out.write
    n = len(results)
    finished = [r for r in results if r.outcome != "unfinished"]
    won = sum(r.outcome == "Won" for r in results)
    disagree = [i for i, r in enumerate(results, 1) if not r.agree]
    lo, hi = runner.wilson(won, n)
    finals = [r.final_balance for r in results]
    spins = sum(r.spins for r in results)
    worst = max(results, key=lambda r: r.max_drawdown)
    longest = max(results, key=lambda r: r.longest_streak)
    real = sum(r.real_wagered for r in results)
    dummy = sum(r.dummy_wagered for r in results)
    wagered = sum(r.wagered for r in results)
    realised = sum(st.balance - r.final_balance for r in results)
    expected = sum(r.expected_loss for r in results)
    w(f"Runs:            {n} (seed {seed}), {len(finished)} ended at a line"
      + (f", {n - len(finished)} stopped unfinished" if len(finished) < n else "") + "\n")
    w(f"Ledger:          agrees with the strategy in {n - len(disagree)} of {n} runs\n")
    w(f"Success rate:    {100 * won / n:.1f}% (95% interval {100 * lo:.1f}% to "
      f"{100 * hi:.1f}%)\n")
    w(f"Final balance:   mean {money(sum(finals) / n)}, median {money(runner.median(finals))}\n")
    w(f"Spins per run:   mean {spins / n:.1f}\n")
    w(f"Worst drawdown:  {money(worst.max_drawdown)} (run {results.index(worst) + 1})\n")
    w(f"Longest losing streak: {longest.longest_streak} real bets "
      f"(run {results.index(longest) + 1})\n")
    w(f"Wagered:         real stakes {money(real)}, staying dummies {money(dummy)}\n")
    edge = 100 * expected / wagered if wagered else 0.0
    w(f"Loss:            realised {money(realised)}; the house edge predicts "
      f"{money(expected)} ({edge:.2f}% of {money(wagered)} settled)\n")
    w(f"Speed:           {spins / elapsed:,.0f} spins per second ({elapsed:.2f} s)\n"
      if elapsed > 0 else "")
    w(f"Records:         {db_path}; e-mails in {outbox}\n")
    w(f"Chart:           {chart_path}\n")
    if csv_path:
        w(f"CSV:             {csv_path}\n")
    lowest = min(r.lowest_ledger for r in results)
    if lowest < 0:
        w(f"Warning:         in {sum(r.lowest_ledger < 0 for r in results)} runs a stake was "
          f"larger than the money left (lowest table balance {money(lowest)})\n")
    if disagree:
        shown = ", ".join(f"run {i} (seed {results[i - 1].seed})" for i in disagree[:5])
        w(f"FAULT:           the ledger disagrees with the strategy in {shown}"
          + (" ..." if len(disagree) > 5 else "") + "\n")
    return not disagree


def cmd_plan(args, out):
    st = settings_from(args)
    tidewell = load_tidewell(["Tidewell_Percentage", "Tidewell_Optimal_Base_Unit"])
    seed = fresh_seed(args)
    # The planning callables draw from the process-wide generator; seeding it makes a plan
    # repeatable.
    random.seed(seed)
    clock = SimClock()
    table = st.make_table(Wheel(seed), clock)
    Spinpilot.open_table(table)
    try:
        heard, best = planning.success_rates(tidewell, st.casino, st.table, st.currency,
                                             st.balance, st.goal, st.max_loss, args.username)
    finally:
        Spinpilot.close_table()
    w = out.write
    w(f"\nSuccess rate of each chip, from the module's planning callables "
      f"({planning.REPETITIONS} simulated runs each; seed {seed}):\n")
    w("  chip       rate    95% interval\n")
    rates = dict(heard)
    for chip in st.chips:
        if chip in rates:
            r = rates[chip]
            lo, hi = runner.wilson(round(r * planning.REPETITIONS / 100), planning.REPETITIONS)
            w(f"  {planning._num(chip):>8} {r:6.1f}%   {100 * lo:5.1f}% to {100 * hi:5.1f}%\n")
        else:
            w(f"  {planning._num(chip):>8}      -    does not fit the balance, goal or "
              "max loss\n")
    w(f"Best base unit: {planning._num(best[0])} ({best[1]:.1f}%)\n")
    w("(Their simulator plays its own fixed scheme; `backtest` gives the success rate of "
      "this setting.)\n")

    steps = planning.stake_ladder(st.base_unit, st.increment, st.max_loss, st.chips)
    inc = st.increment if st.increment > 0 else st.base_unit
    w(f"\nStake ladder of {st.target} from base unit {money(st.base_unit)}, increment "
      f"{money(inc)} (loss line {money(st.loss_line)}):\n")
    w("  losses  stake       chips                     running loss\n")
    for s in steps:
        stake = money(s.stake) + ("" if s.placed == s.stake else f" ({money(s.placed)})")
        w(f"  {s.losses_before:>6}  {stake:<11} {planning.chips_text(s.chips):<25} "
          f"{money(s.running_loss)}\n")
    last = steps[-1]
    if last.running_loss >= st.max_loss:
        streak = last.losses_before + 1
        w(f"After {last.losses_before} losses in a row the next stake "
          f"({money(last.placed)}) takes the running loss to {money(last.running_loss)}, "
          f"at or past the max loss of {money(st.max_loss)}: a streak of {streak} lost bets "
          "ends the run.\n")
        w(f"Chance that {streak} bets in a row lose on {st.target}: "
          f"{100 * planning.streak_chance(streak):.2f}% (19 of 37 numbers lose each bet)\n")
    else:
        w("The ladder stops: the stake could not be placed with the table's chips.\n")
    return 0


COMMANDS = {"play": cmd_live, "replay": cmd_live, "backtest": cmd_backtest,
            "plan": cmd_plan}


def main(argv=None, out=None):
    out = sys.stdout if out is None else out
    parser = build_parser()
    args = None
    try:
        args = parser.parse_args(argv)
        if args.command is None:
            parser.print_help(out)
            return 2
        return COMMANDS[args.command](args, out)
    except (SettingsError, ReplayFileError) as e:
        sys.stderr.write(f"{PROG}: error: {e}\n")
        return 2
    except OSError as e:
        sys.stderr.write(f"{PROG}: error: {e}\n")
        return 2
    except KeyboardInterrupt:
        sys.stderr.write(f"\n{PROG}: interrupted\n")
        return 130
    except Exception as e:
        if args is not None and getattr(args, "debug", False):
            raise
        sys.stderr.write(f"{PROG}: the run failed: {type(e).__name__}: {e} "
                         "(again with --debug for the traceback)\n")
        return 1
