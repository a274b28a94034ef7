"""Our simulated host's live statistics window `LiveGraph`.

With a display, the window is a Tk window that draws the balance curve and the stake as
the run feeds it; without one, nothing is shown. In every case `run` writes the final
chart as an SVG file. `run` never blocks; a program that wants the window to stay up until
the user closes it calls `wait_for_windows()` afterwards.

The program sets where the chart goes and whether a window may open, and, from the host's
table, what was placed on each spin and how the run ended (the strategy's own stake is
the one it means to ask for next, not what the table took):

    Live_Graph.configure(chart_path="out/charts/run.svg", window="auto",
                         placed=lambda: ledger.placed_stakes(table),
                         outcome=lambda: table.record and table.record[7],
                         run_name="seed 42")
"""

import os
import sys
import time
import uuid

from tidewell_sim.store import ensure_folder

# The chart modules are imported when a chart is drawn: a backtest's worker, which shows
# none, imports this module before its first run.


class Settings:
    def __init__(self):
        self.chart_dir = os.path.join("out", "charts")
        self.chart_path = None   # the next chart file; None: a fresh name in chart_dir
        self.window = "auto"     # "auto": a window when a display is there; "off": never
        self.lines = ()          # reference lines (label, value, colour) for the chart
        self.placed = None       # a callable: (spin, real stake, staying dummy) of each spin
        self.outcome = None      # a callable: "Won" or "Lost" once the run is over, or None
        self.run_name = ""       # which run this is, for the chart's title ("seed 42")


settings = Settings()
windows = []  # every LiveGraph made, in order


def configure(**values):
    for name, value in values.items():
        if not hasattr(settings, name):
            raise TypeError(f"Live_Graph has no setting {name!r}")
        setattr(settings, name, value)


def display_available():
    if sys.platform.startswith("win") or sys.platform == "darwin":
        return True
    return bool(os.environ.get("DISPLAY"))


class LiveGraph:
    def __init__(self, title, label, icon, initial_balance):
        self.title = title
        self.label = label
        self.icon = icon
        self.initial_balance = initial_balance
        self.spins = []
        self.balances = []
        self.updates = 0
        self.finished = False   # run() was called: the run is over
        self.chart_path = None
        self.window_error = None
        self.lines = tuple(settings.lines)
        self._placed = settings.placed
        self._outcome = settings.outcome
        self.run_name = settings.run_name
        self._chart_target = settings.chart_path
        self._chart_dir = settings.chart_dir
        self.window = None
        if settings.window != "off" and display_available():
            try:
                self.window = _Window(title, icon)
            except Exception as e:  # no usable display after all: run without a window
                self.window_error = e
        windows.append(self)

    def update_graph(self, label, spins, balances, stake):
        # The run hands over its own growing lists; holding them costs nothing per spin.
        # `stake` is what the progression would ask for on the coming spin, placed or not:
        # the bars show what the table took instead.
        self.label = label
        self.spins = spins
        self.balances = balances
        self.updates += 1

    def keep_alive(self):
        if self.window is not None:
            self.window.pump(self)

    def run(self):
        self.finished = True
        path = self._chart_target
        if path is None:
            ensure_folder(self._chart_dir, "chart folder")
            # The time for the reader, a random part so that no two charts share a name.
            path = os.path.join(self._chart_dir, f"{self.label}-{time.strftime('%Y%m%d-%H%M%S')}"
                                                 f"-{uuid.uuid4().hex[:8]}.svg")
        else:
            parent = os.path.dirname(path)
            if parent:
                ensure_folder(parent, "chart folder")
        from tidewell_sim import svg
        text = svg.balance_chart(self.spins, self.balances, self.placed(),
                                 title=self.chart_title(), lines=self.chart_lines())
        self.chart_path = svg.write(path, text)
        if self.window is not None:
            self.window.pump(self, force=True)

    def chart_lines(self):
        return (("start", float(self.initial_balance), "#808080"),) + self.lines

    def placed(self):
        """(spin, real stake, staying dummy) of each spin played so far."""
        return list(self._placed()) if self._placed is not None else []

    def outcome(self):
        """"Won" or "Lost" once the run is over and the host knows it; else None."""
        if not self.finished or self._outcome is None:
            return None
        return self._outcome() or None

    def chart_title(self):
        title = f"{self.title}: {self.label}"
        if self.run_name:
            title += f", {self.run_name}"
        outcome = self.outcome()
        return f"{title}: {outcome}" if outcome else title

    def status(self):
        """The window's status line: where the run is, or how it ended."""
        spin = self.spins[-1] if self.spins else 0
        balance = self.balances[-1] if self.balances else float(self.initial_balance)
        if self.finished:
            ended = self.outcome() or "run over"
            return (f"{self.label}   {ended} after {spin} spin{'' if spin == 1 else 's'}   "
                    f"final balance {balance:,.2f}")
        at_risk = ""
        placed = self.placed()
        if spin and len(placed) >= spin:
            _, real, dummy = placed[spin - 1]
            at_risk = "   " + ", ".join(
                [f"real stake {real:,.2f}"] * (real > 0) +
                [f"dummy {dummy:,.2f}"] * (dummy > 0) or ["nothing at risk"])
        return f"{self.label}   spin {spin}{at_risk}   balance {balance:,.2f}"

    @property
    def showing(self):
        return self.window is not None and self.window.alive


