"""The program's command line: its commands, their options, and the checks that turn
options into a run setting.

Every option's help names its choices and its default. Each command gets only the groups
of options it uses.
"""

import argparse
import functools
import itertools
import math
import os
import re
import sys

from tidewell_sim import batch, runner
from tidewell_sim.errors import SettingsError
from tidewell_sim.store import header_problem
from tidewell_sim.chips import chip_order, greedy_plan, to_mills
from tidewell_sim.table import BOARD_SIZE, DEFAULT_CHIPS, MAX_AMOUNT, TABLES, chip_mills
from tidewell_sim.table import table_name as known_table

PROG = "tidewell"


class Parser(argparse.ArgumentParser):
    def __init__(self, *args, **kwargs):
        # An abbreviation would take `--chart FILE.svg` for `--charts`, a folder: only an
        # option's whole name is taken.
        kwargs.setdefault("allow_abbrev", False)
        super().__init__(*args, **kwargs)

    def error(self, message):
        raise SettingsError(message)


# -- option types -------------------------------------------------------------------------

def _number(text, what):
    try:
        v = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{what} must be a number, not {text!r}") from None
    if not math.isfinite(v):
        raise argparse.ArgumentTypeError(f"{what} must be a finite number, not {text!r}")
    if abs(v) > MAX_AMOUNT:
        raise argparse.ArgumentTypeError(
            f"{text} is more than the table can keep exactly (at most {MAX_AMOUNT:,})")
    return v


def _money(text):
    v = _number(text, "an amount")
    # The table counts whole cents; a finer amount would leave the strategy's rounded
    # account and the table's ledger apart from the start.
    if round(v, 2) != v:
        raise argparse.ArgumentTypeError(f"{text} is not a whole number of cents")
    return v


def positive_amount(text):
    v = _money(text)
    if v <= 0:
        raise argparse.ArgumentTypeError(f"the amount must be above 0, not {text}")
    return v


def amount_or_zero(text):
    v = _money(text)
    if v < 0:
        raise argparse.ArgumentTypeError(f"the amount cannot be negative ({text})")
    return v


# The ranges of counts. The table keeps every spin of a run (some 400 bytes each), so a
# run plays at most MAX_SPINS; a wait, a dummy interval or a light mode longer than that
# could never end within one. A backtest's runs are handed out as they are played, and
# its figures take no more room for more runs.
MAX_SPINS = 1_000_000
MAX_RUNS = 1_000_000_000
MAX_SPIN_SECONDS = 3600.0  # an hour a spin, with --real-time an hour a pause
# A series keeps its figures session by session, and its bankroll's spread grows with
# every one: a million sessions is hours of work already.
MAX_SESSIONS = 1_000_000


def positive_seconds(text):
    v = _number(text, "a time")
    if v <= 0:
        raise argparse.ArgumentTypeError(f"the time must be above 0, not {text}")
    if v > MAX_SPIN_SECONDS:
        raise argparse.ArgumentTypeError(f"at most {MAX_SPIN_SECONDS:,.0f} seconds, not {text}")
    return v


def count(text):
    try:
        v = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"a whole number is needed, not {text!r}") from None
    if v < 0:
        raise argparse.ArgumentTypeError(f"the count cannot be negative ({text})")
    return v


def positive_count(text):
    v = count(text)
    if v < 1:
        raise argparse.ArgumentTypeError(f"at least 1 is needed, not {text}")
    return v


def at_most(parse, limit):
    """An argument type that takes what `parse` takes, up to `limit`."""

    def parse_bounded(text):
        v = parse(text)
        if v > limit:
            raise argparse.ArgumentTypeError(f"at most {limit:,}, not {text.strip()}")
        return v

    return parse_bounded


spin_count = at_most(count, MAX_SPINS)


def _seed_parts(text, most, example):
    parts = text.strip().split("/")
    try:
        values = [count(p) for p in parts]
    except argparse.ArgumentTypeError:
        values = None
    if values is None or len(values) > most:
        raise argparse.ArgumentTypeError(
            f"a seed is a whole number, or {example}, not {text!r}")
    if len(values) == 1:
        return values[0]
    return "/".join(map(str, values))


