"""One simulated roulette table: wheel, board, betting phases, chips, layout and ledger.

The table keeps its own account of the player's money (the ledger): every chip put on the
layout is taken from it, and every chip is settled when the wheel spins, so what the table
says the player has can be compared with the strategy's own balance after a run. It also
keeps, for every settled spin, what stayed on each area, what was taken back and the
ledger after it, so the run's figures (see tidewell_sim.ledger) come from the table
rather than from the strategy's log.

Money is counted in whole cents (held as thousandths of the currency unit): chips are whole
cents, and the half stake that a French table returns on zero is paid in whole cents,
rounded down, as a casino pays it.
"""

from collections import deque
from typing import NamedTuple
import os

# The chip arithmetic lives in tidewell_sim.chips; its names are the table's too.
from tidewell_sim.chips import (MAX_AMOUNT, chip_mills, chip_order, chip_table, from_mills,
                                greedy_plan, to_mills)
from tidewell_sim.clock import SimClock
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


class TableError(Exception):
    """An operation the table cannot take: a click while bets are closed, a chip it does
    not have, a table that is not the open one."""


class SpinLimitReached(Exception):
    """The run went on past the spin limit set for the table."""


def table_name(text):
    """The known table `text` names (letter case and surrounding blanks aside)."""
    wanted = " ".join(str(text).split()).casefold()
    for name in TABLES:
        if name.casefold() == wanted:
            return name
    raise ValueError(f"unknown table {text!r}: the strategy is for single-zero wheels; "
                     f"the simulated host has {', '.join(TABLES)}")


def _session_id():
    """A random version-4 UUID as 32 hex digits, as uuid.uuid4().hex gives it, without
    making the UUID object (a table is made for every run of a backtest)."""
    b = bytearray(os.urandom(16))
    b[6] = b[6] & 0x0F | 0x40  # version 4
    b[8] = b[8] & 0x3F | 0x80  # RFC 4122 variant
    return b.hex()


class SettledSpin(NamedTuple):
    """One spin as the ledger settled it."""
    number: int
    stakes: dict         # area -> thousandths that stayed on it (six-lines by index)
    taken_back: int = 0  # thousandths put down in this spin and taken back with undo
    ledger: int = None   # the ledger after the spin, in thousandths


_NOTHING_STAYED = (None, 0, 0)
_NUMBER_TEXT = tuple(str(n) for n in range(37))  # the board shows numbers as text
# The host's click operation of each even-chance area.
CLICKS = {"red": "click_on_red", "black": "click_on_black", "even": "click_on_even",
          "odd": "click_on_odd", "low": "click_on_first_half", "high": "click_on_second_half"}


