"""The clock a run pauses on: simulated by default, real on request.

The strategy pauses through its module attribute `time` (`sleep` and `time`); the table
waits for its betting window and its wheel through the same object, so one run sees one
consistent time, simulated or real.
"""

import time as _time


class SimClock:
    """Time that moves only when someone pauses; no pause really sleeps.

    It starts at the same time for every run, so that a run's durations, which the
    strategy takes as differences of float times, come out the same to the last rounding
    whenever and in whichever process the run is played.
    """

    def __init__(self, start=0.0):
        self.now = float(start)

    def time(self):
        return self.now

    def sleep(self, seconds):
        if seconds < 0:
            raise ValueError("sleep length must be non-negative")
        self.now += seconds


def real_clock():
    """The standard `time` module: real pauses, each interruptible with Ctrl-C."""
    return _time
