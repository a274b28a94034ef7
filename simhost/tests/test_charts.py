"""The program's pictures as a player sees them: each test reads the SVG file the program
wrote (its bars, axes and legend), not what the code meant to draw, and holds it against
the figures the same run wrote elsewhere (CSV, trace)."""

import csv
import re
import unittest
import xml.etree.ElementTree as ET

from simsupport import BOARD, ScratchCase, has, needs_live_run, run_program, summary
from tidewell_sim import analysis, svg

SVG = "{http://www.w3.org/2000/svg}"


class Picture:
    """An SVG file's shapes, by their class."""

    def __init__(self, path):
        self.root = ET.parse(path).getroot()
        self.width = float(self.root.get("width"))
        self.height = float(self.root.get("height"))

    def rects(self, cls):
        out = []
        for r in self.root.iter(f"{SVG}rect"):
            if r.get("class") == cls:
                tip = r.find(f"{SVG}title")
                out.append(dict(x=float(r.get("x")), y=float(r.get("y")),
                                w=float(r.get("width")), h=float(r.get("height")),
                                fill=r.get("fill"), tip=None if tip is None else tip.text))
        return out

    def texts(self, cls=None):
        return [dict(x=float(t.get("x")), y=float(t.get("y")), text=t.text,
                     anchor=t.get("text-anchor"))
                for t in self.root.iter(f"{SVG}text") if cls is None or t.get("class") == cls]

    def lines(self, cls):
        return [dict(x1=float(l.get("x1")), y1=float(l.get("y1")), x2=float(l.get("x2")),
                     y2=float(l.get("y2")))
                for l in self.root.iter(f"{SVG}line") if l.get("class") == cls]

    @property
    def title(self):
        return self.texts()[0]["text"]


def scale(pairs):
    """The value at a pixel position, from (pixel, value) pairs of an axis."""
    (p0, v0), (p1, v1) = pairs[0], pairs[-1]
    return lambda p: v0 + (p - p0) * (v1 - v0) / (p1 - p0)


def number(text):
    return float(text.replace(",", ""))


@needs_live_run
class BacktestHistogram(ScratchCase):
    def test_the_bars_count_the_runs(self):
        chart, runs_csv = self.path("hist.svg"), self.path("runs.csv")
        status, out, err = run_program(
            "backtest", "--runs", "80", "--seed", "4", "--balance", "200", "--goal", "20",
            "--max-loss", "100", "--jobs", "1", "--chart", chart, "--csv", runs_csv,
            "--out", self.dir)
        self.assertEqual(status, 0, err)
        with open(runs_csv, newline="") as f:
            rows = list(csv.DictReader(f))
        finals = [float(r["final_balance"]) for r in rows]
        pic = Picture(chart)
        bars = pic.rects("bar")
        frame = pic.rects("frame")[0]
        # The count axis, read off its grid lines and their labels, top to bottom.
        grid = sorted(l["y1"] for l in pic.lines("grid"))
        labels = sorted((t for t in pic.texts("axis") if t["x"] < frame["x"]),
                        key=lambda t: t["y"])
        runs_at = scale([(y, number(t["text"])) for y, t in zip(grid, labels)])
        self.assertIn("runs", [t["text"] for t in pic.texts()])
        counted = 0
        lines = [number(t["text"].split()[-1]) for t in pic.texts("ref")]
        for bar in bars:
            m = re.fullmatch(r"([\d,]+) runs? from ([\d.,]+) to ([\d.,]+), \3 "
                             r"(in the next bar|included)", bar["tip"])
            self.assertIsNotNone(m, bar["tip"])
            runs, lo, hi = int(m[1].replace(",", "")), number(m[2]), number(m[3])
            self.assertEqual(m[4] == "included", bar is bars[-1])
            # No bar holds both sides of a line: its bins end there.
            self.assertFalse([v for v in lines if lo < v < hi], bar["tip"])
            inside = sum(lo <= v < hi or (v == hi and bar is bars[-1]) for v in finals)
            self.assertEqual(runs, inside, bar["tip"])
            # The bar is as tall as its runs on the picture's own axis.
            self.assertAlmostEqual(runs_at(bar["y"]), runs, delta=0.1)
            counted += runs
        self.assertEqual(counted, 80)
        lost = sum(r["outcome"] == "Lost" for r in rows)
        self.assertEqual(pic.title, f"Final balances of 80 runs of red, seed 4: "
                                    f"{80 - lost} won, {lost} lost")


