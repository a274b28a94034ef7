"""What the table's ledger says about a run: the numbers the strategy played, which of its
stakes were real and which were dummies, and its longest run of lost real bets.

The table sees chips, not intentions. For every settled spin it knows what stayed on each
area and what was taken back with undo, and the strategy's rules say what each is:

- chips on six-lines are the six-line staying dummy;
- chips taken back in the spin are keep-alive dummies: nothing was wagered;
- a stake on an even-chance area is a real stake, except the black staying dummy: exactly
  one smallest chip on black, with nothing else staying, in a spin in which the strategy
  waits.

Only that last rule needs more than the layout. When the base unit is the smallest chip and
black can be the real area, the first real stake after a wait is one smallest chip on
black too, placed through the very same host calls; and when black wins, the two leave the
strategy in the same state, so no later spin tells them apart either. For settings that
place black staying dummies, `WaitingFollower` therefore follows the strategy's waiting
phase from the numbers the table showed it, with the strategy's own rules, so that each
such spin is told apart exactly.
"""

from collections import deque
from dataclasses import dataclass

from tidewell_sim.wheel import EVEN_CHANCE

# The strategy reads the board at start-up when it waits, follows the winner or plays
# ultimate. On our table that takes two spins: one closes while it asks for the board, and
# it waits for the next one's number before it starts.
STARTUP_SPINS = 2
BOARD_READS = 13          # numbers the strategy reads from the board at start-up
HISTORY_LIMIT = 2000      # numbers the strategy keeps
DEFAULT_WATCH = ("red", "black", "even")

# The two areas of each follow-the-winner mode; it bets on the one the previous number won.
FTW_AREAS = {
    "ftw_color": ("red", "black"),
    "ftw_parity": ("even", "odd"),
    "ftw_range": ("low", "high"),
}


@dataclass(frozen=True)
class RunFigures:
    spins: int            # numbers the strategy played after its start-up
    real_wagered: float   # settled real stakes
    dummy_wagered: float  # settled staying dummies (six-lines and black)
    real_bets: int
    longest_streak: int   # longest run of lost real bets (a French zero's half back is lost)


def reads_board(setting):
    return (setting.wait_n > 0 or setting.target.startswith("ftw")
            or setting.target == "ultimate")


def startup_spins(setting):
    """Spins the strategy's start-up lets pass before it plays."""
    return STARTUP_SPINS if setting is not None and reads_board(setting) else 0


def places_black_dummies(setting):
    return setting.dummy_type == "black" and setting.dummy_every > 0 and setting.wait_n > 0


def run_figures(table):
    """The RunFigures of the spins `table` has settled so far."""
    setting = table.setting
    startup = startup_spins(setting)
    played = table.settled[startup:]
    follower = None
    if setting is not None and played and places_black_dummies(setting):
        follower = WaitingFollower(setting, startup_history(table.board_at_start,
                                                            table.settled[:startup]))
    black_dummy = {"black": table.min_chip_mills}
    real = dummy = bets = streak = longest = 0
    for spin in played:
        staked = 0
        area = None
        for a, m in spin.stakes.items():
            if a.__class__ is int:
                dummy += m
            else:
                staked += m
                area = a
        won = None
        if staked:
            if follower is not None and follower.waiting and spin.stakes == black_dummy:
                dummy += staked
            else:
                real += staked
                bets += 1
                won = spin.number in EVEN_CHANCE[area]
                streak = 0 if won else streak + 1
                longest = max(longest, streak)
        if follower is not None:
            follower.spin(spin.number, won)
    return RunFigures(len(played), real / 1000, dummy / 1000, bets, longest)


def startup_history(board, startup):
    """The numbers the strategy holds when it starts playing: the board as it read it after
    the first start-up spin, then the second one's number, unless it repeats the last."""
    if len(startup) < STARTUP_SPINS:
        return []
    seen = (list(board) + [startup[0].number])[-BOARD_READS:]
    if startup[1].number != seen[-1]:
        seen.append(startup[1].number)
    return seen


def ftw_area(prev, mode):
    """The area a follow-the-winner mode picks after `prev`; None after a zero."""
    for area in FTW_AREAS[mode]:
        if prev in EVEN_CHANCE[area]:
            return area
    return None


def ftw_lost(prev, cur, mode):
    area = ftw_area(prev, mode)
    return area is None or cur not in EVEN_CHANCE[area]


def initial_count(history, name, wait_n):
    """Losses in a row of `name` at the end of `history`, as the strategy counts them when
    it starts and after an ultimate win: a static area skips zeros; a mode judges each
    number against the one before it."""
    if wait_n <= 0 or not history:
        return 0
    count = 0
    if name in FTW_AREAS:
        for i in range(len(history) - 1, 0, -1):
            prev, cur = history[i - 1], history[i]
            if prev < 0 or cur < 0 or not ftw_lost(prev, cur, name):
                break
            count += 1
        return count
    for cur in reversed(history):
        if cur < 0:
            break
        if cur == 0:
            continue
        if cur in EVEN_CHANCE[name]:
            break
        count += 1
    return count


class WaitingFollower:
    """Whether the strategy waits, spin by spin, from the numbers it has seen and the
    outcome of its real bets.

    A lost real bet keeps it betting; a won one sends it back to waiting (an ultimate run
    recounts its candidates and may go on at once). While it waits it counts the losses in
    a row of its target, or of each watched candidate, and starts betting when a count
    reaches the wait.
    """

    def __init__(self, setting, history):
        self.wait_n = setting.wait_n
        self.target = setting.target
        self.recent = deque(history, maxlen=HISTORY_LIMIT)
        self.ultimate = self.target == "ultimate"
        if self.ultimate:
            # A name listed twice is one candidate.
            self.candidates = list(dict.fromkeys(setting.watch or DEFAULT_WATCH))
            self._recount()
        else:
            self.count = initial_count(self.recent, self.target, self.wait_n)
            self.waiting = self.count < self.wait_n
            if not self.waiting:
                self.count = 0

    def _recount(self):
        history = list(self.recent)
        self.counts = {c: initial_count(history, c, self.wait_n) for c in self.candidates}
        self.waiting = all(n < self.wait_n for n in self.counts.values())

    def spin(self, r, real_won):
        """The number `r` has been read; `real_won` tells how a real bet on it ended, None
        when there was none."""
        self.recent.append(r)
        if real_won:
            if self.ultimate:
                self._recount()
                return  # the recount stands for this spin's waiting update
            self.count = 0
            self.waiting = True
        if not self.waiting:
            return
        pair = (self.recent[-2], r) if len(self.recent) >= 2 else None
        if self.ultimate:
            for c in self.candidates:
                if c in FTW_AREAS:
                    lost = pair is None or ftw_lost(*pair, c)
                    self.counts[c] = self.counts[c] + 1 if lost else 0
                elif r != 0:
                    self.counts[c] = 0 if r in EVEN_CHANCE[c] else self.counts[c] + 1
            self.waiting = all(n < self.wait_n for n in self.counts.values())
            return
        if self.target in FTW_AREAS:
            lost = pair is None or ftw_lost(*pair, self.target)
            self.count = self.count + 1 if lost else 0
        elif r != 0:
            self.count = 0 if r in EVEN_CHANCE[self.target] else self.count + 1
        if self.count >= self.wait_n:
            self.count = 0
            self.waiting = False
