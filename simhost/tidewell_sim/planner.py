"""The planner page's answers: a setting from a query, checked by the command line's own
checks, and its figures from the calls `plan`, `compare` and `sessions` make, as data for
JSON. The figures' fields are the CSV columns of compare and sessions (tidewell_sim.columns),
their texts turned into numbers, so that the page and the CSV files show the same digits.

Exact computations take their turn on one thread for the whole server (Lane): a chain may
take up to the engine's own memory bound, so two at once could pass what a desktop can
spare. A page's later request cancels its earlier one, waiting or working: the engine
calls the progress callback between its steps, and the callback raises."""

from collections import OrderedDict
from contextlib import contextmanager
from dataclasses import replace
import heapq
import itertools
import re
import threading
from urllib.parse import parse_qsl, urlencode

from tidewell_sim import (analysis, chart, columns, options, planning, report_plan,
                          report_sessions, runner, svg, words)
from tidewell_sim.commands import GOAL_COLOUR, LOSS_COLOUR, START_COLOUR, sessions_chart
from tidewell_sim.errors import SettingsError
from tidewell_sim.table import TABLES

# The names of a query that are not the setting's: the server's token, and the page that
# asks (its later requests cancel its earlier ones).
CONTROL = ("token", "page")
SETTING_FIELDS = tuple(f for f in options.FIELDS if f not in ("bankroll", "sessions",
                                                                 "bankroll_goal"))
SERIES_FIELDS = ("bankroll", "sessions", "bankroll_goal")
PAGE_ID = re.compile(r"[A-Za-z0-9_-]{1,64}")
# A page's table of a series shows a row a session; past this many the answer alone would
# take more memory than a page should cost the server.
MAX_PAGE_SESSIONS = 10_000
INTEGER_COLUMNS = ("states", "session")


class Cancelled(Exception):
    """A later request of the same page, or the server's end, made this one's work moot."""


# -- a setting from a query ---------------------------------------------------------------

def query_fields(query, allowed):
    """{field: text} of a query string, control names left out; SettingsError for a name
    that is no field of `allowed`, or one given twice."""
    fields = {}
    for name, text in parse_qsl(query, keep_blank_values=True):
        if name in CONTROL:
            continue
        if name not in allowed:
            known = ", ".join(allowed)
            raise SettingsError(f"unknown setting {name!r} (the settings: {known})", name)
        if name in fields:
            raise SettingsError(f"{name} is given twice", name)
        fields[name] = text
    return fields


def setting_of(fields):
    """The RunSettings of checked field texts, each field's check the command line's, then
    the command line's checks of the whole setting."""
    values = {name: options.field_value(name, fields[name])
              for name in options.FIELDS if name in fields}
    args = options.field_namespace(values)
    return options.settings_from(args), args


def amount_text(v):
    """An amount as a query gives it: 11.5, 59."""
    return f"{v:.2f}".rstrip("0").rstrip(".")


def with_fields(fields, **changed):
    """The query of `fields` with some of them changed (texts), in their order."""
    out = dict(fields)
    out.update(changed)
    return urlencode(out)


# -- the lane: one exact computation at a time --------------------------------------------

class Lane:
    """One thread that does every exact computation, one at a time, the most urgent first
    (a setting's own figures before the alternatives to it), in the order they came within
    one urgency. One thread, so that one allocator arena holds the chains: a chain freed
    on one thread is memory that another thread's chain does not reuse. A job cancelled
    while it waits leaves its place; one cancelled while it runs stops at the engine's
    next progress callback."""

    def __init__(self):
        self._cond = threading.Condition()
        self._waiting = []
        self._order = itertools.count()
        self._running = None
        self._thread = None

    def wake(self):
        with self._cond:
            self._cond.notify_all()

    def run(self, job, urgency, work):
        """work(progress) on the lane's thread; its value, or what it raised, here."""
        entry = [urgency, next(self._order), job, work, None]
        with self._cond:
            if self._thread is None:
                self._thread = threading.Thread(target=self._work, name="planner-lane",
                                                daemon=True)
                self._thread.start()
            heapq.heappush(self._waiting, entry)
            self._cond.notify_all()
            while entry[4] is None:
                if entry is not self._running and entry in self._waiting:
                    if job.cancelled or job.planner.stopping:
                        self._waiting.remove(entry)
                        heapq.heapify(self._waiting)
                        raise Cancelled()
                    job.told("waiting", sum(1 for e in self._waiting if e < entry) +
                             (self._running is not None), 0)
                self._cond.wait(0.25)  # a cancel wakes it sooner
        ok, value = entry[4]
        if not ok:
            raise value
        return value

    def _work(self):
        while True:
            with self._cond:
                while not self._waiting:
                    self._cond.wait()
                entry = self._running = heapq.heappop(self._waiting)
            job, work = entry[2], entry[3]
            try:
                job.check()
                done = (True, work(job.progress))
            except BaseException as e:  # handed to the request that asked, as it is
                done = (False, e)
            with self._cond:
                entry[4] = done
                self._running = None
                self._cond.notify_all()


