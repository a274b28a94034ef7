"""The planner page in headless Chromium: its figures follow the form and are plan's own,
pins line settings up side by side, a bad value shows its line beside its field, and a
setting too large offers the smaller one."""

import json
import os
import re
import shutil
import sys
import time
import unittest

from simsupport import REPO, has, planner_server, run_program
from tidewell_sim import analysis

# The installer's browser driver: Chromium over inherited descriptors 3 and 4 (fcntl,
# preexec_fn, os.killpg), POSIX only.
POSIX = os.name == "posix"
if POSIX:
    sys.path.insert(0, os.path.join(REPO, "installer", "tests"))
    import cdp

CHROMIUM = POSIX and any(shutil.which(n) for n in ("chromium", "chromium-browser",
                                                     "google-chrome"))

# Sets a field as a user's typing does, and says which change the page will answer.
TYPE = """(name, text) => {
    const input = document.getElementById("field-" + name);
    input.value = text;
    input.dispatchEvent(new Event(input.tagName === "SELECT" ? "change" : "input",
                                  {bubbles: true}));
}"""

# Resolves once the page has answered a change after the one it had answered before.
SETTLED = """(before) => new Promise((done, fail) => {
    const start = Date.now();
    const look = () => {
        const answered = Number(document.body.dataset.answered || 0);
        if (answered > before && answered === generation && timer === null &&
            !inFlight) return done(answered);
        if (Date.now() - start > 60000) return fail(new Error("the page did not answer"));
        setTimeout(look, 20);
    };
    look();
})"""

FIGURES = """(() => Object.fromEntries(Array.from(
    document.querySelectorAll("#figures [data-figure]"),
    (e) => [e.dataset.figure, e.textContent])))()"""


def plan_lines(*argv):
    status, out, err = run_program("plan", *argv, "--seed", "1")
    assert status == 0, err
    return out


@unittest.skipUnless(CHROMIUM, "needs Chromium (Debian package: chromium), driven over "
                               "inherited descriptors: POSIX only")
@unittest.skipUnless(has("Tidewell_Strategy") and analysis.available(),
                     "the modules are not built")
class PlannerPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = planner_server(cls.addClassCleanup)
        cls.browser = cdp.Browser(timeout=90)
        cls.addClassCleanup(cls.browser.close)

    def open(self, query=""):
        # Not the driver's open_page, which waits for the address it was given: the page
        # writes its setting into its address at once, in its own order.
        b = self.browser
        target = b.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = b.call("Target.attachToTarget",
                              {"targetId": target, "flatten": True})["sessionId"]
        self.addCleanup(b.call, "Target.detachFromTarget", {"sessionId": self.session})
        b.call("Runtime.enable", session=self.session)
        b.call("Page.navigate", {"url": self.server.url + (f"&{query}" if query else "")},
               session=self.session)
        self.answered = 0
        for _ in range(600):
            try:
                if self.js("typeof generation === 'number' && document.readyState === "
                           "'complete'"):
                    break
            except RuntimeError:
                pass  # the blank page's context went away mid-question
            time.sleep(0.05)
        self.settle()

    def js(self, expression):
        return self.browser.evaluate(self.session, expression)

    def settle(self):
        self.answered = self.js(f"({SETTLED})({self.answered})")

    def type(self, **fields):
        for name, text in fields.items():
            self.js(f"({TYPE})({json.dumps(name)}, {json.dumps(text)})")
        self.settle()

    def text(self, element_id):
        return self.js(f"document.getElementById({json.dumps(element_id)}).textContent")

    def shown(self, element_id):
        return self.js(f"!document.getElementById({json.dumps(element_id)}).hidden")

    def assertFiguresArePlans(self, *argv):
        out = plan_lines(*argv)
        f = self.js(FIGURES)
        for line in (f"  Success rate:     {f['success_rate']} of runs reach the goal line",
                     f"  Spins per run:    {f['spins']} expected",
                     f"  Wagered per run:  real stakes {f['real_wagered']}, staying dummies "
                     f"{f['dummy_wagered']} expected",
                     f"  Loss per run:     {f['loss']} expected",
                     f"  Duration:         {f['duration']} expected"):
            self.assertIn(line, out)
        self.assertIn(f"{f['states']} states", out)
        # each chip as the base unit: its row of plan's table
        rows = self.js("""Array.from(document.querySelectorAll("#chips tr")).slice(1)
                          .map((r) => Array.from(r.cells, (c) => c.textContent))""")
        self.assertTrue(rows)
        for chip, rate, spins, loss in rows:
            if rate != "-":
                self.assertRegex(out, rf"\n +{re.escape(chip)} +{re.escape(rate)} +"
                                      rf"{re.escape(spins)} +{re.escape(loss)}\n")

    def test_the_figures_follow_the_form_and_are_plans(self):
        self.open()
        self.assertFiguresArePlans()
        self.type(target="ultimate")
        self.type(table="French Roulette Gold")
        self.assertFiguresArePlans("--target", "ultimate", "--table", "French Roulette Gold")
        # the address holds the setting
        self.assertEqual(self.js("new URLSearchParams(location.search).get('table')"),
                         "French Roulette Gold")
        self.assertIn("target=ultimate", self.js("location.search"))

    def test_a_bankroll_brings_its_sessions(self):
        self.open("bankroll=500&sessions=30&bankroll_goal=700")
        self.assertTrue(self.shown("series"))
        rows = self.js("""Array.from(document.querySelectorAll("#series-table tr"))
                          .map((r) => Array.from(r.cells, (c) => c.textContent))""")
        self.assertEqual(rows[0][:4], ["session", "playing", "ruined", "at goal"])
        self.assertEqual(rows[-1][0], "30")
        status, out, err = run_program("sessions", "--bankroll", "500", "--sessions", "30",
                                       "--bankroll-goal", "700", "--out", self.dir())
        self.assertEqual(status, 0, err)
        last = [line.split() for line in out.splitlines() if line.strip().startswith("30 ")]
        self.assertEqual(last[-1][:4], rows[-1][:4])
        self.assertIn("<svg", self.js("document.getElementById('fan-chart').innerHTML"))
        self.type(bankroll="")
        self.assertFalse(self.shown("series"))

    def dir(self):
        import tempfile
        d = tempfile.mkdtemp(prefix="tidewell-page-")
        self.addCleanup(shutil.rmtree, d, True)
        return d

    def test_pinned_settings_side_by_side(self):
        self.open()
        self.js("sessionStorage.clear(); pins = []; showPins();")
        self.js("document.getElementById('pin').click()")
        self.type(goal="20")
        self.js("document.getElementById('pin').click()")
        rows = self.js("""Array.from(document.querySelectorAll("#pinned tr"))
                          .map((r) => Array.from(r.cells, (c) => c.textContent))""")
        self.assertEqual(rows[0][:3], ["#", "goal", "success"])
        # the highest success rate first: the nearer goal
        self.assertEqual([r[1] for r in rows[1:]], ["10", "20"])
        self.js("""const aim = document.getElementById('aim'); aim.value = 'loss';
                   aim.dispatchEvent(new Event('change'));""")
        rows = self.js("""Array.from(document.querySelectorAll("#pinned tr")).slice(1)
                          .map((r) => Array.from(r.cells, (c) => c.textContent))""")
        losses = [float(r[3]) for r in rows]
        self.assertEqual(losses, sorted(losses))

    def test_a_bad_value_shows_the_command_lines_line_beside_its_field(self):
        self.open()
        self.type(base_unit="-1")
        status, _, err = run_program("plan", "--base-unit=-1")
        self.assertEqual(f"tidewell: error: {self.text('error-base_unit')}\n", err)
        self.assertEqual(self.js("document.getElementById('field-base_unit')"
                                 ".getAttribute('aria-invalid')"), "true")
        self.type(base_unit="2")
        self.assertEqual(self.text("error-base_unit"), "")

    def test_a_setting_too_large_offers_the_smaller_one(self):
        # every area watched: a chain that grows fast, refused within a second or two
        self.open("target=ultimate&watch=red,black,even,odd,low,high&wait=3&chips=1,5")
        self.type(balance="1000", goal="500", max_loss="1000")
        self.assertTrue(self.shown("refused"))
        line = self.text("refused-line")
        self.assertIn("too large for an exact answer", line)
        goal = re.search(r"a goal of ([\d,.]+) with a max loss of ([\d,.]+)", line)
        self.js("document.getElementById('use-suggested').click()")
        self.settle()
        self.assertFalse(self.shown("refused"))
        self.assertEqual(self.js("document.getElementById('field-goal').value"),
                         goal.group(1).replace(",", "").removesuffix(".00"))


if __name__ == "__main__":
    unittest.main()
