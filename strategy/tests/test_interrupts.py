"""Ctrl-C with a real clock: a live run waiting on the table's light check, or in one of
its pauses, ends with KeyboardInterrupt within half a second, and the light check does not
keep a core busy while it waits."""

import os
import textwrap
import unittest

import support

CHILD = textwrap.dedent("""
    import sys, time
    import Tidewell, support

    class LightTable:
        # The table stays lit: the run must wait, muting once and speaking one pair.
        told = False

        def __getattr__(self, name):
            def operation(*args, **kwargs):
                if name == "is_light":
                    if not self.told:
                        self.told = True
                        print("waiting", flush=True)
                    return True
                return None
            return operation

    class Clock:
        # Real pauses, except that the pause between the two spoken messages can be
        # shortened so that the run reaches its polling.
        def __init__(self, skip_message_pause):
            self.skip = skip_message_pause
        def sleep(self, seconds):
            if not (self.skip and seconds == 7):
                time.sleep(seconds)
        def time(self):
            return time.time()

    Tidewell.Spinpilot = LightTable()
    Tidewell.time = Clock(sys.argv[1] == "poll")
    support.report_interrupt(lambda: Tidewell.Tidewell_Strategy(
        "C", "T", "EUR", 1.0, 100, 10, 50, ["red"], "a@b.c", "v", False))
""")


@unittest.skipUnless(os.name == "posix", "sends SIGINT to a child process")
class InterruptTest(unittest.TestCase):
    def interrupt(self, mode, after):
        report = support.interrupt_child(self, CHILD, after, args=(mode,))
        self.assertLess(report["at"] - report["sent"], 0.5)
        return report

    def test_light_check_polls_cheaply_and_stops_on_ctrl_c(self):
        report = self.interrupt("poll", after=1.5)
        self.assertLess(report["cpu"] / report["wall"], 0.2, report)

    def test_pause_between_spoken_messages_stops_on_ctrl_c(self):
        self.interrupt("pause", after=0.5)


if __name__ == "__main__":
    unittest.main()