def run_seed(text):
    """A wheel's seed: a whole number, or the seed of one run of a backtest as its figures
    and CSV show it (SEED/RUN, such as 864509/241, or SEED/SERIES/SESSION for a session
    of a backtest by sessions), which plays that very run."""
    return _seed_parts(text, 3, "a backtest run's seed such as 864509/241 (of a session: "
                                "864509/12/3)")


def batch_seed(text):
    """A backtest's seed: a whole number, or with --sessions one series' own seed
    (SEED/SERIES), which plays that series again."""
    return _seed_parts(text, 2, "with --sessions a series' seed such as 864509/12")


def board_count(text):
    v = count(text)
    if v > BOARD_SIZE:
        raise argparse.ArgumentTypeError(
            f"the board shows at most {BOARD_SIZE} numbers, not {text}")
    return v


def one_of(kind, allowed):
    """An argument type that takes one of `allowed`, in any case and spacing."""

    def parse(text):
        t = text.strip().lower()
        if t not in allowed:
            raise argparse.ArgumentTypeError(
                f"unknown {kind} {text!r} (one of {', '.join(allowed)})")
        return t

    return parse


target = one_of("target", runner.TARGETS)
dummy_type = one_of("dummy type", runner.DUMMY_TYPES)


def watch_list(text):
    names = [p.strip().lower() for p in text.split(",") if p.strip()]
    allowed = runner.STATIC_EC + runner.FTW_MODES
    for n in names:
        if n not in allowed:
            raise argparse.ArgumentTypeError(
                f"unknown watch-list entry {n!r} (any of {', '.join(allowed)})")
    if not names:
        raise argparse.ArgumentTypeError("the watch list is empty")
    return tuple(names)


def chip_list(text):
    chips = []
    for part in text.split(","):
        v = _number(part.strip(), "a chip")
        chips.append(int(v) if v == int(v) else v)
    try:
        chip_mills(chips)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    return tuple(chips)


