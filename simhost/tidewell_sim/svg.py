"""Chart scenes (tidewell_sim.chart) as SVG text, written without any plotting library."""

from html import escape as _escape

from tidewell_sim import chart
from tidewell_sim.outputs import write_whole

_ANCHORS = {"start": "start", "middle": "middle", "end": "end"}


def escape(text):
    """&, < and > as SVG text needs them (by html's escape: xml.sax.saxutils's would bring
    urllib and http along into every process that draws or plays)."""
    return _escape(text, quote=False)


def render(scene):
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{scene.width}" '
           f'height="{scene.height}" viewBox="0 0 {scene.width} {scene.height}" '
           f'font-family="DejaVu Sans, sans-serif" font-size="{chart.FONT_SIZE}">']
    for item in scene.items:
        out.append(_element(item))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def _element(item):
    cls = f' class="{item.tag}"' if item.tag else ""
    if isinstance(item, chart.Line):
        dash = f' stroke-dasharray="{" ".join(map(str, item.dash))}"' if item.dash else ""
        return (f'<line x1="{item.x1:.1f}" y1="{item.y1:.1f}" x2="{item.x2:.1f}" '
                f'y2="{item.y2:.1f}" stroke="{item.colour}" stroke-width="{item.width}"'
                f'{dash}{cls}/>')
    if isinstance(item, chart.Box):
        fill = item.fill or "none"
        stroke = f' stroke="{item.outline}"' if item.outline else ""
        rect = (f'<rect x="{item.x:.1f}" y="{item.y:.1f}" width="{item.w:.1f}" '
                f'height="{item.h:.1f}" fill="{fill}"{stroke}{cls}')
        if item.tip:  # a browser shows a shape's title when the pointer rests on it
            return f"{rect}><title>{escape(item.tip)}</title></rect>"
        return rect + "/>"
    if isinstance(item, chart.Text):
        # SVG places text by its baseline; a third of the size below the middle is close.
        x, y = item.x, item.y + item.size * 0.35
        rotate = ""
        if item.vertical:
            x, y = item.x + item.size * 0.35, item.y
            rotate = f' transform="rotate(-90 {x:.1f} {y:.1f})"'
        size = f' font-size="{item.size}"' if item.size != chart.FONT_SIZE else ""
        return (f'<text x="{x:.1f}" y="{y:.1f}" text-anchor="{_ANCHORS[item.anchor]}" '
                f'fill="{item.colour}"{size}{rotate}{cls}>{escape(item.text)}</text>')
    if isinstance(item, chart.Polyline):
        points = " ".join(f"{x:.1f},{y:.1f}" for x, y in item.points)
        return (f'<polyline points="{points}" fill="none" stroke="{item.colour}" '
                f'stroke-width="{item.width}" stroke-linejoin="round"{cls}/>')
    if isinstance(item, chart.Polygon):
        points = " ".join(f"{x:.1f},{y:.1f}" for x, y in item.points)
        opacity = f' fill-opacity="{item.opacity:g}"' if item.opacity < 1 else ""
        return f'<polygon points="{points}" fill="{item.fill}"{opacity}{cls}/>'
    raise TypeError(f"no SVG form for {item!r}")


def balance_chart(spins, balances, placed=(), *, title="Balance", lines=()):
    return render(chart.balance_chart(spins, balances, placed, title=title, lines=lines))


def histogram(counts, **kw):
    return render(chart.histogram(counts, **kw))


def scatter(points, **kw):
    return render(chart.scatter(points, **kw))


def fan_chart(p5, p50, p95, mean, ruined, **kw):
    return render(chart.fan_chart(p5, p50, p95, mean, ruined, **kw))


def write(path, text):
    """Writes the chart file whole, or leaves none."""
    return write_whole(path, text)
