"""The host sees the same calls, with the same arguments, in the same order, as the
recording made before the host boundary was made leaner (fixtures/host_calls.json), and
the log is the same byte for byte wherever it is printed; with the log dropped
(sys.stdout None) the calls are still the same."""

import json
import unittest

import host_calls
from simsupport import needs_live_run, live_module


@needs_live_run
class SameCallsAsRecorded(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(host_calls.FIXTURE, encoding="utf-8") as f:
            cls.recorded = json.load(f)
        cls.tidewell = live_module()

    def check(self, got, field):
        for name, _ in host_calls.SETTINGS:
            with self.subTest(setting=name):
                for run, (a, b) in enumerate(zip(got[name][field],
                                                 self.recorded[name][field]), 1):
                    self.assertEqual(a, b, f"{field} of run {run} differ")

    def test_log_printed(self):
        got = host_calls.record(self.tidewell, "text")
        self.check(got, "calls")
        self.check(got, "logs")

    def test_log_dropped(self):
        self.check(host_calls.record(self.tidewell, None), "calls")


if __name__ == "__main__":
    unittest.main()