@needs_live_run
class PlayChart(ScratchCase):
    def test_the_stake_panel_shows_what_was_placed_on_each_spin(self):
        # This run waits, bets, doubles up to 31 and ends with its last stake cut to 1.00
        # by the loss line; its waiting spins have keep-alive and six-line dummies.
        trace = self.path("trace.csv")
        status, out, err = run_program("play", "--seed", "1/13", "--quiet", "--no-window",
                                       "--trace", trace, "--out", self.dir)
        self.assertEqual(status, 0, err)
        pic = Picture(summary(out)["Chart"])
        self.assertEqual(pic.title, "Live Stats: Tidewell, seed 1/13: Lost")
        _, panel = sorted(pic.rects("frame"), key=lambda r: r["y"])
        bottom = panel["y"] + panel["h"]
        spin_at = scale(sorted((t["x"], number(t["text"])) for t in pic.texts("axis")
                               if t["y"] > bottom))

        def bars(cls, expected):
            """The bars of a kind as {spin: amount}, checked against `expected`: each
            over its spin, inside the panel, as tall as its amount on its lane's own
            scale, which its labels read; returns the pixels a unit takes there."""
            found = pic.rects(cls)
            self.assertEqual(sorted(round(spin_at(b["x"] + b["w"] / 2)) for b in found),
                             sorted(expected), cls)
            amounts = {round(spin_at(b["x"] + b["w"] / 2)): b for b in found}
            base = max(b["y"] + b["h"] for b in found)  # the lane's 0
            per_unit = max(b["h"] for b in found) / max(expected.values())
            for spin, amount in expected.items():
                b = amounts[spin]
                self.assertIn(f"{amount:,.2f}", b["tip"])
                self.assertAlmostEqual(b["h"] / per_unit, amount, delta=0.15 / per_unit,
                                       msg=spin)
                self.assertGreaterEqual(b["x"], panel["x"])
                self.assertLessEqual(b["x"] + b["w"], panel["x"] + panel["w"])
            labels = [(t["y"], number(t["text"])) for t in pic.texts("axis")
                      if t["x"] < panel["x"] and base - per_unit * max(expected.values()) - 8
                      <= t["y"] <= base + 1 and number(t["text"]) > 0]
            self.assertTrue(labels, cls)
            for y, value in labels:  # y: the label's baseline, a third of its size low
                self.assertAlmostEqual((base - (y - 12 * 0.35)) / per_unit, value,
                                       delta=1.5 / per_unit)
            return per_unit

        with open(trace, newline="") as f:
            spins = list(csv.DictReader(f))
        real = {int(s["spin"]): float(s["stake"]) for s in spins if s["kind"] == "real"}
        dummy = {int(s["spin"]): float(s["stake"]) for s in spins
                 if s["kind"] == "staying dummy"}
        self.assertEqual([real[s] for s in range(35, 41)], [1, 3, 7, 15, 31, 1])
        bars("stake", real)
        bars("dummy", dummy)
        # The last spin's bar stands inside the frame, and the dummies, 0.60 beside a
        # last real stake of 31.00, fill their own lane rather than a sliver of it.
        self.assertEqual(max(real), 40)
        self.assertGreater(max(b["h"] for b in pic.rects("dummy")), 0.25 * panel["h"])
        # Real stakes and dummies in colours of their own.
        fills = {cls: {b["fill"] for b in pic.rects(cls)} for cls in ("stake", "dummy")}
        self.assertEqual(len(fills["stake"] | fills["dummy"]), 2)

    def test_a_replay_is_named_by_its_file(self):
        spins = self.write("spins.txt", "\n".join(map(str, BOARD + [1, 3, 2, 4, 5])) + "\n")
        status, out, err = run_program("replay", spins, "--goal", "1", "--quiet",
                                       "--no-window", "--out", self.dir)
        self.assertEqual(status, 0, err)
        self.assertEqual(Picture(summary(out)["Chart"]).title,
                         f"Live Stats: Tidewell, recorded numbers from {spins}: Won")

    def test_an_unfinished_replay_draws_what_it_played_and_says_what_it_did_not_write(self):
        spins = self.write("spins.txt", "\n".join(map(str, range(1, 37))) + "\n")
        status, out, err = run_program("replay", spins, "--quiet", "--no-window", "--out",
                                       self.dir)
        self.assertEqual(status, 0, err)
        pic = Picture(summary(out)["Chart"])
        self.assertEqual(pic.title, f"Live Stats: Tidewell, recorded numbers from {spins}: "
                                    "unfinished")
        self.assertTrue(pic.rects("dummy"))  # its staying dummies were drawn
        self.assertIn("Not written:    the run's record and its report e-mail: the strategy "
                      "keeps and sends them when a run ends at its goal or loss line", out)
        self.assertNotIn("E-mail:", out)


@unittest.skipUnless(has("Tidewell_Strategy") and analysis.available(),
                     "the modules are not built")
