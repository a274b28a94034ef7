"""The planner's interface: its JSON is compare's and sessions' CSV to the digit, its bad
values are the command line's own lines, it answers nothing without its token or to a
foreign Host, a page's later request cancels its earlier one, and Ctrl-C ends it."""

import csv
import http.client
import json
import os
import signal
import subprocess
import sys
import threading
import time
import unittest
from unittest import mock
from urllib.parse import urlencode

from simsupport import ScratchCase, has, planner_server, program_env, run_program
from tidewell_sim import analysis, columns, planner
from tidewell_sim.runner import RunSettings

BUILT = has("Tidewell_Strategy") and analysis.available()


class Planner(ScratchCase):
    """A planner server in this process, on a free port."""

    def setUp(self):
        super().setUp()
        self.server = planner_server(self.addCleanup)

    def get(self, path, query="", token=True, host=None, page=None):
        """(status, headers, body) of a GET; JSON answers decoded."""
        q = ([("token", self.server.token)] if token else []) + \
            ([("page", page)] if page else [])
        target = f"{path}?{urlencode(q)}" + (f"&{query}" if query else "")
        c = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=60)
        try:
            c.putrequest("GET", target, skip_host=True)
            c.putheader("Host", host or f"127.0.0.1:{self.server.port}")
            c.endheaders()
            r = c.getresponse()
            body = r.read()
        finally:
            c.close()
        if r.getheader("Content-Type") == "application/json":
            body = json.loads(body)
        return r.status, dict(r.getheaders()), body

    def answer(self, path, query):
        status, _, body = self.get(path, query)
        self.assertEqual(status, 200, body)
        return body


def csv_rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def as_option(name):
    return "--" + name.replace("_", "-")


# Settings as queries, and as the command line's arguments.
SETTINGS = [
    [],
    [("target", "ultimate"), ("table", "French Roulette Gold")],
    [("target", "black"), ("wait", "0"), ("dummy_type", "black"), ("increment", "0.5")],
    [("target", "ftw_color"), ("dummy_every", "1"), ("base_unit", "0.5"),
     ("chips", "0.5,1,5,25")],
]


@unittest.skipUnless(BUILT, "the modules are not built")
class SameFigures(Planner):
    def test_plan_and_its_alternatives_are_compares_csv(self):
        for pairs in SETTINGS:
            with self.subTest(setting=pairs):
                argv = [a for name, text in pairs for a in (as_option(name), text)]
                path = self.path("compare.csv")
                status, _, err = run_program("compare", *argv, "--csv", path, "--jobs", "1",
                                             "--out", self.dir)
                self.assertEqual(status, 0, err)
                (row,) = csv_rows(path)
                plan = self.answer("/api/plan", urlencode(pairs))
                self.assertEqual({c: plan[c] for c in columns.FIGURE_COLUMNS},
                                 {c: (int if c == "states" else float)(row[c])
                                  for c in columns.FIGURE_COLUMNS})
                more = self.answer("/api/alternatives", urlencode(pairs))
                flat = more["flat"]
                self.assertEqual([flat["success_rate"], flat["spins"], flat["loss"]],
                                 [float(row["flat_success_rate"]), float(row["flat_spins"]),
                                  float(row["flat_loss"])])

    def test_each_chip_as_the_base_unit_is_compares_row_of_that_base_unit(self):
        pairs = SETTINGS[1]
        path = self.path("chips.csv")
        status, _, err = run_program("compare", "--target", "ultimate", "--table",
                                     "French Roulette Gold", "--base-unit", "0.5,5,25",
                                     "--csv", path, "--jobs", "1", "--out", self.dir)
        self.assertEqual(status, 0, err)
        by_unit = {float(r["base_unit"]): r for r in csv_rows(path)}
        chips = {c["chip"]: c for c in self.answer("/api/alternatives", urlencode(pairs))["chips"]}
        for unit, row in by_unit.items():
            with self.subTest(base_unit=unit):
                self.assertEqual(chips[unit]["success_rate"], float(row["success_rate"]))
                self.assertEqual(chips[unit]["loss"], float(row["loss"]))

    def test_sessions_are_the_sessions_csv(self):
        cases = [
            SETTINGS[0] + [("bankroll", "300"), ("sessions", "12")],
            SETTINGS[1] + [("bankroll", "500"), ("sessions", "30"), ("bankroll_goal", "700")],
        ]
        for pairs in cases:
            with self.subTest(setting=pairs):
                argv = [a for name, text in pairs for a in (as_option(name), text)]
                path = self.path("sessions.csv")
                status, _, err = run_program("sessions", *argv, "--csv", path,
                                             "--out", self.dir)
                self.assertEqual(status, 0, err)
                got = self.answer("/api/sessions", urlencode(pairs))
                self.assertEqual(got["sessions"],
                                 [{c: (int if c == "session" else float)(r[c])
                                   for c in columns.SERIES_COLUMNS} for r in csv_rows(path)])
                self.assertIn("<svg", got["chart"])


