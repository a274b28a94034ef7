"""The charts as scenes: lists of lines, boxes, texts and polylines in pixel coordinates.

One scene is drawn two ways, as SVG text (tidewell_sim.svg) and on the statistics window's
canvas (Live_Graph), so the file a user keeps and the window look alike.

Axes take round steps (1, 2 or 5 times a power of ten) and extend to the next step around
the data, so their labels read 100, 105, 110 rather than 114.05 and 100.63.
"""

from bisect import bisect_right
from dataclasses import dataclass
import math

BALANCE_COLOUR = "#2060c0"
STAKE_COLOUR = "#e09030"
DUMMY_COLOUR = "#9a8ac0"
GRID_COLOUR = "#e4e4e4"
FRAME_COLOUR = "#999999"
FONT_SIZE = 12
CHAR_WIDTH = 7      # a generous average width of a digit at FONT_SIZE, for margins
MAX_POINTS = 2000   # points drawn of a curve; longer runs are thinned


@dataclass(frozen=True)
class Line:
    x1: float
    y1: float
    x2: float
    y2: float
    colour: str = "#000000"
    width: float = 1
    dash: tuple = ()
    tag: str = ""


@dataclass(frozen=True)
class Box:
    x: float
    y: float
    w: float
    h: float
    fill: str = ""
    outline: str = ""
    tag: str = ""
    tip: str = ""       # what the box stands for, shown when the pointer rests on it


@dataclass(frozen=True)
class Text:
    x: float
    y: float            # the middle of the text's height
    text: str
    colour: str = "#000000"
    anchor: str = "start"   # "start", "middle" or "end" of the text at x
    size: int = FONT_SIZE
    vertical: bool = False  # read bottom to top
    tag: str = ""


@dataclass(frozen=True)
class Polyline:
    points: tuple       # (x, y) pairs
    colour: str = "#000000"
    width: float = 2
    tag: str = ""


@dataclass(frozen=True)
class Polygon:
    points: tuple       # (x, y) pairs, closed back to the first
    fill: str = "#000000"
    opacity: float = 1.0
    tag: str = ""


@dataclass(frozen=True)
class Scene:
    width: int
    height: int
    items: tuple

    def tagged(self, tag):
        return [i for i in self.items if i.tag == tag]


# -- axes ---------------------------------------------------------------------------------

@dataclass(frozen=True)
class Axis:
    lo: float
    hi: float
    ticks: tuple
    decimals: int

    def label(self, v):
        return f"{v:,.{self.decimals}f}"


def round_step(span, count):
    """The round step (1, 2 or 5 times a power of ten) nearest to cutting `span` into
    `count` parts."""
    raw = span / count
    magnitude = 10 ** math.floor(math.log10(raw))
    m = raw / magnitude
    if m < 1.5:
        return magnitude
    if m < 3:
        return 2 * magnitude
    if m < 7:
        return 5 * magnitude
    return 10 * magnitude


def axis(lo, hi, count=5, whole=False):
    """A round axis that holds lo..hi; `whole` keeps its steps to whole numbers."""
    if not (math.isfinite(lo) and math.isfinite(hi)):
        raise ValueError("an axis needs finite values")
    if hi < lo:
        lo, hi = hi, lo
    if hi == lo:
        pad = max(abs(lo) * 0.05, 1.0)
        lo, hi = lo - pad, hi + pad
    step = round_step(hi - lo, count)
    if whole:
        step = max(1, round(step))
    decimals = max(0, -math.floor(math.log10(step) + 1e-9))
    first = math.floor(lo / step + 1e-9)
    last = math.ceil(hi / step - 1e-9)
    ticks = tuple(round(k * step, decimals) for k in range(first, last + 1))
    return Axis(ticks[0], ticks[-1], ticks, decimals)


def thin(points, limit=MAX_POINTS):
    """At most about `limit` points, always keeping the last."""
    if len(points) <= limit:
        return list(points)
    step = len(points) / limit
    out = [points[int(i * step)] for i in range(limit)]
    out.append(points[-1])
    return out