def table(text):
    try:
        return known_table(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None


def address(text):
    if not re.fullmatch(r"[^@\s<>,;\"]+@[^@\s<>,;\"]+\.[^@\s<>,;\"]+", text):
        raise argparse.ArgumentTypeError(f"{text!r} is not an e-mail address")
    if header_problem("To", text):
        raise argparse.ArgumentTypeError(
            f"{text!r} is not an e-mail address: it would break the report e-mail's To line")
    return text


def _control(ch):
    # C0 and C1 control characters (line feed, carriage return, U+0085 among them), and
    # the line and paragraph separators: a name with one would break a line of the
    # report e-mail.
    return ord(ch) < 32 or 0x7F <= ord(ch) <= 0x9F or ch in "\u2028\u2029"


def name_text(text):
    if not text.strip() or any(_control(ch) for ch in text):
        raise argparse.ArgumentTypeError(f"{text!r} is not a usable name")
    # The casino's name goes into the report e-mail's subject.
    if header_problem("Subject", text):
        raise argparse.ArgumentTypeError(
            f"{text!r} is not a usable name: it would break the report e-mail's subject line")
    return text


def path_text(text):
    if not text.strip():
        raise argparse.ArgumentTypeError("an empty path names no place to write to")
    return text


# Settings `compare` takes as comma-separated lists: every combination of their values is
# one setting compared.
LISTABLE = ("target", "increment", "wait_n", "dummy_every", "dummy_type", "base_unit",
            "balance", "goal", "max_loss", "table")


def listed(parse):
    """An argument type that takes a comma-separated list of what `parse` takes, each
    value once, in the order given."""

    def parse_list(text):
        parts = [p.strip() for p in text.split(",")]
        if not all(parts):
            raise argparse.ArgumentTypeError(f"{text!r} has an empty value in its list")
        values = []
        for part in parts:
            value = parse(part)
            if value not in values:
                values.append(value)
        return values

    return parse_list


# -- the parser ---------------------------------------------------------------------------

def _chips_text(chips):
    return ",".join(map(str, chips))


class _Options:
    """Builds the option groups, and notes which options take a value (so that a value
    starting with "-", such as a negative chip, reaches its own check)."""

    def __init__(self):
        self.takes_value = set()
        self.listing = False  # while true, the LISTABLE options take lists

    def add(self, group, *names, **kw):
        dest = kw.get("dest") or names[0].lstrip("-").replace("-", "_")
        if self.listing and dest in LISTABLE:
            kw["type"] = listed(kw["type"])
            kw["default"] = [kw["default"]]
            kw["help"] += "; a comma-separated list compares each value"
        action = group.add_argument(*names, **kw)
        if action.nargs != 0:
            self.takes_value.update(action.option_strings)
        return action

    def progression(self, p):
        g = p.add_argument_group("strategy")
        self.add(g, "--target", type=target, default="red",
                 help="what to bet on: an even-chance area (red, black, even, odd, low, "
                      "high), a follow-the-winner mode (ftw_color, ftw_parity, ftw_range) "
                      "or ultimate (default: red)")
        self.add(g, "--increment", type=amount_or_zero, default=0.0,
                 help="added to the doubled stake after a loss; 0 means the base unit "
                      "(default: 0)")

    def waiting(self, p):
        g = p.add_argument_group("waiting")
        self.add(g, "--watch", type=watch_list, default=("red", "black", "even"),
                 help="ultimate's watch list, comma-separated areas and modes "
                      "(default: red,black,even)")
        self.add(g, "--wait", type=spin_count, default=2, dest="wait_n", metavar="N",
                 help="losses of the target in a row to wait for before betting, 0 to "
                      f"{MAX_SPINS:,}; 0 bets at once (default: 2)")
        self.add(g, "--dummy-every", type=spin_count, default=3,
                 help=f"while waiting, a staying dummy every this many spins, 0 to "
                      f"{MAX_SPINS:,}; 0: keep-alive dummies only (default: 3)")
        self.add(g, "--dummy-type", type=dummy_type, default="six_ds",
                 help="staying dummy: black, six_ds (the six six-lines) or none "
                      "(default: six_ds)")

    def money(self, p):
        g = p.add_argument_group("money")
        self.add(g, "--base-unit", type=positive_amount, default=1.0,
                 help="first stake (default: 1)")
        self.add(g, "--balance", type=positive_amount, default=100.0,
                 help="starting balance (default: 100)")
        self.add(g, "--goal", type=positive_amount, default=10.0,
                 help="profit at which the run stops (default: 10)")
        self.add(g, "--max-loss", type=positive_amount, default=50.0,
                 help="loss at which the run stops (default: 50)")

    def table(self, p, seed_help, seed_type=count):
        g = p.add_argument_group("table")
        self.add(g, "--table", type=table, default="European Roulette",
                 help=f"one of {', '.join(repr(t) for t in TABLES)}; the French ones give "
                      "half an even-chance stake back on zero (default: European Roulette)")
        self.add(g, "--casino", type=name_text, default="Simulated Casino",
                 help="casino name the strategy passes to the host, any name "
                      "(default: Simulated Casino)")
        self.add(g, "--currency", type=name_text, default="USD",
                 help="currency of the table, any name (default: USD)")
        self.add(g, "--chips", type=chip_list, default=DEFAULT_CHIPS,
                 help="chip values in the table's currency, not in cents, comma-separated, "
                      "each to at most two decimals: 0.1,0.5,10 are chips of 0.10, 0.50 and "
                      f"10.00 (default: {_chips_text(DEFAULT_CHIPS)})")
        if seed_help:
            self.add(g, "--seed", type=seed_type, default=None, help=seed_help)

    def pacing(self, p):
        g = p.add_argument_group("pacing")
        self.add(g, "--light-checks", type=spin_count, default=0,
                 help=f"the table starts in light mode for this many checks, 0 to "
                      f"{MAX_SPINS:,} (default: 0)")
        self.add(g, "--spin-seconds", type=positive_seconds, default=None,
                 help=f"time per spin, betting window and wheel, at most "
                      f"{MAX_SPIN_SECONDS:,.0f} s (default: 30 simulated, "
                      "3 with --real-time)")
        self.add(g, "--max-spins", type=at_most(positive_count, MAX_SPINS), default=100_000,
                 help=f"stop a run that has not ended after this many spins, at most "
                      f"{MAX_SPINS:,} (default: 100000)")
        self.add(g, "--real-time", action="store_true",
                 help="pause for real instead of on a simulated clock (default: off)")

    def chart_output(self, p):
        """The output group of a command that keeps no records, only a chart."""
        g = p.add_argument_group("output")
        self.add(g, "--out", type=path_text, default="out",
                 help="folder for the chart (default: out)")
        self.add(g, "--charts", type=path_text, help="chart folder (default: OUT/charts)")
        return g

    def output(self, p, trace=False):
        g = p.add_argument_group("output")
        if trace:
            self.add(g, "--trace", type=path_text, metavar="FILE",
                     help="write the run spin by spin to this CSV file: spin, number, area, "
                          "stake, kind (real, staying dummy, keep-alive, none), balance "
                          "and wait count (the losses in a row the number brought the "
                          "wait to, on which the strategy decided to wait on or to bet), "
                          "as the strategy's run core plays it (default: none)")
        self.add(g, "--out", type=path_text, default="out",
                 help="folder for everything below (default: out)")
        self.add(g, "--data-dir", type=path_text,
                 help="record database folder (default: OUT/data)")
        self.add(g, "--keep-spins", action="store_true",
                 help="also keep each run's spins and balances in the records, some 15 "
                      "bytes a spin (default: off: each run's figures and seed, which "
                      "plays it again)")
        self.add(g, "--no-records", action="store_true",
                 help="keep no records of the runs at all (default: off)")
        self.add(g, "--outbox", type=path_text,
                 help="report e-mail folder (default: OUT/outbox)")
        self.add(g, "--charts", type=path_text, help="chart folder (default: OUT/charts)")
        self.add(g, "--to", type=address, default="player@example.com", dest="to_addr",
                 metavar="ADDRESS",
                 help="recipient of the report e-mail (default: player@example.com)")

    def window(self, p):
        g = p.add_argument_group("window")
        self.add(g, "--no-stats", action="store_true",
                 help="run without the live statistics window and its chart "
                      "(default: off)")
        self.add(g, "--no-window", action="store_true",
                 help="never open a window; the chart file is still written (default: off)")
        self.add(g, "--no-wait", action="store_true",
                 help="leave at once instead of waiting for the window to be closed "
                      "(default: off)")
        self.add(g, "--quiet", action="store_true",
                 help="do not print the strategy's log (default: off)")

    def series(self, p, standalone):
        """A series of sessions from a bankroll. On its own command the bankroll and the
        sessions have defaults; elsewhere --sessions asks for a series and --bankroll
        must come with it."""
        g = p.add_argument_group("sessions")
        if standalone:
            bankroll = dict(default=1000.0, help="money the sessions are played from; each "
                                                 "session's result is added to it "
                                                 "(default: 1000)")
            count = dict(default=20, help=f"sessions at most, up to {MAX_SESSIONS:,} "
                                          "(default: 20)")
        else:
            bankroll = dict(default=None, help="with --sessions: money the sessions are "
                                               "played from (default: none)")
            count = dict(default=None, help="a series of this many sessions from "
                                            "--bankroll, each one run of the setting, up "
                                            f"to {MAX_SESSIONS:,} (default: none)")
        self.add(g, "--bankroll", type=positive_amount, **bankroll)
        self.add(g, "--sessions", type=at_most(positive_count, MAX_SESSIONS), **count)
        self.add(g, "--bankroll-goal", type=positive_amount, default=None,
                 help="the series stops once the bankroll reaches this; it also stops when "
                      "the bankroll can no longer cover a session's max loss (default: "
                      "none)")

    def debug(self, p):
        self.add(p, "--debug", action="store_true",
                 help="show tracebacks of failures (default: off)")


WHEEL_SEED = ("seed of the wheel: a whole number, or the seed a backtest shows for one of "
              "its runs (such as 864509/241), which plays that run again (default: a "
              "fresh one, shown in the summary)")


def build_parser():
    """The parser, and the option strings that take a value."""
    o = _Options()
    p = Parser(prog=PROG, description="Run the Tidewell strategy on a simulated table.")
    sub = p.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)

    def command(name, help, seed_help=WHEEL_SEED, seed_type=count, live=True, trace=False):
        c = sub.add_parser(name, help=help, description=help)
        o.progression(c)
        o.waiting(c)
        o.money(c)
        o.table(c, seed_help, seed_type)
        if live:
            o.pacing(c)
            o.output(c, trace)
        o.debug(c)
        return c

    play = command("play", "one live run on a fresh wheel", seed_type=run_seed, trace=True)
    o.window(play)
    b = command("backtest", "many live runs on fresh seeded wheels, with their figures",
                seed_help="seed of the batch; run i plays the wheel seeded SEED/i, which "
                          "play --seed SEED/i plays again; with --sessions series i is "
                          "seeded SEED/i, its session k plays the wheel SEED/i/k, and "
                          "--seed SEED/i plays that series again (default: a fresh one, "
                          "shown in the figures)", seed_type=batch_seed)
    o.add(b, "--runs", type=at_most(positive_count, MAX_RUNS), default=200,
          help=f"number of runs, at most {MAX_RUNS:,}; with --sessions, of series "
               "(default: 200)")
    o.add(b, "--jobs", type=positive_count, default=None, metavar="N",
          help="processes that play the runs, at most one per core; any number gives the "
               "same figures, CSV and "
               f"records (default: every core, here {batch.available_cores()}, and at most "
               f"one per {batch.RUNS_PER_WORKER} runs: starting a process takes about as "
               "long as playing them)")
    o.add(b, "--csv", type=path_text,
          help="write one line per run to this CSV file (default: none)")
    o.add(b, "--chart", type=path_text,
          help="chart of the final balances (default: CHARTS/backtest-TIME-BATCH.svg)")
    o.add(b, "--emails", action="store_true",
          help="write each run's report e-mail into the outbox (default: off)")
    o.series(b, standalone=False)
    # The recorded numbers are the wheel: a seed would have nothing to seed.
    r = command("replay", "one live run on recorded winning numbers", seed_help=None,
                trace=True)
    o.window(r)
    o.add(r, "file", help="winning numbers, oldest first: one a line (or side by side on "
                          "one line), or in columns separated by commas, semicolons or tabs "
                          "under a header line that names the column \"number\"")
    o.add(r, "--history", type=board_count, default=BOARD_SIZE,
          help=f"the first this many numbers are the board the run starts on, 0 to "
               f"{BOARD_SIZE} (default: {BOARD_SIZE})")
    o.add(r, "--sessions", action="store_true",
          help="play runs one after another on the file's numbers until they run out, "
               "each starting with the board the last one left; a line per session and "
               "the totals, without the statistics window (default: off)")
    o.add(r, "--bankroll", type=positive_amount, default=None,
          help="with --sessions: money the sessions are played from, each one's result "
               "added to it; they stop once it can no longer cover a session's max loss "
               "(default: none)")
    o.add(r, "--bankroll-goal", type=positive_amount, default=None,
          help="with --sessions and --bankroll: the sessions stop once the bankroll "
               "reaches this (default: none)")
    pl = command("plan", "the exact figures of your setting (success rate, spins, stakes "
                         "and loss per run, no sampling), each chip as its base unit and "
                         "its stake ladder; then the host's own planning scheme",
                 seed_help="seed of the planning callables' simulated runs "
                           "(default: a fresh one, shown in the output)",
                 live=False)
    o.add(pl, "--username", default="player",
          help="passed to the planning callables, any name (default: player)")
    o.add(pl, "--longer-than", type=at_most(positive_count, MAX_SPINS), default=None,
          metavar="SPINS",
          help=f"show the chance of a run longer than this many spins, up to {MAX_SPINS:,} "
               "(default: an hour of spins at the simulated table's 30 s a spin, 120)")
    o.series(pl, standalone=False)
    o.listing = True
    cmp = command("compare", "the exact figures of settings side by side, ranked",
                  seed_help=None, live=False)
    o.listing = False
    g = o.chart_output(cmp)
    o.add(g, "--csv", type=path_text,
          help="write one line per setting to this CSV file (default: none)")
    o.add(g, "--jobs", type=positive_count, default=None,
          help=f"worker processes, at most one per core (default: every core, here "
               f"{batch.available_cores()})")
    o.series(cmp, standalone=False)
    ses = command("sessions", "a series of sessions from a bankroll, exactly: the chance "
                              "of still playing, of ruin and the bankroll after each session",
                  seed_help=None, live=False)
    o.series(ses, standalone=True)
    g = o.chart_output(ses)
    o.add(g, "--chart", type=path_text,
          help="fan chart of the bankroll (default: CHARTS/sessions-TIME-ID.svg)")
    o.add(g, "--csv", type=path_text,
          help="write one line per session to this CSV file: session, playing, "
               "goal_reached, ruined, mean_bankroll, p5, p50, p95 (default: none)")
    srv = sub.add_parser("serve", help="the planner page: every figure of a setting in the "
                                       "browser, live as you change it",
                         description="the planner page: every figure of a setting in the "
                                     "browser, live as you change it; until Ctrl-C")
    o.add(srv, "--port", type=at_most(count, 65535), default=0,
          help="the port on 127.0.0.1 to listen on (default: a free one)")
    o.add(srv, "--no-browser", action="store_true",
          help="only print the page's address; with a display the page opens in the "
               "default browser (default: off)")
    o.debug(srv)
    p.commands = sub.choices  # command name -> its parser
    return p, o.takes_value