class Job:
    """One request's work: cancelled by the page's next request or the server's end; its
    progress as the engine tells it, for the page to show."""

    def __init__(self, planner):
        self.planner = planner
        self.cancelled = False
        self.stage = ("starting", 0, 0)

    def check(self):
        if self.cancelled or self.planner.stopping:
            raise Cancelled()

    def cancel(self):
        self.cancelled = True
        self.planner.lane.wake()

    def told(self, stage, done, of):
        self.stage = (stage, done, of)

    def progress(self, stage, done, of=0, *rest):
        """The engine's progress callback: raising here stops its work between steps."""
        self.told(stage, done, of)
        self.check()


class Answers:
    """The last exact answers (figures or the refusal), so that a page's next request
    of the same setting (its series, a pin, a step back) costs nothing. Small: a few
    dozen answers of some kilobytes each."""

    def __init__(self, size=64):
        self.size = size
        self._lock = threading.Lock()
        self._items = OrderedDict()

    def get(self, key):
        with self._lock:
            if key in self._items:
                self._items.move_to_end(key)
                return self._items[key]
        return None

    def put(self, key, value):
        with self._lock:
            self._items[key] = value
            self._items.move_to_end(key)
            while len(self._items) > self.size:
                self._items.popitem(last=False)


def setting_key(kind, settings):
    return kind, repr(analysis.setting_values(settings)), settings.history


