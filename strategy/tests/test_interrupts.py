"""Ctrl-C with a real clock: a live run waiting on the table's light check, or in one of
its pauses, ends with KeyboardInterrupt within half a second, and the light check does not
keep a core busy while it waits."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
import unittest

CHILD = textwrap.dedent("""
    import json, os, signal, sys, time
    signal.signal(signal.SIGINT, signal.default_int_handler)
    import Tidewell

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
    start, cpu = time.monotonic(), os.times()
    try:
        Tidewell.Tidewell_Strategy("C", "T", "EUR", 1.0, 100, 10, 50, ["red"], "a@b.c", "v", False)
        print(json.dumps({"ended": "returned"}))
    except KeyboardInterrupt:
        end, cpu_end = time.monotonic(), os.times()
        used = (cpu_end.user - cpu.user) + (cpu_end.system - cpu.system)
        print(json.dumps({"ended": "interrupt", "at": end, "cpu": used, "wall": end - start}))
""")


@unittest.skipUnless(os.name == "posix", "sends SIGINT to a child process")
class InterruptTest(unittest.TestCase):
    def interrupt(self, mode, after):
        child = subprocess.Popen([sys.executable, "-c", CHILD, mode], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        self.addCleanup(child.kill)
        watchdog = threading.Timer(20, child.kill)  # bounds the wait for the child's line
        watchdog.start()
        self.addCleanup(watchdog.cancel)
        for line in child.stdout:  # the run's start lines come first
            if line.strip() == "waiting":
                break
        else:
            self.fail("the run never reached the light check: " + child.stderr.read())
        time.sleep(after)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
        report = json.loads(out.strip().splitlines()[-1])
        self.assertEqual(report["ended"], "interrupt", err)
        self.assertLess(report["at"] - sent, 0.5)
        return report

    def test_light_check_polls_cheaply_and_stops_on_ctrl_c(self):
        report = self.interrupt("poll", after=1.5)
        self.assertLess(report["cpu"] / report["wall"], 0.2, report)

    def test_pause_between_spoken_messages_stops_on_ctrl_c(self):
        self.interrupt("pause", after=0.5)


if __name__ == "__main__":
    unittest.main()
