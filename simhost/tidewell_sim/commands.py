"""The program's commands: each runs what its options ask for, has its figures computed
(tidewell_sim.figures, tidewell_sim.planning) and writes them as tidewell_sim.report
renders them. Each returns the program's exit status."""

from dataclasses import replace
import os
import random
import secrets
import sys
import time
import uuid

import Live_Graph
import Spinpilot
from tidewell_sim import (analysis, batch, chart, figures, ledger, options, planning,
                          report, runcore, runner, svg)
from tidewell_sim import compare as comparing
from tidewell_sim.clock import SimClock, real_clock
from tidewell_sim.options import SettingsError, folders, settings_from
from tidewell_sim.replayfile import read_numbers
from tidewell_sim.runner import load_tidewell
from tidewell_sim.store import Outbox, Store, ensure_folder
from tidewell_sim.wheel import ReplayWheel, Wheel

GOAL_COLOUR, LOSS_COLOUR, START_COLOUR = "#208040", "#c03030", "#808080"
INTERRUPTED_STATUS = 130  # 128 + SIGINT, as a shell shows a program Ctrl-C ended


def fresh_seed(args):
    return args.seed if args.seed is not None else secrets.randbelow(1_000_000)


def unique_name(prefix):
    """A chart file name: the time for the reader, a random part so that two charts made
    in the same second keep apart."""
    return f"{prefix}-{time.strftime('%Y%m%d-%H%M%S')}-{uuid.uuid4().hex[:8]}.svg"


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
    numbers = None
    if args.command == "replay" and args.sessions:
        return replay_sessions(args, out, st)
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
    live_stats = not args.no_stats
    clock = real_clock() if args.real_time else SimClock()
    try:
        with Store(data_dir) as store:
            table = st.make_table(wheel, clock, store, Outbox(outbox))
            Live_Graph.configure(
                chart_path=os.path.join(charts, f"{args.command}-{table.session[:12]}.svg"),
                window="off" if args.no_window else "auto",
                lines=(("goal", st.goal_line, GOAL_COLOUR), ("loss line", st.loss_line,
                                                             LOSS_COLOUR)),
                # What the table took on each spin and the run's outcome, as the host
                # knows them; the run's name for the chart's title.
                placed=lambda: ledger.placed_stakes(table),
                outcome=lambda: table.record[7] if table.record else None,
                run_name=(f"recorded numbers from {args.file}" if numbers is not None
                          else f"seed {wheel.seed}"))
            started = time.monotonic()
            res = runner.live_run(tidewell, st, table, clock,
                                  echo=None if args.quiet else out, live_stats=live_stats)
            elapsed = time.monotonic() - started
            parting = res.replay_parting
            if trace_file is not None:
                view = runcore.strategy_view(table)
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
        # The next graph, whoever makes it, is of no table of this run.
        Live_Graph.configure(placed=None, outcome=None, run_name="")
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


def replay_sessions(args, out, st):
    """replay --sessions: live runs one after another on the file's numbers, each sitting
    down to the board the last one left, until the numbers run out."""
    numbers = read_numbers(args.file)
    needed = st.history + st.startup_spins + 1
    if len(numbers) < needed:
        raise SettingsError(
            f"{args.file}: {len(numbers)} numbers are too few for one session: the first "
            f"{st.history} are the board (--history) and {st.startup_spins} more pass while "
            f"the strategy starts, so at least {needed} are needed")
    if args.trace:
        raise SettingsError("--trace writes one run; with --sessions there are many")
    tidewell = load_tidewell(["Tidewell_Strategy"])
    data_dir, outbox, _ = folders(args)
    clock = real_clock() if args.real_time else SimClock()
    wheel = ReplayWheel(numbers, args.file)
    played, board, setting, interrupted = [], None, st, False
    with Store(data_dir) as store:
        try:
            while True:
                first = wheel.drawn + (1 if board is not None else st.history + 1)
                table = setting.make_table(wheel, clock, store, Outbox(outbox), board=board)
                res = runner.live_run(tidewell, setting, table, clock,
                                      echo=None if args.quiet else out)
                if res.outcome == "unfinished" and res.spins == 0 and played:
                    break  # the numbers ran out before it played: what it drew is left over
                played.append(figures.replay_session(len(played) + 1, setting, res, first,
                                                     wheel.drawn))
                if res.outcome == "unfinished" or wheel.drawn >= len(numbers):
                    break
                # The next run sits down to the board this one left, all of it.
                board = table.board
                setting = replace(st, history=len(board))
        except KeyboardInterrupt:
            # The sessions that finished stand; the one under way is left out.
            if not played:
                raise
            interrupted = True
        db_path = store.db_path
    out.write(report.replay_sessions(played, source=args.file, recorded=len(numbers),
                                     board=st.history, db_path=db_path,
                                     interrupted=interrupted))
    if interrupted:
        return INTERRUPTED_STATUS
    return 1 if any(s.fault for s in played) else 0


