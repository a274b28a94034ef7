"""Where the winning numbers come from: a seeded single-zero wheel, or a recorded list."""

import random


class ReplayExhausted(Exception):
    """The recorded numbers ran out before the run reached its goal or loss line."""


class Wheel:
    """A fair single-zero wheel with its own generator.

    It never touches the process-wide `random` generator, which the strategy's planning
    callables draw from, so a table running beside them leaves their results as they were.
    """

    def __init__(self, seed=None):
        self.seed = seed
        self._rng = random.Random(seed)

    def spin(self):
        return self._rng.randrange(37)


class ReplayWheel:
    """Gives a recorded sequence of winning numbers, in order."""

    def __init__(self, numbers, source="recorded numbers"):
        self.numbers = list(numbers)
        self.source = source
        self.seed = None
        self._next = 0

    @property
    def used(self):
        return self._next

    def spin(self):
        if self._next >= len(self.numbers):
            raise ReplayExhausted(
                f"{self.source}: all {len(self.numbers)} numbers were played before the run "
                "reached its goal or loss line")
        n = self.numbers[self._next]
        self._next += 1
        return n