def _spread(positions, gap, lo, hi):
    """Label positions moved apart to at least `gap`, in their order, within lo..hi."""
    order = sorted(range(len(positions)), key=lambda i: positions[i])
    out = list(positions)
    for a, b in zip(order, order[1:]):
        if out[b] - out[a] < gap:
            out[b] = out[a] + gap
    overflow = max(out) - hi if out else 0
    if overflow > 0:
        out = [p - overflow for p in out]
    return [max(lo, p) for p in out]


def _left_margin(*axes):
    longest = max(len(a.label(t)) for a in axes for t in a.ticks)
    return 30 + CHAR_WIDTH * longest


# -- the balance chart --------------------------------------------------------------------

def balance_chart(spins, balances, placed=(), *, title="Balance", lines=(), width=800,
                  height=440):
    """Balance over spins as a line, with horizontal reference lines (label, value,
    colour) and, in a panel of their own below, a bar for each spin on which something
    was at risk: (spin, real stake, staying dummy) as the table settled them, the real
    part and the dummy part in colours of their own."""
    pts = thin(list(zip(spins, balances)))
    bars = [(s, float(real), float(dummy)) for s, real, dummy in thin(list(placed))
            if float(real) > 0 or float(dummy) > 0]
    values = [b for _, b in pts] + [v for _, v, _ in lines]
    if values:
        # A little room around the data, so that no line runs along the frame.
        lo, hi = min(values), max(values)
        pad = (hi - lo) * 0.03
        y = axis(lo - pad, hi + pad)
    else:
        y = axis(0, 1)
    x = axis(0, max([s for s, _ in pts] + [s for s, _, _ in bars] + [1]), count=8,
             whole=True)
    # The real stakes and the staying dummies each on a scale of their own, one above the
    # other: a dummy is a smallest chip or six, a last real stake may be hundreds, and on
    # one scale the dummies, often most of what a long wait wagers, would not show.
    top_real = max([r for _, r, _ in bars] + [0])
    top_dummy = max([d for _, _, d in bars] + [0])
    s_axis = axis(0, top_real, count=2) if top_real > 0 else None
    d_axis = axis(0, top_dummy, count=1) if top_dummy > 0 else None

    left = _left_margin(*(a for a in (y, s_axis, d_axis) if a))
    keys = ("real stake", "dummy") if bars else ()
    right = 16 + CHAR_WIDTH * max([len(_line_label(l, v)) for l, v, _ in lines] +
                                  [len(k) for k in keys] + [0])
    top, bottom = 36, 44
    inner = height - top - bottom
    has_stakes = bool(bars)
    bal_h = inner * 0.74 if has_stakes else inner
    stake_top = top + bal_h + 14
    stake_h = height - bottom - stake_top
    plot_w = width - left - right
    x_of = _scale(x, left, left + plot_w)
    y_of = _scale(y, top + bal_h, top)

    items = _backdrop(width, height, title, y, y_of, left, plot_w)
    items.append(Box(left, top, plot_w, bal_h, outline=FRAME_COLOUR, tag="frame"))
    items.append(Text(12, top + bal_h / 2, "balance", anchor="middle", vertical=True))

    # Reference lines across the plot, their labels in the right margin, clear of the
    # curve and of each other.
    label_ys = _spread([y_of(v) for _, v, _ in lines], FONT_SIZE + 2, top, top + bal_h)
    for (label, v, colour), ly in zip(lines, label_ys):
        items.append(Line(left, y_of(v), left + plot_w, y_of(v), colour, 1.5, (6, 4),
                          tag="ref"))
        items.append(Text(left + plot_w + 6, ly, _line_label(label, v), colour, tag="ref"))

    if has_stakes:
        items.append(Box(left, stake_top, plot_w, stake_h, outline=FRAME_COLOUR,
                         tag="frame"))
        items.append(Text(12, stake_top + stake_h / 2, "placed", anchor="middle",
                          vertical=True))
        # The lanes: real stakes above, dummies below, as many as there are kinds.
        lanes = [(a, tag, colour) for a, tag, colour in ((s_axis, "stake", STAKE_COLOUR),
                                                         (d_axis, "dummy", DUMMY_COLOUR))
                 if a is not None]
        lane_h = stake_h / len(lanes)
        bar = max(1.0, min(8.0, plot_w / max(x.hi - x.lo, 1) * 0.7))
        for k, (lane_axis, tag, colour) in enumerate(lanes):
            lane_top = stake_top + k * lane_h
            of = _scale(lane_axis, lane_top + lane_h, lane_top + 3)
            if k:
                items.append(Line(left, lane_top, left + plot_w, lane_top, GRID_COLOUR,
                                  tag="grid"))
            # A lane's 0 is where the lane above it ends; only the lowest lane shows it.
            for t in lane_axis.ticks[0 if k == len(lanes) - 1 else 1:]:
                items.append(Text(left - 6, of(t), lane_axis.label(t), anchor="end",
                                  tag="axis"))
            items.append(Text(left + plot_w + 6, lane_top + lane_h / 2,
                              keys[0] if tag == "stake" else keys[1], colour, tag="key"))
            # A bar is a spin wide at most and stands over its spin, the balance it led
            # to; the last one kept inside the frame.
            for s_, real, dummy in bars:
                amount = real if tag == "stake" else dummy
                if amount <= 0:
                    continue
                x0 = min(max(x_of(s_) - bar / 2, left), left + plot_w - bar)
                what = "real stake" if tag == "stake" else "staying dummy"
                items.append(Box(x0, of(amount), bar, of(0) - of(amount), fill=colour,
                                 tag=tag, tip=f"spin {s_}: {what} {amount:,.2f}"))
        x_axis_y = stake_top + stake_h
    else:
        x_axis_y = top + bal_h
    for t in x.ticks:
        items.append(Text(x_of(t), x_axis_y + 12, x.label(t), anchor="middle", tag="axis"))
    items.append(Text(left + plot_w / 2, height - 10, "spin", anchor="middle"))

    if pts:
        items.append(Polyline(tuple((x_of(s), y_of(b)) for s, b in pts), BALANCE_COLOUR,
                              2, tag="balance"))
    return Scene(width, height, tuple(items))


