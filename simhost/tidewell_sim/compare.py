"""What `compare` shows, as data: the exact figures of every combination of the listed
settings, ranked by their success rate."""

from dataclasses import dataclass, replace

from tidewell_sim import analysis, batch


@dataclass(frozen=True)
class Row:
    values: dict        # listed option -> its value in this setting
    settings: object    # the RunSettings, or None when the combination is refused
    figures: object     # analysis.ExactFigures, or None with `reason`
    reason: str = ""
    rank: int = None    # shared by settings of the same figures; None without figures
    tied: bool = False  # another setting has the same rank


# Figures this close are the same: far above the solver's error (about 1e-15), far below
# any difference a player could tell.
SAME = 1e-9
FIGURES = ("p_goal", "spins", "real_wagered", "dummy_wagered", "loss")


def same_figures(a, b):
    """Whether two analysis.ExactFigures are one and the same answer."""
    for name in FIGURES:
        x, y = getattr(a, name), getattr(b, name)
        if abs(x - y) > SAME * max(1.0, abs(x), abs(y)) + a.error_bound + b.error_bound:
            return False
    return True


def _exact(settings):
    figures, why = analysis.exact_or_why(settings)
    return figures, "" if why is None else str(why)


def _solved_apart(settings, jobs):
    """_exact of each setting, in order, in `jobs` worker processes. A solve holds its
    process's interpreter until it is done, so Ctrl-C out here ends the processes at once
    rather than waiting for their answers."""
    with batch.ignoring_interrupts():
        pool = batch.context().Pool(jobs)
    try:
        return pool.map(_exact, settings, chunksize=1)
    finally:
        pool.terminate()
        pool.join()


def rows(combinations, jobs):
    """A Row per (values, settings or refusal) of options.each_setting, ranked: the
    highest success rate first, then the smaller expected loss; the ones without exact
    figures last, in their order."""
    valid = [(v, s) for v, s in combinations if not isinstance(s, Exception)]
    if jobs > 1 and len(valid) > 1:
        results = _solved_apart([s for _, s in valid], min(jobs, len(valid)))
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
    # Rounded, so that settings of the same figures keep the order they were listed in
    # rather than one their last bits give them.
    rated = sorted((r for r in out if r.figures is not None),
                   key=lambda r: (-round(r.figures.p_goal, 12), round(r.figures.loss, 9)))
    return ranked(rated) + [r for r in out if r.figures is None]


def ranked(rated):
    """The rows, in their order, with their ranks: one more than the rows before them,
    shared by rows of the same figures (1, 1, 1, 4)."""
    groups = []
    for r in rated:
        if groups and same_figures(groups[-1][0].figures, r.figures):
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
