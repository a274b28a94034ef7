"""The program's commands: each runs what its options ask for, has its figures computed
(tidewell_sim.figures, tidewell_sim.planning) and writes them as tidewell_sim.report
renders them. Each returns the program's exit status."""

import os
import random
import secrets
import sys
import time
import uuid

import Live_Graph
import Spinpilot
from tidewell_sim import analysis, batch, figures, ledger, options, outputs, planning, report
from tidewell_sim import runner, svg
from tidewell_sim import compare as comparing
from tidewell_sim.clock import SimClock, real_clock
from tidewell_sim.options import SettingsError, folders, settings_from
from tidewell_sim.outputs import Place
from tidewell_sim.replayfile import read_numbers
from tidewell_sim.store import DB_NAME, Outbox, Store, ensure_folder
from tidewell_sim.wheel import ReplayWheel, Wheel

GOAL_COLOUR, LOSS_COLOUR, START_COLOUR = "#208040", "#c03030", "#808080"
INTERRUPTED_STATUS = 130  # 128 + SIGINT, as a shell shows a program Ctrl-C ended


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


def unique_name(prefix):
    """A chart file name: the time for the reader, a random part so that two charts made
    in the same second keep apart."""
    return f"{prefix}-{time.strftime('%Y%m%d-%H%M%S')}-{uuid.uuid4().hex[:8]}.svg"


def places(args):
    """The record database and the output folders of a command, each named by the option
    that puts it where it is: (records, data folder, outbox, charts)."""
    data_dir, outbox, charts = folders(args)

    def folder(path, dest, what):
        if getattr(args, dest, None):
            return Place(path, "--" + dest.replace("_", "-"), folder=True)
        return Place(path, "--out", what, folder=True)

    data = folder(data_dir, "data_dir", "the data folder")
    records = Place(os.path.join(data_dir, DB_NAME), data.option, "the record database")
    return (records, data, folder(outbox, "outbox", "the outbox folder"),
            folder(charts, "charts", "the chart folder"))


def open_for_writing(path, option):
    """A text file the program writes (CSV), opened before any run is played so that a
    path it cannot write to costs nothing."""
    if os.path.isdir(path):
        raise SettingsError(f"{option} {path} is a folder, not a file")
    try:
        return open(path, "w", newline="", encoding="utf-8")
    except OSError as e:
        raise SettingsError(f"cannot write {path}: {e.strerror or e}") from None


def live(args, out):
    """play and replay: one live run, its log, then a summary."""
    st = settings_from(args)
    live_stats = not args.no_stats
    records, _, outbox_place, charts_place = places(args)
    outputs.refuse_overlaps(
        [Place(args.trace, "--trace") if args.trace else None, outbox_place,
         charts_place if live_stats else None],
        kept=[records, Place(args.file, "FILE", "the replay file")
              if args.command == "replay" else None])
    numbers = None
    if args.command == "replay":
        numbers = read_numbers(args.file)
        needed = st.history + st.startup_spins + 1
        if len(numbers) < needed:
            raise SettingsError(
                f"{args.file}: {len(numbers)} numbers are too few: the first {st.history} "
                f"are the board the run starts on (--history) and {st.startup_spins} more "
                f"pass while the strategy starts, so at least {needed} are needed")
        wheel = ReplayWheel(numbers, args.file)
    else:
        wheel = Wheel(fresh_seed(args))
    tidewell = load_tidewell(["Tidewell_Strategy"])
    if args.trace and not analysis.available():
        raise SettingsError("--trace needs the tidewell_analysis module beside Tidewell; "
                            "build it with ./tidewell")
    trace_file = open_for_writing(args.trace, "--trace") if args.trace else None
    traced = False
    data_dir, outbox, charts = folders(args)
    clock = real_clock() if args.real_time else SimClock()
    try:
        with Store(data_dir) as store:
            table = st.make_table(wheel, clock, store, Outbox(outbox))
            Live_Graph.configure(
                chart_path=os.path.join(charts, f"{args.command}-{table.session[:12]}.svg"),
                window="off" if args.no_window else "auto",
                lines=(("goal", st.goal_line, GOAL_COLOUR), ("loss line", st.loss_line,
                                                             LOSS_COLOUR)))
            started = time.monotonic()
            res = runner.live_run(tidewell, st, table, clock,
                                  echo=None if args.quiet else out, live_stats=live_stats)
            elapsed = time.monotonic() - started
            parting = res.replay_parting
            if trace_file is not None:
                view = ledger.strategy_view(table)
                report.write_trace(trace_file, view)
                parting = ledger.parting(table, view)
                traced = True
            summary = figures.live_summary(
                st, res, elapsed=elapsed, real_time=args.real_time,
                replay_source=args.file if numbers is not None else None,
                recorded=len(numbers) if numbers is not None else None,
                db_path=store.db_path, run_id=store.run_id(table.session),
                trace_path=args.trace, replay_parting=parting)
    finally:
        if trace_file is not None:
            trace_file.close()
            if not traced:  # the run failed: no file that looks like a trace of nothing
                os.remove(args.trace)
    out.write(report.live_summary(summary, echoed=not args.quiet))
    if live_stats and not args.no_wait and Live_Graph.windows and \
            Live_Graph.windows[-1].showing:
        out.write("Close the statistics window to finish.\n")
        out.flush()
        Live_Graph.wait_for_windows()
    return 1 if summary.fault else 0