class Planner:
    """What the server asks of the program: the answers to a page's queries."""

    def __init__(self):
        self.lane = Lane()
        self.answers = Answers()
        self.stopping = False
        self._lock = threading.Condition()
        self._latest = {}  # page -> its Job under way
        self._jobs = set()

    def stop(self, wait=5.0):
        """Cancels every job, and waits up to `wait` seconds for them to end: the engine
        must be out of a computation before the interpreter that called it goes."""
        self.stopping = True
        with self._lock:
            for job in self._jobs:
                job.cancel()
            self._lock.wait_for(lambda: not self._jobs, wait)
        self.lane.wake()
        return not self._jobs

    @contextmanager
    def job(self, page):
        """A Job for a request of `page`, cancelling that page's earlier one."""
        job = Job(self)
        with self._lock:
            self._jobs.add(job)
            earlier = self._latest.get(page) if page else None
            if page:
                self._latest[page] = job
        if earlier is not None:
            earlier.cancel()
        try:
            yield job
        finally:
            with self._lock:
                self._jobs.discard(job)
                if page and self._latest.get(page) is job:
                    del self._latest[page]
                self._lock.notify_all()

    def progress(self, page):
        """How far the page's request under way has got, or None."""
        with self._lock:
            job = self._latest.get(page)
        if job is None:
            return None
        stage, done, of = job.stage
        return {"stage": stage, "done": done, "of": of}

    # -- exact answers, each in its turn and kept ------------------------------------------

    def _kept(self, kind, settings, job, urgency, work):
        key = setting_key(kind, settings)
        found = self.answers.get(key)
        if found is None:
            try:
                found = (self.lane.run(job, urgency, work), None)
            except (analysis.TooLarge, ValueError) as e:
                found = (None, e.with_traceback(None))  # kept without the lane's frames
            self.answers.put(key, found)
        return found

    def exact(self, settings, job, urgency=0):
        """(ExactFigures, None) or (None, the TooLarge or ValueError that refuses it): the
        call compare makes."""
        return self._kept("exact", settings, job, urgency,
                          lambda progress: analysis.exact(settings, progress=progress))

    def flat(self, settings, job, urgency=1):
        return self._kept("flat", settings, job, urgency,
                          lambda progress: analysis.flat(settings, progress=progress).figures)

    # -- the answers ---------------------------------------------------------------------

    def plan(self, query, job):
        """/api/plan: the exact figures of the setting in `query`, or its refusal."""
        fields = query_fields(query, SETTING_FIELDS)
        settings, _ = setting_of(fields)
        figures, why = self.exact(settings, job)
        if figures is None:
            return refusal(str(why), suggestion(why, settings, fields))
        answer = numbers(columns.figure_fields(figures))
        answer.update(plan_extras(settings, figures))
        return answer

    def sessions(self, query, job):
        """/api/sessions: the series of sessions of the setting in `query`."""
        fields = query_fields(query, SETTING_FIELDS + SERIES_FIELDS)
        settings, args = setting_of(fields)
        bankroll, count, goal = options.series_from(args, settings)
        if count > MAX_PAGE_SESSIONS:
            return refusal(f"--sessions {count:,}: the planner shows at most "
                           f"{MAX_PAGE_SESSIONS:,} sessions (the sessions command writes "
                           f"them all to its CSV)",
                           with_fields(fields, sessions=str(MAX_PAGE_SESSIONS)))
        figures, why = self.exact(settings, job)
        if figures is None:
            return refusal("a series needs the exact outcome of a run, and this setting has "
                           f"none: {why}", suggestion(why, settings, fields))
        try:
            series = self.lane.run(job, 0, lambda progress: analysis.series(
                figures, settings, bankroll, count, goal, progress=progress))
        except analysis.SeriesTooLong as e:
            within = analysis.answered_count(e.within)
            return refusal(f"--sessions {count:,}: {e}",
                           with_fields(fields, sessions=str(within)) if within > 0 else None)
        answer = numbers(columns.figure_fields(figures))
        answer["sessions"] = [numbers(row) for row in columns.series_rows(series)]
        answer.update(series_extras(series, settings))
        return answer

    def alternatives(self, query, job):
        """/api/alternatives: beside the setting, its flat-bet baseline and each chip of
        the table as its base unit, as plan shows them."""
        fields = query_fields(query, SETTING_FIELDS)
        settings, _ = setting_of(fields)
        flat, flat_why = self.flat(settings, job)
        chips = []
        for chip in settings.chips:
            if chip > settings.balance:
                chips.append({"chip": chip, "reason": "more than the balance"})
                continue
            figures, why = self.exact(replace(settings, base_unit=chip), job, urgency=1)
            if figures is None:
                chips.append({"chip": chip, "reason": str(why)})
            else:
                chips.append({"chip": chip, **numbers(columns.figure_fields(figures)),
                              "shown": figure_texts(figures)})
        rated = [c for c in chips if "reason" not in c]
        best = max(rated, key=lambda c: c["success_rate"], default=None)
        return {"flat": None if flat is None else {
                    **numbers(columns.figure_fields(flat)), "shown": figure_texts(flat)},
                "flat_reason": "" if flat is not None else str(flat_why),
                "flat_target": planning.flat_area(settings),
                "chips": chips, "best": None if best is None else best["chip"]}


# -- answers as data ----------------------------------------------------------------------

def numbers(fields):
    """CSV texts as JSON numbers: the same digits, read back."""
    return {k: int(v) if k in INTEGER_COLUMNS else float(v) for k, v in fields.items()}


def refusal(line, suggested):
    return {"refused": line, "suggested": suggested}


def suggestion(why, settings, fields):
    """The query of the smaller setting a refusal names, or None: the same setting with the
    goal and max loss that TooLarge says would be answered."""
    scale = getattr(why, "scale", None)
    if not isinstance(why, analysis.TooLarge) or scale is None or not 0 < scale < 1:
        return None
    goal = analysis.answered(settings.goal, scale)
    max_loss = analysis.answered(settings.max_loss, scale)
    if goal <= 0 or max_loss <= 0:
        return None
    return with_fields(fields, goal=amount_text(goal), max_loss=amount_text(max_loss))


def figure_texts(f):
    """A setting's figures in plan's own words and digits."""
    return {"success_rate": f"{f.success_rate:.2f}%", "spins": f"{f.spins:,.1f}",
            "real_wagered": words.money(f.real_wagered),
            "dummy_wagered": words.money(f.dummy_wagered), "loss": words.money(f.loss),
            "loss_real": words.money(f.loss_real),
            "loss_dummies": words.money(f.loss_dummies),
            "error_bound": words.error_text(f.error_bound), "states": f"{f.states:,}"}


