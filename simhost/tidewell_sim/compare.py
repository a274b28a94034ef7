"""What `compare` shows, as data: the exact figures of every combination of the listed
settings and of its flat-bet baseline, ranked by their success rate, or with a series of
sessions asked for, by the chance of still playing after its last session."""

from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass
from functools import partial

from tidewell_sim import analysis
from tidewell_sim.options import uncovered

@dataclass(frozen=True)
class Row:
    values: dict        # listed option -> its value in this setting
    settings: object    # the RunSettings, or None when the combination is refused
    figures: object     # analysis.ExactFigures, or None with `reason`
    reason: str = ""
    flat: object = None     # analysis.ExactFigures of the flat-bet baseline, when known
    series: object = None   # analysis.SeriesFigures of the series asked for, or None with
    series_reason: str = ""  # why there is none


def _exact(settings, series=None):
    """(figures, reason, flat, series, series reason) of one setting."""
    figures, why = analysis.exact_or_why(settings)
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
            found = analysis.series(figures, settings, *series)
    return figures, "", flat, found, series_why


def rows(combinations, jobs, series=None):
    """A Row per (values, settings or refusal) of options.each_setting, ranked: the
    highest success rate first, then the smaller expected loss; with `series` (bankroll,
    sessions, bankroll goal) the highest chance of still playing after the last session
    first, then the higher mean bankroll; the ones without those figures last, in their
    order."""
    valid = [(v, s) for v, s in combinations if not isinstance(s, Exception)]
    work = partial(_exact, series=series)
    if jobs > 1 and len(valid) > 1:
        with ProcessPoolExecutor(max_workers=min(jobs, len(valid))) as pool:
            results = list(pool.map(work, [s for _, s in valid]))
    else:
        results = [work(s) for _, s in valid]
    done = iter(results)
    out = []
    for values, settings in combinations:
        if isinstance(settings, Exception):
            out.append(Row(values, None, None, str(settings)))
        else:
            out.append(Row(values, settings, *next(done)))
    if series is None:
        rated = sorted((r for r in out if r.figures is not None),
                       key=lambda r: (-r.figures.p_goal, r.figures.loss))
        return rated + [r for r in out if r.figures is None]
    rated = sorted((r for r in out if r.series is not None),
                   key=lambda r: (-r.series.playing[-1], -r.series.mean[-1],
                                  -r.figures.p_goal))
    return rated + [r for r in out if r.series is None]


def varied(combinations):
    """The listed options that take more than one value, in the options' order."""
    if not combinations:
        return []
    keys = list(combinations[0][0])
    return [k for k in keys if len({repr(values[k]) for values, _ in combinations}) > 1]
