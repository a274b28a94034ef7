"""The program's commands: each runs what its options ask for, has its figures computed
(tidewell_sim.figures, tidewell_sim.planning) and writes them as its report module
(tidewell_sim.report_<command>) renders them. Each returns the program's exit status."""

from dataclasses import replace
import io
import os
import random
import secrets
import sqlite3
import sys
import time
import uuid

import Live_Graph
import Spinpilot
from tidewell_sim import (analysis, batch, chart, figures, ledger, options, outputs,
                          planning, report_backtest, report_compare, report_plan,
                          report_play, report_replay, report_sessions, runcore, runner, svg,
                          words)
from tidewell_sim import compare as comparing
from tidewell_sim.chips import to_mills
from tidewell_sim.clock import SimClock, real_clock
from tidewell_sim.options import SettingsError, folders, settings_from
from tidewell_sim.outputs import Place
from tidewell_sim.replayfile import read_numbers
from tidewell_sim.runner import load_tidewell
from tidewell_sim.store import DB_NAME, NoRecords, Outbox, Store
from tidewell_sim.wheel import ReplayWheel, Wheel

GOAL_COLOUR, LOSS_COLOUR, START_COLOUR = "#208040", "#c03030", "#808080"
INTERRUPTED_STATUS = 130  # 128 + SIGINT, as a shell shows a program Ctrl-C ended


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


def records_store(args, data_dir, batched=False):
    """The record database, keeping what the options ask for (options.records_kept), or
    NoRecords in its place."""
    kept = options.records_kept(args)
    if kept == "none":
        return NoRecords()
    return Store(data_dir, batched=batched, spins=kept == "spins")


def chart_folder(args):
    """The chart folder of compare and sessions, named by the option that puts it there."""
    if args.charts:
        return Place(args.charts, "--charts", folder=True)
    return Place(os.path.join(args.out, "charts"), "--out", "the chart folder", folder=True)


def chart_in(folder, name):
    """A chart the program names itself, in the chart folder `folder` (a Place)."""
    return Place(os.path.join(folder.path, name), folder.option, "the chart")


def records_under_out(args):
    """The record database where the commands that keep records put it for this --out:
    compare and sessions keep none, but must not write over it either."""
    return Place(os.path.join(args.out, "data", DB_NAME), "--out", "the record database")


def check_outputs(files=(), folders=()):
    """Every output folder and every output file's folder (made when missing) written to
    once before the first run, and every output file found a regular file or a new one,
    so that a place the program cannot write to costs nothing."""
    for place in folders:
        if place is not None:
            outputs.check_folder(place)
    for place in files:
        if place is not None:
            outputs.check_file(place)


def replay_numbers(args, st, what=""):
    """The replay file's numbers, enough of them for one run (`what` says for what)."""
    numbers = read_numbers(args.file)
    needed = st.history + st.startup_spins + 1
    if len(numbers) < needed:
        raise SettingsError(
            f"{args.file}: {len(numbers)} numbers are too few{what}: the first {st.history} "
            f"are the board the run starts on (--history) and {st.startup_spins} more "
            f"pass while the strategy starts, so at least {needed} are needed")
    return numbers


