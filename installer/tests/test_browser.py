"""The installed page in headless Chromium: the Tidewell controls follow the strategy,
mode, casino, table and currency menus as the page script has them do."""

import json
import os
import pathlib
import tempfile
import unittest

import support

# The browser is driven over descriptors 3 and 4 that it inherits (fcntl, preexec_fn,
# os.killpg): POSIX only.
POSIX = os.name == "posix"
if POSIX:
    import cdp

# Sets a menu's value and fires its change event, as a user's choice does.
CHOOSE = """(id, value) => {
    const menu = document.getElementById(id);
    menu.value = value;
    menu.dispatchEvent(new Event("change"));
}"""

# What the test looks at, in one object.
STATE = """(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (el) => getComputedStyle(el).display !== "none";
    const input = $("tidewell_prog_input"), menu = $("option_menu_tidewell");
    const panel = $("tw_ultimate_mode_container");
    return {
        modeShown: shown($("tidewell_container")), progShown: shown($("tidewell_prog_container")),
        modeRequired: menu.required, progRequired: input.required,
        mode: menu.value, prog: input.value,
        min: input.getAttribute("min"), step: input.getAttribute("step"),
        placeholder: input.getAttribute("placeholder"),
        panelOpen: panel.classList.contains("open"), panelDisplay: panel.style.display,
        panelMaxHeight: panel.style.maxHeight, panelShown: shown(panel)
    };
})()"""


@unittest.skipUnless(POSIX, "drives Chromium over inherited descriptors (fcntl, preexec_fn, "
                             "os.killpg): POSIX only")
class InstalledPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(tmp.cleanup)
        cls.folder = pathlib.Path(tmp.name)
        support.install_copy(cls.folder)
        cls.browser = cdp.Browser()
        cls.addClassCleanup(cls.browser.close)

    def open(self, name=support.PAGE):
        self.session = self.browser.open_page((self.folder / name).as_uri())
        self.addCleanup(self.browser.call, "Target.detachFromTarget",
                        {"sessionId": self.session})

    def run_js(self, expression):
        return self.browser.evaluate(self.session, expression)

    def choose(self, menu, value):
        self.run_js(f"({CHOOSE})({json.dumps(menu)}, {json.dumps(value)})")

    def state(self):
        return self.run_js(STATE)

    def after(self, milliseconds):
        """The state once the page's timers of that many milliseconds have run."""
        return self.run_js(f"new Promise((done) => setTimeout(() => done({STATE}), "
                           f"{milliseconds}))")

    def assertState(self, state, **expected):
        self.assertEqual({k: state[k] for k in expected}, expected)

    def test_strategy_and_mode_menus(self):
        self.open()
        # loaded: both containers hidden, the panel collapsed once its 300 ms are over
        self.assertState(self.after(400), modeShown=False, progShown=False, panelOpen=False,
                         panelShown=False, min="0.2", step="0.2", placeholder="Plus? Min: 0.2")
        # Tidewell: mode menu and increment input appear, both required
        self.choose("option_menu_strategy", "Tidewell")
        self.assertState(self.state(), modeShown=True, progShown=True, modeRequired=True,
                         progRequired=True, panelOpen=False)
        # the ultimate mode opens the check-box panel
        self.choose("option_menu_tidewell", "ultimate")
        self.assertState(self.state(), panelOpen=True, panelDisplay="block",
                         panelMaxHeight="1000px", panelShown=True)
        # another mode closes it; choosing ultimate again within 300 ms keeps it shown
        self.choose("option_menu_tidewell", "red")
        self.assertState(self.state(), panelOpen=False, panelMaxHeight="0px")
        self.choose("option_menu_tidewell", "ultimate")
        self.assertState(self.after(400), panelOpen=True, panelShown=True)
        # another strategy: both hidden, not required, both cleared, the panel collapses
        self.run_js('document.getElementById("tidewell_prog_input").value = "5"')
        self.choose("option_menu_strategy", "Tiles")
        self.assertState(self.state(), modeShown=False, progShown=False, modeRequired=False,
                         progRequired=False, mode="", prog="", panelOpen=False,
                         panelShown=True)
        self.assertState(self.after(400), panelShown=False, panelDisplay="none")
        # each change was logged with its value
        logs = [args for kind, args in self.browser.console(self.session) if kind == "log"]
        self.assertEqual(logs, [["Strategy changed to:", "Tidewell"],
                                ["Tidewell mode changed to:", "ultimate"],
                                ["Tidewell mode changed to:", "red"],
                                ["Tidewell mode changed to:", "ultimate"],
                                ["Strategy changed to:", "Tiles"]])

    def test_increment_limits_follow_the_table(self):
        self.open()
        self.choose("option_menu_strategy", "Tidewell")
        for menu, value, minimum in [
            ("option_menu_casino", "Grand Meridian", "0.1"),
            ("option_menu_currency", "USD", "0.25"),
            ("option_menu_table", "Speed Roulette", "2"),
            # a table with no chips: no finite minimum
            ("option_menu_casino", "Lucky Harbour", "1"),
            ("option_menu_table", "Closed Table", "1"),
        ]:
            with self.subTest(menu=menu, value=value):
                self.run_js('document.getElementById("tidewell_prog_input").value = "7"')
                self.choose(menu, value)
                self.assertState(self.state(), min=minimum, step=minimum,
                                 placeholder=f"Plus? Min: {minimum}", prog="")

    def test_a_missing_element_is_logged_and_nothing_is_wired(self):
        page = (self.folder / support.PAGE).read_text(encoding="utf-8")
        broken = page.replace('id="option_menu_currency"', 'id="currency_menu"')
        self.assertNotEqual(broken, page)
        (self.folder / "broken.html").write_text(broken, encoding="utf-8")
        self.open("broken.html")
        self.assertIn(("error", ["Required elements are missing from the DOM."]),
                      self.browser.console(self.session))
        self.choose("option_menu_strategy", "Tidewell")
        self.assertState(self.state(), modeShown=False, progShown=False, modeRequired=False,
                         placeholder="Plus? Min: 0.1")


if __name__ == "__main__":
    unittest.main()