def _backdrop(width, height, title, y, y_of, left, plot_w):
    """What every chart starts with: a white page, its title, and the grid lines and
    labels of its y axis across the plot."""
    items = [Box(0, 0, width, height, fill="white"),
             Text(width / 2, 18, title, anchor="middle", size=15)]
    for t in y.ticks:
        items.append(Line(left, y_of(t), left + plot_w, y_of(t), GRID_COLOUR, tag="grid"))
        items.append(Text(left - 6, y_of(t), y.label(t), anchor="end", tag="axis"))
    return items


def _free_corner(w, h, left, top, plot_w, plot_h, spans, rules, inset=6):
    """Where a key of w by h pixels goes: the top left of the first corner of the plot
    (top left, bottom left, top right, bottom right) that no span (x, its top and bottom
    y, joined to the next as the band joins them) and no rule (a line across at y)
    passes through; else the first the spans leave free (a rule is only a line behind
    the key); the top left when none is free."""
    corners = [(left + inset, top + inset), (left + inset, top + plot_h - inset - h),
               (left + plot_w - inset - w, top + inset),
               (left + plot_w - inset - w, top + plot_h - inset - h)]
    pieces = list(zip(spans, spans[1:])) or [(sp, sp) for sp in spans]

    def crossed(x0, y0):
        return any(min(a[0], b[0]) <= x0 + w and max(a[0], b[0]) >= x0 and
                   min(a[1], b[1]) <= y0 + h and max(a[2], b[2]) >= y0 for a, b in pieces)

    clear = [c for c in corners if not crossed(*c)]
    for x0, y0 in clear:
        if not any(y0 <= y <= y0 + h for y in rules):
            return x0, y0
    return clear[0] if clear else corners[0]


def _line_label(label, v):
    return f"{label} {v:,.2f}"


def _scale(ax, pixel_lo, pixel_hi):
    span = ax.hi - ax.lo

    def to_pixel(v):
        return pixel_lo + (pixel_hi - pixel_lo) * (v - ax.lo) / span

    return to_pixel


# -- the histogram of final balances ------------------------------------------------------