def live(args, out):
    """play and replay: one live run, its log, then a summary."""
    st = settings_from(args)
    live_stats = not args.no_stats
    records, data_place, outbox_place, charts_place = places(args)
    trace_place = Place(args.trace, "--trace") if args.trace else None
    outputs.refuse_overlaps(
        [trace_place, outbox_place, charts_place if live_stats else None],
        kept=[records, Place(args.file, "FILE", "the replay file")
              if args.command == "replay" else None])
    numbers = None
    if args.command == "replay" and args.sessions:
        return replay_sessions(args, out, st)
    if args.command == "replay" and (args.bankroll is not None or
                                     args.bankroll_goal is not None):
        raise SettingsError("--bankroll and --bankroll-goal need --sessions: a bankroll "
                            "is played session after session")
    if args.command == "replay":
        numbers = replay_numbers(args, st)
        wheel = ReplayWheel(numbers, args.file)
    else:
        wheel = Wheel(fresh_seed(args))
    tidewell = load_tidewell(["Tidewell_Strategy"])
    if args.trace and not analysis.available():
        raise SettingsError("--trace needs the tidewell_analysis module beside Tidewell; "
                            "build it with ./tidewell")
    keeps = options.records_kept(args)
    check_outputs([trace_place, records if keeps != "none" else None],
                  [data_place if keeps != "none" else None, outbox_place,
                   charts_place if live_stats else None])
    data_dir, outbox, charts = folders(args)
    clock = real_clock() if args.real_time else SimClock()
    try:
        with records_store(args, data_dir) as store:
            table = st.make_table(wheel, clock, store, Outbox(outbox, outbox_place))
            chart_file = os.path.join(charts, f"{args.command}-{table.session[:12]}.svg")
            Live_Graph.configure(
                chart_path=chart_file,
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
            graphs_before = len(Live_Graph.windows)
            res = runner.live_run(tidewell, st, table, clock,
                                  echo=None if args.quiet else out, live_stats=live_stats)
            elapsed = time.monotonic() - started
            if res.outcome == "unfinished" and len(Live_Graph.windows) > graphs_before:
                res.chart_path = _unfinished_chart(Live_Graph.windows[-1], chart_file)
            parting = res.replay_parting
            if args.trace:
                view = runcore.strategy_view(table)
                text = io.StringIO()
                report_play.write_trace(text, view)
                outputs.write_whole(trace_place, text.getvalue())
                parting = ledger.parting(table, view)
            summary = figures.live_summary(
                st, res, elapsed=elapsed, real_time=args.real_time,
                replay_source=args.file if numbers is not None else None,
                recorded=len(numbers) if numbers is not None else None,
                db_path=store.db_path, run_id=store.run_id(table.session),
                trace_path=args.trace, replay_parting=parting, records=keeps)
    finally:
        # The next graph, whoever makes it, is of no table of this run.
        Live_Graph.configure(placed=None, outcome=None, run_name="")
    out.write(report_play.live_summary(summary, echoed=not args.quiet))
    if live_stats and not args.no_wait and Live_Graph.windows and \
            Live_Graph.windows[-1].showing:
        out.write("Close the statistics window to finish.\n")
        out.flush()
        Live_Graph.wait_for_windows()
    return 1 if summary.fault else 0


def _unfinished_chart(graph, path):
    """The chart of a run that stopped before its close, which would have written it: what
    it played, titled unfinished."""
    text = svg.balance_chart(graph.spins, graph.balances, graph.placed(),
                             title=f"{graph.chart_title()}: unfinished",
                             lines=graph.chart_lines())
    parent = os.path.dirname(path)
    if parent:
        outputs.check_folder(Place(parent, "--charts", folder=True))
    return svg.write(path, text)


def replay_sessions(args, out, st):
    """replay --sessions: live runs one after another on the file's numbers, each sitting
    down to the board the last one left, until the numbers run out."""
    numbers = replay_numbers(args, st, " for one session")
    if args.trace:
        raise SettingsError("--trace writes one run; with --sessions there are many")
    if args.bankroll is not None:
        why = options.uncovered(args.bankroll, st)
        if why:
            raise SettingsError(f"--bankroll: {why}")
        if args.bankroll_goal is not None and args.bankroll_goal <= args.bankroll:
            raise SettingsError(f"--bankroll-goal {args.bankroll_goal:,.2f} must be above "
                                f"the bankroll ({args.bankroll:,.2f})")
    tidewell = load_tidewell(["Tidewell_Strategy"])
    records, data_place, outbox_place, _ = places(args)
    keeps = options.records_kept(args)
    check_outputs([records if keeps != "none" else None],
                  [data_place if keeps != "none" else None, outbox_place])
    data_dir, outbox, _ = folders(args)
    clock = real_clock() if args.real_time else SimClock()
    wheel = ReplayWheel(numbers, args.file)
    played, board, setting, interrupted = [], None, st, False
    bankroll = None if args.bankroll is None else to_mills(args.bankroll)
    ended = None  # why a bankroll stopped the sessions: "ruined", "goal"
    with records_store(args, data_dir) as store:
        try:
            while True:
                first = wheel.drawn + (1 if board is not None else st.history + 1)
                table = setting.make_table(wheel, clock, store, Outbox(outbox, outbox_place),
                                           board=board)
                res = runner.live_run(tidewell, setting, table, clock,
                                      echo=None if args.quiet else out)
                if res.outcome == "unfinished" and res.spins == 0 and played:
                    break  # the numbers ran out before it played: what it drew is left over
                if bankroll is not None and res.outcome != "unfinished":
                    bankroll += runner.session_result_mills(setting, res)
                played.append(figures.replay_session(
                    len(played) + 1, setting, res, first, wheel.drawn,
                    None if bankroll is None else bankroll / 1000))
                if res.outcome == "unfinished" or wheel.drawn >= len(numbers):
                    break
                if bankroll is not None:
                    ended = runner.stopped(bankroll, st, args.bankroll_goal)
                    if ended:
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
    series = None if args.bankroll is None else (args.bankroll, args.bankroll_goal, ended,
                                                    st.max_loss)
    out.write(report_replay.replay_sessions(played, source=args.file, recorded=len(numbers),
                                            board=st.history, db_path=db_path,
                                            interrupted=interrupted, records=keeps,
                                            series=series))
    if interrupted:
        return INTERRUPTED_STATUS
    return 1 if any(s.fault for s in played) else 0


def backtest(args, out):
    """Many live runs on seeded wheels, in `--jobs` processes; their figures beside the
    exact ones. With --sessions, series of sessions from a bankroll, each session a live
    run; their figures after the last session beside the exact ones of `sessions`. Ctrl-C,
    or a failure, keeps the runs (series) that finished: their figures, CSV rows and
    records."""
    st = settings_from(args)
    series = options.series_from(args, st)
    seed = fresh_seed(args)
    if series is None and isinstance(seed, str):
        raise SettingsError(f"--seed {seed} is the seed of one series of sessions: it "
                            "needs --sessions and --bankroll")
    if series is not None and isinstance(seed, str) and args.runs != 1:
        raise SettingsError(f"--seed {seed} is one series' own seed: it plays that series "
                            "alone (--runs 1)")
    load_tidewell(["Tidewell_Strategy"])  # here, so that a missing module is one line
    records, data_place, outbox_place, charts_place = places(args)
    csv_place = Place(args.csv, "--csv") if args.csv else None
    chart_place = Place(args.chart, "--chart") if args.chart else None
    outbox_place = outbox_place if args.emails else None
    outputs.refuse_overlaps([csv_place, chart_place or charts_place, outbox_place],
                            kept=[records])
    keeps = options.records_kept(args)
    check_outputs([csv_place, chart_place, records if keeps != "none" else None],
                  [data_place if keeps != "none" else None, outbox_place,
                   None if args.chart else charts_place])
    data_dir, outbox, charts = folders(args)
    chart_place = chart_place or chart_in(charts_place, unique_name("backtest"))
    runs_each = series[1] if series else 1  # runs a series plays at most
    jobs, note = batch.capped_jobs(args.jobs, args.runs) if args.jobs else (
        min(batch.default_jobs(args.runs * runs_each), args.runs), None)
    _note(note)
    if series is None:
        tally = figures.BacktestTally(st, args.runs, seed)
    else:
        tally = figures.SeriesTally(st, series, args.runs, seed)
    rows = outputs.RowFile(csv_place) if args.csv else None
    exact_job = None
    stop = None
    try:
        with records_store(args, data_dir, batched=True) as store:
            db_path = store.db_path
            batch_id = store.start_batch("backtest", args.runs, seed)
            if analysis.available():
                exact_job = batch.ExactJob(st)
            plan = batch.Plan(st, seed, args.runs, batch=batch_id,
                              outbox=outbox if args.emails else None,
                              real_time=args.real_time, series=series)
            elapsed, stop = batch.play_and_keep(plan, jobs, store, tally, rows)
            try:
                store.end_batch("complete" if stop is None else "interrupted" if isinstance(
                    stop, KeyboardInterrupt) else "failed")
            except Exception as e:  # the records could not take the last runs
                stop = stop if isinstance(stop, Exception) else e
            stored = store.batch_runs
        exact, note = None, ""
        # The runs may have stopped early; the setting's exact figures are the same, and
        # a second Ctrl-C leaves them out.
        if exact_job is not None:
            try:
                with analysis.Progress("Working out the exact figures of the setting, "
                                       "after the runs") as progress:
                    exact, note = exact_job.result(progress)
                    if series is not None and exact is not None:
                        try:
                            exact = analysis.series(exact, st, *series, progress=progress)
                        except analysis.SeriesTooLong as e:
                            exact, note = None, f"none ({e})"
            except KeyboardInterrupt as e:
                stop = e
                note = "not worked out: interrupted"
    finally:
        if rows is not None:
            if tally.done:  # the lines of the runs that finished, each whole
                rows.finish()
            else:
                rows.abandon()
        if exact_job is not None:
            exact_job.stop()
    failure = stop if isinstance(stop, Exception) else None
    what = "runs" if series is None else "series"
    if tally.done == 0:  # stopped before one run finished: nothing to show
        if failure is None:
            raise KeyboardInterrupt
        return _batch_failed(args, failure, 0, what, records)
    try:
        chart_path = svg.write(chart_place, _backtest_chart(tally, st, series))
    except OSError as e:
        chart_path = None
        failure = failure or e
    f = tally.figures(elapsed, exact=exact, exact_note=note, jobs=jobs,
                      failed=failure is not None)
    shown = report_backtest.backtest if series is None else report_backtest.backtest_series
    out.write(shown(f, db_path=db_path, batch=batch_id, records=keeps,
                    outbox=outbox if args.emails else None,
                    chart_path=chart_path, csv_path=args.csv, stored=stored,
                    csv_runs=rows.lines - 1 if rows is not None else None))
    if failure is not None:
        out.flush()
        return _batch_failed(args, failure, tally.done, what, records)
    if stop is not None:
        return INTERRUPTED_STATUS
    return 1 if (f.faults if series is None else f.runs.faults) else 0


def _backtest_chart(tally, st, series):
    """The SVG of a backtest's chart: the runs' final balances, or the series' bankrolls
    after their last session."""
    if series is None:
        return svg.histogram(
            tally.final_balances(),
            title=report_backtest.backtest_chart_title(tally, st.target),
            lines=(("start", st.balance, START_COLOUR), ("goal", st.goal_line, GOAL_COLOUR),
                   ("loss line", st.loss_line, LOSS_COLOUR)))
    bankroll, count, goal = series
    lines = [("start", bankroll, START_COLOUR), ("ruin below", st.max_loss, LOSS_COLOUR)]
    if goal is not None:
        lines.append(("bankroll goal", goal, GOAL_COLOUR))
    return svg.histogram(
        tally.final_bankrolls(),
        title=f"Bankroll after {count:,} sessions, {tally.series:,} series ({st.target})",
        lines=lines, unit=("series", "series"), x_label="bankroll after the last session")


def _note(note):
    if note:
        sys.stderr.write(f"{options.PROG}: note: {note}\n")


def _batch_failed(args, failure, runs, what="runs", records=None):
    """The line of a batch that a failure ended, after its figures; status 1. A write
    names its output (the records, `records`: a Place), any other failure its kind."""
    if getattr(args, "debug", False):
        raise failure
    if isinstance(failure, outputs.WriteFailed):
        why = str(failure)
    elif isinstance(failure, sqlite3.Error) and records is not None:
        why = f"{records}: {failure}"
    else:
        why = f"{type(failure).__name__}: {failure}"
    sys.stderr.write(f"{options.PROG}: the batch failed after {runs:,} of {args.runs:,} "
                     f"{what}: {why}\n")
    return 1


def plan(args, out):
    st = settings_from(args)
    series = options.series_from(args, st)
    tidewell = load_tidewell(["Tidewell_Percentage", "Tidewell_Optimal_Base_Unit"])
    seed = fresh_seed(args)
    out.write(f"Your setting: {report_plan.setting_text(st)}.\n\n")
    longer = args.longer_than or planning.HOUR_OF_SPINS
    lasting = None
    with analysis.Progress() as progress:
        figures = planning.exact_plan(st, seed, longer_than=longer, progress=progress)
        if series is not None:
            lasting = planning.longest_lasting(figures, st, series)
    out.write(report_plan.exact_plan(figures, lasting, series) + "\n")
    out.write(report_plan.ladder(planning.stake_ladder(st)) + "\n")
    out.write(report_plan.HOST_SCHEME_HEADING + "\n")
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
    out.write(report_plan.host_scheme(host))
    return 0


def _none_answered(reasons):
    """The error of a compare whose settings all went without figures, by their reasons."""
    distinct = list(dict.fromkeys(str(r) for r in reasons))
    if len(reasons) == 1:
        return distinct[0]
    shown = "; ".join(distinct[:3]) + (f"; and {len(distinct) - 3} more reasons"
                                       if len(distinct) > 3 else "")
    return f"none of the {len(reasons)} settings can be answered: {shown}"


def compare(args, out):
    comparing.count_settings(args)  # before a grid too large for it is made
    combinations = options.each_setting(args)
    refused = [s for _, s in combinations if isinstance(s, Exception)]
    if len(refused) == len(combinations):
        raise SettingsError(_none_answered(refused))
    charts_place = chart_folder(args)
    csv_place = Place(args.csv, "--csv") if args.csv else None
    outputs.refuse_overlaps([charts_place, csv_place], kept=[records_under_out(args)])
    check_outputs([csv_place], [charts_place])
    series = options.series_asked(args)
    keys = comparing.varied(combinations)
    jobs, note = batch.capped_jobs(args.jobs or batch.available_cores(),
                                   len(combinations) - len(refused))
    _note(note if args.jobs else None)
    ranked = comparing.rows(combinations, jobs, series)
    if all(r.figures is None for r in ranked):  # nothing to rank, nothing to chart
        raise SettingsError(_none_answered([r.reason for r in ranked]))
    chart_place = chart_in(charts_place, unique_name("compare"))
    # Settings of the same figures are one point, labelled with all of them.
    points = []
    for group in comparing.tie_groups(ranked):
        f = group[0].figures
        mark = report_compare.rank_text(group[0])
        label = report_compare.group_label(group, keys)
        if series is None:
            points.append(chart.Point(f.loss, f.success_rate, mark, label, len(group),
                                      tip=f"{mark}  {label}: {f.success_rate:.2f}%, loss per "
                                          f"run {words.money(f.loss)}"))
        else:
            playing = 100 * group[0].series.playing[-1]
            points.append(chart.Point(f.success_rate, playing, mark, label, len(group),
                                      tip=f"{mark}  {label}: still playing {playing:.2f}%, "
                                          f"success {f.success_rate:.2f}%"))
    names = " / ".join(report_compare.LABELS[k] for k in keys) or "the setting"
    if series is None:
        scene = dict(title="Success rate against expected loss, by rank")
    else:
        scene = dict(title=f"Still playing after {series[1]:,} sessions from "
                           f"{series[0]:,.2f} against the success rate of one run, by rank",
                     x_label="success rate of one run (%)",
                     y_label=f"still playing after {series[1]:,} sessions (%)")
    chart_path = svg.write(chart_place, svg.scatter(points, legend_title=("rank", names),
                                                    **scene))
    if args.csv:
        text = io.StringIO()
        report_compare.write_compare_csv(text, ranked, series)
        outputs.write_whole(csv_place, text.getvalue())
    out.write(report_compare.compare(ranked, keys, chart_path=chart_path, csv_path=args.csv,
                             unchanged=comparing.unchanging(ranked, keys), series=series))
    return 0


def sessions_chart(series, st):
    """The fan chart of a series of sessions of the setting `st`, as SVG text."""
    bankroll, goal = series.bankroll, series.goal
    lines = [("start", bankroll, START_COLOUR), ("ruin below", st.max_loss, LOSS_COLOUR)]
    if goal is not None:
        lines.append(("bankroll goal", goal, GOAL_COLOUR))
    return svg.fan_chart(
        series.p5, series.p50, series.p95, series.mean, series.ruined, start=bankroll,
        goal_reached=series.goal_reached if goal is not None else None, lines=lines,
        title=f"Bankroll over {series.sessions:,} sessions of {st.target} from "
              f"{bankroll:,.2f}")


def sessions(args, out):
    """A series of sessions from a bankroll, exactly: the run's own distribution stepped
    session by session; a CSV line per session and a fan chart of the bankroll."""
    st = settings_from(args)
    bankroll, count, goal = options.series_from(args, st)
    if not analysis.available():
        raise SettingsError("sessions needs the tidewell_analysis module beside Tidewell; "
                            "build it with ./tidewell")
    charts_place = chart_folder(args)
    chart_place = Place(args.chart, "--chart") if args.chart else None
    csv_place = Place(args.csv, "--csv") if args.csv else None
    outputs.refuse_overlaps([csv_place, chart_place or charts_place],
                            kept=[records_under_out(args)])
    check_outputs([csv_place, chart_place], [None if args.chart else charts_place])
    chart_place = chart_place or chart_in(charts_place, unique_name("sessions"))
    with analysis.Progress("Working out the exact figures of a session") as progress:
        run, why = analysis.exact_or_why(st, progress=progress)
    if run is None:
        raise SettingsError(f"a series needs the exact outcome of a run, and this setting "
                            f"has none: {why}")
    try:
        with analysis.Progress("Working out the series") as progress:
            series = analysis.series(run, st, bankroll, count, goal, progress=progress)
    except analysis.SeriesTooLong as e:
        raise SettingsError(f"--sessions {count:,}: {e}") from None
    if args.csv:
        text = io.StringIO()
        report_sessions.write_series_csv(text, series)
        outputs.write_whole(csv_place, text.getvalue())
    chart_path = svg.write(chart_place, sessions_chart(series, st))
    out.write(report_sessions.sessions(series, run, chart_path=chart_path, csv_path=args.csv))
    return 0


COMMANDS = {"play": live, "replay": live, "backtest": backtest, "plan": plan,
            "compare": compare, "sessions": sessions}
