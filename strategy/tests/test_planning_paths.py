"""The planning tests again on every kernel path of the batched draws this processor runs,
the portable one included, each forced through TIDEWELL_PLANNING_PATH in a child
interpreter (the module reads it once); and once with the generator's state copied through
getstate and setstate instead of read in place (TIDEWELL_PLANNING_STATE=copy), the path
taken where the check of its layout fails."""

import os
import subprocess
import sys
import unittest

import _tidewell_probe as probe

CHILD = """
import sys, unittest
import _tidewell_probe
if _tidewell_probe.planning_draw_path() != sys.argv[1]:
    sys.exit(f"runs {_tidewell_probe.planning_draw_path()}, not {sys.argv[1]}")
if _tidewell_probe.planning_state_in_place() != (sys.argv[2] == "in place"):
    sys.exit("the generator's state is not read as asked")
program = unittest.main(module=None, argv=["paths", "test_planning",
                                           "test_planning_pauses.StreamAcrossPausesTest"],
                        exit=False, verbosity=0)
sys.exit(0 if program.result.wasSuccessful() else 1)
"""


def run_child(path, state="in place"):
    env = dict(os.environ, TIDEWELL_PLANNING_PATH=path)
    if state == "copy":
        env["TIDEWELL_PLANNING_STATE"] = "copy"
    return subprocess.run([sys.executable, "-c", CHILD, path, state], env=env,
                          capture_output=True, text=True, timeout=300,
                          cwd=os.path.dirname(os.path.abspath(__file__)))


class EveryPathTest(unittest.TestCase):
    def test_the_planning_tests_pass_on_each_path(self):
        paths = probe.planning_paths()
        self.assertEqual(paths[0], "portable")
        for path in paths:
            with self.subTest(path):
                child = run_child(path)
                self.assertEqual(child.returncode, 0, child.stderr[-3000:])

    def test_the_planning_tests_pass_with_the_state_copied(self):
        self.assertTrue(probe.planning_state_in_place(), "the layout check failed here")
        child = run_child(probe.planning_paths()[-1], "copy")
        self.assertEqual(child.returncode, 0, child.stderr[-3000:])

    def test_a_path_this_processor_lacks_is_not_taken(self):
        env = dict(os.environ, TIDEWELL_PLANNING_PATH="avx512")
        child = subprocess.run(
            [sys.executable, "-c", "import _tidewell_probe as p; print(p.planning_draw_path())"],
            env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(child.stdout.strip(), probe.planning_paths()[-1], child.stderr)


class StateWordTest(unittest.TestCase):
    def test_words_are_read_as_64_bits_on_every_platform(self):
        # Where `unsigned long` is 32 bits (Windows), reading through it would raise
        # OverflowError for the words past 2**32 - 1 instead of telling them apart.
        cases = [  # (the int in the state tuple, the word read)
            (0, 0), (2**31, 2**31), (2**32 - 1, 2**32 - 1),
            (2**32, None), (2**63, None), (2**64 + 5, None), (-1, None),
        ]
        for item, word in cases:
            with self.subTest(item=item):
                self.assertEqual(probe.planning_state_word(item), word)


if __name__ == "__main__":
    unittest.main()
