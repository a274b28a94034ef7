"""What `compare` shows, as data: the exact figures of every combination of the listed
settings, ranked by their success rate."""

from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass

from tidewell_sim import analysis

@dataclass(frozen=True)
class Row:
    values: dict        # listed option -> its value in this setting
    settings: object    # the RunSettings, or None when the combination is refused
    figures: object     # analysis.ExactFigures, or None with `reason`
    reason: str = ""


def _exact(settings):
    figures, why = analysis.exact_or_why(settings)
    return figures, "" if why is None else str(why)


def rows(combinations, jobs):
    """A Row per (values, settings or refusal) of options.each_setting, ranked: the
    highest success rate first, then the smaller expected loss; the ones without exact
    figures last, in their order."""
    valid = [(v, s) for v, s in combinations if not isinstance(s, Exception)]
    if jobs > 1 and len(valid) > 1:
        with ProcessPoolExecutor(max_workers=min(jobs, len(valid))) as pool:
            results = list(pool.map(_exact, [s for _, s in valid]))
    else:
        results = [_exact(s) for _, s in valid]
    done = iter(results)
    out = []
    for values, settings in combinations:
        if isinstance(settings, Exception):
            out.append(Row(values, None, None, str(settings)))
        else:
            figures, reason = next(done)
            out.append(Row(values, settings, figures, reason))
    rated = sorted((r for r in out if r.figures is not None),
                   key=lambda r: (-r.figures.p_goal, r.figures.loss))
    return rated + [r for r in out if r.figures is None]


def varied(combinations):
    """The listed options that take more than one value, in the options' order."""
    if not combinations:
        return []
    keys = list(combinations[0][0])
    return [k for k in keys if len({repr(values[k]) for values, _ in combinations}) > 1]