def backtest(args, out):
    """Many live runs on seeded wheels, in `--jobs` processes; their figures beside the
    exact ones. Ctrl-C keeps the runs that finished: their figures, CSV rows and records."""
    st = settings_from(args)
    seed = fresh_seed(args)
    load_tidewell(["Tidewell_Strategy"])  # here, so that a missing module is one line
    records, _, outbox_place, charts_place = places(args)
    outputs.refuse_overlaps(
        [Place(args.csv, "--csv") if args.csv else None,
         Place(args.chart, "--chart") if args.chart else charts_place,
         outbox_place if args.emails else None], kept=[records])
    data_dir, outbox, charts = folders(args)
    chart_path = args.chart or os.path.join(charts, unique_name("backtest"))
    if os.path.isdir(chart_path):
        raise SettingsError(f"--chart {chart_path} is a folder, not a file")
    jobs = min(args.jobs, args.runs) if args.jobs else batch.default_jobs(args.runs)
    tally = figures.BacktestTally(st, args.runs, seed)
    csv_file = open_for_writing(args.csv, "--csv") if args.csv else None
    exact_job = None
    try:
        with Store(data_dir, batched=True) as store:
            db_path = store.db_path
            batch_id = store.start_batch("backtest", args.runs, seed)
            if args.emails:
                ensure_folder(outbox, "outbox folder")
            if analysis.available():
                exact_job = batch.ExactJob(st)
            plan = batch.Plan(st, seed, args.runs, batch=batch_id,
                              outbox=outbox if args.emails else None,
                              real_time=args.real_time)
            elapsed, interrupted = batch.play_and_keep(plan, jobs, store, tally,
                                                       csv_file)
        exact, note = None, ""
        if exact_job is not None and interrupted:
            note = "not worked out: the backtest was interrupted"
        elif exact_job is not None:
            try:
                exact, note = exact_job.result(notice=_exact_notice)
            except KeyboardInterrupt:
                interrupted = True
                note = "not worked out: interrupted"
    finally:
        if csv_file is not None:
            csv_file.close()
        if exact_job is not None:
            exact_job.stop()
    if tally.runs == 0:  # interrupted before one run finished: nothing to show
        raise KeyboardInterrupt
    parent = os.path.dirname(chart_path)
    if parent:
        ensure_folder(parent, "chart folder")
    svg.write(chart_path, svg.histogram(
        tally.final_balances(),
        title=f"Final balances of {tally.runs:,} runs ({st.target})",
        lines=(("start", st.balance, START_COLOUR), ("goal", st.goal_line, GOAL_COLOUR),
               ("loss line", st.loss_line, LOSS_COLOUR))))
    f = tally.figures(elapsed, exact=exact, exact_note=note, jobs=jobs)
    out.write(report.backtest(f, db_path=db_path, batch=batch_id,
                              outbox=outbox if args.emails else None,
                              chart_path=chart_path, csv_path=args.csv))
    if interrupted:
        return INTERRUPTED_STATUS
    return 1 if f.faults else 0


def _exact_notice():
    if sys.stderr.isatty():
        sys.stderr.write("Working out the exact figures of the setting (Ctrl-C leaves them "
                         "out) ...\n")
        sys.stderr.flush()


def plan(args, out):
    st = settings_from(args)
    tidewell = load_tidewell(["Tidewell_Percentage", "Tidewell_Optimal_Base_Unit"])
    seed = fresh_seed(args)
    out.write(report.exact_plan(planning.exact_plan(st, seed)) + "\n")
    out.write(report.ladder(planning.stake_ladder(st)) + "\n")
    out.flush()  # these are there at once; the host's figures take a moment
    # The planning callables draw from the process-wide generator; seeding it makes a plan
    # repeatable.
    random.seed(seed)
    table = st.make_table(Wheel(seed), SimClock())
    Spinpilot.open_table(table)
    try:
        host = planning.host_scheme(tidewell, st.casino, st.table, st.currency, st.balance,
                                    st.goal, st.max_loss, args.username, st.chips, seed)
    finally:
        Spinpilot.close_table()
    out.write(report.host_scheme(host))
    return 0


def compare(args, out):
    combinations = options.each_setting(args)
    charts_place = Place(args.charts, "--charts", folder=True) if args.charts else Place(
        os.path.join(args.out, "charts"), "--out", "the chart folder", folder=True)
    outputs.refuse_overlaps([charts_place, Place(args.csv, "--csv") if args.csv else None])
    keys = comparing.varied(combinations)
    ranked = comparing.rows(combinations, args.jobs)
    charts = args.charts or os.path.join(args.out, "charts")
    ensure_folder(charts, "chart folder")
    chart_path = os.path.join(charts, unique_name("compare"))
    points = [(r.figures.loss, r.figures.success_rate, str(i), comparing.label(r, keys))
              for i, r in enumerate(ranked, 1) if r.figures is not None]
    names = " / ".join(comparing.LABELS[k] for k in keys) or "the setting"
    svg.write(chart_path, svg.scatter(
        points, title="Success rate against expected loss, by rank",
        legend_title=f"rank  {names}"))
    if args.csv:
        parent = os.path.dirname(args.csv)
        if parent:
            ensure_folder(parent, "CSV folder")
        with open(args.csv, "w", newline="", encoding="utf-8") as f:
            report.write_compare_csv(f, ranked)
    out.write(report.compare(ranked, keys, chart_path=chart_path, csv_path=args.csv))
    return 0


COMMANDS = {"play": live, "replay": live, "backtest": backtest, "plan": plan,
            "compare": compare}