def wait_for_windows():
    """Keeps the open windows up until the user closes them; returns at once when none is
    showing."""
    live = [g for g in windows if g.showing]
    if live:
        live[-1].window.hold()


class _Window:
    """The Tk window: a canvas with the balance curve, stake bars and a status line."""

    REDRAW_SECONDS = 0.05  # real time between two redraws; updates between them are cheap

    def __init__(self, title, icon):
        import tkinter as tk
        self._tk = tk
        self.root = tk.Tk()
        self.root.title(title)
        if sys.platform.startswith("win") and os.path.exists(icon):
            try:
                self.root.iconbitmap(icon)
            except tk.TclError:
                pass
        self.canvas = tk.Canvas(self.root, width=760, height=400, bg="white",
                                highlightthickness=0)
        self.canvas.pack(fill="both", expand=True)
        self.status = tk.Label(self.root, anchor="w", font=("TkDefaultFont", 10))
        self.status.pack(fill="x")
        self.root.protocol("WM_DELETE_WINDOW", self.close)
        self.alive = True
        self.draws = 0
        self._last = 0.0

    def close(self):
        if self.alive:
            self.alive = False
            self.root.destroy()

    def pump(self, graph, force=False):
        if not self.alive:
            return
        try:
            now = time.monotonic()
            if force or now - self._last >= self.REDRAW_SECONDS:
                self.draw(graph)
                self._last = now
            self.root.update()
        except self._tk.TclError:  # the user closed the window: the run goes on without it
            self.alive = False

    def hold(self):
        # A periodic wake-up lets Ctrl-C through while the window waits for the user.
        def tick():
            if self.alive:
                self.root.after(200, tick)
        tick()
        try:
            self.root.mainloop()
        finally:
            self.alive = False

    def draw(self, graph):
        from tidewell_sim import chart
        c = self.canvas
        c.delete("all")
        scene = chart.balance_chart(
            graph.spins, graph.balances, graph.placed(), title=graph.chart_title(),
            lines=graph.chart_lines(), width=max(c.winfo_width(), 320),
            height=max(c.winfo_height(), 240))
        for item in scene.items:
            _draw_item(c, item)
        self.status.config(text=graph.status())
        self.draws += 1


_TK_ANCHORS = {"start": "w", "middle": "center", "end": "e"}


def _draw_item(c, item):
    from tidewell_sim import chart
    tags = (item.tag,) if item.tag else ()
    if isinstance(item, chart.Line):
        c.create_line(item.x1, item.y1, item.x2, item.y2, fill=item.colour, width=item.width,
                      dash=item.dash or None, tags=tags)
    elif isinstance(item, chart.Box):
        c.create_rectangle(item.x, item.y, item.x + item.w, item.y + item.h,
                           fill=item.fill, outline=item.outline or "", tags=tags)
    elif isinstance(item, chart.Text):
        c.create_text(item.x, item.y, text=item.text, fill=item.colour,
                      anchor="center" if item.vertical else _TK_ANCHORS[item.anchor],
                      angle=90 if item.vertical else 0,
                      font=("DejaVu Sans", -item.size), tags=tags)
    elif isinstance(item, chart.Polygon):
        c.create_polygon(*(v for point in item.points for v in point), fill=item.fill,
                         outline="", tags=tags)
    elif isinstance(item, chart.Polyline):
        flat = [v for point in item.points for v in point]
        if len(flat) >= 4:
            c.create_line(*flat, fill=item.colour, width=item.width, tags=tags)
        elif flat:
            x, y = flat
            c.create_oval(x - 3, y - 3, x + 3, y + 3, fill=item.colour, outline="", tags=tags)
