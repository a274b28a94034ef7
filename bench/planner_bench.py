"""The planner page: how soon its figures follow a changed field, and the server's memory
with 20 clients asking at once.

Latency: 200 changes of a typical setting (each a goal not asked before, so no answer is
kept from an earlier one), from the field's change to its figures on the page, in
headless Chromium when it is there; then the same settings through the interface alone
(the HTTP answer of /api/plan, and /api/sessions with a bankroll). Baseline, in the same
run: the engine's own call for the same settings in this process (analysis.exact), so the
ratio is what the page and the server add.

Memory: the server's peak resident memory (VmHWM) with one client asking settings of some
half a million states, then, on a fresh server, with 20 clients asking such settings at
once, each its own; and the time Ctrl-C takes to end a server in the middle of one.

    $(pyenv prefix 3.12.1)/bin/python3.12 bench/planner_bench.py --build build

It prints figures and asserts nothing. Linux: the memory is read from /proc.
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import threading
import time
import http.client
from urllib.parse import urlencode

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHANGES = 200
CLIENTS = 20
# name, setting (beside the defaults), the first goal; the bench changes the goal
TYPICAL = [
    ("ultimate, defaults", {"target": "ultimate"}, 8.0),
    ("red with a bankroll, 30 sessions", {"bankroll": "500", "sessions": "30"}, 8.0),
    ("red at a balance of 2,000, max loss 1,000 (some 86,000 states)",
     {"balance": "2000", "max_loss": "1000"}, 190.0),
]
# some 200,000 states each: a goal per client, none the same
LARGE = {"balance": "5000", "max_loss": "2500"}
# near the engine's own limit, some 3 million states (a gigabyte) each
HUGE = {"balance": "50000", "max_loss": "30000"}
HUGE_CLIENTS = 4


def goals(count, first=8.0, step=0.02):
    return [f"{first + i * step:.2f}" for i in range(count)]


class Server:
    def __init__(self, env):
        self.p = subprocess.Popen([sys.executable, "-m", "tidewell_sim", "serve",
                                   "--no-browser"], stdout=subprocess.PIPE, text=True,
                                  env=env)
        line = self.p.stdout.readline()
        self.url = line.split()[1]
        self.port = int(self.url.split(":")[2].split("/")[0])
        self.token = self.url.split("token=")[1]

    def get(self, path, setting, page=None):
        q = {"token": self.token, **({"page": page} if page else {}), **setting}
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
        try:
            c.request("GET", f"{path}?{urlencode(q)}")
            r = c.getresponse()
            return r.status, json.loads(r.read())
        finally:
            c.close()

    def peak_mib(self):
        with open(f"/proc/{self.p.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return float("nan")

    def interrupt(self):
        started = time.monotonic()
        self.p.send_signal(signal.SIGINT)
        self.p.wait(30)
        return time.monotonic() - started

    def close(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()


def quantiles(xs):
    xs = sorted(xs)
    return statistics.median(xs), xs[min(len(xs) - 1, int(round(0.95 * (len(xs) - 1))))]


def ms(x):
    return f"{1000 * x:7.1f} ms"


def engine_times(setting, changed):
    from tidewell_sim import analysis, planner
    out = []
    for goal in changed:
        fields = {**setting, "goal": goal}
        st, args = planner.setting_of({k: v for k, v in fields.items()
                                       if k not in planner.SERIES_FIELDS})
        t = time.perf_counter()
        f = analysis.exact(st)
        if "bankroll" in setting:
            analysis.series(f, st, float(setting["bankroll"]), int(setting["sessions"]))
        out.append(time.perf_counter() - t)
    return out


def interface_times(server, setting, changed):
    out = []
    for i, goal in enumerate(changed):
        fields = {**setting, "goal": goal}
        t = time.perf_counter()
        server.get("/api/plan", {k: v for k, v in fields.items()
                                 if k not in ("bankroll", "sessions")}, page="bench")
        if "bankroll" in setting:
            server.get("/api/sessions", fields, page="bench")
        out.append(time.perf_counter() - t)
    return out


# In the page: types each goal in turn, as a user does, and times it to its figures.
PAGE_LOOP = """async (goals) => {
    const input = document.getElementById("field-goal");
    const times = [];
    for (const goal of goals) {
        const before = Number(document.body.dataset.figures || 0);
        const t = performance.now();
        input.value = goal;
        input.dispatchEvent(new Event("input", {bubbles: true}));
        await new Promise((done) => {
            const look = () => Number(document.body.dataset.figures || 0) > before &&
                generation === Number(document.body.dataset.figures) ? done() :
                setTimeout(look, 1);
            look();
        });
        times.push((performance.now() - t) / 1000);
        // the alternatives of this setting are cancelled by the next change, as typing does
    }
    return times;
}"""


def page_times(server, setting, changed):
    sys.path.insert(0, os.path.join(ROOT, "installer", "tests"))
    try:
        import cdp
        browser = cdp.Browser(timeout=600)
    except Exception as e:  # no Chromium here
        return None, str(e)
    try:
        query = urlencode({k: v for k, v in setting.items()})
        session = browser.open_page(f"{server.url}&{query}")
        browser.evaluate(session, """new Promise((done) => { const look = () =>
            document.body.dataset.figures ? done() : setTimeout(look, 10); look(); })""")
        return browser.evaluate(session, f"({PAGE_LOOP})({json.dumps(changed)})"), ""
    finally:
        browser.close()


def memory(env, clients, large=LARGE, first_goal=200):
    server = Server(env)
    try:
        idle = server.peak_mib()
        errors = []

        def client(i):
            setting = {**large, "goal": f"{first_goal + 3 * i}",
                       "bankroll": large["balance"], "sessions": "20"}
            status, body = server.get("/api/plan", {k: v for k, v in setting.items()
                                                    if k not in ("bankroll", "sessions")},
                                      page=f"c{i}")
            status2, _ = server.get("/api/sessions", setting, page=f"c{i}")
            if status != 200 or status2 != 200 or "refused" in body:
                errors.append((status, status2, body.get("refused")))

        t = time.perf_counter()
        threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        took = time.perf_counter() - t
        peak = server.peak_mib()
        states = server.get("/api/plan", {**large, "goal": f"{first_goal}"})[1].get("states")
        # Ctrl-C in the middle of a computation of its own
        threading.Thread(target=server.get, args=("/api/plan", {**large, "goal": "999"}),
                         daemon=True).start()
        time.sleep(0.5)
        stop = server.interrupt()
        return idle, peak, took, states, stop, errors
    finally:
        server.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = ap.parse_args()
    modules = os.path.join(os.path.abspath(args.build), "modules")
    sys.path[:0] = [modules, os.path.join(ROOT, "simhost")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([modules, os.path.join(ROOT, "simhost")]),
               PYTHONDONTWRITEBYTECODE="1")
    print(f"From a changed field to its figures, {CHANGES} changes of the goal "
          "(median, 95th percentile):")
    for name, setting, first in TYPICAL:
        changed = goals(CHANGES, first)
        engine = quantiles(engine_times(setting, changed))
        server = Server(env)
        try:
            # distinct settings for each way of asking, so that none is answered from memory
            api = quantiles(interface_times(server, setting, goals(CHANGES, first + 4)))
            times, why = page_times(server, setting, goals(CHANGES, first + 8))
        finally:
            server.close()
        print(f"  {name}:")
        print(f"    engine alone (baseline)  {ms(engine[0])}  {ms(engine[1])}")
        print(f"    the interface (HTTP)     {ms(api[0])}  {ms(api[1])}   "
              f"{api[0] / engine[0]:5.1f}x the engine")
        if times is None:
            print(f"    the page: not measured ({why})")
        else:
            page = quantiles(times)
            print(f"    the page (Chromium)      {ms(page[0])}  {ms(page[1])}   "
                  f"{page[0] / engine[0]:5.1f}x the engine, debounce "
                  f"{50} ms included")
    one = memory(env, 1)
    many = memory(env, CLIENTS)
    print(f"Server memory (peak resident), settings of {one[3]:,} states:")
    print(f"  idle                     {one[0]:7.0f} MiB")
    print(f"  1 client (baseline)      {one[1]:7.0f} MiB   {one[2]:6.1f} s")
    print(f"  {CLIENTS} clients at once       {many[1]:7.0f} MiB   {many[2]:6.1f} s   "
          f"{many[1] / one[1]:4.2f}x one client")
    for errors in (one[5], many[5]):
        if errors:
            print(f"  unanswered: {errors[:3]}")
    one_huge = memory(env, 1, HUGE, 5000)
    many_huge = memory(env, HUGE_CLIENTS, HUGE, 5000)
    print(f"  settings of {one_huge[3]:,} states, near the limit: 1 client "
          f"{one_huge[1]:7.0f} MiB {one_huge[2]:6.1f} s; {HUGE_CLIENTS} clients at once "
          f"{many_huge[1]:7.0f} MiB {many_huge[2]:6.1f} s, "
          f"{many_huge[1] / one_huge[1]:4.2f}x one client")
    for errors in (one_huge[5], many_huge[5]):
        if errors:
            print(f"  unanswered: {errors[:3]}")
    print(f"Ctrl-C during a computation: the server ended in "
          f"{', '.join(f'{r[4]:.2f}' for r in (one, many, one_huge, many_huge))} s")


if __name__ == "__main__":
    main()
