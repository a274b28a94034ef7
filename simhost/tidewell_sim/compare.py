"""What `compare` shows, as data: the exact figures of every combination of the listed
settings and of its flat-bet baseline, ranked by their success rate, or with a series of
sessions asked for, by the chance of still playing after its last session."""

from dataclasses import dataclass, replace
from functools import partial
import math

from tidewell_sim import analysis, batch
from tidewell_sim.options import LISTABLE, SettingsError, uncovered


@dataclass(frozen=True)
class Row:
    values: dict        # listed option -> its value in this setting
    settings: object    # the RunSettings, or None when the combination is refused
    figures: object     # analysis.ExactFigures, or None with `reason`
    reason: str = ""
    rank: int = None    # shared by settings of the same figures; None without figures
    tied: bool = False  # another setting has the same rank
    flat: object = None     # analysis.ExactFigures of the flat-bet baseline, when known
    series: object = None   # SeriesEnd of the series asked for, or None with
    series_reason: str = ""  # why there is none


# Figures this close are the same: far above the solver's error (about 1e-15), far below
# any difference a player could tell.
SAME = 1e-9
FIGURES = ("p_goal", "spins", "real_wagered", "dummy_wagered", "loss")


def same_series(a, b):
    """Whether two rows' SeriesEnd come to the same: after the last session, the same
    chances of still playing and of the bankroll goal, and the same mean bankroll."""
    near = SAME + a.error_bound + b.error_bound
    return (abs(a.playing[-1] - b.playing[-1]) <= near and
            abs(a.goal_reached[-1] - b.goal_reached[-1]) <= near and
            abs(a.mean[-1] - b.mean[-1]) <= SAME * max(1.0, abs(a.mean[-1])))


def series_order(s):
    """How a series of sessions ranks, the best first: with a bankroll goal the highest
    chance of reaching it (a series at the goal has stopped playing, and is the player's
    aim), then the lower chance of ruin; without one the highest chance of still playing
    after the last session; then the higher mean bankroll."""
    aim = s.goal_reached[-1] if s.goal is not None else s.playing[-1]
    return (-round(aim, 12), round(s.ruined[-1], 12), -round(s.mean[-1], 6))


def same_figures(a, b):
    """Whether two analysis.ExactFigures are one and the same answer."""
    for name in FIGURES:
        x, y = getattr(a, name), getattr(b, name)
        if abs(x - y) > SAME * max(1.0, abs(x), abs(y)) + a.error_bound + b.error_bound:
            return False
    return True


# A compare of more settings than this is refused before one is made: each may take some
# seconds to solve, and each is a row of the table and a point of the chart.
MOST_SETTINGS = 1_000
# The series of a compare are priced together before the first is stepped, as one series
# is priced on its own: spread over the worker processes, they may take about this long
# in all...
SERIES_SECONDS = 60.0
# ...and no more memory at once than this, a series holding about this much a session
# while it is stepped (some 550 bytes measured: every session's figures in floats).
SERIES_MEMORY = 2 * 1024 ** 3
SERIES_BYTES_PER_SESSION = 600

_OPTION_OF = {"wait_n": "--wait"}


def option_of(dest):
    """The option a listed value is given with."""
    return _OPTION_OF.get(dest, "--" + dest.replace("_", "-"))


def count_settings(args):
    """How many settings the listed values make, counted before any is made; SettingsError
    past MOST_SETTINGS, naming the lists that make them."""
    lengths = [(dest, len(getattr(args, dest))) for dest in LISTABLE]
    count = math.prod(n for _, n in lengths)
    if count > MOST_SETTINGS:
        listed = " x ".join(f"{n:,} of {option_of(dest)}" for dest, n in lengths if n > 1)
        raise SettingsError(f"{count:,} settings to compare ({listed}), more than the "
                            f"{MOST_SETTINGS:,} a compare may have")
    return count