class CompareChart(ScratchCase):
    def test_many_settings_a_legend_that_fits_and_ties_as_one_point(self):
        ranking = self.path("ranks.csv")
        status, out, err = run_program(
            "compare", "--target", "red,black,even", "--wait", "0,1,2,3", "--base-unit",
            "0.5,1,5", "--increment", "0,0.5,1,2,3", "--csv", ranking, "--out", self.dir)
        self.assertEqual(status, 0, err)
        with open(ranking, newline="") as f:
            ranks = [int(r["rank"]) for r in csv.DictReader(f)]
        self.assertEqual(len(ranks), 180)
        pic = Picture(out.split("Chart:", 1)[1].split()[0])
        # One point for each rank: settings of the same figures are one.
        self.assertEqual(len(pic.rects("point")), len(set(ranks)))
        texts = pic.texts("legend")
        for t in texts:
            with self.subTest(legend=t["text"]):
                self.assertLessEqual(t["y"], pic.height - 4)
                self.assertLessEqual(t["x"] + 7 * len(t["text"]), pic.width)
        # A row of the legend: its rank, and apart from it, its settings; SVG shows the
        # spaces between them only as the texts' own places.
        rows = {}
        for t in texts:
            rows.setdefault(t["y"], []).append(t)
        legend = []
        for y in sorted(rows):
            row = sorted(rows[y], key=lambda t: t["x"])
            for a, b in zip(row, row[1:]):
                self.assertGreaterEqual(b["x"] - (a["x"] + 7 * len(a["text"])), 7)
            legend.append(dict(y=y, text="  ".join(t["text"] for t in row)))
        self.assertEqual(legend[0]["text"], "rank  target / increment / wait / base unit")
        # The best ranks by name, each with all of its settings; the rest counted.
        entries = legend[1:-1]
        first = entries[0]["text"]
        self.assertEqual(first, "=1  red, black, even / 0.5 / 0 / 5")
        shown = sum(ranks.count(int(e["text"].split()[0].lstrip("="))) for e in entries)
        more = re.fullmatch(r"… and ([\d,]+) more settings, in the table", legend[-1]["text"])
        self.assertIsNotNone(more, legend[-1]["text"])
        self.assertEqual(shown + int(more[1]), 180)


    def test_every_point_keeps_its_mark(self):
        # The README's 18 settings: ranks 6, =8 and 10 stood too close to their neighbours
        # for a mark beside them.
        status, out, err = run_program("compare", "--base-unit", "0.1,0.5,1", "--wait",
                                       "0,2,3", "--increment", "0,0.5", "--out", self.dir)
        self.assertEqual(status, 0, err)
        pic = Picture(out.split("Chart:", 1)[1].split()[0])
        marks = sorted(t["text"] for t in pic.texts("label"))
        self.assertEqual(len(marks), len(pic.rects("point")))
        self.assertTrue({"6", "=8", "10"} <= set(marks), marks)


@unittest.skipUnless(has("Tidewell_Strategy"), "the live run is not built")
class SeriesHistogram(ScratchCase):
    def test_it_counts_series_by_their_bankroll_and_no_bar_straddles_ruin(self):
        chart = self.path("series.svg")
        status, out, err = run_program("backtest", "--sessions", "10", "--bankroll", "150",
                                       "--runs", "60", "--seed", "3", "--chart", chart,
                                       "--jobs", "1", "--out", self.dir)
        self.assertEqual(status, 0, err)
        pic = Picture(chart)
        texts = [t["text"] for t in pic.texts()]
        self.assertIn("series", texts)
        self.assertIn("bankroll after the last session", texts)
        self.assertNotIn("runs", texts)
        counted = 0
        for bar in pic.rects("bar"):
            m = re.fullmatch(r"([\d,]+) series from ([\d.,]+) to ([\d.,]+), .*", bar["tip"])
            self.assertIsNotNone(m, bar["tip"])
            lo, hi = number(m[2]), number(m[3])
            self.assertFalse(lo < 50 < hi, bar["tip"])  # ruin below 50, one max loss
            counted += int(m[1])
        self.assertEqual(counted, 60)


if __name__ == "__main__":
    unittest.main()


class FanChartKey(ScratchCase):
    def test_the_key_stands_where_the_band_leaves_room(self):
        # A band that rises at once into the top left corner, where the key stood over it.
        n = 60
        p95 = [1000 + 400 * min(1, k / 5) for k in range(1, n + 1)]
        p5 = [1000 - 8 * k for k in range(1, n + 1)]
        mean = [(a + b) / 2 for a, b in zip(p5, p95)]
        path = self.path("fan.svg")
        svg.write(path, svg.fan_chart(p5, mean, p95, mean, [0.0] * n, start=1000,
                                      lines=[("ruin below", 50, "#c03030")]))
        picture = Picture(path)
        key = max(picture.rects("key"), key=lambda r: r["w"] * r["h"])
        band = next(p for p in picture.root.iter(f"{SVG}polygon") if p.get("class") == "band")
        points = [tuple(map(float, xy.split(","))) for xy in band.get("points").split()]
        inside = [(x, y) for x, y in points
                  if key["x"] <= x <= key["x"] + key["w"] and key["y"] <= y <= key["y"] + key["h"]]
        self.assertEqual(inside, [])
