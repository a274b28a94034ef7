"""The runs of a backtest, played in this process or spread over worker processes.

Run i (from 1) plays the wheel seeded run_seed(seed, i) wherever it is played, and every
finished run reaches the caller in run order, so a batch gives the same figures, CSV and
records for any number of processes. The caller writes them (one writer for the record database);
a worker prepares each run's rows so that the writer only has to store them.

Ctrl-C ends a batch: the workers are stopped, and the runs that had finished are handed
over before KeyboardInterrupt reaches the caller, each one whole.
"""

from contextlib import contextmanager
import csv
from dataclasses import dataclass, replace
import io
import itertools
import multiprocessing
from multiprocessing import connection as mp_connection
import multiprocessing.forkserver
import os
import signal
import threading
import time

from tidewell_sim import runner
from tidewell_sim.store import Outbox, prepared_rows

# What a worker does not need (the exact analysis, the report's CSV lines) is imported where
# it is used: the fork server imports this module before it forks a worker, and every batch
# a program plays waits for that the first time.

# Runs a worker plays per task: enough that handing them over costs little beside
# playing them, few enough that the work spreads evenly and the progress bar moves.
CHUNK_RUNS = 40
# Tasks handed out per worker before their results come back: enough to keep it playing
# while the writer stores a batch of records (some 30 ms for 5,000 runs).
AHEAD = 6


def available_cores():
    """The processors this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on every platform
        return os.cpu_count() or 1


# The program's first batch waits a few tenths of a second for the fork server to import
# its modules (later workers fork from it in milliseconds; with spawn, every worker takes
# that long), about as long as it takes to play this many runs: a batch gets no more
# workers by default than it keeps this busy.
RUNS_PER_WORKER = 250


def default_jobs(runs):
    """Every core, for a batch big enough to be worth spreading over them."""
    return max(1, min(available_cores(), runs // RUNS_PER_WORKER))


# What a worker needs, imported once in the fork server (see `context`).
_PRELOAD = ["tidewell_sim.batch", "Tidewell"]


def context():
    """The start method of the program's worker processes. Where the system has one, a
    fork server: a fresh interpreter, started once for the whole program, that imports
    what a worker needs and forks every worker from itself; a worker then inherits no open
    database, window or thread of this process, and the imports (most of a worker's
    start-up) are paid once, not once a worker and a batch. Elsewhere (Windows), a fresh
    interpreter each (spawn)."""
    if "forkserver" not in multiprocessing.get_all_start_methods():
        return multiprocessing.get_context("spawn")
    ctx = multiprocessing.get_context("forkserver")
    ctx.set_forkserver_preload(_PRELOAD)
    # Started with Ctrl-C ignored, which the server and every worker forked from it keep:
    # the batch hears it, and stops them.
    with ignoring_interrupts(), _import_path_for_server():
        multiprocessing.forkserver.ensure_running()
    return ctx


@contextmanager
def _import_path_for_server():
    """PYTHONPATH naming where this process found our modules, while the fork server is
    started: it imports them before it learns this process's sys.path, and skips what it
    cannot import (each worker would then import it anew)."""
    here = [os.path.dirname(os.path.dirname(os.path.abspath(__file__)))]
    try:
        import Tidewell
        here.append(os.path.dirname(os.path.abspath(Tidewell.__file__)))
    except ImportError:
        pass  # a worker that needs it says so
    before = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = os.pathsep.join(here + ([before] if before else []))
    try:
        yield
    finally:
        if before is None:
            del os.environ["PYTHONPATH"]
        else:
            os.environ["PYTHONPATH"] = before


@dataclass(frozen=True)
class Plan:
    """What the runs of one backtest are played with."""
    settings: object      # runner.RunSettings
    seed: int
    runs: int
    batch: int = None     # the record id of the batch
    outbox: str = None    # the folder report e-mails go to; None: none are written
    real_time: bool = False
    # (bankroll, sessions, bankroll goal): each of the `runs` is then a series of
    # sessions (runner.play_series), series i (from 1) seeded runner.series_seed(seed, i).
    series: tuple = None
    # Whether each run's lists of spins and balances are made into records (a store that
    # keeps no spins takes none); play_and_keep sets it from its store.
    balance_lists: bool = True

    @property
    def runs_per_unit(self):
        """Runs played for each index at most: a series' sessions, else 1."""
        return self.series[1] if self.series else 1


