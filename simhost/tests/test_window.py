"""The statistics window: a real Tk window, and the SVG chart in every case.

Where Tk draws through X11 (Linux) and there is no display, the test starts Xvfb (Debian's
xvfb, installed by the test set-up) for the length of the module. On Windows and macOS Tk
needs no display server.
"""

import csv
import os
import shutil
import subprocess
import sys
import unittest
from unittest import mock
import xml.etree.ElementTree as ET

import Live_Graph
from simsupport import ScratchCase, needs_live_run, run_program
from tidewell_sim import chart

_xvfb = None


def setUpModule():
    global _xvfb
    if os.environ.get("DISPLAY") or sys.platform in ("win32", "darwin"):
        return
    exe = shutil.which("Xvfb")
    if exe is None:
        raise RuntimeError("no display and no Xvfb: install xvfb (scripts/setup.sh does)")
    read_end, write_end = os.pipe()
    # The display server is no part of what is tested: it runs without the sanitizer
    # runtimes that a sanitizer test run preloads into the interpreter.
    env = {k: v for k, v in os.environ.items()
           if k != "LD_PRELOAD" and not k.endswith("SAN_OPTIONS")}
    _xvfb = subprocess.Popen([exe, "-displayfd", str(write_end), "-screen", "0",
                              "1024x768x24", "-nolisten", "tcp"],
                             pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, env=env)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()  # Xvfb writes its display number once it is ready
    if not number:
        _xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number


def tearDownModule():
    if _xvfb is not None:
        _xvfb.terminate()
        _xvfb.wait(10)
        del os.environ["DISPLAY"]


SVG = "{http://www.w3.org/2000/svg}"
# (spin, balance, the stake the strategy would ask for next) as a run feeds them, and what
# the table took on each spin: a real stake, a staying dummy, then nothing at risk.
FEED = [(0, 100.0, 1.0), (1, 99.0, 3.0), (2, 105.0, 1.0), (3, 110.0, 0)]
PLACED = [(1, 1.0, 0.0), (2, 0.0, 0.6), (3, 0.0, 0.0)]
LINES = (("goal", 110.0, "#208040"), ("loss line", 50.0, "#c03030"))


def is_round_step(step):
    """1, 2 or 5 times a power of ten."""
    mantissa = f"{step:.6e}".split("e")[0].rstrip("0").rstrip(".")
    return mantissa in ("1", "2", "5")


def feed(g, points, spins=None, balances=None):
    """Feeds `points` as a run does, into its growing lists (fresh ones by default)."""
    spins = [] if spins is None else spins
    balances = [] if balances is None else balances
    for spin, balance, stake in points:
        spins.append(spin)
        balances.append(balance)
        g.update_graph("Tidewell", spins, balances, stake)
        g.keep_alive()
    return spins, balances


def polyline_points(path):
    root = ET.parse(path).getroot()
    line = root.find(f"{SVG}polyline")
    return [tuple(map(float, p.split(","))) for p in line.get("points").split()]


