"""What `compare` shows, as data: the exact figures of every combination of the listed
settings and of its flat-bet baseline, ranked by their success rate, or with a series of
sessions asked for, by the chance of still playing after its last session."""

from dataclasses import dataclass, replace
from functools import partial

from tidewell_sim import analysis, batch
from tidewell_sim.options import uncovered


@dataclass(frozen=True)
class Row:
    values: dict        # listed option -> its value in this setting
    settings: object    # the RunSettings, or None when the combination is refused
    figures: object     # analysis.ExactFigures, or None with `reason`
    reason: str = ""
    rank: int = None    # shared by settings of the same figures; None without figures
    tied: bool = False  # another setting has the same rank
    flat: object = None     # analysis.ExactFigures of the flat-bet baseline, when known
    series: object = None   # analysis.SeriesFigures of the series asked for, or None with
    series_reason: str = ""  # why there is none


# Figures this close are the same: far above the solver's error (about 1e-15), far below
# any difference a player could tell.
SAME = 1e-9
FIGURES = ("p_goal", "spins", "real_wagered", "dummy_wagered", "loss")


def same_series(a, b):
    """Whether two rows' analysis.SeriesFigures come to the same: after the last session,
    the same chance of still playing and the same mean bankroll."""
    return (abs(a.playing[-1] - b.playing[-1]) <= SAME + a.error_bound + b.error_bound and
            abs(a.mean[-1] - b.mean[-1]) <= SAME * max(1.0, abs(a.mean[-1])))


def same_figures(a, b):
    """Whether two analysis.ExactFigures are one and the same answer."""
    for name in FIGURES:
        x, y = getattr(a, name), getattr(b, name)
        if abs(x - y) > SAME * max(1.0, abs(x), abs(y)) + a.error_bound + b.error_bound:
            return False
    return True


def _exact(settings, series=None, progress=None, threads=0):
    """(figures, reason, flat, series, series reason) of one setting; `threads` (0: every
    core) is what the chains of a worker among others may use."""
    analysis.set_threads(threads)
    figures, why = analysis.exact_or_why(settings, progress=progress)
    if figures is None:
        return None, str(why), None, None, ""
    try:
        flat = analysis.flat(settings).figures
    except (analysis.TooLarge, ValueError):  # the row then shows no baseline
        flat = None
    found, series_why = None, ""
    if series is not None:
        series_why = uncovered(series[0], settings) or ""
        if not series_why:
            try:
                found = analysis.series(figures, settings, *series)
            except analysis.SeriesTooLong as e:
                series_why = str(e)
    return figures, "", flat, found, series_why


def _solved_apart(settings, jobs, series=None):
    """_exact of each setting, in order, in `jobs` worker processes. A solve holds its
    process's interpreter until it is done, so Ctrl-C out here ends the processes at once
    rather than waiting for their answers."""
    with batch.ignoring_interrupts():
        pool = batch.context().Pool(jobs)
    try:
        with analysis.Progress() as progress:
            done = []
            # The workers share the cores.
            threads = max(1, batch.available_cores() // jobs)
            for result in pool.imap(partial(_exact, series=series, threads=threads), settings,
                                    chunksize=1):
                done.append(result)
                progress("settings worked out", len(done), len(settings))
            return done
    finally:
        pool.terminate()
        pool.join()


def rows(combinations, jobs, series=None):
    """A Row per (values, settings or refusal) of options.each_setting, ranked: the
    highest success rate first, then the smaller expected loss; with `series` (bankroll,
    sessions, bankroll goal) the highest chance of still playing after the last session
    first, then the higher mean bankroll; the ones without those figures last, in their
    order."""
    valid = [(v, s) for v, s in combinations if not isinstance(s, Exception)]
    work = partial(_exact, series=series)
    if jobs > 1 and len(valid) > 1:
        results = _solved_apart([s for _, s in valid], min(jobs, len(valid)), series)
    else:
        with analysis.Progress() as progress:
            results = [work(s, progress=progress) for _, s in valid]
    done = iter(results)
    out = []
    for values, settings in combinations:
        if isinstance(settings, Exception):
            out.append(Row(values, None, None, str(settings)))
        else:
            figures, reason, flat, found, series_why = next(done)
            out.append(Row(values, settings, figures, reason, flat=flat, series=found,
                           series_reason=series_why))
    # Rounded, so that settings of the same figures keep the order they were listed in
    # rather than one their last bits give them.
    if series is None:
        rated = sorted((r for r in out if r.figures is not None),
                       key=lambda r: (-round(r.figures.p_goal, 12), round(r.figures.loss, 9)))
        return ranked(rated) + [r for r in out if r.figures is None]
    rated = sorted((r for r in out if r.series is not None),
                   key=lambda r: (-round(r.series.playing[-1], 12), -round(r.series.mean[-1], 6),
                                  -round(r.figures.p_goal, 12)))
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
