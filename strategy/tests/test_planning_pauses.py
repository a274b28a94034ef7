"""Long simulations hand control back every so often: Ctrl-C ends them at once, other
threads keep running, and the draws stay one unbroken stream across those pauses."""

import os
import random
import signal
import subprocess
import sys
import textwrap
import threading
import time
import unittest

import support

tw = support.import_tidewell()


class StreamAcrossPausesTest(unittest.TestCase):
    def setUp(self):
        support.bind_for_test(self, tw, "Tidewell_Simulator")
        self.addCleanup(random.setstate, random.getstate())

    def test_one_block_of_runs_equals_a_thousand_separate_calls(self):
        # About 30 million spins, some 120 ms: the block pauses a score of times (every 5 ms),
        # handing the generator's state back and taking it up again each time; the
        # separate calls are too short to pause.
        args = (0.0007, 1000, 500, 1000, "u", True)
        random.seed(99)
        in_place = tw.Tidewell_Percentage(*args)
        state = random.getstate()
        own = tw.Tidewell_Simulator
        tw.Tidewell_Simulator = lambda *a: own(*a)
        random.seed(99)
        self.assertEqual(tw.Tidewell_Percentage(*args), in_place)
        self.assertEqual(random.getstate(), state)


class OtherThreadsTest(unittest.TestCase):
    def test_other_threads_run_during_a_long_rate(self):
        ticks = []
        done = threading.Event()

        def ticker():
            while not done.is_set():
                ticks.append(time.perf_counter())
                time.sleep(0.001)

        thread = threading.Thread(target=ticker)
        thread.start()
        try:
            time.sleep(0.01)
            start = time.perf_counter()
            tw.Tidewell_Percentage(0.0001, 1000, 500, 1000, "u", True)  # most of a second
            end = time.perf_counter()
        finally:
            done.set()
            thread.join()
        during = [t for t in ticks if start < t < end]
        self.assertGreater(end - start, 0.1, "the call was too short to show anything")
        # Without pauses the ticker would wait for the whole call; with them it ticks about
        # every 5 ms, less on a busy machine.
        self.assertGreaterEqual(len(during), 3, f"{len(during)} ticks in {end - start:.2f} s")


class RebindingDuringPausesTest(unittest.TestCase):
    def setUp(self):
        self.own = tw.Tidewell_Simulator
        support.bind_for_test(self, tw, "Tidewell_Simulator")

    def test_a_simulator_rebound_by_another_thread_takes_over(self):
        # The success rate looks its simulator up again after each hand-over of the GIL, the
        # only moments another thread can rebind it; runs of most of a millisecond each,
        # so that the call outlasts the timer by far on a machine of any speed.
        calls = []

        def replacement(*args):
            calls.append(args)
            return self.own(*args)

        timer = threading.Timer(0.03, setattr, (tw, "Tidewell_Simulator", replacement))
        timer.start()
        try:
            tw.Tidewell_Percentage(0.0001, 1000, 500, 1000, "u", True)
        finally:
            timer.join()
        self.assertGreater(len(calls), 0, "the rebinding was not seen")
        self.assertLess(len(calls), 1000, "the call ended before the rebinding")


class InterruptTest(unittest.TestCase):
    CHILD = textwrap.dedent("""
        import decimal, random, sys, time
        import Tidewell
        calls = {
            # the C++ loop over a copy of the generator: runs of tens of millions of spins
            "fast": lambda: Tidewell.Tidewell_Percentage(0.001, 10**6, 10**6, 10**6, "u", True),
            # the interpreter's arithmetic on Decimal amounts
            "decimal": lambda: Tidewell.Tidewell_Simulator(
                decimal.Decimal("0.001"), 10**6, 10**6, 10**6),
        }
        random.seed(5)
        print("ready", flush=True)
        try:
            calls[sys.argv[1]]()
        except KeyboardInterrupt:
            random.random()  # the generator is in a usable state
            print("interrupted", flush=True)
        else:
            print("finished", flush=True)
    """)

    @unittest.skipIf(os.name == "nt", "SIGINT to a child process is POSIX")
    def test_ctrl_c_ends_a_long_simulation(self):
        for kind in ("fast", "decimal"):
            with self.subTest(kind):
                env = dict(os.environ)
                child = subprocess.Popen([sys.executable, "-c", self.CHILD, kind], env=env,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                try:
                    self.assertEqual(child.stdout.readline().strip(), "ready")
                    time.sleep(0.3)  # well inside the call
                    sent = time.perf_counter()
                    child.send_signal(signal.SIGINT)
                    out, err = child.communicate(timeout=30)
                    latency = time.perf_counter() - sent
                finally:
                    if child.poll() is None:
                        child.kill()
                        child.wait()
                self.assertEqual(out.strip(), "interrupted", err)
                # Generous against a busy machine; without pauses the call would go on
                # for minutes.
                self.assertLess(latency, 5.0)


if __name__ == "__main__":
    unittest.main()