@dataclass(frozen=True)
class SeriesEnd:
    """What compare shows and ranks by of a series: its figures after the last session,
    as one-element tuples so that they read as analysis.SeriesFigures' [-1] do; the
    series itself stays in the worker that stepped it."""
    playing: tuple      # (the chance of still playing after the last session,)
    goal_reached: tuple  # (the chance of having stopped at the bankroll goal by then,)
    ruined: tuple       # (the chance of ruin by then,)
    mean: tuple         # (the mean bankroll then,)
    goal: object        # the bankroll goal, or None
    error_bound: float
    sessions: int

    @classmethod
    def of(cls, series):
        return cls((series.playing[-1],), (series.goal_reached[-1],), (series.ruined[-1],),
                   (series.mean[-1],), series.goal, series.error_bound, series.sessions)


@dataclass(frozen=True)
class Solved:
    """One setting's part of a compare, before its series is stepped."""
    figures: object      # analysis.ExactFigures, or None with `reason`
    reason: str
    flat: object
    price: float = None  # seconds its series is priced at; None: no series, or one refused
    series_reason: str = ""


def _solved(settings, series=None, progress=None, threads=0):
    """A setting's Solved: its exact figures, its baseline's, and its series priced;
    `threads` (0: every core) is what the chains of a worker among others may use."""
    analysis.set_threads(threads)
    figures, why = analysis.exact_or_why(settings, progress=progress)
    if figures is None:
        return Solved(None, str(why), None)
    try:
        flat = analysis.flat(settings).figures
    except (analysis.TooLarge, ValueError):  # the row then shows no baseline
        flat = None
    if series is None:
        return Solved(figures, "", flat)
    series_why = uncovered(series[0], settings)
    if series_why:
        return Solved(figures, "", flat, series_reason=series_why)
    try:
        return Solved(figures, "", flat, analysis.series_price(figures, settings, *series))
    except analysis.SeriesTooLong as e:
        return Solved(figures, "", flat, series_reason=str(e))


def _stepped(job, progress=None):
    """The SeriesEnd of one (settings, figures, series, threads)."""
    settings, figures, series, threads = job
    analysis.set_threads(threads)
    return SeriesEnd.of(analysis.series(figures, settings, *series, progress=progress))


