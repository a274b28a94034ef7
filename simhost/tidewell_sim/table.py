"""One simulated roulette table: wheel, board, betting phases, chips, layout and ledger.

The table keeps its own account of the player's money (the ledger): every chip put on the
layout is taken from it, and every chip is settled when the wheel spins, so what the table
says the player has can be compared with the strategy's own balance after a run. It also
keeps, for every settled spin, what stayed on each area and what was taken back, so the
run's figures (see tidewell_sim.ledger) come from the table rather than from the
strategy's log.

Money is counted in whole cents (held as thousandths of the currency unit): chips are whole
cents, and the half stake that a French table returns on zero is paid in whole cents,
rounded down, as a casino pays it.
"""

from collections import deque
from typing import NamedTuple
import uuid

from tidewell_sim.ledger import run_figures
from tidewell_sim.wheel import EVEN_CHANCE, SIX_LINES

# The single-zero tables the simulated host offers, each with whether it gives back half of
# an even-chance stake when zero wins (la partage). The strategy is for single-zero wheels,
# so no other table is offered.
TABLES = {
    "European Roulette": False,
    "French Roulette La Partage": True,
    "French Roulette Gold": True,
}

DEFAULT_CHIPS = (0.1, 0.5, 1, 5, 10, 25, 100)
BOARD_SIZE = 13  # the table shows this many recent numbers

# The largest amount the table takes. The strategy hands amounts over as floats, and the
# ledger turns them into whole thousandths; up to here a float holds every cent of such an
# amount exactly, with room for the stakes and winnings of a run, so both keep the same
# money. Above it cents get lost, and the two accounts could part for no fault of either.
MAX_AMOUNT = 10**12


class TableError(Exception):
    """An operation the table cannot take: a click while bets are closed, a chip it does
    not have, a table that is not the open one."""


class SpinLimitReached(Exception):
    """The run went on past the spin limit set for the table."""


def to_mills(amount):
    return round(float(amount) * 1000)


def from_mills(mills):
    return mills / 1000


def table_name(text):
    """The known table `text` names (letter case and surrounding blanks aside)."""
    wanted = " ".join(str(text).split()).casefold()
    for name in TABLES:
        if name.casefold() == wanted:
            return name
    raise ValueError(f"unknown table {text!r}: the strategy is for single-zero wheels; "
                     f"the simulated host has {', '.join(TABLES)}")


def chip_mills(chips):
    """The table's chips in thousandths, checked: positive, whole cents, no repeats."""
    out = {}
    for c in chips:
        value = float(c)
        m = round(value * 1000)
        if not value > 0 or abs(value * 1000 - m) > 1e-6 or m % 10:
            raise ValueError(f"chip {c!r} is not a positive whole number of cents")
        if value > MAX_AMOUNT:
            raise ValueError(f"chip {c!r} is larger than the table takes ({MAX_AMOUNT:,})")
        if m in out.values():
            raise ValueError(f"chip {c!r} is listed twice")
        out[c] = m
    if not out:
        raise ValueError("a table needs at least one chip")
    return out


def chip_order(chips):
    """(chip, thousandths) pairs, largest chip first: the order of a greedy plan."""
    return sorted(chip_mills(chips).items(), key=lambda kv: -kv[1])


def greedy_plan(order, mills):
    """The greedy chip plan for `mills`: as many of each chip as fit, largest first, in the
    `order` of chip_order. What chips cannot make is left out."""
    plan = {}
    for chip, m in order:
        if mills >= m:
            plan[chip], mills = divmod(mills, m)
    return plan


class SettledSpin(NamedTuple):
    """One spin as the ledger settled it."""
    number: int
    stakes: dict         # area -> thousandths that stayed on it (six-lines by index)
    taken_back: int = 0  # thousandths put down in this spin and taken back with undo


