"""In a sanitizer run, a leak or an out-of-bounds read in our C++ code must fail the run:
this checks that the preloaded runtimes and the leak suppressions still let such reports
through. Skipped in ordinary runs."""

import os
import subprocess
import sys
import unittest

SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


@unittest.skipUnless(SANITIZED, "only meaningful in a sanitizer run")
class SanitizerCanaryTest(unittest.TestCase):
    def run_child(self, code):
        return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                              timeout=120)

    def test_a_leak_of_ours_is_reported(self):
        child = self.run_child("import _tidewell_probe as p; p.leak_for_sanitizer_check()")
        self.assertNotEqual(child.returncode, 0)
        self.assertIn("LeakSanitizer", child.stderr)

    def test_a_clean_run_is_not(self):
        child = self.run_child("import _tidewell_probe as p; p.round2(2.675)")
        self.assertEqual(child.returncode, 0, child.stderr)

    def test_an_out_of_bounds_read_is_reported(self):
        child = self.run_child("import _tidewell_probe as p; p.overflow_for_sanitizer_check(6)")
        self.assertNotEqual(child.returncode, 0)
        self.assertIn("heap-buffer-overflow", child.stderr)


if __name__ == "__main__":
    unittest.main()