def _join_dashed_values(argv, takes_value):
    """`--chips -1,5` as `--chips=-1,5`: argparse would read "-1,5" as an option and say
    only that --chips "expected one argument"; joined, the value meets its own check."""
    out = []
    i = 0
    while i < len(argv):
        a = argv[i]
        if (a in takes_value and i + 1 < len(argv)
                and re.match(r"-[\d.]", argv[i + 1])):
            out.append(f"{a}={argv[i + 1]}")
            i += 2
            continue
        out.append(a)
        i += 1
    return out


def parse(argv=None):
    """The parser and the parsed `argv` (the program's own arguments by default)."""
    parser, takes_value = build_parser()
    argv = sys.argv[1:] if argv is None else list(argv)
    return parser, parser.parse_args(_join_dashed_values(argv, takes_value))


# -- one field at a time: the planner page's checks ---------------------------------------

# The planner's fields, named as its queries name them: the options of `sessions` (the
# whole setting of `plan`, then the series) without the dashes, with underscores.
FIELDS = ("target", "watch", "wait", "dummy_every", "dummy_type", "increment", "base_unit",
          "balance", "goal", "max_loss", "table", "chips", "casino", "currency", "bankroll",
          "sessions", "bankroll_goal")


@functools.cache
def _field_actions():
    """The command line's own option of each field: its type is the field's check."""
    sessions = build_parser()[0].commands["sessions"]
    return {name: sessions._option_string_actions["--" + name.replace("_", "-")]
            for name in FIELDS}