def backtest(args, out):
    """Many live runs on seeded wheels, in `--jobs` processes; their figures beside the
    exact ones. Ctrl-C keeps the runs that finished: their figures, CSV rows and records."""
    st = settings_from(args)
    series = options.series_from(args, st)
    if series is not None:
        return backtest_series(args, out, st, series)
    if isinstance(args.seed, str):
        raise SettingsError(f"--seed {args.seed} is the seed of one series of sessions: it "
                            "needs --sessions and --bankroll")
    seed = fresh_seed(args)
    load_tidewell(["Tidewell_Strategy"])  # here, so that a missing module is one line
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
        # The runs may have been interrupted; the setting's exact figures are the same,
        # and a second Ctrl-C leaves them out.
        if exact_job is not None:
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
        tally.final_balances(), title=report.backtest_chart_title(tally, st.target),
        lines=(("start", st.balance, START_COLOUR), ("goal", st.goal_line, GOAL_COLOUR),
               ("loss line", st.loss_line, LOSS_COLOUR))))
    f = tally.figures(elapsed, exact=exact, exact_note=note, jobs=jobs)
    out.write(report.backtest(f, db_path=db_path, batch=batch_id,
                              outbox=outbox if args.emails else None,
                              chart_path=chart_path, csv_path=args.csv))
    if interrupted:
        return INTERRUPTED_STATUS
    return 1 if f.faults else 0


def backtest_series(args, out, st, series):
    """Series of sessions from a bankroll, each session a live run of the real module on a
    seeded wheel, in `--jobs` processes; their figures after the last session beside the
    exact ones of `sessions`. Ctrl-C keeps the series that finished."""
    seed = fresh_seed(args)
    if isinstance(seed, str) and args.runs != 1:
        raise SettingsError(f"--seed {seed} is one series' own seed: it plays that series "
                            "alone (--runs 1)")
    load_tidewell(["Tidewell_Strategy"])
    data_dir, outbox, charts = folders(args)
    chart_path = args.chart or os.path.join(charts, unique_name("backtest"))
    if os.path.isdir(chart_path):
        raise SettingsError(f"--chart {chart_path} is a folder, not a file")
    jobs = min(args.jobs, args.runs) if args.jobs else batch.default_jobs(args.runs * series[1])
    jobs = min(jobs, args.runs)
    tally = figures.SeriesTally(st, series, args.runs, seed)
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
                              real_time=args.real_time, series=series)
            elapsed, interrupted = batch.play_series_and_keep(plan, jobs, store, tally,
                                                              csv_file)
        exact, note = None, ""
        # As for runs: the series' exact figures stand whether or not the series were
        # interrupted, and a second Ctrl-C leaves them out.
        if exact_job is not None:
            try:
                run, note = exact_job.result(notice=_exact_notice)
                if run is not None:
                    exact = analysis.series(run, st, *series)
            except KeyboardInterrupt:
                interrupted = True
                note = "not worked out: interrupted"
    finally:
        if csv_file is not None:
            csv_file.close()
        if exact_job is not None:
            exact_job.stop()
    if tally.series == 0:  # interrupted before one series finished: nothing to show
        raise KeyboardInterrupt
    parent = os.path.dirname(chart_path)
    if parent:
        ensure_folder(parent, "chart folder")
    bankroll, count, goal = series
    lines = [("start", bankroll, START_COLOUR), ("ruin below", st.max_loss, LOSS_COLOUR)]
    if goal is not None:
        lines.append(("bankroll goal", goal, GOAL_COLOUR))
    svg.write(chart_path, svg.histogram(
        tally.final_bankrolls(),
        title=f"Bankroll after {count:,} sessions, {tally.series:,} series ({st.target})",
        lines=lines))
    f = tally.figures(elapsed, exact=exact, exact_note=note, jobs=jobs)
    out.write(report.backtest_series(f, db_path=db_path, batch=batch_id,
                                     outbox=outbox if args.emails else None,
                                     chart_path=chart_path, csv_path=args.csv))
    if interrupted:
        return INTERRUPTED_STATUS
    return 1 if f.runs.faults else 0


def _exact_notice():
    if sys.stderr.isatty():
        sys.stderr.write("Working out the exact figures of the setting (Ctrl-C leaves them "
                         "out) ...\n")
        sys.stderr.flush()


