"""The single-zero wheel: its numbers and betting areas, and where the winning numbers come
from (a seeded wheel, or a recorded list)."""

import random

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

# A bet on an even-chance area loses on 19 of the 37 numbers (zero included: on a French
# table zero gives half the stake back, but the progression still moves on).
LOSING_NUMBERS = 19

# Six-line k covers the table rows k and k + 1: the numbers 3k - 2 to 3k + 3.
SIX_LINES = {k: frozenset(range(3 * k - 2, 3 * k + 4)) for k in range(1, 12)}


class ReplayExhausted(Exception):
    """The recorded numbers ran out before the run reached its goal or loss line."""


class Wheel:
    """A fair single-zero wheel with its own generator.

    It never touches the process-wide `random` generator, which the strategy's planning
    callables draw from, so a table running beside them leaves their results as they were.
    """

    def __init__(self, seed=None):
        self.seed = seed
        self._bits = random.Random(seed).getrandbits

    def spin(self):
        # Six random bits, drawn again while they make 37 or more: the draws of
        # Random.randrange(37), without its argument handling on every spin.
        n = self._bits(6)
        while n >= 37:
            n = self._bits(6)
        return n


class ReplayWheel:
    """Gives a recorded sequence of winning numbers, in order."""

    def __init__(self, numbers, source="recorded numbers"):
        self.numbers = list(numbers)
        self.source = source
        self.seed = None
        self._next = 0

    @property
    def drawn(self):
        """Numbers given so far."""
        return self._next

    def spin(self):
        if self._next >= len(self.numbers):
            raise ReplayExhausted(
                f"{self.source}: its {len(self.numbers)} numbers ran out before the run "
                "reached its goal or loss line")
        n = self.numbers[self._next]
        self._next += 1
        return n