def field_value(name, text):
    """A field's value from its text, checked by the command line's own type; a bad one
    raises SettingsError naming the field, in the very line the command line prints."""
    action = _field_actions().get(name)
    if action is None:
        raise SettingsError(f"unknown setting {name!r} (the settings: {', '.join(FIELDS)})",
                            name)
    try:
        return action.type(text)
    except argparse.ArgumentTypeError as e:
        # argparse's own wording of a bad value
        raise SettingsError(f"argument {'/'.join(action.option_strings)}: {e}", name) \
            from None


def field_help(name):
    """What a field means in a line, and its default: (help without the default, default)."""
    action = _field_actions()[name]
    return re.sub(r"\s*\(default: [^()]*\)$", "", action.help), action.default


@functools.cache
def _sessions_defaults():
    return vars(parse(["sessions"])[1])


def field_namespace(values):
    """The options `sessions` parses to with these fields' checked values, the others at
    their defaults: for settings_from and series_from."""
    args = argparse.Namespace(**_sessions_defaults())
    for name, value in values.items():
        setattr(args, _field_actions()[name].dest, value)
    return args


# -- from options to a setting ------------------------------------------------------------

def settings_from(args):
    st = runner.RunSettings(
        target=args.target, increment=args.increment, base_unit=args.base_unit,
        balance=args.balance, goal=args.goal, max_loss=args.max_loss, casino=args.casino,
        table=args.table, currency=args.currency, chips=args.chips, watch=args.watch,
        wait_n=args.wait_n, dummy_every=args.dummy_every, dummy_type=args.dummy_type)
    if hasattr(args, "to_addr"):
        st.to_addr = args.to_addr
        st.light_checks, st.max_spins = args.light_checks, args.max_spins
        st.spin_seconds = args.spin_seconds or (3.0 if args.real_time else 30.0)
    st.history = getattr(args, "history", BOARD_SIZE)
    if st.target == "ultimate" and st.wait_n <= 0:
        raise SettingsError("ultimate mode needs --wait above 0 (it bets on the first "
                            "watched area to lose that many times in a row)", "wait")
    smallest = min(float(c) for c in st.chips)
    if st.base_unit < smallest:
        raise SettingsError(f"--base-unit {st.base_unit:g} is below the smallest chip "
                            f"({smallest:g}), so no stake could be placed", "base_unit")
    placed = made_with_chips(st.base_unit, st.chips)
    if placed != st.base_unit:
        raise SettingsError(f"--base-unit {st.base_unit:g} cannot be made with the table's "
                            f"chips ({_chips_text(st.chips)}): every stake would be cut to "
                            f"what they make, {placed:.2f} for the first", "base_unit")
    if st.base_unit > st.balance:
        raise SettingsError(f"--base-unit {st.base_unit:g} is more than the balance "
                            f"({st.balance:g})", "base_unit")
    if st.max_loss > st.balance:
        raise SettingsError(f"--max-loss {st.max_loss:g} is more than the balance "
                            f"({st.balance:g})", "max_loss")
    if st.goal_line > MAX_AMOUNT:
        raise SettingsError(f"the goal line {st.goal_line:,.2f} is more than the table can "
                            f"keep exactly (at most {MAX_AMOUNT:,})", "goal")
    return st