def plan(args, out):
    st = settings_from(args)
    tidewell = load_tidewell(["Tidewell_Percentage", "Tidewell_Optimal_Base_Unit"])
    seed = fresh_seed(args)
    out.write(f"Your setting: {report.setting_text(st)}.\n\n")
    longer = args.longer_than or planning.HOUR_OF_SPINS
    out.write(report.exact_plan(planning.exact_plan(st, seed, longer_than=longer)) + "\n")
    out.write(report.ladder(planning.stake_ladder(st)) + "\n")
    out.write(report.HOST_SCHEME_HEADING + "\n")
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
    series = options.series_asked(args)
    keys = comparing.varied(combinations)
    ranked = comparing.rows(combinations, args.jobs, series)
    charts = args.charts or os.path.join(args.out, "charts")
    ensure_folder(charts, "chart folder")
    chart_path = os.path.join(charts, unique_name("compare"))
    # Settings of the same figures are one point, labelled with all of them.
    points = []
    for group in comparing.tie_groups(ranked):
        f = group[0].figures
        mark, label = report.rank_text(group[0]), report.group_label(group, keys)
        if series is None:
            points.append(chart.Point(f.loss, f.success_rate, mark, label, len(group),
                                      tip=f"{mark}  {label}: {f.success_rate:.2f}%, loss per "
                                          f"run {report.money(f.loss)}"))
        else:
            playing = 100 * group[0].series.playing[-1]
            points.append(chart.Point(f.success_rate, playing, mark, label, len(group),
                                      tip=f"{mark}  {label}: still playing {playing:.2f}%, "
                                          f"success {f.success_rate:.2f}%"))
    names = " / ".join(report.LABELS[k] for k in keys) or "the setting"
    if series is None:
        scene = dict(title="Success rate against expected loss, by rank")
    else:
        scene = dict(title=f"Still playing after {series[1]:,} sessions from "
                           f"{series[0]:,.2f} against the success rate of one run, by rank",
                     x_label="success rate of one run (%)",
                     y_label=f"still playing after {series[1]:,} sessions (%)")
    svg.write(chart_path, svg.scatter(points, legend_title=f"rank  {names}", **scene))
    if args.csv:
        parent = os.path.dirname(args.csv)
        if parent:
            ensure_folder(parent, "CSV folder")
        with open(args.csv, "w", newline="", encoding="utf-8") as f:
            report.write_compare_csv(f, ranked, series)
    out.write(report.compare(ranked, keys, chart_path=chart_path, csv_path=args.csv,
                             unchanged=comparing.unchanging(ranked, keys), series=series))
    return 0


def sessions(args, out):
    """A series of sessions from a bankroll, exactly: the run's own distribution stepped
    session by session; a CSV line per session and a fan chart of the bankroll."""
    st = settings_from(args)
    bankroll, count, goal = options.series_from(args, st)
    if not analysis.available():
        raise SettingsError("sessions needs the tidewell_analysis module beside Tidewell; "
                            "build it with ./tidewell")
    chart_path = args.chart or os.path.join(args.charts or os.path.join(args.out, "charts"),
                                            unique_name("sessions"))
    if os.path.isdir(chart_path):
        raise SettingsError(f"--chart {chart_path} is a folder, not a file")
    run, why = analysis.exact_or_why(st)
    if run is None:
        raise SettingsError(f"a series needs the exact outcome of a run, and this setting "
                            f"has none: {why}")
    series = analysis.series(run, st, bankroll, count, goal)
    if args.csv:
        parent = os.path.dirname(args.csv)
        if parent:
            ensure_folder(parent, "CSV folder")
        with open_for_writing(args.csv, "--csv") as f:
            report.write_series_csv(f, series)
    parent = os.path.dirname(chart_path)
    if parent:
        ensure_folder(parent, "chart folder")
    lines = [("start", bankroll, START_COLOUR), ("ruin below", st.max_loss, LOSS_COLOUR)]
    if goal is not None:
        lines.append(("bankroll goal", goal, GOAL_COLOUR))
    svg.write(chart_path, svg.fan_chart(
        series.p5, series.p50, series.p95, series.mean, series.ruined, start=bankroll,
        goal_reached=series.goal_reached if goal is not None else None, lines=lines,
        title=f"Bankroll over {count:,} sessions of {st.target} from {bankroll:,.2f}"))
    out.write(report.sessions(series, run, chart_path=chart_path, csv_path=args.csv))
    return 0


COMMANDS = {"play": live, "replay": live, "backtest": backtest, "plan": plan,
            "compare": compare, "sessions": sessions}