def histogram(counts, *, title="Final balances", lines=(), bins=30, unit=("run", "runs"),
              x_label="final balance", width=800, height=440, share=False):
    """The runs of `counts` (value -> how many runs ended on it) in bins of a round width
    cut at each line, each bar with its count and its edges as its tip, and vertical
    reference lines (label, value, colour) drawn behind the bars and labelled in a band
    above the plot, where no bar reaches. `unit` names what is counted, one and many. With `share`, counts are the
    chances of an exact distribution, drawn as percentages of the runs."""
    counts = {v: 100 * n if share else n for v, n in dict(counts).items() if n > 0}
    marks = [v for _, v, _ in lines]
    span = list(counts) + marks
    x = axis(min(span), max(span), count=bins) if span else axis(0, 1, count=bins)
    # Bins of a round width that end at every line too, so that no bar holds both sides
    # of one (the ruined series and the rest); a bin holds its lower edge, not its upper,
    # as a line does: ruin is below it, the goal at it or above.
    edges = sorted(set(x.ticks) | {v for v in marks if x.lo < v < x.hi})
    binned = [0] * (len(edges) - 1)
    for v, n in counts.items():
        binned[min(max(bisect_right(edges, v + 1e-9) - 1, 0), len(binned) - 1)] += n
    y = axis(0, max(binned + [1]), count=4, whole=not share)
    labels_x = axis(x.lo, x.hi, count=8)

    left = _left_margin(y)
    right = 24
    plot_w = width - left - right
    x_of = _scale(x, left, left + plot_w)
    rows = _label_rows([(x_of(v), len(_line_label(label, v))) for label, v, _ in lines],
                       left, left + plot_w)
    band_top = 34
    row_h = FONT_SIZE + 6
    top = band_top + row_h * (max(rows) + 1 if rows else 0) + 8
    bottom = 44
    plot_h = height - top - bottom
    y_of = _scale(y, top + plot_h, top)

    items = _backdrop(width, height, title, y, y_of, left, plot_w)
    for (label, v, colour), (text_x, anchor), row in zip(
            lines, (_label_place(x_of(v), len(_line_label(l, v)), left, left + plot_w)
                    for l, v, _ in lines), rows):
        px = x_of(v)
        ly = band_top + row_h * row + row_h / 2
        items.append(Line(px, top, px, top + plot_h, colour, 1.5, (6, 4), tag="ref"))
        # A mark on the plot's top edge ties the label above to its line.
        items.append(Line(px, top - 6, px, top, colour, 3, tag="ref"))
        items.append(Text(text_x, ly, _line_label(label, v), colour, anchor=anchor,
                          tag="ref"))
    edge = Axis(x.lo, x.hi, x.ticks, max(x.decimals, 2)).label
    for i, c in enumerate(binned):
        if c:
            lo, hi = edges[i], edges[i + 1]
            x0, x1 = x_of(lo), x_of(hi)
            holds = (f"{edge(hi)} included" if i == len(binned) - 1 else
                     f"{edge(hi)} in the next bar")
            what = f"{c:.2f}% of {unit[1]}" if share and c >= 0.01 else \
                f"{c:.2g}% of {unit[1]}" if share else f"{c:,} {unit[c != 1]}"
            items.append(Box(x0 + 1, y_of(c), max(x1 - x0 - 2, 1), y_of(0) - y_of(c),
                             fill=BALANCE_COLOUR, tag="bar",
                             tip=f"{what} from {edge(lo)} to {edge(hi)}, {holds}"))
    items.append(Box(left, top, plot_w, plot_h, outline=FRAME_COLOUR, tag="frame"))
    for t in labels_x.ticks:
        if x.lo <= t <= x.hi:
            items.append(Text(x_of(t), top + plot_h + 12, labels_x.label(t), anchor="middle",
                              tag="axis"))
    items.append(Text(left + plot_w / 2, height - 10, x_label, anchor="middle"))
    items.append(Text(12, top + plot_h / 2, f"% of {unit[1]}" if share else unit[1],
                      anchor="middle", vertical=True))
    return Scene(width, height, tuple(items))


def _label_place(px, chars, lo, hi):
    """Where a label of a vertical line goes: right of the line, or left of it near the
    plot's right edge."""
    if px + 5 + CHAR_WIDTH * chars > hi:
        return px - 5, "end"
    return px + 5, "start"