def made_with_chips(amount, chips):
    """What the table's chip plan places of `amount`: the amount itself when its chips make
    it, else less."""
    order = chip_order(chips)
    return sum(n * m for (chip, m) in order
               for n in [greedy_plan(order, to_mills(amount)).get(chip, 0)]) / 1000


def each_setting(args):
    """For `compare`: every combination of the listed values, as (values, RunSettings or
    the SettingsError that refuses it); values maps each listed option to its value."""
    listed_values = [(dest, getattr(args, dest)) for dest in LISTABLE]
    combos = itertools.product(*(values for _, values in listed_values))
    out = []
    for combo in combos:
        values = {dest: v for (dest, _), v in zip(listed_values, combo)}
        one = argparse.Namespace(**{**vars(args), **values})
        try:
            out.append((values, settings_from(one)))
        except SettingsError as e:
            out.append((values, e))
    return out


def records_kept(args):
    """What the records keep of each run: "spins" (its figures, seed and spins), "figures"
    (its figures and seed) or "none"."""
    if getattr(args, "no_records", False):
        if args.keep_spins:
            raise SettingsError("--keep-spins keeps records that --no-records keeps none of: "
                                "give one of them")
        return "none"
    return "spins" if getattr(args, "keep_spins", False) else "figures"


def folders(args):
    out = args.out
    return (args.data_dir or os.path.join(out, "data"),
            args.outbox or os.path.join(out, "outbox"),
            args.charts or os.path.join(out, "charts"))


