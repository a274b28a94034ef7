"""The statistics window: a real Tk window under Xvfb, and the SVG chart in every case.

Without a display of its own the test starts Xvfb (Debian's xvfb, installed by the test
set-up) for the length of the module.
"""

import os
import shutil
import subprocess
import unittest
from unittest import mock
import xml.etree.ElementTree as ET

import Live_Graph
from simsupport import ScratchCase, has, run_program

_xvfb = None


def setUpModule():
    global _xvfb
    if os.environ.get("DISPLAY"):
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


class Window(ScratchCase):
    def setUp(self):
        super().setUp()
        Live_Graph.configure(chart_path=self.path("charts", "run.svg"), window="auto",
                             lines=(("goal", 110.0, "#208040"),))
        self.addCleanup(Live_Graph.configure, chart_path=None, window="auto", lines=())

    def feed(self, g, points):
        spins, balances = [], []
        for spin, balance, stake in points:
            spins.append(spin)
            balances.append(balance)
            g.update_graph("Tidewell", spins, balances, stake)
            g.keep_alive()
        return spins, balances

    def polyline_points(self, path):
        root = ET.parse(path).getroot()
        line = root.find(f"{SVG}polyline")
        return [tuple(map(float, p.split(","))) for p in line.get("points").split()]

    def test_window_opens_draws_and_the_chart_is_written(self):
        g = Live_Graph.LiveGraph("Live Stats", "Tidewell", "assets/Spinpilot_logo.ico", 100)
        self.addCleanup(lambda: g.window and g.window.close())
        self.assertIsNotNone(g.window, g.window_error)
        g.update_graph("Tidewell", [0], [100], 0)
        g.keep_alive()
        self.feed(g, [(0, 100.0, 1.0), (1, 99.0, 3.0), (2, 105.0, 1.0), (3, 110.0, 0)])
        g.run()
        win = g.window
        self.assertEqual(win.root.title(), "Live Stats")
        self.assertTrue(win.root.winfo_ismapped())
        self.assertGreaterEqual(win.draws, 2)
        # The balance curve holds one canvas point per spin fed, the stake bars one each.
        coords = win.canvas.coords(win.canvas.find_withtag("balance")[0])
        self.assertEqual(len(coords), 2 * 4)
        self.assertEqual(len(win.canvas.find_withtag("stake")), 3)
        self.assertIn("balance 110.00", win.status.cget("text"))
        # Higher balance, higher on the canvas: 110 is above 99.
        self.assertLess(coords[7], coords[3])
        self.assertEqual(g.chart_path, self.path("charts", "run.svg"))
        self.assertEqual(len(self.polyline_points(g.chart_path)), 4)

    def test_closing_the_window_does_not_stop_the_run(self):
        g = Live_Graph.LiveGraph("Live Stats", "Tidewell", "x.ico", 100)
        self.feed(g, [(0, 100.0, 1.0)])
        g.window.close()
        self.feed(g, [(0, 100.0, 1.0), (1, 101.0, 1.0)])
        g.run()
        self.assertFalse(g.showing)
        Live_Graph.wait_for_windows()  # nothing showing: returns at once
        self.assertEqual(len(self.polyline_points(g.chart_path)), 2)

    def test_held_window_returns_once_closed(self):
        g = Live_Graph.LiveGraph("Live Stats", "Tidewell", "x.ico", 100)
        self.feed(g, [(0, 100.0, 1.0), (1, 101.0, 1.0)])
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
                self.feed(g, [(0, 100.0, 1.0), (1, 99.0, 3.0)])
                g.run()
                self.assertEqual(len(self.polyline_points(g.chart_path)), 2)

    @unittest.skipUnless(has("Tidewell_Strategy"), "the live run is not in this build")
    def test_a_live_run_feeds_the_window(self):
        status, out, err = run_program("play", "--seed", "3", "--quiet", "--no-wait",
                                       "--out", self.dir)
        self.assertEqual(status, 0, err)
        g = Live_Graph.windows[-1]
        self.addCleanup(lambda: g.window and g.window.close())
        self.assertIsNotNone(g.window)
        self.assertGreater(g.updates, 2)
        self.assertGreaterEqual(g.window.draws, 1)
        self.assertIn(f"Chart:          {g.chart_path}", out)
        self.assertEqual(self.polyline_points(g.chart_path)[-1][0] > 0, True)


if __name__ == "__main__":
    unittest.main()