class Table:
    """A single-zero table that paces one spin per pass of the strategy's loop.

    The betting phases: while the table is open, bets are accepted (`can_I_bet`). Asking
    `bet_time_closed` waits for the betting window to end, spins the wheel and settles the
    layout. Asking `can_I_bet` after that waits for the wheel to stop, shows the number on
    the board and opens the next betting window. Both operations wait on the run's clock,
    so simulated runs still take a plausible time per spin.

    A fresh table has been running before the player sits down: its board already shows
    the last `history` numbers (at most 13), and betting on the next spin is open.

    `setting` is the strategy setting the host started the run with (a
    tidewell_sim.runner.RunSettings); the table's records and the split of its ledger into
    real and dummy stakes use it. `batch` is the record id of the backtest the run is part of.
    """

    def __init__(self, *, wheel, clock, casino="Simulated Casino", name="European Roulette",
                 currency="USD", chips=DEFAULT_CHIPS, balance=100.0, history=BOARD_SIZE,
                 light_checks=0, betting_seconds=20.0, wheel_seconds=10.0, max_spins=None,
                 store=None, setting=None, batch=None):
        if not 0 <= history <= BOARD_SIZE:
            raise ValueError(f"the board shows 0 to {BOARD_SIZE} numbers, not {history}")
        if not 0 < float(balance) <= MAX_AMOUNT or round(float(balance), 2) != balance:
            raise ValueError(f"a balance of {balance!r} is not one the table takes "
                             f"(whole cents above 0, at most {MAX_AMOUNT:,})")
        self.casino = casino
        self.name = table_name(name)
        self.currency = currency
        self.chips = list(chips)
        self._chips = chip_mills(self.chips)
        self._chip_order = chip_order(self.chips)
        self.min_chip_mills = min(self._chips.values())
        self.french = TABLES[self.name]
        self.wheel = wheel
        self.clock = clock
        self.betting_seconds = float(betting_seconds)
        self.wheel_seconds = float(wheel_seconds)
        self.max_spins = max_spins
        self.store = store
        self.setting = setting
        self.batch = batch
        self.session = uuid.uuid4().hex
        self.initial_balance = balance

        # Ledger and its figures.
        self._bank = to_mills(balance)
        self._peak = self._bank
        self.lowest_mills = self._bank
        self.max_drawdown_mills = 0
        self.wagered_mills = 0           # settled stakes (chips taken back not included)
        self.taken_back_mills = 0        # chips put down and taken back with undo
        self.expected_loss_mills = 0.0   # what the house edge takes from the settled stakes
        self.settled = []                # a SettledSpin for every spin of the wheel
        self._figures = None             # (spins settled, their RunFigures)

        # Layout: [area, mills] in the order the chips went down; actions for undo.
        self._layout = []
        self._actions = []
        self._selected = None
        self._taken_back_now = 0

        # Light mode, speech.
        self.light_checks = int(light_checks)
        self.muted = False
        self.spoken = 0

        # What the host was asked to keep.
        self.saved_lists = []
        self.record = None
        self.email = None
        self.email_path = None

        # Board: the numbers spun before the player sat down; betting is open.
        self._board = deque((wheel.spin() for _ in range(history)), maxlen=BOARD_SIZE)
        self.board_at_start = list(self._board)
        self._pending = None
        self._open = True
        self._phase_since = clock.time()

    # -- identity -------------------------------------------------------------------------

    def check(self, casino, table):
        if casino != self.casino or table != self.name:
            raise TableError(f"no table {table!r} at {casino!r} is open "
                             f"(the open table is {self.name!r} at {self.casino!r})")

    def check_currency(self, currency):
        if currency != self.currency:
            raise TableError(f"this table plays in {self.currency!r}, not {currency!r}")

    # -- ledger ---------------------------------------------------------------------------

    @property
    def balance(self):
        """The ledger: the player's money as the table counts it."""
        return from_mills(self._bank)

    @property
    def ledger_mills(self):
        return self._bank

    @property
    def spins(self):
        """Wheel spins since the player sat down."""
        return len(self.settled)

    @property
    def on_layout(self):
        return from_mills(sum(m for _, m in self._layout))

    def _take(self, mills):
        self._bank -= mills
        if self._bank < self.lowest_mills:
            self.lowest_mills = self._bank

    def _settle(self, n):
        bank = self._bank
        # One stake per area, however many chips make it: the half returned on zero is
        # half of the stake, rounded once.
        stakes = {}
        for area, m in self._layout:
            stakes[area] = stakes.get(area, 0) + m
        for area, m in stakes.items():
            if area.__class__ is int:
                if n in SIX_LINES[area]:
                    bank += 6 * m
                self.expected_loss_mills += m / 37
            else:
                if n in EVEN_CHANCE[area]:
                    bank += 2 * m
                elif n == 0 and self.french:
                    bank += m // 20 * 10  # half, in whole cents
                self.expected_loss_mills += m / (74 if self.french else 37)
            self.wagered_mills += m
        self.settled.append(SettledSpin(n, stakes, self._taken_back_now))
        self._taken_back_now = 0
        self._layout.clear()
        self._actions.clear()
        self._bank = bank
        if bank > self._peak:
            self._peak = bank
        elif self._peak - bank > self.max_drawdown_mills:
            self.max_drawdown_mills = self._peak - bank

    # -- phases ---------------------------------------------------------------------------

    def _wait_until(self, t):
        now = self.clock.time()
        if t > now:
            self.clock.sleep(t - now)

    def can_I_bet(self):
        if not self._open:
            self._wait_until(self._phase_since + self.wheel_seconds)
            if self._pending is not None:
                self._board.append(self._pending)
                self._pending = None
            self._open = True
            self._phase_since = self.clock.time()
        return True

    def bet_time_closed(self):
        if self._open:
            self._wait_until(self._phase_since + self.betting_seconds)
            if self.max_spins is not None and self.spins >= self.max_spins:
                raise SpinLimitReached(f"the run did not end within {self.max_spins} spins")
            n = self.wheel.spin()
            self._settle(n)
            self._pending = n
            self._open = False
            self._selected = None
            self._phase_since = self.clock.time()
        return True

    def result_check(self, k):
        """The k-th latest number on the board as its text; empty when there is none."""
        if not isinstance(k, int) or isinstance(k, bool):
            raise TableError(f"result_check needs a whole number, not {k!r}")
        if 1 <= k <= len(self._board):
            return str(self._board[-k])
        return ""

    def is_light(self):
        if self.light_checks > 0:
            self.light_checks -= 1
            return True
        return False

    # -- chips ----------------------------------------------------------------------------

    def get_base_units(self, currency):
        self.check_currency(currency)
        return list(self.chips)

    def find_best_combination(self, currency, amount):
        """Greedy chip plan, largest chip first; what cannot be made of chips is left out."""
        self.check_currency(currency)
        return greedy_plan(self._chip_order, to_mills(amount))

    def optimize_bet_placement(self, currency, areas, amount):
        """A chip and presses of the double button, when that takes fewer clicks than
        placing chip by chip; otherwise "Old way".

        Doubling doubles everything on the layout, so it is only offered on an empty one.
        """
        self.check_currency(currency)
        if areas != 1 or self._layout:
            return "Old way"
        target = to_mills(amount)
        greedy_clicks = sum(greedy_plan(self._chip_order, target).values())
        best = None
        for chip, m in self._chip_order:
            presses, v = 0, m
            while v < target:
                v, presses = v * 2, presses + 1
            if v == target and presses and 1 + presses < greedy_clicks:
                if best is None or presses < best[1]:
                    best = (chip, presses)
        if best is None:
            return "Old way"
        return ([best[0]], [best[1]])

    def select_chip(self, currency, chip):
        self.check_currency(currency)
        try:
            self._selected = self._chips[chip]
        except (KeyError, TypeError):
            raise TableError(f"the table has no chip {chip!r} (chips: {self.chips})") from None

    def _place(self, area):
        if not self._open:
            raise TableError("bets are closed")
        if self._selected is None:
            raise TableError("no chip is selected")
        m = self._selected
        self._layout.append([area, m])
        self._actions.append(("chip", None))
        self._take(m)

    def click_area(self, area):
        self._place(area)

    def click_six(self, k):
        if not isinstance(k, int) or isinstance(k, bool) or k not in SIX_LINES:
            raise TableError(f"there is no six-line {k!r} (1 to 11)")
        self._place(k)

    def double(self):
        if not self._open:
            raise TableError("bets are closed")
        if not self._layout:
            return
        before = [m for _, m in self._layout]
        for bet in self._layout:
            bet[1] *= 2
        self._actions.append(("double", before))
        self._take(sum(before))

    def undo(self):
        """Takes back the last chip, or the last doubling; nothing on an empty layout."""
        if not self._actions:
            return
        kind, before = self._actions.pop()
        if kind == "chip":
            _, m = self._layout.pop()
            back = m
        else:
            back = 0
            for bet, m in zip(self._layout, before):
                back += bet[1] - m
                bet[1] = m
        self._bank += back
        self.taken_back_mills += back
        self._taken_back_now += back

    # -- records --------------------------------------------------------------------------

    def run_figures(self):
        """What the ledger says about the run so far (tidewell_sim.ledger.RunFigures)."""
        if self._figures is None or self._figures[0] != len(self.settled):
            self._figures = (len(self.settled), run_figures(self))
        return self._figures[1]

    def save_balance(self, values):
        values = list(values)
        self.saved_lists.append(values)
        if self.store is not None:
            self.store.save_balance(self.session, len(self.saved_lists), values)

    def save_data(self, record):
        record = list(record)
        if len(record) != 9:
            raise TableError(f"a run record has 9 fields, not {len(record)}")
        self.record = record
        if self.store is not None:
            self.store.save_run(self.session, record, self.record_details())

    def send_email(self, report):
        self.email = report
        if self.store is not None:
            report = dict(report, seed=self.seed, spins=self.run_figures().spins)
            self.email_path = self.store.write_email(self.session, report)

    @property
    def seed(self):
        return getattr(self.wheel, "seed", None)

    def record_details(self):
        """What the host keeps beside the strategy's own record of the run: the setting,
        the table and the ledger's figures."""
        figures = self.run_figures()
        details = {} if self.setting is None else self.setting.record_fields()
        details.update(
            table_name=self.name, seed=None if self.seed is None else str(self.seed),
            ledger_balance=self.balance, spins=figures.spins,
            real_wagered=figures.real_wagered, dummy_wagered=figures.dummy_wagered,
            batch_id=self.batch)
        return details


def format_time(seconds):
    """Whole seconds as H:MM:SS."""
    s = int(seconds)
    sign = "-" if s < 0 else ""
    h, rest = divmod(abs(s), 3600)
    m, s = divmod(rest, 60)
    return f"{sign}{h}:{m:02d}:{s:02d}"