def _label_rows(labels, lo, hi):
    """A row of the label band for each (line x, characters) label, so that no two labels
    of one row overlap."""
    rows = [0] * len(labels)
    taken = []  # per row, the (from, to) spans of its labels
    for i in sorted(range(len(labels)), key=lambda i: labels[i][0]):
        px, chars = labels[i]
        text_x, anchor = _label_place(px, chars, lo, hi)
        w = CHAR_WIDTH * chars
        span = (text_x - w, px) if anchor == "end" else (px, text_x + w)
        row = 0
        while row < len(taken) and any(a < span[1] + 8 and span[0] < b + 8
                                       for a, b in taken[row]):
            row += 1
        if row == len(taken):
            taken.append([])
        taken[row].append(span)
        rows[i] = row
    return rows


# -- the comparison chart -----------------------------------------------------------------

POINT_COLOUR = "#c03030"


@dataclass(frozen=True)
class Point:
    """A point of the scatter chart: its short mark beside the dot, its longer legend
    text, how many settings it stands for, and what its dot's tip says."""
    x: float
    y: float
    mark: str
    legend: str
    count: int = 1
    tip: str = ""


def scatter(points, *, title="Settings compared", x_label="expected loss per run",
            y_label="success rate (%)", legend_title="", width=900, height=500):
    """One dot per Point: its mark beside it where it finds room, and, in a column to the
    right, the mark and legend of as many points as the column holds, in their order,
    the rest counted in its last line."""
    xs = [p.x for p in points] or [0.0]
    ys = [p.y for p in points] or [0.0]
    x = axis(min(xs), max(xs), count=6)
    y = axis(min(ys), max(ys), count=5)
    row_h = FONT_SIZE + 4
    top, bottom = 40, 48
    # The legend: a column of marks and one of their texts (SVG would run a mark and its
    # text together, whatever the spaces between them), clipped to two fifths of the
    # width and to the height. `legend_title` heads both: (marks, texts), or texts only.
    heads = legend_title if isinstance(legend_title, tuple) else ("", legend_title)
    room = int((height - top - 8) / row_h) - (2 if any(heads) else 0)
    shown = list(points) if len(points) <= room else list(points[:max(room - 1, 0)])
    rows = [(p.mark, p.legend) for p in shown]
    rest_line = ""
    if len(shown) < len(points):
        rest = sum(p.count for p in points[len(shown):])
        rest_line = f"… and {rest:,} more setting{'' if rest == 1 else 's'}, in the table"
    mark_chars = max([len(heads[0])] + [len(m) for m, _ in rows] + [0])
    mark_w = CHAR_WIDTH * (mark_chars + 2) if mark_chars else 0
    budget = int(width * 0.4 / CHAR_WIDTH)
    chars = min(max([len(heads[1])] + [len(t) for _, t in rows] + [0]),
                budget - mark_chars - 2)

    def clip(t, n):
        return t if len(t) <= n else t[:n - 1] + "…"

    rest_line = clip(rest_line, mark_chars + 2 + chars) if rest_line else ""
    legend_w = 40 + mark_w + CHAR_WIDTH * chars
    left = _left_margin(y)
    right = 24 + legend_w
    plot_w, plot_h = width - left - right, height - top - bottom
    x_of = _scale(x, left, left + plot_w)
    y_of = _scale(y, top + plot_h, top)
    items = _backdrop(width, height, title, y, y_of, left, plot_w)
    for t in x.ticks:
        items.append(Line(x_of(t), top, x_of(t), top + plot_h, GRID_COLOUR, tag="grid"))
        items.append(Text(x_of(t), top + plot_h + 12, x.label(t), anchor="middle", tag="axis"))
    taken = []  # boxes (x0, y0, x1, y1) of the dots and the marks placed so far
    for p in points:
        cx, cy = x_of(p.x), y_of(p.y)
        taken.append((cx - 4, cy - 4, cx + 4, cy + 4))
        items.append(Box(cx - 3, cy - 3, 6, 6, fill=POINT_COLOUR, tag="point",
                         tip=p.tip or f"{p.mark}  {p.legend}"))
    half = FONT_SIZE / 2 + 1
    for p in points:
        cx, cy = x_of(p.x), y_of(p.y)
        w = CHAR_WIDTH * len(p.mark)
        # Beside the dot first; where its neighbours leave no room there, further out,
        # tied to the dot by a thin line, so that every point keeps its mark.
        for reach in (1, 2, 3, 4):
            d, up = 7 * reach, FONT_SIZE * reach
            spots = ((cx + d, cy, "start"), (cx - d, cy, "end"), (cx, cy - up, "middle"),
                     (cx, cy + up, "middle"), (cx + d, cy - up, "start"),
                     (cx + d, cy + up, "start"), (cx - d, cy - up, "end"),
                     (cx - d, cy + up, "end"))
            placed = False
            for tx, ty, anchor in spots:
                x0 = tx if anchor == "start" else tx - w if anchor == "end" else tx - w / 2
                box = (x0, ty - half, x0 + w, ty + half)
                inside = left <= box[0] and box[2] <= left + plot_w and top <= box[1] and \
                    box[3] <= top + plot_h
                if inside and not any(a < box[2] and box[0] < c and b < box[3] and
                                      box[1] < d_ for a, b, c, d_ in taken):
                    taken.append(box)
                    if reach > 1:
                        items.append(Line(cx, cy, min(max(cx, box[0]), box[2]),
                                          min(max(cy, box[1]), box[3]), FRAME_COLOUR,
                                          tag="leader"))
                    items.append(Text(tx, ty, p.mark, anchor=anchor, tag="label"))
                    placed = True
                    break
            if placed:
                break
    items.append(Box(left, top, plot_w, plot_h, outline=FRAME_COLOUR, tag="frame"))
    legend_x = left + plot_w + 24
    line = 0
    if any(heads):
        if heads[0]:
            items.append(Text(legend_x, top, heads[0], tag="legend"))
        items.append(Text(legend_x + mark_w, top, clip(heads[1], chars), tag="legend"))
        line = 2
    for i, (mark, text) in enumerate(rows):
        ry = top + (line + i) * row_h
        items.append(Text(legend_x, ry, mark, tag="legend"))
        items.append(Text(legend_x + mark_w, ry, clip(text, chars), tag="legend"))
    if rest_line:
        items.append(Text(legend_x, top + (line + len(rows)) * row_h, rest_line,
                          tag="legend"))
    items.append(Text(left + plot_w / 2, height - 10, x_label, anchor="middle"))
    items.append(Text(12, top + plot_h / 2, y_label, anchor="middle", vertical=True))
    return Scene(width, height, tuple(items))