@unittest.skipUnless(BUILT, "the modules are not built")
class BadValues(Planner):
    def test_a_bad_value_is_the_command_lines_own_line_with_its_field(self):
        # the command the same values are given to, its answer's path; query, field at fault
        cases = [
            ("plan", "base_unit=-1", "base_unit"),
            ("plan", "wait=x", "wait"),
            ("plan", "chips=0.1,-1", "chips"),
            ("plan", "table=Roulette+Royale", "table"),
            ("plan", "watch=red,foo", "watch"),
            ("plan", "target=ultimate&wait=0", "wait"),
            ("plan", "max_loss=200", "max_loss"),
            ("plan", "base_unit=0.05", "base_unit"),
            ("plan", "balance=40", "max_loss"),
            ("plan", "goal=1e13", "goal"),
            ("sessions", "bankroll=10", "bankroll"),
            ("sessions", "bankroll=1000&bankroll_goal=900", "bankroll_goal"),
            ("sessions", "sessions=0", "sessions"),
        ]
        for command, query, field in cases:
            with self.subTest(query=query):
                status, _, body = self.get(f"/api/{command}", query)
                self.assertEqual((status, body["field"]), (400, field))
                argv = [a for part in query.split("&")
                        for a in (as_option(part.split("=")[0]),
                                  part.split("=")[1].replace("+", " "))]
                out = ["--out", self.dir] if command == "sessions" else []
                code, _, err = run_program(command, *argv, *out)
                self.assertEqual((code, err), (2, f"tidewell: error: {body['error']}\n"))

    def test_names_the_setting_does_not_have(self):
        # query, field, the error's start
        cases = [
            ("seed=5", "seed", "unknown setting 'seed'"),
            ("goal=5&goal=6", "goal", "goal is given twice"),
            ("bankroll=500", "bankroll", "unknown setting 'bankroll'"),  # not plan's
        ]
        for query, field, line in cases:
            with self.subTest(query=query):
                status, _, body = self.get("/api/plan", query)
                self.assertEqual((status, body["field"]), (400, field))
                self.assertTrue(body["error"].startswith(line), body["error"])


@unittest.skipUnless(BUILT, "the modules are not built")
class Refusals(Planner):
    def test_a_setting_too_large_names_a_smaller_one_that_is_answered(self):
        query = "balance=100000&goal=10000&max_loss=50000"
        got = self.answer("/api/plan", query)
        self.assertTrue(got["refused"].startswith("too large for an exact answer"),
                        got["refused"])
        with self.assertRaises(analysis.TooLarge) as raised:
            analysis.exact(RunSettings(balance=100000.0, goal=10000.0, max_loss=50000.0))
        self.assertEqual(got["refused"], str(raised.exception))
        smaller = self.answer("/api/plan", got["suggested"])
        self.assertNotIn("refused", smaller)
        self.assertIn("balance=100000", got["suggested"])

    def test_a_series_too_long_names_the_sessions_that_are_answered(self):
        query = "target=ultimate&balance=1000&goal=100&max_loss=500&bankroll=1000&sessions=9000"
        got = self.answer("/api/sessions", query)
        self.assertTrue(got["refused"].startswith("--sessions 9,000: too long"), got)
        smaller = self.answer("/api/sessions", got["suggested"])
        self.assertNotIn("refused", smaller)
        self.assertEqual(len(smaller["sessions"]),
                         int(dict(p.split("=") for p in got["suggested"].split("&"))["sessions"]))

    def test_more_sessions_than_a_page_shows(self):
        got = self.answer("/api/sessions", "bankroll=1000&sessions=20000")
        self.assertIn("the planner shows at most 10,000 sessions", got["refused"])
        self.assertIn("sessions=10000", got["suggested"])