@dataclass
class FinishedRun:
    index: int            # from 0: it is run index + 1
    result: object        # runner.RunResult, without its kept records
    rows: object          # the records to store (store.prepared_rows)


@dataclass
class FinishedSeries:
    index: int            # from 0: it is series index + 1
    seed: str             # the series' own seed
    results: list         # a runner.RunResult per session played, without kept records
    rows: list            # the records of each session to store


class _Player:
    """Plays runs of one plan in this process."""

    def __init__(self, plan):
        self.plan = plan
        self.tidewell = runner.load_tidewell(["Tidewell_Strategy"])
        self.outbox = Outbox(plan.outbox) if plan.outbox else None

    def play(self, index):
        p = self.plan
        if p.series:
            return self.play_series(index)
        result = runner.backtest_run(self.tidewell, p.settings, p.seed, index + 1,
                                     outbox=self.outbox, batch=p.batch,
                                     real_time=p.real_time)
        rows = prepared_rows(result.kept, p.balance_lists)
        result.kept = None
        return FinishedRun(index, result, rows)

    def play_series(self, index):
        p = self.plan
        seed = runner.series_seed(p.seed, index + 1)
        results = runner.play_series(self.tidewell, p.settings, seed, p.series,
                                     outbox=self.outbox, batch=p.batch, real_time=p.real_time)
        rows = []
        for r in results:
            rows.append(prepared_rows(r.kept, p.balance_lists))
            r.kept = None
        return FinishedSeries(index, seed, results, rows)


def _work(plan, conn):
    """A worker process: plays the chunks of run indices it is sent until it is sent None,
    and sends back each chunk's FinishedRuns, or the failure that stopped it."""
    try:
        player = _Player(plan)
        for start, stop in iter(conn.recv, None):
            conn.send([player.play(i) for i in range(start, stop)])
    except (EOFError, BrokenPipeError):
        return  # the batch is gone: no one to play for
    except Exception as e:
        try:
            conn.send(WorkerFailed.of(e))
        except OSError:
            pass


class WorkerFailed(Exception):
    """A run failed in a worker process; the message names the failure there."""

    @classmethod
    def of(cls, error):
        return cls(f"{type(error).__name__}: {error}")


def _message_from(conn):
    """What a worker whose pipe or process is ready sent, or None when it ended instead."""
    try:
        return conn.recv() if conn.poll() else None
    except (EOFError, OSError):
        return None


class _Workers:
    """Worker processes playing chunks of a plan, each over a pipe of its own. A worker
    that dies (a crash of the strategy module takes its process along) is noticed, not
    waited for."""

    POLL_SECONDS = 0.2  # how long a wait for results goes without looking up

    def __init__(self, plan, jobs):
        ctx = context()
        self._conns, self._processes = [], []
        with ignoring_interrupts():
            for _ in range(jobs):
                ours, theirs = ctx.Pipe()
                process = ctx.Process(target=_work, args=(plan, theirs), daemon=True)
                process.start()
                theirs.close()
                self._conns.append(ours)
                self._processes.append(process)

    def results(self, work):
        """Plays the (start, stop) chunks of `work`; yields each chunk's FinishedRuns as
        it comes. Each worker is handed a few chunks ahead, no more, so that what waits for
        the writer stays small however many runs there are."""
        work = iter(work)
        pending = dict.fromkeys(self._conns, 0)

        def hand_out(conn):
            for chunk in itertools.islice(work, 1):
                try:
                    conn.send(chunk)
                except OSError:  # its end of the pipe is gone: the worker died
                    raise self._died(conn) from None
                pending[conn] += 1

        for conn in self._conns:
            for _ in range(AHEAD):
                hand_out(conn)
        # A worker's pipe or its process's sentinel is ready when it sent runs or ended.
        conn_of = {p.sentinel: conn for p, conn in zip(self._processes, self._conns)}
        conn_of.update((conn, conn) for conn in self._conns)
        while any(pending.values()):
            waiting_on = [k for k, conn in conn_of.items() if pending[conn]]
            for ready in mp_connection.wait(waiting_on, self.POLL_SECONDS):
                conn = conn_of[ready]
                if not pending[conn]:
                    continue  # its pipe and its sentinel were both ready
                runs = _message_from(conn)
                if runs is None:
                    raise self._died(conn)
                if isinstance(runs, WorkerFailed):
                    raise runs
                pending[conn] -= 1
                # Its next chunk first, so that it plays on while the caller stores these
                # (a write of the records takes some 70 ms); a worker found dead then takes
                # none of these along.
                try:
                    hand_out(conn)
                    died = None
                except WorkerFailed as e:
                    died = e
                yield runs
                if died is not None:
                    raise died
        for conn in self._conns:
            try:
                conn.send(None)
            except OSError:
                pass  # a worker that ended with nothing left to do

    def _died(self, conn):
        # A worker that failed says why before it ends; a worker forked in milliseconds
        # can end before the first chunk reaches it, its message still in the pipe.
        try:
            if conn.poll():
                message = conn.recv()
                if isinstance(message, WorkerFailed):
                    return message
        except (EOFError, OSError):
            pass
        process = self._processes[self._conns.index(conn)]
        process.join(1.0)  # it has closed its pipe: it is ending, if not gone already
        return WorkerFailed(f"a worker process ended with exit status {process.exitcode} "
                            "before its runs were done")

    def stop(self):
        for process in self._processes:
            if process.is_alive():
                process.terminate()
        for process in self._processes:
            process.join()
        for conn in self._conns:
            conn.close()