class Window(ScratchCase):
    def setUp(self):
        super().setUp()
        Live_Graph.configure(chart_path=self.path("charts", "run.svg"), window="auto",
                             lines=LINES)
        self.addCleanup(Live_Graph.configure, chart_path=None, window="auto", lines=(),
                        placed=None, outcome=None, run_name="")

    def test_window_opens_draws_and_the_chart_is_written(self):
        settled = []  # what the table has settled so far
        Live_Graph.configure(placed=lambda: settled, outcome=lambda: "Won",
                             run_name="seed 5")
        g = Live_Graph.LiveGraph("Live Stats", "Tidewell", "assets/Spinpilot_logo.ico", 100)
        self.addCleanup(lambda: g.window and g.window.close())
        self.assertIsNotNone(g.window, g.window_error)
        g.update_graph("Tidewell", [0], [100], 0)
        g.keep_alive()
        spins, balances = feed(g, FEED[:1])
        self.assertEqual(g.status(), "Tidewell   spin 0   balance 100.00")
        settled.append(PLACED[0])
        feed(g, FEED[1:2], spins, balances)
        self.assertEqual(g.status(), "Tidewell   spin 1   real stake 1.00   balance 99.00")
        settled.append(PLACED[1])
        feed(g, FEED[2:3], spins, balances)
        self.assertEqual(g.status(), "Tidewell   spin 2   dummy 0.60   balance 105.00")
        settled.append(PLACED[2])
        feed(g, FEED[3:], spins, balances)
        self.assertEqual(g.status(), "Tidewell   spin 3   nothing at risk   balance 110.00")
        g.run()
        win = g.window
        self.assertEqual(win.root.title(), "Live Stats")
        self.assertTrue(win.root.winfo_ismapped())
        self.assertGreaterEqual(win.draws, 2)
        # The balance curve holds one canvas point per spin fed; a bar stands for each
        # spin with something at risk, real or dummy.
        coords = win.canvas.coords(win.canvas.find_withtag("balance")[0])
        self.assertEqual(len(coords), 2 * 4)
        self.assertEqual(len(win.canvas.find_withtag("stake")), 1)
        self.assertEqual(len(win.canvas.find_withtag("dummy")), 1)
        # Higher balance, higher on the canvas: 110 is above 99.
        self.assertLess(coords[7], coords[3])
        texts = {win.canvas.itemcget(i, "text") for i in win.canvas.find_all()
                 if win.canvas.type(i) == "text"}
        self.assertIn("spin", texts)  # the x axis is labelled
        self.assertTrue({"goal 110.00", "loss line 50.00", "start 100.00"} <= texts)
        # After the run the status line and the title tell how it ended.
        status = win.status.cget("text")
        self.assertEqual(status, "Tidewell   Won after 3 spins   final balance 110.00")
        self.assertIn("Live Stats: Tidewell, seed 5: Won", texts)
        self.assertEqual(g.chart_path, self.path("charts", "run.svg"))
        self.assertEqual(len(polyline_points(g.chart_path)), 4)

    def test_closing_the_window_does_not_stop_the_run(self):
        g = Live_Graph.LiveGraph("Live Stats", "Tidewell", "x.ico", 100)
        feed(g, FEED[:1])
        g.window.close()
        feed(g, FEED[:2])
        g.run()
        self.assertFalse(g.showing)
        Live_Graph.wait_for_windows()  # nothing showing: returns at once
        self.assertEqual(len(polyline_points(g.chart_path)), 2)

    def test_held_window_returns_once_closed(self):
        g = Live_Graph.LiveGraph("Live Stats", "Tidewell", "x.ico", 100)
        feed(g, FEED[:2])
        g.run()
        self.assertTrue(g.showing)
        g.window.root.after(300, g.window.close)  # the user closes the window
        Live_Graph.wait_for_windows()
        self.assertFalse(g.showing)

    def test_without_a_display_only_the_chart(self):
        for setting, env in [("off", {}), ("auto", {"DISPLAY": ""})]:
            with self.subTest(window=setting), mock.patch.dict(os.environ, env):
                Live_Graph.configure(window=setting)
                g = Live_Graph.LiveGraph("Live Stats", "Tidewell", "x.ico", 100)
                self.assertIsNone(g.window)
                feed(g, FEED[:2])
                g.run()
                self.assertEqual(len(polyline_points(g.chart_path)), 2)

    def test_chart_names_of_their_own(self):
        Live_Graph.configure(chart_path=None, chart_dir=self.path("charts"), window="off")
        self.addCleanup(Live_Graph.configure, chart_dir=os.path.join("out", "charts"))
        paths = set()
        for _ in range(3):  # within one second
            g = Live_Graph.LiveGraph("Live Stats", "Tidewell", "x.ico", 100)
            feed(g, FEED[:2])
            g.run()
            paths.add(g.chart_path)
        self.assertEqual(len(paths), 3)
        self.assertEqual(sorted(os.listdir(self.path("charts"))),
                         sorted(os.path.basename(p) for p in paths))

    @needs_live_run
    def test_a_live_run_feeds_the_window(self):
        trace = self.path("trace.csv")
        status, out, err = run_program("play", "--seed", "1/13", "--quiet", "--no-wait",
                                       "--out", self.dir, "--trace", trace)
        self.assertEqual(status, 0, err)
        g = Live_Graph.windows[-1]
        self.addCleanup(lambda: g.window and g.window.close())
        self.assertIsNotNone(g.window)
        self.assertGreater(g.updates, 2)
        self.assertGreaterEqual(g.window.draws, 1)
        self.assertIn(f"Chart:          {g.chart_path}", out)
        self.assertGreater(polyline_points(g.chart_path)[-1][0], 0)
        # The window's bars are what the table took: a real stake or a staying dummy on
        # the spins of the trace that say so, none on the others.
        with open(trace, newline="") as f:
            kinds = [row["kind"] for row in csv.DictReader(f)]
        canvas = g.window.canvas
        self.assertEqual((len(canvas.find_withtag("stake")), len(canvas.find_withtag("dummy"))),
                         (kinds.count("real"), kinds.count("staying dummy")))
        self.assertEqual(g.window.status.cget("text"),
                         f"Tidewell   Lost after {len(kinds)} spins   final balance 50.00")


class Axes(unittest.TestCase):
    def test_round_steps_around_the_data(self):
        # low, high, ticks
        cases = [
            (100.63, 114.05, (100, 102, 104, 106, 108, 110, 112, 114, 116)),
            (0, 1, (0, 0.2, 0.4, 0.6, 0.8, 1)),
            (-12.6, 111, (-20, 0, 20, 40, 60, 80, 100, 120)),
            (50, 50, (47, 48, 49, 50, 51, 52, 53)),
            (0.1, 0.35, (0.1, 0.15, 0.2, 0.25, 0.3, 0.35)),
            (1e12 - 100, 1e12, tuple(1e12 - 100 + 20 * k for k in range(6))),
        ]
        for lo, hi, ticks in cases:
            with self.subTest(lo=lo, hi=hi):
                a = chart.axis(lo, hi)
                self.assertEqual(a.ticks, ticks)
                self.assertTrue(is_round_step(a.ticks[1] - a.ticks[0]))
        self.assertEqual(chart.axis(0, 3, whole=True).ticks, (0, 1, 2, 3))
        self.assertEqual(chart.axis(100.63, 114.05).label(104), "104")
        self.assertEqual(chart.axis(0.1, 0.35).label(0.15), "0.15")