class Table:
    """A single-zero table that paces one spin per pass of the strategy's loop, with the
    host's automation operations on it.

    The betting phases: while the table is open, bets are accepted (`can_I_bet`). Asking
    `bet_time_closed` waits for the betting window to end, spins the wheel and settles the
    layout. Asking `can_I_bet` after that waits for the wheel to stop, shows the number on
    the board and opens the next betting window. Both operations wait on the run's clock,
    so simulated runs still take a plausible time per spin.

    A fresh table has been running before the player sits down: its board already shows
    the last `history` numbers (at most 13), and betting on the next spin is open.

    The operations named in HOST_OPERATIONS take the host's own arguments, casino and
    table name first, and refuse any other table. Spinpilot binds them while the table is
    open, so that a call of the strategy is one call of the table's method: it makes some
    fifteen a spin, and each makes its checks once and keeps what it works out (chip plans
    per amount) for the next.

    `setting` is the strategy setting the host started the run with (a
    tidewell_sim.runner.RunSettings); the table's records and the split of its ledger into
    real and dummy stakes use it. What the host is asked to keep goes to `store` (the
    record database) and `outbox` (the report e-mail) when they are given; the table keeps
    it either way. `batch` is the record id of the backtest the run is part of.
    `core_view` is the strategy's run core's reading of the run (a callable of the table,
    tidewell_sim.runcore.strategy_view), which the ledger's split asks for where the
    layout alone cannot tell a dummy from a real stake.

    `board`, when given, is what the board shows instead (oldest first, `history` of them
    at most): a table a player sits down at again, the numbers of the last run still up.
    """

    # Its state in slots: with some fifty attributes, more than an instance's shared keys
    # hold, every table would otherwise have a dict of its own made and grown as it is set
    # up, and every look-up of its state in the operations a spin makes would go through
    # it. A test may still replace an operation on one table (the __dict__), and a table
    # may still be referred to weakly.
    __slots__ = (
        "casino", "name", "currency", "chips", "_chips", "_chip_order", "min_chip_mills",
        "french", "wheel", "clock", "betting_seconds", "wheel_seconds", "max_spins", "store",
        "outbox", "setting", "batch", "core_view", "session", "initial_balance", "_bank",
        "_peak", "lowest_mills", "max_drawdown_mills", "even_mills", "six_mills",
        "taken_back_mills", "spun", "stayed", "_figures", "_layout", "_actions", "_selected",
        "_taken_back_now", "_plans", "_double_plans", "light_checks", "muted", "spoken",
        "saved_lists", "record", "email", "email_path", "_board", "board_at_start",
        "_pending", "_open", "_phase_since", "__dict__", "__weakref__")

    def __init__(self, *, wheel, clock, casino="Simulated Casino", name="European Roulette",
                 currency="USD", chips=DEFAULT_CHIPS, balance=100.0, history=BOARD_SIZE,
                 light_checks=0, betting_seconds=20.0, wheel_seconds=10.0, max_spins=None,
                 store=None, outbox=None, setting=None, batch=None, core_view=None,
                 board=None):
        if not 0 <= history <= BOARD_SIZE:
            raise ValueError(f"the board shows 0 to {BOARD_SIZE} numbers, not {history}")
        if not 0 < float(balance) <= MAX_AMOUNT or round(float(balance), 2) != balance:
            raise ValueError(f"a balance of {balance!r} is not one the table takes "
                             f"(whole cents above 0, at most {MAX_AMOUNT:,})")
        self.casino = casino
        self.name = table_name(name)
        self.currency = currency
        self.chips = list(chips)
        self._chips, self._chip_order, self.min_chip_mills = chip_table(self.chips)
        self.french = TABLES[self.name]
        self.wheel = wheel
        self.clock = clock
        self.betting_seconds = float(betting_seconds)
        self.wheel_seconds = float(wheel_seconds)
        self.max_spins = max_spins
        self.store = store
        self.outbox = outbox
        self.setting = setting
        self.batch = batch
        self.core_view = core_view
        self.session = _session_id()
        self.initial_balance = balance

        # Ledger and its figures.
        self._bank = to_mills(balance)
        self._peak = self._bank
        self.lowest_mills = self._bank
        self.max_drawdown_mills = 0
        self.even_mills = 0              # settled even-chance stakes
        self.six_mills = 0               # settled six-line stakes
        self.taken_back_mills = 0        # chips put down and taken back with undo
        # Every spin of the wheel as the ledger settled it: the fields of a SettledSpin in
        # a plain tuple, which takes a fraction of the time to make.
        self.spun = []
        # Beside each of them, what stayed on the layout by kind: (the even-chance area,
        # thousandths on even-chance areas, on six-lines); the run's figures read these
        # rather than walk every spin's layout again.
        self.stayed = []
        self._figures = None             # (spins settled, their RunFigures)

        # Layout: area -> thousandths staying on it; what was done, for undo.
        self._layout = {}
        self._actions = []
        self._selected = None
        self._taken_back_now = 0
        self._plans = {}                 # amount -> greedy chip plan
        self._double_plans = {}          # amount -> (chip, presses) or None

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
        if board is not None:
            self._board = deque(list(board)[-history:] if history else (), maxlen=BOARD_SIZE)
        else:
            spin = wheel.spin
            self._board = deque([spin() for _ in range(history)], maxlen=BOARD_SIZE)
        self.board_at_start = list(self._board)
        self._pending = None
        self._open = True
        self._phase_since = clock.time()

    # -- identity -------------------------------------------------------------------------

    def _refuse(self, casino, table):
        raise TableError(f"no table {table!r} at {casino!r} is open "
                         f"(the open table is {self.name!r} at {self.casino!r})")

    def _refuse_currency(self, currency):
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
        return len(self.spun)

    @property
    def settled(self):
        """A SettledSpin for every spin of the wheel."""
        return [SettledSpin(*spin) for spin in self.spun]

    @property
    def on_layout(self):
        return from_mills(sum(self._layout.values()))

    @property
    def wagered_mills(self):
        """Settled stakes; chips taken back are not among them."""
        return self.even_mills + self.six_mills

    @property
    def expected_loss_mills(self):
        """What the house edge takes from the settled stakes: one number in 37 of a stake;
        of an even-chance stake on a French table, half that."""
        return self.even_mills / (74 if self.french else 37) + self.six_mills / 37

    @property
    def board(self):
        """The numbers the board shows now, oldest first."""
        return list(self._board)

    def numbers_drawn(self):
        """Every number the wheel gave since the table was made, the board's first."""
        return self.board_at_start + [spin[0] for spin in self.spun]

    def _settle(self, n):
        bank = self._bank
        stakes = self._layout
        if stakes:
            even = six = 0
            even_area = None
            for area, m in stakes.items():
                if area.__class__ is int:
                    six += m
                    if n in SIX_LINES[area]:
                        bank += 6 * m
                else:
                    even += m
                    even_area = area
                    if n in EVEN_CHANCE[area]:
                        bank += 2 * m
                    elif n == 0 and self.french:
                        bank += m // 20 * 10  # half the stake, in whole cents
            self.even_mills += even
            self.six_mills += six
            self.stayed.append((even_area, even, six))
        else:
            self.stayed.append(_NOTHING_STAYED)
        self._layout = {}  # the settled spin keeps the old one
        self._actions.clear()
        self.spun.append((n, stakes, self._taken_back_now, bank))
        self._taken_back_now = 0
        self._bank = bank
        if bank > self._peak:
            self._peak = bank
        elif self._peak - bank > self.max_drawdown_mills:
            self.max_drawdown_mills = self._peak - bank

    def _place(self, area):
        m = self._selected
        if not self._open:
            raise TableError("bets are closed")
        if m is None:
            raise TableError("no chip is selected")
        layout = self._layout
        layout[area] = layout.get(area, 0) + m
        self._actions.append((area, m))
        bank = self._bank - m
        self._bank = bank
        if bank < self.lowest_mills:
            self.lowest_mills = bank

    # -- the host's operations: table state ------------------------------------------------

    def is_light(self, casino, table):
        if casino != self.casino or table != self.name:
            self._refuse(casino, table)
        if self.light_checks > 0:
            self.light_checks -= 1
            return True
        return False

    def mute(self, casino, table):
        if casino != self.casino or table != self.name:
            self._refuse(casino, table)
        self.muted = True

    def speak_message(self):
        self.spoken += 1

    def _wait_until(self, moment):
        """The run's clock at `moment` at the earliest; the time it is then."""
        clock = self.clock
        if clock.__class__ is SimClock:
            # SimClock.time and .sleep, without two calls a phase.
            if moment > clock.now:
                clock.now += moment - clock.now
            return clock.now
        wait = moment - clock.time()
        if wait > 0:
            clock.sleep(wait)
        return clock.time()

    def can_I_bet(self, casino, table):
        if casino != self.casino or table != self.name:
            self._refuse(casino, table)
        if not self._open:
            now = self._wait_until(self._phase_since + self.wheel_seconds)
            if self._pending is not None:
                self._board.append(self._pending)
                self._pending = None
            self._open = True
            self._phase_since = now
        return True

    def bet_time_closed(self, casino, table):
        if casino != self.casino or table != self.name:
            self._refuse(casino, table)
        if self._open:
            now = self._wait_until(self._phase_since + self.betting_seconds)
            if self.max_spins is not None and len(self.spun) >= self.max_spins:
                raise SpinLimitReached(f"the run did not end within {self.max_spins} spins")
            n = self.wheel.spin()
            self._settle(n)
            self._pending = n
            self._open = False
            self._selected = None
            self._phase_since = now
        return True

    def result_check(self, casino, table, k):
        """The k-th latest number on the board as its text; empty when there is none."""
        if casino != self.casino or table != self.name:
            self._refuse(casino, table)
        if k.__class__ is not int:
            if not isinstance(k, int) or isinstance(k, bool):
                raise TableError(f"result_check needs a whole number, not {k!r}")
            k = int(k)
        board = self._board
        if 1 <= k <= len(board):
            return _NUMBER_TEXT[board[-k]]
        return ""

    # -- the host's operations: chips and clicks ------------------------------------------

    def get_base_units(self, casino, table, currency):
        if casino != self.casino or table != self.name:
            self._refuse(casino, table)
        if currency != self.currency:
            self._refuse_currency(currency)
        return list(self.chips)

    def find_best_combination(self, casino, table, currency, amount, version):
        """Greedy chip plan, largest chip first; what cannot be made of chips is left out.
        Each call gets a plan of its own: the caller may change it."""
        if casino != self.casino or table != self.name:
            self._refuse(casino, table)
        if currency != self.currency:
            self._refuse_currency(currency)
        plan = self._plans.get(amount)
        if plan is None:
            plan = self._plans[amount] = greedy_plan(self._chip_order, to_mills(amount))
        return plan.copy()

    def optimize_bet_placement(self, casino, table, currency, areas, amount, version):
        """A chip and presses of the double button, when that takes fewer clicks than
        placing chip by chip; otherwise "Old way".

        Doubling doubles everything on the layout, so it is only offered on an empty one.
        """
        if casino != self.casino or table != self.name:
            self._refuse(casino, table)
        if currency != self.currency:
            self._refuse_currency(currency)
        if areas != 1 or self._layout:
            return "Old way"
        try:
            best = self._double_plans[amount]
        except KeyError:
            best = self._double_plans[amount] = self._double_plan(to_mills(amount))
        if best is None:
            return "Old way"
        return ([best[0]], [best[1]])

    def _double_plan(self, target):
        greedy_clicks = sum(greedy_plan(self._chip_order, target).values())
        best = None
        for chip, m in self._chip_order:
            presses, v = 0, m
            while v < target:
                v, presses = v * 2, presses + 1
            if v == target and presses and 1 + presses < greedy_clicks:
                if best is None or presses < best[1]:
                    best = (chip, presses)
        return best

    def click_at_base_unit(self, casino, table, currency, chip, balance, initial_balance,
                           version):
        """Selects the chip the next clicks put down."""
        if casino != self.casino or table != self.name:
            self._refuse(casino, table)
        if currency != self.currency:
            self._refuse_currency(currency)
        try:
            self._selected = self._chips[chip]
        except (KeyError, TypeError):
            raise TableError(f"the table has no chip {chip!r} (chips: {self.chips})") from None

    def _click_on(area):
        """The host's click on one even-chance area: one chip of the selected value."""
        def click(self, casino, table):
            if casino != self.casino or table != self.name:
                self._refuse(casino, table)
            self._place(area)
        click.__name__ = CLICKS[area]
        click.__qualname__ = f"Table.{click.__name__}"
        return click

    click_on_red = _click_on("red")
    click_on_black = _click_on("black")
    click_on_even = _click_on("even")
    click_on_odd = _click_on("odd")
    click_on_first_half = _click_on("low")
    click_on_second_half = _click_on("high")
    del _click_on

    def click_on_six(self, casino, table, k):
        if casino != self.casino or table != self.name:
            self._refuse(casino, table)
        if k.__class__ is not int or k not in SIX_LINES:
            raise TableError(f"there is no six-line {k!r} (1 to 11)")
        self._place(k)

    def click_at_double(self, casino, table, initial_balance, version):
        """Doubles everything on the layout."""
        if casino != self.casino or table != self.name:
            self._refuse(casino, table)
        if not self._open:
            raise TableError("bets are closed")
        layout = self._layout
        if not layout:
            return
        before = dict(layout)
        for area in layout:
            layout[area] *= 2
        self._actions.append((None, before))
        bank = self._bank - sum(before.values())
        self._bank = bank
        if bank < self.lowest_mills:
            self.lowest_mills = bank

    def click_at_undo(self, casino, table, balance=0, initial_balance=0):
        """Takes back the last chip, or the last doubling; nothing on an empty layout."""
        if casino != self.casino or table != self.name:
            self._refuse(casino, table)
        if not self._actions:
            return
        area, done = self._actions.pop()
        layout = self._layout
        if area is None:  # a doubling: everything back to what it was before
            back = sum(layout.values()) - sum(done.values())
            self._layout = done
        else:
            back = done
            left = layout[area] - done
            if left:
                layout[area] = left
            else:
                del layout[area]
        self._bank += back
        self.taken_back_mills += back
        self._taken_back_now += back

    # -- the host's operations: records ---------------------------------------------------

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

    def send_email(self, casino, table, to_addr, outcome, currency, base_unit,
                   initial_balance, final_balance, goal, duration, strategy, *, from_addr):
        if casino != self.casino or table != self.name:
            self._refuse(casino, table)
        self.email = {
            "casino": casino, "table": table, "to_addr": to_addr, "from_addr": from_addr,
            "outcome": outcome, "currency": currency, "base_unit": base_unit,
            "initial_balance": initial_balance, "final_balance": final_balance, "goal": goal,
            "duration": duration, "strategy": strategy,
        }
        if self.outbox is not None:
            report = dict(self.email, seed=self.seed, spins=self.run_figures().spins)
            self.email_path = self.outbox.write(self.session, report)

    # -- what the program reads of it -----------------------------------------------------

    def run_figures(self):
        """What the ledger says about the run so far (tidewell_sim.ledger.RunFigures)."""
        if self._figures is None or self._figures[0] != len(self.spun):
            self._figures = (len(self.spun), run_figures(self))
        return self._figures[1]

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


# The operations Spinpilot hands to the open table, by the host's names.
HOST_OPERATIONS = (
    "is_light", "mute", "speak_message", "bet_time_closed", "can_I_bet", "result_check",
    "get_base_units", "find_best_combination", "optimize_bet_placement",
    "click_at_base_unit", "click_on_red", "click_on_black", "click_on_even", "click_on_odd",
    "click_on_first_half", "click_on_second_half", "click_on_six", "click_at_double",
    "click_at_undo", "save_balance", "save_data", "send_email",
)


def format_time(seconds):
    """Whole seconds as H:MM:SS."""
    s = int(seconds)
    sign = "-" if s < 0 else ""
    h, rest = divmod(abs(s), 3600)
    m, s = divmod(rest, 60)
    return f"{sign}{h}:{m:02d}:{s:02d}"