def series_asked(args):
    """(bankroll, sessions, bankroll goal) of the series of sessions asked for, or None
    when none is; SettingsError for one that cannot be played from any setting."""
    if getattr(args, "sessions", None) is None:
        if getattr(args, "bankroll", None) is not None or \
                getattr(args, "bankroll_goal", None) is not None:
            raise SettingsError("--bankroll and --bankroll-goal need --sessions", "sessions")
        return None
    bankroll, goal = args.bankroll, args.bankroll_goal
    if bankroll is None:
        raise SettingsError("--sessions needs --bankroll, the money the sessions are "
                            "played from", "bankroll")
    if goal is not None and goal <= bankroll:
        raise SettingsError(f"--bankroll-goal {goal:,.2f} must be above the bankroll "
                            f"({bankroll:,.2f})", "bankroll_goal")
    return bankroll, args.sessions, goal


def uncovered(bankroll, settings):
    """Why a series from `bankroll` cannot start with this setting, or None."""
    if bankroll < settings.max_loss:
        return (f"a bankroll of {bankroll:,.2f} cannot cover one session's max loss "
                f"({settings.max_loss:,.2f})")
    return None


def series_from(args, settings):
    """series_asked, checked against the setting's max loss."""
    asked = series_asked(args)
    if asked is not None:
        why = uncovered(asked[0], settings)
        if why:
            raise SettingsError(f"--bankroll: {why}", "bankroll")
    return asked