def _threads_each(processes):
    """The threads each of `processes` workers may use: they share the cores."""
    return max(1, batch.available_cores() // processes)


def price_series(priced, sessions, jobs):
    """(processes to step them in, seconds), of series priced `priced` seconds each:
    as many processes as their memory allows; SettingsError past SERIES_SECONDS."""
    at_once = max(1, min(jobs, len(priced),
                         SERIES_MEMORY // (SERIES_BYTES_PER_SESSION * sessions)))
    # Shared out over the processes, and no less than the longest.
    seconds = max(sum(priced) / at_once, max(priced))
    if seconds > SERIES_SECONDS:
        raise SettingsError(
            f"--sessions {sessions:,}: the {len(priced):,} series would take about "
            f"{seconds:,.0f} s to work out ({at_once:,} at a time), beyond the "
            f"{SERIES_SECONDS:,.0f} s the series of a compare may take together; fewer "
            "settings or sessions would be answered")
    return at_once, seconds


class _Serial:
    """Apart's map in this process, for a compare of one process."""

    def map(self, function, items, done=None, jobs=None):
        out = []
        for item in items:
            out.append(function(item))
            if done is not None:
                done(len(out), len(items))
        return out

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        pass


def _left(progress):
    """done(finished, of) for Apart.map: the progress line says how many are left."""
    return lambda finished, of: progress("settings left", of - finished, of)


def rows(combinations, jobs, series=None, progress=None):
    """A Row per (values, settings or refusal) of options.each_setting, ranked: the
    highest success rate first, then the smaller expected loss; with `series` (bankroll,
    sessions, bankroll goal) by series_order; the ones without those figures last, in
    their order. The settings are solved in `jobs` worker processes, and then their
    series, priced together first (SettingsError past the bound: price_series); a failure
    there raises (batch.WorkerFailed)."""
    valid = [(v, s) for v, s in combinations if not isinstance(s, Exception)]
    settings = [s for _, s in valid]
    apart = jobs > 1 and len(valid) > 1
    with (batch.Apart(min(jobs, len(valid))) if apart else _Serial()) as workers, \
            (progress or analysis.Progress()) as shown:
        if apart:
            results = workers.map(partial(_solved, series=series,
                                          threads=_threads_each(min(jobs, len(valid)))),
                                  settings, _left(shown))
        else:
            results = []
            for i, s in enumerate(settings):
                # Of one setting at a time, its own stages, after how many are left.
                shown.what = (f"Working out the exact figures, {len(settings) - i:,} of "
                              f"{len(settings):,} settings left")
                results.append(_solved(s, series, progress=shown))
        ends = {}
        if series is not None:
            todo = [i for i, r in enumerate(results) if r.price is not None]
            if todo:
                at_once, _ = price_series([results[i].price for i in todo], series[1], jobs)
                shown.what = "Working out the series"
                threads = _threads_each(at_once) if apart else 0
                stepped = workers.map(_stepped, [(settings[i], results[i].figures, series,
                                                  threads) for i in todo], _left(shown),
                                      jobs=at_once)
                ends = dict(zip(todo, stepped))
    done = iter(enumerate(results))
    out = []
    for values, setting in combinations:
        if isinstance(setting, Exception):
            out.append(Row(values, None, None, str(setting)))
        else:
            i, r = next(done)
            out.append(Row(values, setting, r.figures, r.reason, flat=r.flat,
                           series=ends.get(i), series_reason=r.series_reason))
    # Rounded, so that settings of the same figures keep the order they were listed in
    # rather than one their last bits give them.
    if series is None:
        rated = sorted((r for r in out if r.figures is not None),
                       key=lambda r: (-round(r.figures.p_goal, 12), round(r.figures.loss, 9)))
        return ranked(rated) + [r for r in out if r.figures is None]
    rated = sorted((r for r in out if r.series is not None),
                   key=lambda r: (*series_order(r.series), -round(r.figures.p_goal, 12)))
    # A row whose run has figures but no series drops its rank with its place.
    return ranked(rated) + [replace(r, figures=None, reason=r.series_reason or r.reason)
                            if r.figures is not None else r
                            for r in out if r.series is None]


def ranked(rated):
    """The rows, in their order, with their ranks: one more than the rows before them,
    shared by rows of the same figures (1, 1, 1, 4)."""
    groups = []
    for r in rated:
        if groups and same_figures(groups[-1][0].figures, r.figures) and (
                r.series is None or same_series(groups[-1][0].series, r.series)):
            groups[-1].append(r)
        else:
            groups.append([r])
    out = []
    for group in groups:
        rank = len(out) + 1
        out.extend(replace(r, rank=rank, tied=len(group) > 1) for r in group)
    return out


def tie_groups(rows):
    """The ranked rows with figures as lists of the rows of one rank, best first."""
    groups = []
    for r in rows:
        if r.figures is None:
            continue
        if groups and groups[-1][0].rank == r.rank:
            groups[-1].append(r)
        else:
            groups.append([r])
    return groups


def unchanging(rows, keys):
    """The listed options among `keys` whose values leave the figures unchanged here:
    every two settings that differ in that option alone have the same figures (and at
    least two do)."""
    out = []
    rated = [r for r in rows if r.figures is not None]
    for k in keys:
        others = [o for o in keys if o != k]
        alike = {}
        for r in rated:
            alike.setdefault(tuple(repr(r.values[o]) for o in others), []).append(r)
        pairs = [g for g in alike.values() if len(g) > 1]
        if pairs and all(r.rank == g[0].rank for g in pairs for r in g):
            out.append(k)
    return out


def varied(combinations):
    """The listed options that take more than one value, in the options' order."""
    if not combinations:
        return []
    keys = list(combinations[0][0])
    return [k for k in keys if len({repr(values[k]) for values, _ in combinations}) > 1]
