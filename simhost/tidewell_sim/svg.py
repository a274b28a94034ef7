"""Charts as SVG text: a run's balance curve with its stakes, and a histogram of final
balances. Plain text, so they are written without any plotting library."""

from xml.sax.saxutils import escape

W, H = 800, 420
LEFT, RIGHT, TOP, BOTTOM = 64, 20, 40, 40


def _fmt(v):
    return f"{v:.2f}".rstrip("0").rstrip(".") if abs(v) < 1e6 else f"{v:.3g}"


def _ticks(lo, hi, n=5):
    if hi <= lo:
        return [lo]
    step = (hi - lo) / n
    return [lo + i * step for i in range(n + 1)]


def _thin(points, limit=2000):
    """At most `limit` points, always keeping the last."""
    if len(points) <= limit:
        return points
    step = len(points) / limit
    out = [points[int(i * step)] for i in range(limit)]
    out.append(points[-1])
    return out


def _frame(title, x_label, y_label):
    return [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" '
        f'viewBox="0 0 {W} {H}" font-family="sans-serif" font-size="12">',
        f'<rect width="{W}" height="{H}" fill="white"/>',
        f'<text x="{W / 2}" y="22" text-anchor="middle" font-size="15">{escape(title)}</text>',
        f'<text x="{W / 2}" y="{H - 8}" text-anchor="middle">{escape(x_label)}</text>',
        f'<text x="14" y="{H / 2}" text-anchor="middle" '
        f'transform="rotate(-90 14 {H / 2})">{escape(y_label)}</text>',
    ]


def balance_chart(spins, balances, stakes=(), *, title="Balance", lines=()):
    """Balance over spins as a line, stakes as bars along the bottom, and horizontal
    reference lines given as (label, value, colour)."""
    pts = _thin(list(zip(spins, balances)))
    ys = [b for _, b in pts] + [v for _, v, _ in lines]
    lo, hi = (min(ys), max(ys)) if ys else (0.0, 1.0)
    if hi == lo:
        lo, hi = lo - 1, hi + 1
    pad = (hi - lo) * 0.05
    lo, hi = lo - pad, hi + pad
    x_max = max([s for s, _ in pts] + [1])
    pw, ph = W - LEFT - RIGHT, H - TOP - BOTTOM

    def x(s):
        return LEFT + pw * s / x_max

    def y(v):
        return TOP + ph * (hi - v) / (hi - lo)

    out = _frame(title, "spin", "balance")
    out.append(f'<rect x="{LEFT}" y="{TOP}" width="{pw}" height="{ph}" fill="none" '
               'stroke="#999"/>')
    for t in _ticks(lo, hi):
        out.append(f'<text x="{LEFT - 6}" y="{y(t) + 4:.1f}" text-anchor="end">{_fmt(t)}</text>')
    for t in sorted({round(v) for v in _ticks(0, x_max)}):
        out.append(f'<text x="{x(t):.1f}" y="{TOP + ph + 14}" text-anchor="middle">{t}</text>')
    stake_pts = _thin(list(stakes))
    top_stake = max([s for _, s in stake_pts] + [0])
    if top_stake > 0:
        bar = max(1.0, pw / max(len(stake_pts), 1) * 0.8)
        for s, v in stake_pts:
            if v <= 0:
                continue
            h = ph * 0.25 * v / top_stake
            out.append(f'<rect x="{x(s) - bar / 2:.1f}" y="{TOP + ph - h:.1f}" width="{bar:.1f}" '
                       f'height="{h:.1f}" fill="#f0a030" opacity="0.6"/>')
        out.append(f'<text x="{LEFT + 4}" y="{TOP + ph - ph * 0.25 - 4:.1f}" '
                   f'fill="#b06000">stake (largest {_fmt(top_stake)})</text>')
    for label, v, colour in lines:
        out.append(f'<line x1="{LEFT}" x2="{W - RIGHT}" y1="{y(v):.1f}" y2="{y(v):.1f}" '
                   f'stroke="{colour}" stroke-dasharray="6 4"/>')
        out.append(f'<text x="{W - RIGHT - 4}" y="{y(v) - 4:.1f}" text-anchor="end" '
                   f'fill="{colour}">{escape(label)} {_fmt(v)}</text>')
    if pts:
        path = " ".join(f"{x(s):.1f},{y(b):.1f}" for s, b in pts)
        out.append(f'<polyline points="{path}" fill="none" stroke="#2060c0" stroke-width="2"/>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def histogram(values, *, title="Final balances", bins=20, lines=()):
    """Counts of `values` in equal bins, with vertical reference lines (label, value,
    colour)."""
    vals = list(values)
    marks = [v for _, v, _ in lines]
    lo = min(vals + marks) if vals or marks else 0.0
    hi = max(vals + marks) if vals or marks else 1.0
    if hi == lo:
        lo, hi = lo - 1, hi + 1
    width = (hi - lo) / bins
    counts = [0] * bins
    for v in vals:
        counts[min(int((v - lo) / width), bins - 1)] += 1
    top = max(counts + [1])
    pw, ph = W - LEFT - RIGHT, H - TOP - BOTTOM

    def x(v):
        return LEFT + pw * (v - lo) / (hi - lo)

    out = _frame(title, "final balance", "runs")
    out.append(f'<rect x="{LEFT}" y="{TOP}" width="{pw}" height="{ph}" fill="none" '
               'stroke="#999"/>')
    for i, c in enumerate(counts):
        h = ph * c / top
        out.append(f'<rect x="{x(lo + i * width) + 1:.1f}" y="{TOP + ph - h:.1f}" '
                   f'width="{max(pw / bins - 2, 1):.1f}" height="{h:.1f}" fill="#2060c0"/>')
    for t in _ticks(lo, hi):
        out.append(f'<text x="{x(t):.1f}" y="{TOP + ph + 14}" text-anchor="middle">'
                   f'{_fmt(t)}</text>')
    out.append(f'<text x="{LEFT - 6}" y="{TOP + 4}" text-anchor="end">{top}</text>')
    for i, (label, v, colour) in enumerate(lines):
        out.append(f'<line x1="{x(v):.1f}" x2="{x(v):.1f}" y1="{TOP}" y2="{TOP + ph}" '
                   f'stroke="{colour}" stroke-dasharray="6 4"/>')
        # Labels staggered, and left of their line near the right edge, so none hides.
        right = x(v) > LEFT + pw * 0.7
        out.append(f'<text x="{x(v) + (-4 if right else 4):.1f}" y="{TOP + 14 + 16 * i}" '
                   f'text-anchor="{"end" if right else "start"}" fill="{colour}">'
                   f'{escape(label)} {_fmt(v)}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path
