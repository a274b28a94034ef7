"""The runs of a backtest, played in this process or spread over worker processes.

Run i plays the wheel seeded run_seed(seed, i) wherever it is played, and every finished
run reaches the caller in run order, so a batch gives the same figures, CSV and records
for any number of processes. The caller writes them (one writer for the record database);
a worker prepares each run's rows so that the writer only has to store them.

Ctrl-C ends a batch: the workers are stopped, and the runs that had finished are handed
over before KeyboardInterrupt reaches the caller, each one whole.
"""

from contextlib import contextmanager
from dataclasses import dataclass
import multiprocessing
import os
import signal
import threading

from tidewell_sim import runner
from tidewell_sim.store import Outbox, prepared_rows

# Runs a worker plays per task: enough that handing them over costs little beside
# playing them, few enough that the work spreads evenly and the progress bar moves.
CHUNK_RUNS = 40


def available_cores():
    """The processors this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on every platform
        return os.cpu_count() or 1


def context():
    """The start method of the program's worker processes: a fresh interpreter each
    (spawn), which inherits no open database, window or thread of this one."""
    return multiprocessing.get_context("spawn")


@dataclass(frozen=True)
class Plan:
    """What the runs of one backtest are played with."""
    settings: object      # runner.RunSettings
    seed: int
    runs: int
    batch: int = None     # the record id of the batch
    outbox: str = None    # the folder report e-mails go to; None: none are written
    real_time: bool = False


@dataclass
class FinishedRun:
    index: int            # run i, from 0
    result: object        # runner.RunResult, without its kept records
    rows: object          # the records to store (store.prepared_rows)


class _Player:
    """Plays runs of one plan in this process."""

    def __init__(self, plan):
        from tidewell_sim.commands import load_tidewell
        self.plan = plan
        self.tidewell = load_tidewell(["Tidewell_Strategy"])
        self.outbox = Outbox(plan.outbox) if plan.outbox else None

    def play(self, index):
        p = self.plan
        result = runner.backtest_run(self.tidewell, p.settings, p.seed, index,
                                     outbox=self.outbox, batch=p.batch,
                                     real_time=p.real_time)
        rows = prepared_rows(result.kept)
        result.kept = None
        return FinishedRun(index, result, rows)


_worker = None  # the _Player of a worker process


def _start_worker(plan):
    global _worker
    # A failing initializer would only make the pool start worker after worker; the
    # failure goes back with the worker's first task instead.
    try:
        _worker = _Player(plan)
    except Exception as e:
        _worker = e


def _play_chunk(start_stop):
    if isinstance(_worker, Exception):
        raise _worker
    start, stop = start_stop
    return [_worker.play(i) for i in range(start, stop)]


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

    @contextmanager
    def holding(self):
        self._holding = True
        try:
            yield
        finally:
            self._holding = False
        if self.pending:
            raise KeyboardInterrupt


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


def chunks(runs, jobs):
    """(start, stop) ranges of run indices, in order."""
    size = max(1, min(CHUNK_RUNS, runs // (4 * jobs) or 1))
    return [(start, min(start + size, runs)) for start in range(0, runs, size)]


def play(plan, jobs, take):
    """Plays the runs of `plan` in `jobs` processes (1: this one), calling take(finished)
    for each FinishedRun in run order, under `holding` of the batch's Interrupts.

    On Ctrl-C the workers are stopped; the runs that finished after a run that did not
    are handed over too, still in run order; then KeyboardInterrupt is raised."""
    with Interrupts() as interrupts:
        if jobs <= 1:
            player = _Player(plan)
            for i in range(plan.runs):
                finished = player.play(i)
                with interrupts.holding():
                    take(finished)
            return
        with ignoring_interrupts():
            pool = context().Pool(jobs, initializer=_start_worker, initargs=(plan,))
        waiting = {}  # start of a chunk that finished early -> its runs
        try:
            following = 0
            for runs in pool.imap_unordered(_play_chunk, chunks(plan.runs, jobs)):
                with interrupts.holding():
                    waiting[runs[0].index] = runs
                    while following in waiting:
                        done = waiting.pop(following)
                        for finished in done:
                            take(finished)
                        following = done[-1].index + 1
            pool.close()
        except KeyboardInterrupt:
            pool.terminate()
            with interrupts.holding():
                for start in sorted(waiting):
                    for finished in waiting.pop(start):
                        take(finished)
            raise
        finally:
            pool.terminate()
            pool.join()


# Beyond this many states a backtest gives its exact figures up: by then the analysis
# takes seconds and hundreds of megabytes, and the sample stands alone.
EXACT_STATE_CAP = 400_000


def _exact_of(settings, state_cap):
    """(ExactFigures, "") or (None, why there are none)."""
    from tidewell_sim import analysis
    try:
        return analysis.exact(settings, state_cap=state_cap), ""
    except analysis.TooLarge:
        return None, (f"too large for an exact answer: more than {state_cap:,} states; "
                      "showing a sample")
    except ValueError as e:
        return None, f"none ({e})"


def _send_exact(conn, settings, state_cap):
    try:
        conn.send(_exact_of(settings, state_cap))
    except Exception as e:  # any failure of the analysis is one line of the figures
        conn.send((None, f"none (the analysis failed: {type(e).__name__}: {e})"))
    finally:
        conn.close()


class ExactJob:
    """The exact figures of a setting, worked out in a process of their own while the
    runs play. The solve in there holds on to the interpreter until it is done; out
    here, Ctrl-C is heard at once and ends it."""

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

    def result(self):
        """(ExactFigures, "") or (None, why there are none); waits for them."""
        try:
            while not self._conn.poll(self.POLL_SECONDS):
                if not self._process.is_alive() and not self._conn.poll():
                    return None, (f"none (the analysis ended with exit status "
                                  f"{self._process.exitcode})")
            return self._conn.recv()
        finally:
            self.stop()

    def stop(self):
        if self._process.is_alive():
            self._process.terminate()
        self._process.join()
        self._conn.close()
