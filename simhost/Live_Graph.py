"""Our simulated host's live statistics window `LiveGraph`.

With a display, the window is a Tk window that draws the balance curve and the stake as
the run feeds it; without one, nothing is shown. In every case `run` writes the final
chart as an SVG file. `run` never blocks; a program that wants the window to stay up until
the user closes it calls `wait_for_windows()` afterwards.

The program sets where the chart goes and whether a window may open:

    Live_Graph.configure(chart_path="out/charts/run.svg", window="auto")
"""

import os
import sys
import time

from tidewell_sim import svg
from tidewell_sim.store import ensure_folder


class Settings:
    def __init__(self):
        self.chart_dir = os.path.join("out", "charts")
        self.chart_path = None   # the next chart file; None: a fresh name in chart_dir
        self.window = "auto"     # "auto": a window when a display is there; "off": never
        self.lines = ()          # reference lines (label, value, colour) for the chart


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
        self.stakes = []        # (spin, stake) of each update
        self.updates = 0
        self.chart_path = None
        self.window_error = None
        self.lines = tuple(settings.lines)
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
        self.label = label
        self.spins = spins
        self.balances = balances
        if spins:
            self.stakes.append((spins[-1], stake))
        self.updates += 1

    def keep_alive(self):
        if self.window is not None:
            self.window.pump(self)

    def run(self):
        path = self._chart_target
        if path is None:
            ensure_folder(self._chart_dir, "chart folder")
            path = os.path.join(self._chart_dir,
                                f"{self.label}-{time.strftime('%Y%m%d-%H%M%S')}-"
                                f"{len(windows)}.svg")
        else:
            parent = os.path.dirname(path)
            if parent:
                ensure_folder(parent, "chart folder")
        chart = svg.balance_chart(self.spins, self.balances, self.stakes,
                                  title=f"{self.title}: {self.label}", lines=self.chart_lines())
        self.chart_path = svg.write(path, chart)
        if self.window is not None:
            self.window.pump(self, force=True)

    def chart_lines(self):
        return (("start", float(self.initial_balance), "#808080"),) + self.lines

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
        c = self.canvas
        c.delete("all")
        w = max(c.winfo_width(), 200)
        h = max(c.winfo_height(), 150)
        left, right, top, bottom = 60, 16, 16, 28
        pw, ph = w - left - right, h - top - bottom
        spins, balances = graph.spins, graph.balances
        refs = [v for _, v, _ in graph.chart_lines()]
        ys = list(balances[-2000:]) + refs
        lo, hi = min(ys), max(ys)
        if hi == lo:
            lo, hi = lo - 1, hi + 1
        x_max = max(spins[-1] if spins else 0, 1)

        def x(s):
            return left + pw * s / x_max

        def y(v):
            return top + ph * (hi - v) / (hi - lo)

        c.create_rectangle(left, top, left + pw, top + ph, outline="#999", tags="frame")
        for label, v, colour in graph.chart_lines():
            c.create_line(left, y(v), left + pw, y(v), fill=colour, dash=(6, 4), tags="ref")
            c.create_text(left + pw - 4, y(v) - 8, text=f"{label} {v:.2f}", anchor="e",
                          fill=colour, tags="ref")
        for v in (lo, hi):
            c.create_text(left - 6, y(v), text=f"{v:.2f}", anchor="e", tags="axis")
        stakes = graph.stakes[-2000:]
        top_stake = max([s for _, s in stakes] + [0])
        if top_stake > 0:
            for s, v in stakes:
                if v <= 0:
                    continue
                bh = ph * 0.25 * v / top_stake
                c.create_line(x(s), top + ph, x(s), top + ph - bh, fill="#f0a030",
                              width=2, tags="stake")
        n = len(spins)
        step = max(1, n // 2000)
        coords = []
        for i in range(0, n, step):
            coords += (x(spins[i]), y(balances[i]))
        if n and (n - 1) % step:
            coords += (x(spins[-1]), y(balances[-1]))
        if len(coords) >= 4:
            c.create_line(*coords, fill="#2060c0", width=2, tags="balance")
        elif len(coords) == 2:
            c.create_oval(coords[0] - 3, coords[1] - 3, coords[0] + 3, coords[1] + 3,
                          fill="#2060c0", outline="", tags="balance")
        stake = graph.stakes[-1][1] if graph.stakes else 0
        balance = balances[-1] if balances else graph.initial_balance
        self.status.config(text=f"{graph.label}   spin {spins[-1] if spins else 0}   "
                                f"balance {balance:.2f}   stake {float(stake):.2f}")
        self.draws += 1