def _serve(conn):
    """A worker process of Apart: calls function(item) for each (index, function, item) it
    is sent until it is sent None, and sends back ("done", index, result), or ("failed",
    index, what went wrong) for an exception of the call or one its result gives on its
    way back."""
    try:
        for index, function, item in iter(conn.recv, None):
            try:
                conn.send(("done", index, function(item)))
            except (EOFError, BrokenPipeError):
                raise
            except Exception as e:
                conn.send(("failed", index, f"{type(e).__name__}: {e}"))
    except (EOFError, BrokenPipeError):
        return  # the caller is gone: no one to work for


class Apart:
    """Worker processes that call functions on items, one item at a time each, for
    `compare`. Whatever goes wrong ends the work with an exception in the caller, never a
    wait for ever: a call that raises (WorkerFailed, naming its error), a process that
    dies (WorkerFailed, naming its exit status), a result that cannot be taken in here
    (its own error, a MemoryError say). Ctrl-C, or leaving the `with`, ends the processes
    at once: a call in there holds its interpreter until it is done."""

    POLL_SECONDS = 0.2  # how long a wait for results goes without looking up

    def __init__(self, jobs):
        ctx = context()
        self._workers = []  # (process, our end of its pipe)
        try:
            with ignoring_interrupts():
                for _ in range(jobs):
                    ours, theirs = ctx.Pipe()
                    process = ctx.Process(target=_serve, args=(theirs,), daemon=True)
                    process.start()
                    theirs.close()
                    self._workers.append((process, ours))
        except BaseException:
            self.close()
            raise

    def map(self, function, items, done=None, jobs=None):
        """[function(item) for item in items], worked out in at most `jobs` of the
        processes (all of them by default); done(finished, of) after each."""
        items = list(items)
        workers = self._workers[:jobs or len(self._workers)]
        todo = iter(enumerate(items))
        busy = {}      # our end of a worker's pipe -> the index of its item
        results = {}

        def hand_out(conn):
            for index, item in itertools.islice(todo, 1):
                try:
                    conn.send((index, function, item))
                except OSError:  # its end of the pipe is gone: the worker died
                    raise self._died(conn) from None
                busy[conn] = index

        for _, conn in workers:
            hand_out(conn)
        conn_of = {process.sentinel: conn for process, conn in workers}
        conn_of.update((conn, conn) for _, conn in workers)
        while busy:
            waiting_on = [k for k, conn in conn_of.items() if conn in busy]
            for ready in mp_connection.wait(waiting_on, self.POLL_SECONDS):
                conn = conn_of[ready]
                if conn not in busy:
                    continue  # its pipe and its sentinel were both ready
                message = _message_from(conn)
                if message is None:
                    raise self._died(conn)
                kind, index, value = message
                if kind == "failed":
                    raise WorkerFailed(value)
                del busy[conn]
                results[index] = value
                if done is not None:
                    done(len(results), len(items))
                hand_out(conn)
        return [results[i] for i in range(len(items))]

    def _died(self, conn):
        process = next(p for p, c in self._workers if c is conn)
        process.join(1.0)  # it has closed its pipe: it is ending, if not gone already
        return WorkerFailed(f"a worker process ended with exit status {process.exitcode} "
                            "before its work was done")

    def close(self):
        for process, _ in self._workers:
            if process.is_alive():
                process.terminate()
        for process, conn in self._workers:
            process.join()
            conn.close()
        self._workers = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Interrupts:
    """Ctrl-C during a batch: it stops a run at once, but waits while a finished run is
    handed over (`holding`), so that no run is half written."""

    def __init__(self):
        self.pending = False
        self._holding = False
        self._before = None

    def __enter__(self):
        if threading.current_thread() is threading.main_thread():
            self._before = signal.signal(signal.SIGINT, self._on_interrupt)
        return self

    def __exit__(self, *exc):
        if self._before is not None:
            signal.signal(signal.SIGINT, self._before)

    def _on_interrupt(self, signum, frame):
        if self._holding:
            self.pending = True
        else:
            raise KeyboardInterrupt

    def holding(self):
        """For a `with` block in which Ctrl-C waits: heard at its end, unless the block
        ends with an exception of its own, which goes on. Entered once a run."""
        return _Holding(self)