class Safety(Planner):
    def test_only_its_own_address_with_its_token_is_answered(self):
        # token given, Host header, status
        cases = [
            (True, None, 200),
            (True, "localhost:{port}", 200),
            (False, None, 403),
            (True, "planner.example:{port}", 403),   # a name rebound to 127.0.0.1
            (True, "127.0.0.1:1", 403),
            (True, "", 403),
        ]
        for token, host, expected in cases:
            with self.subTest(token=token, host=host):
                host = host.format(port=self.server.port) if host is not None else None
                status, headers, _ = self.get("/api/fields", token=token,
                                              host=host if host != "" else " ")
                self.assertEqual(status, expected)
                self.assertNotIn("Access-Control-Allow-Origin", headers)
        status, _, _ = self.get("/", "token=wrong" + "x" * 20, token=False)
        self.assertEqual(status, 403)

    def test_a_query_over_8_kb_gets_414(self):
        status, _, _ = self.get("/api/plan", "casino=" + "x" * 8200)
        self.assertEqual(status, 414)
        status, _, _ = self.get("/api/plan", "casino=" + "x" * 100)
        self.assertNotEqual(status, 414)

    def test_the_page_and_its_files_are_served_with_their_policy(self):
        status, headers, body = self.get("/")
        self.assertEqual(status, 200)
        self.assertIn(f"page.js?token={self.server.token}", body.decode())
        self.assertIn("script-src 'self'", headers["Content-Security-Policy"])
        for path in ("/page.js", "/page.css"):
            self.assertEqual(self.get(path)[0], 200)
        self.assertEqual(self.get("/elsewhere")[0], 404)


class Cancelling(Planner):
    def test_a_later_request_of_the_page_cancels_the_earlier_one(self):
        started = threading.Event()

        def engine(settings, state_cap=None, progress=None):
            # an engine that builds until told to stop, for the slow setting
            if settings.goal != 77:
                return real(settings, state_cap, progress)
            started.set()
            for n in range(1_000_000):
                progress("building", n, 0)
                time.sleep(0.01)
            raise AssertionError("never cancelled")

        real = analysis.exact
        answers = {}

        def ask(name, query):
            answers[name] = self.get("/api/plan", query, page="p1")

        with mock.patch.object(analysis, "exact", engine):
            slow = threading.Thread(target=ask, args=("slow", "goal=77"))
            slow.start()
            self.assertTrue(started.wait(30))
            status, _, progress = self.get("/api/progress", page="p1")
            self.assertEqual(progress["stage"], "building")
            if BUILT:
                ask("later", "goal=12")
            slow.join(30)
        self.assertEqual(answers["slow"][0], 409)
        if BUILT:
            self.assertEqual(answers["later"][0], 200)

    @unittest.skipUnless(BUILT, "the modules are not built")
    def test_the_engine_stops_when_its_progress_callback_raises(self):
        def cancel(*told):
            raise planner.Cancelled()

        with self.assertRaises(planner.Cancelled):
            analysis.exact(RunSettings(balance=2000.0, goal=200.0, max_loss=1000.0),
                           progress=cancel)

    def test_one_computation_at_a_time_for_the_whole_server(self):
        running, most = [0], [0]
        lock = threading.Lock()

        def engine(settings, state_cap=None, progress=None):
            with lock:
                running[0] += 1
                most[0] = max(most[0], running[0])
            time.sleep(0.02)
            with lock:
                running[0] -= 1
            return "figures"

        def page(i):
            with work.job(f"page{i}") as job:
                work.exact(RunSettings(goal=float(i + 1)), job)

        work = planner.Planner()
        with mock.patch.object(analysis, "exact", engine):
            pages = [threading.Thread(target=page, args=(i,)) for i in range(8)]
            for t in pages:
                t.start()
            for t in pages:
                t.join(30)
        self.assertEqual(most[0], 1)


@unittest.skipUnless(os.name == "posix" and BUILT,
                     "sends Ctrl-C (SIGINT) to a child process: POSIX only")
class CtrlC(ScratchCase):
    def test_ctrl_c_ends_it_while_a_computation_runs(self):
        p = subprocess.Popen([sys.executable, "-m", "tidewell_sim", "serve", "--no-browser"],
                             # as a terminal starts it, whatever this process ignores
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=program_env(), cwd=self.dir)
        self.addCleanup(p.kill)
        line = p.stdout.readline()
        self.assertTrue(line.startswith("Planner: http://127.0.0.1:"), line)
        address = line.split()[1]
        port = int(address.split(":")[2].split("/")[0])
        token = address.split("token=")[1]
        # a setting of some ten seconds' work, asked for and left running
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        c.request("GET", f"/api/plan?token={token}&page=a&balance=50000&goal=5000"
                         "&max_loss=30000")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            q = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            q.request("GET", f"/api/progress?token={token}&page=a")
            stage = json.loads(q.getresponse().read())["stage"]
            q.close()
            if stage in ("building", "factorising", "solving"):
                break
            time.sleep(0.05)
        started = time.monotonic()
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=30)
        took = time.monotonic() - started
        c.close()
        self.assertEqual((p.returncode, out, err), (0, "Planner stopped.\n", ""))
        # Cancelled between the engine's steps, not after its ten seconds.
        self.assertLess(took, 5.0)


if __name__ == "__main__":
    unittest.main()
