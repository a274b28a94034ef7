"""One simulated roulette table: wheel, board, betting phases, chips, layout and ledger.

The table keeps its own account of the player's money (the ledger): every chip put on the
layout is taken from it, and every chip is settled when the wheel spins, so what the table
says the player has can be compared with the strategy's own balance after a run.

Money is counted in whole cents (held as thousandths of the currency unit): chips are whole
cents, and the half stake that a French table returns on zero is paid in whole cents,
rounded down, as a casino pays it.
"""

from collections import deque
import uuid

RED = frozenset({1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36})
BLACK = frozenset(range(1, 37)) - RED

# The even-chance areas by the names the click operations stand for.
EVEN_CHANCE = {
    "red": RED,
    "black": BLACK,
    "even": frozenset(range(2, 37, 2)),
    "odd": frozenset(range(1, 37, 2)),
    "low": frozenset(range(1, 19)),
    "high": frozenset(range(19, 37)),
}

# Tables that give back half of an even-chance stake when zero wins (la partage).
FRENCH_TABLES = ("French Roulette Gold", "French Roulette La Partage")

DEFAULT_CHIPS = (0.1, 0.5, 1, 5, 10, 25, 100)
BOARD_SIZE = 13  # the table shows this many recent numbers


class TableError(Exception):
    """An operation the table cannot take: a click while bets are closed, a chip it does
    not have, a table that is not the open one."""


class SpinLimitReached(Exception):
    """The run went on past the spin limit set for the table."""


def to_mills(amount):
    return round(float(amount) * 1000)


def from_mills(mills):
    return mills / 1000


def chip_mills(chips):
    """The table's chips in thousandths, checked: positive, whole cents, no repeats."""
    out = {}
    for c in chips:
        value = float(c)
        m = round(value * 1000)
        if not value > 0 or abs(value * 1000 - m) > 1e-6 or m % 10:
            raise ValueError(f"chip {c!r} is not a positive whole number of cents")
        if m in out.values():
            raise ValueError(f"chip {c!r} is listed twice")
        out[c] = m
    if not out:
        raise ValueError("a table needs at least one chip")
    return out


def six_line_numbers(k):
    return range(3 * k - 2, 3 * k + 4)


class Table:
    """A single-zero table that paces one spin per pass of the strategy's loop.

    The betting phases: while the table is open, bets are accepted (`can_I_bet`). Asking
    `bet_time_closed` waits for the betting window to end, spins the wheel and settles the
    layout. Asking `can_I_bet` after that waits for the wheel to stop, shows the number on
    the board and opens the next betting window. Both operations wait on the run's clock,
    so simulated runs still take a plausible time per spin.

    A fresh table has been running before the player sits down: its board already shows
    the last `history` numbers (at most 13), and betting on the next spin is open.
    """

    def __init__(self, *, wheel, clock, casino="Simulated Casino", name="European Roulette",
                 currency="USD", chips=DEFAULT_CHIPS, balance=100.0, history=BOARD_SIZE,
                 light_checks=0, betting_seconds=20.0, wheel_seconds=10.0, max_spins=None,
                 store=None):
        self.casino = casino
        self.name = name
        self.currency = currency
        self.chips = list(chips)
        self._chips = chip_mills(self.chips)
        self._chip_order = sorted(self._chips.items(), key=lambda kv: -kv[1])
        self.french = name in FRENCH_TABLES
        self.wheel = wheel
        self.clock = clock
        self.betting_seconds = float(betting_seconds)
        self.wheel_seconds = float(wheel_seconds)
        self.max_spins = max_spins
        self.store = store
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
        self.spins = 0                   # wheel spins since the player sat down

        # Layout: [area, mills] in the order the chips went down; actions for undo.
        self._layout = []
        self._actions = []
        self._selected = None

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
        self._pending = None
        self._open = True
        self._phase_since = clock.time()

    # -- identity -------------------------------------------------------------------------

    def check(self, casino, table):
        if casino != self.casino or table != self.name:
            raise TableError(f"no table {table!r} at {casino!r} is open "
                             f"(the open table is {self.name!r} at {self.casino!r})")

    def _check_currency(self, currency):
        if currency != self.currency:
            raise TableError(f"this table plays in {self.currency!r}, not {currency!r}")

    # -- ledger ---------------------------------------------------------------------------

    @property
    def balance(self):
        """The ledger: the player's money as the table counts it."""
        return from_mills(self._bank)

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
                if 3 * area - 2 <= n <= 3 * area + 3:
                    bank += 6 * m
                self.expected_loss_mills += m / 37
            else:
                if n in EVEN_CHANCE[area]:
                    bank += 2 * m
                elif n == 0 and self.french:
                    bank += m // 20 * 10  # half, in whole cents
                self.expected_loss_mills += m / (74 if self.french else 37)
            self.wagered_mills += m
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
            self.spins += 1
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

    @property
    def board(self):
        return list(self._board)

    def is_light(self):
        if self.light_checks > 0:
            self.light_checks -= 1
            return True
        return False

    # -- chips ----------------------------------------------------------------------------

    def find_best_combination(self, currency, amount):
        """Greedy chip plan, largest chip first; what cannot be made of chips is left out."""
        self._check_currency(currency)
        left = to_mills(amount)
        plan = {}
        for chip, m in self._chip_order:
            if left >= m:
                plan[chip], left = divmod(left, m)
        return plan

    def optimize_bet_placement(self, currency, areas, amount):
        """A chip and presses of the double button, when that takes fewer clicks than
        placing chip by chip; otherwise "Old way".

        Doubling doubles everything on the layout, so it is only offered on an empty one.
        """
        self._check_currency(currency)
        if areas != 1 or self._layout:
            return "Old way"
        target = to_mills(amount)
        greedy_clicks = sum(self.find_best_combination(currency, amount).values())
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
        self._check_currency(currency)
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
        if not isinstance(k, int) or isinstance(k, bool) or not 1 <= k <= 11:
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

    # -- records --------------------------------------------------------------------------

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
            self.store.save_run(self.session, record, table_name=self.name,
                                seed=getattr(self.wheel, "seed", None),
                                ledger_balance=self.balance)

    def send_email(self, report):
        self.email = report
        if self.store is not None:
            self.email_path = self.store.write_email(self.session, report)


def format_time(seconds):
    """Whole seconds as H:MM:SS."""
    s = int(seconds)
    sign = "-" if s < 0 else ""
    h, rest = divmod(abs(s), 3600)
    m, s = divmod(rest, 60)
    return f"{sign}{h}:{m:02d}:{s:02d}"