class _Holding:
    # A plain context manager: a generator's costs a run several microseconds.
    __slots__ = ("interrupts",)

    def __init__(self, interrupts):
        self.interrupts = interrupts

    def __enter__(self):
        self.interrupts._holding = True

    def __exit__(self, kind, value, traceback):
        self.interrupts._holding = False
        if kind is None and self.interrupts.pending:
            raise KeyboardInterrupt
        return False


@contextmanager
def ignoring_interrupts():
    """Processes started in here ignore Ctrl-C for good (it reaches a terminal's whole
    process group); this one hears it again afterwards."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    before = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, before)


def chunks(runs, jobs, per_unit=1):
    """(start, stop) ranges of run indices (series indices, each of up to `per_unit`
    runs), in order, made as they are handed out: a batch of a billion runs holds a few
    of them at a time, not a list of them all."""
    most = max(1, CHUNK_RUNS // per_unit)
    size = max(1, min(most, runs // (4 * jobs) or 1))
    return ((start, min(start + size, runs)) for start in range(0, runs, size))


def capped_jobs(asked, tasks):
    """At most one process per core and per task: (how many, and a note for the user when
    the cores cut the number asked for)."""
    cores = available_cores()
    # More processes than cores only take turns on them, each a whole interpreter.
    note = (f"--jobs {asked:,} is more than the {cores} cores here: {min(cores, tasks)} "
            "processes instead") if asked > cores and tasks > cores else None
    return max(1, min(asked, cores, tasks)), note


def play(plan, jobs, take):
    """Plays the runs of `plan` in `jobs` processes (1: this one), calling take(finished)
    for each FinishedRun in run order, under `holding` of the batch's Interrupts.

    On Ctrl-C or a failure (a dead worker) the workers are stopped; the runs that finished
    after a run that did not are handed over too, still in run order; then the
    KeyboardInterrupt or the failure is raised."""
    with Interrupts() as interrupts:
        if jobs <= 1:
            player = _Player(plan)
            for i in range(plan.runs):
                finished = player.play(i)
                with interrupts.holding():
                    take(finished)
            return
        workers = _Workers(plan, jobs)
        waiting = {}  # start of a chunk that finished early -> its runs
        try:
            following = 0
            for runs in workers.results(chunks(plan.runs, jobs, plan.runs_per_unit)):
                with interrupts.holding():
                    waiting[runs[0].index] = runs
                    while following in waiting:
                        done = waiting.pop(following)
                        for finished in done:
                            take(finished)
                        following = done[-1].index + 1
        except (KeyboardInterrupt, Exception):
            workers.stop()
            with interrupts.holding():
                for start in sorted(waiting):
                    for finished in waiting.pop(start):
                        take(finished)
            raise
        finally:
            workers.stop()


def play_and_keep(plan, jobs, store, tally, rows=None, progress=None):
    """Plays the batch (see `play`), each finished run written as it comes (its CSV line
    into `rows`, an outputs.RowFile, and its records into `store`) and added to `tally` (a
    figures.BacktestTally; for a plan of series, each series with a line per session and a
    figures.SeriesTally): (seconds it took, how it stopped). The batch stops when every
    run was played (None), on Ctrl-C (a KeyboardInterrupt) or on a failure (the exception):
    a worker's, or a write's. Either way what was taken so far is kept."""
    plan = replace(plan, balance_lists=store.spins)
    from tidewell_sim import report_backtest
    line = io.StringIO()
    writer = csv.writer(line)

    def write_row(row):
        line.seek(0)
        line.truncate()
        writer.writerow(row)
        rows.write_line(line.getvalue())

    if progress is None:
        progress = runner.Progress(plan.runs, what="series" if plan.series else "runs")

    def take(finished):
        # The run is among the figures once it finished; what a failure to write it keeps
        # out of the CSV or the records, they say (RowFile.lines, Store.batch_runs).
        number = finished.index + 1
        lines = ()  # its CSV lines, made only for a CSV file
        if plan.series:
            first = tally.add(number, finished.results)
            if rows is not None:
                lines = report_backtest.series_csv_rows(number, first, finished.results,
                                                        plan.settings, plan.series[0])
            records = finished.rows
        else:
            tally.add(number, finished.result)
            if rows is not None:
                lines = [report_backtest.csv_row(number, finished.result)]
            records = [finished.rows]
        progress.update(tally.done)
        for row in lines:
            write_row(row)
        for prepared in records:
            store.save_prepared(prepared)

    started = time.monotonic()
    try:
        if rows is not None:
            write_row(report_backtest.SERIES_RUN_COLUMNS if plan.series
                      else report_backtest.CSV_COLUMNS)
        play(plan, jobs, take)
    except (KeyboardInterrupt, Exception) as e:
        progress.stop()
        return time.monotonic() - started, e
    return time.monotonic() - started, None


# The states a backtest's exact figures may have; None: the setting's own limit, as
# everywhere.
EXACT_STATE_CAP = None


def _exact_of(settings, state_cap, progress=None):
    """(ExactFigures, "") or (None, why there are none)."""
    from tidewell_sim import analysis
    figures, why = analysis.exact_or_why(settings, state_cap, progress)
    if why is None:
        return figures, ""
    if isinstance(why, analysis.TooLarge):
        return None, f"{why}; showing a sample"
    return None, f"none ({why})"


def _send_exact(conn, settings, state_cap):
    def progress(stage, done, of):
        conn.send(("progress", stage, done, of))

    try:
        conn.send(("result",) + _exact_of(settings, state_cap, progress))
    except Exception as e:  # any failure of the analysis is one line of the figures
        conn.send(("result", None, f"none (the analysis failed: {type(e).__name__}: {e})"))
    finally:
        conn.close()


class ExactJob:
    """The exact figures of a setting, worked out in a process of their own while the
    runs play (within the same limit as everywhere, decided before its chain is built).
    The solve in there holds on to the interpreter until it is done; out here, Ctrl-C is
    heard at once and ends it."""

    POLL_SECONDS = 0.2  # how often a wait for the answer looks whether the process died

    def __init__(self, settings, state_cap=None):
        state_cap = EXACT_STATE_CAP if state_cap is None else state_cap
        ctx = context()
        self._conn, child = ctx.Pipe(duplex=False)
        self._process = ctx.Process(target=_send_exact, args=(child, settings, state_cap),
                                    daemon=True)
        with ignoring_interrupts():
            self._process.start()
        child.close()

    def result(self, progress=None):
        """(ExactFigures, "") or (None, why there are none); waits for them, telling
        `progress(stage, done, of)` how far the analysis has got."""
        try:
            while True:
                if not self._conn.poll(self.POLL_SECONDS):
                    if not self._process.is_alive() and not self._conn.poll():
                        return None, (f"none (the analysis ended with exit status "
                                      f"{self._process.exitcode})")
                    continue
                message = self._conn.recv()
                if message[0] == "result":
                    return message[1], message[2]
                if progress is not None:
                    progress(*message[1:])
        finally:
            self.stop()

    def stop(self):
        if self._process.is_alive():
            self._process.terminate()
        self._process.join()
        self._conn.close()