def duration(settings, spins):
    """Seconds a run of `spins` spins takes at the simulated table's pace, as plan says."""
    run = planning.RunOutcome(None, None, "", planning.flat_area(settings),
                              float(settings.base_unit), planning.TABLE_SPIN_SECONDS,
                              settings.startup_spins)
    return run.duration(spins)


def final_chart(settings, figures):
    """The distribution of a run's final balance, exactly, as the program draws charts."""
    chances = {}
    for _, balance, p in figures.finals:
        chances[balance] = chances.get(balance, 0.0) + p
    return svg.render(chart.histogram(
        chances, share=True, title=f"Final balance of a run of {settings.target}, exactly",
        lines=(("start", settings.balance, START_COLOUR),
               ("goal", settings.goal_line, GOAL_COLOUR),
               ("loss line", settings.loss_line, LOSS_COLOUR))))


def plan_extras(settings, figures):
    seconds = duration(settings, figures.spins)
    lad = planning.stake_ladder(settings)
    return {
        "setting": report_plan.setting_text(settings),
        "duration": seconds,
        "shown": {**figure_texts(figures), "duration": words.clock_text(seconds),
                  "losses": report_plan.losses_text(figures, min(settings.chips))},
        "goal_line": settings.goal_line, "loss_line": settings.loss_line,
        "chart": final_chart(settings, figures),
        "ladder": {
            "increment": lad.increment, "loss_line": lad.loss_line, "end": lad.end,
            "streak": lad.streak, "chance": lad.chance,
            # plan's own sentences after the ladder's table: where the streak ends
            "words": report_plan.ladder(lad).splitlines()[2 + len(lad.steps):],
            "steps": [{"losses": s.losses_before, "stake": s.stake, "placed": s.placed,
                       "capped": s.capped, "chips": report_plan.chips_text(s.chips),
                       "running_loss": s.running_loss,
                       "shown": {"stake": words.money(s.stake),
                                 "placed": words.money(s.placed),
                                 "running_loss": words.money(s.running_loss)}}
                      for s in lad.steps]},
    }


def series_extras(series, settings):
    last = series.sessions - 1
    low, high = series.until_end
    return {
        "bankroll": series.bankroll, "bankroll_goal": series.goal,
        "expected_played": series.expected_played,
        "until_end": [low, None if high == float("inf") else high],
        "result_mean": series.result_mean, "error_bound_series": series.error_bound,
        "shown_sessions": report_sessions.shown_sessions(series.sessions),
        "shown": {"expected_played": f"{series.expected_played:,.1f}",
                  "until_end": report_sessions.sessions_text(series),
                  "result_mean": words.signed_money(series.result_mean),
                  "all_won": report_sessions.all_won_text(series),
                  "playing": words.percent_cell(series.playing[last]),
                  "ruined": words.percent_cell(series.ruined[last]),
                  "goal_reached": words.percent_cell(series.goal_reached[last]),
                  "rows": {str(n): [words.percent_cell(series.playing[n - 1]),
                                    words.percent_cell(series.ruined[n - 1]),
                                    words.percent_cell(series.goal_reached[n - 1]),
                                    words.money(series.mean[n - 1]),
                                    words.money(series.p5[n - 1]),
                                    words.money(series.p50[n - 1]),
                                    words.money(series.p95[n - 1])]
                           for n in report_sessions.shown_sessions(series.sessions)}},
        "chart": sessions_chart(series, settings),
    }


def page_id(text):
    """A page's id as it names itself, or None for one the server does not take."""
    return text if text and PAGE_ID.fullmatch(text) else None


def fields_description():
    """Every field of the page: its name, option, line of meaning, default and choices."""
    out = []
    for name in options.FIELDS:
        help_text, default = options.field_help(name)
        out.append({"name": name, "option": "--" + name.replace("_", "-"), "help": help_text,
                    "default": default_text(default),
                    "choices": list(CHOICES.get(name, ()))})
    return out


def default_text(v):
    if v is None:
        return ""
    if isinstance(v, tuple):
        return ",".join(words.chip_label(x) if not isinstance(x, str) else x for x in v)
    if isinstance(v, float):
        return amount_text(v)
    return str(v)


# The fields that take one of a few values, shown as menus.
CHOICES = {"target": runner.TARGETS, "dummy_type": runner.DUMMY_TYPES, "table": tuple(TABLES)}