class BalanceChart(unittest.TestCase):
    def scene(self, spins=200):
        balances = [100 + 9 * ((s * 7) % 11) / 10 for s in range(spins)]
        placed = [(s, float(1 + s % 5), 0.0) for s in range(1, spins)]
        return chart.balance_chart(range(spins), balances, placed, lines=LINES)

    def test_reference_lines_inside_the_plot_their_labels_clear_of_the_data(self):
        s = self.scene()
        frame = s.tagged("frame")[0]  # the balance panel
        curve = s.tagged("balance")[0]
        right = max(x for x, _ in curve.points)
        lines = [i for i in s.tagged("ref") if isinstance(i, chart.Line)]
        labels = [i for i in s.tagged("ref") if isinstance(i, chart.Text)]
        self.assertEqual(len(lines), 2)
        for line in lines:
            self.assertTrue(frame.y <= line.y1 <= frame.y + frame.h)
            self.assertEqual((line.x1, line.x2), (frame.x, frame.x + frame.w))
        for label in labels:
            self.assertGreater(label.x, max(right, frame.x + frame.w))
            self.assertLessEqual(label.x + chart.CHAR_WIDTH * len(label.text), s.width)

    def test_labels_of_close_lines_keep_apart(self):
        s = chart.balance_chart([0, 1], [100, 101], lines=(("goal", 101.0, "g"),
                                                           ("start", 100.0, "s")))
        ys = sorted(i.y for i in s.tagged("ref") if isinstance(i, chart.Text))
        self.assertGreaterEqual(ys[1] - ys[0], chart.FONT_SIZE)

    def test_stakes_in_a_panel_of_their_own_with_their_own_scale(self):
        s = self.scene()
        balance_panel, stake_panel = s.tagged("frame")
        self.assertGreater(stake_panel.y, balance_panel.y + balance_panel.h)
        bars = s.tagged("stake")
        self.assertEqual(len(bars), 199)
        for bar in bars:
            self.assertGreaterEqual(bar.y, stake_panel.y - 0.01)
            self.assertLessEqual(bar.y + bar.h, stake_panel.y + stake_panel.h + 0.01)
        # The largest stake (5) fills most of its panel: the scale is the stakes' own.
        self.assertGreater(max(b.h for b in bars), 0.7 * stake_panel.h)
        axis_labels = [i.text for i in s.tagged("axis") if stake_panel.y <= i.y <=
                       stake_panel.y + stake_panel.h and i.x < stake_panel.x]
        self.assertEqual(axis_labels, ["0", "2", "4", "6"][:len(axis_labels)])

    def test_every_axis_label_is_a_round_number(self):
        s = self.scene()
        for label in s.tagged("axis"):
            with self.subTest(label=label.text):
                v = float(label.text.replace(",", ""))
                self.assertEqual(v, round(v, 2))
                self.assertRegex(label.text, r"^-?[\d,]+(\.\d{1,2})?$")


class Histogram(unittest.TestCase):
    VALUES = {110.0: 40, 111.0: 9, 49.5: 6, -3.0: 1}  # final balance -> runs
    LINES = (("start", 100.0, "#808080"),) + LINES

    def test_reference_lines_apart_from_the_bars(self):
        s = chart.histogram(self.VALUES, lines=self.LINES)
        frame = s.tagged("frame")[0]
        order = [i for i in s.items if i.tag in ("ref", "bar")]
        first_bar = next(k for k, i in enumerate(order) if i.tag == "bar")
        self.assertTrue(all(i.tag == "ref" for i in order[:first_bar]))  # behind the bars
        labels = [i for i in s.tagged("ref") if isinstance(i, chart.Text)]
        self.assertEqual({l.text for l in labels},
                         {"start 100.00", "goal 110.00", "loss line 50.00"})
        for label in labels:
            self.assertLess(label.y + chart.FONT_SIZE / 2, frame.y)  # above every bar
        # The goal line falls on a bin edge: the runs that reached it are right of it.
        goal = next(i for i in s.tagged("ref") if isinstance(i, chart.Line)
                    and i.colour == "#208040")
        for bar in s.tagged("bar"):
            self.assertFalse(bar.x < goal.x1 < bar.x + bar.w)

    def test_the_count_axis_has_several_labels(self):
        s = chart.histogram(self.VALUES, lines=self.LINES)
        frame = s.tagged("frame")[0]
        counts = [i.text for i in s.tagged("axis") if i.x < frame.x]
        self.assertEqual(counts, ["0", "10", "20", "30", "40", "50"])


if __name__ == "__main__":
    unittest.main()