# -- the fan chart of a series of sessions -------------------------------------------------

BAND_COLOUR = "#9fbfe8"
MEAN_COLOUR = "#203040"
RUIN_COLOUR = "#c03030"
GOAL_REACHED_COLOUR = "#208040"


def fan_chart(p5, p50, p95, mean, ruined, *, start, goal_reached=None, title="Bankroll",
              lines=(), width=800, height=480):
    """The bankroll of a series of sessions against the session: its 5th to 95th
    percentile as a band, its median and mean as lines, reference lines (label, value,
    colour) across; below, on an axis of its own, the chance of having been ruined (and
    of having reached the bankroll goal) by each session. Each list has one value per
    session, the first after session 1; session 0 is `start` for every series."""
    n = len(p50)
    sessions = list(range(n + 1))
    lo_pts = thin(list(zip(sessions, [start, *p5])))
    hi_pts = thin(list(zip(sessions, [start, *p95])))
    mid_pts = thin(list(zip(sessions, [start, *p50])))
    mean_pts = thin(list(zip(sessions, [start, *mean])))
    chances = [("ruined", [0.0, *ruined], RUIN_COLOUR)]
    if goal_reached is not None:
        chances.append(("bankroll goal reached", [0.0, *goal_reached], GOAL_REACHED_COLOUR))
    values = [v for _, v in lo_pts + hi_pts + mean_pts] + [v for _, v, _ in lines]
    lo, hi = min(values), max(values)
    pad = (hi - lo) * 0.03
    # A bankroll is never below nothing: no axis below 0 for the padding's sake.
    y = axis(max(lo - pad, 0.0) if lo >= 0 else lo - pad, hi + pad)
    x = axis(0, max(n, 1), count=8, whole=True)
    top_chance = max(max(c) for _, c, _ in chances)
    c_axis = axis(0, 100 * max(top_chance, 0.01), count=2)

    left = _left_margin(y, c_axis)
    right = 16 + CHAR_WIDTH * max([len(_line_label(l, v)) for l, v, _ in lines] + [0])
    top, bottom = 36, 44
    inner = height - top - bottom
    bank_h = inner * 0.70
    chance_top = top + bank_h + 14
    chance_h = height - bottom - chance_top
    plot_w = width - left - right
    x_of = _scale(x, left, left + plot_w)
    y_of = _scale(y, top + bank_h, top)
    c_of = _scale(c_axis, chance_top + chance_h, chance_top)

    items = _backdrop(width, height, title, y, y_of, left, plot_w)
    band = tuple((x_of(s), y_of(v)) for s, v in hi_pts) + \
        tuple((x_of(s), y_of(v)) for s, v in reversed(lo_pts))
    items.append(Polygon(band, BAND_COLOUR, 0.8, tag="band"))
    label_ys = _spread([y_of(v) for _, v, _ in lines], FONT_SIZE + 2, top, top + bank_h)
    for (label, v, colour), ly in zip(lines, label_ys):
        items.append(Line(left, y_of(v), left + plot_w, y_of(v), colour, 1.5, (6, 4),
                          tag="ref"))
        items.append(Text(left + plot_w + 6, ly, _line_label(label, v), colour, tag="ref"))
    items.append(Polyline(tuple((x_of(s), y_of(v)) for s, v in mid_pts), BALANCE_COLOUR, 2,
                          tag="median"))
    items.append(Polyline(tuple((x_of(s), y_of(v)) for s, v in mean_pts), MEAN_COLOUR, 1,
                          tag="mean"))
    items.append(Box(left, top, plot_w, bank_h, outline=FRAME_COLOUR, tag="frame"))
    items.append(Text(12, top + bank_h / 2, "bankroll", anchor="middle", vertical=True))
    # What the band and the lines are, in a corner of the plot they leave free.
    key_w, key_h = 24 + CHAR_WIDTH * 19, 3 * (FONT_SIZE + 4) + 2
    spans = [(x_of(s), y_of(max(h, m)), y_of(min(l_, m))) for (s, h), (_, l_), (_, m)
             in zip(hi_pts, lo_pts, mean_pts)]
    box_x, box_y = _free_corner(key_w, key_h, left, top, plot_w, bank_h, spans,
                                [y_of(v) for _, v, _ in lines])
    items.append(Box(box_x, box_y, key_w, key_h, fill="white", outline=GRID_COLOUR,
                     tag="key"))
    for i, (text, colour) in enumerate((("5% to 95% of series", BAND_COLOUR),
                                        ("median", BALANCE_COLOUR), ("mean", MEAN_COLOUR))):
        ky = box_y + 8 + i * (FONT_SIZE + 4)
        items.append(Box(box_x + 4, ky - 4, 14, 8, fill=colour, tag="key"))
        items.append(Text(box_x + 24, ky, text, tag="key"))

    items.append(Box(left, chance_top, plot_w, chance_h, outline=FRAME_COLOUR, tag="frame"))
    for t in c_axis.ticks:
        items.append(Text(left - 6, c_of(t), f"{c_axis.label(t)}%", anchor="end", tag="axis"))
    items.append(Text(12, chance_top + chance_h / 2, "chance", anchor="middle", vertical=True))
    key_x = left + 10
    for i, (label, values_, colour) in enumerate(chances):
        pts = thin(list(zip(sessions, values_)))
        items.append(Polyline(tuple((x_of(s), c_of(100 * v)) for s, v in pts), colour, 2,
                              tag=label.split()[0]))
        items.append(Text(key_x, chance_top + 10 + i * (FONT_SIZE + 2), label, colour,
                          tag="key"))
    for t in x.ticks:
        items.append(Text(x_of(t), height - bottom + 12, x.label(t), anchor="middle",
                          tag="axis"))
    items.append(Text(left + plot_w / 2, height - 10, "session", anchor="middle"))
    return Scene(width, height, tuple(items))
