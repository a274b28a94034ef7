"""The README's examples print what the README shows.

An example is an indented block of README.md whose first line starts with "$ ": each such
line is a command, and the lines after it, up to the next command, are its output. The
README is the one place that lists them: a new example there is tested here as it is.
In the shown output, "…" stands for any text within its line (times, file names).

Each block runs in a fresh folder of its own, with ./tidewell meaning the repository's
launcher on the module under test, and without a display, as a user's terminal shows it
(standard error included).
"""

import os
import re
import subprocess
import sys
import tempfile
import shutil
import unittest

from simsupport import REPO, module_build_dir, needs_live_run

README = os.path.join(REPO, "README.md")
WILDCARD = "…"


def examples(text):
    """(first line number, [(command, [expected output lines])]) of every example."""
    found = []
    block, start = [], 0
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("    ") or (block and not line.strip()):
            if not block:
                start = number
            block.append(line)
            continue
        if block:
            found.extend(_example(start, block))
        block = []
    if block:
        found.extend(_example(start, block))
    return found


def _example(start, block):
    indent = min(len(l) - len(l.lstrip()) for l in block if l.strip())
    lines = [l[indent:] for l in block]
    while lines and not lines[-1].strip():
        lines.pop()
    if not lines or not lines[0].startswith("$ "):
        return []
    steps = []
    for line in lines:
        if line.startswith("$ "):
            steps.append((line[2:], []))
        else:
            steps[-1][1].append(line)
    return [(start, steps)]


def matches(expected, actual):
    if len(expected) != len(actual):
        return False
    for want, got in zip(expected, actual):
        pattern = ".*".join(re.escape(part) for part in want.split(WILDCARD))
        if not re.fullmatch(pattern, got):
            return False
    return True


@needs_live_run
@unittest.skipUnless(os.name == "posix", "runs the README's shell commands through bash")
class ReadmeExamples(unittest.TestCase):
    def test_every_example_prints_what_the_readme_shows(self):
        with open(README, encoding="utf-8") as f:
            found = examples(f.read())
        self.assertGreaterEqual(len(found), 4)
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update(TIDEWELL_BUILD_DIR=module_build_dir(), TIDEWELL_SKIP_BUILD="1",
                   TIDEWELL_PYTHON=sys.executable)
        launcher = os.path.join(REPO, "tidewell")
        for line, steps in found:
            folder = tempfile.mkdtemp(prefix="tidewell-readme-")
            self.addCleanup(shutil.rmtree, folder, True)
            for command, expected in steps:
                with self.subTest(readme_line=line, command=command):
                    run = re.sub(r"(?<![\w/])\./tidewell\b", launcher, command)
                    p = subprocess.run(["bash", "-c", run], cwd=folder, env=env, timeout=300,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       text=True)
                    actual = p.stdout.splitlines()
                    self.assertEqual(p.returncode, 0, p.stdout)
                    self.assertTrue(
                        matches(expected, actual),
                        f"README.md line {line}: `{command}` printed, in place of what "
                        "the README shows:\n" + "\n".join(actual))


class Matching(unittest.TestCase):
    def test_examples_and_wildcards(self):
        text = ("Intro.\n\n    ./tidewell play\n\nText.\n\n    $ seq 1 2 > f\n"
                "    $ cat f\n    1\n    2\n\n  - item:\n\n        $ echo x\n        x\n")
        self.assertEqual(examples(text), [(7, [("seq 1 2 > f", []), ("cat f", ["1", "2"])]),
                                          (14, [("echo x", ["x"])])])
        # expected, actual, match
        cases = [
            (["E-mail: out/….eml"], ["E-mail: out/2026-ab12.eml"], True),
            (["Speed: … spins (… s)"], ["Speed: 9,000 spins (1.20 s)"], True),
            (["Spins: 46"], ["Spins: 47"], False),
            (["a", "b"], ["a"], False),
            (["(1.0)"], ["(1x0)"], False),  # only … is special
        ]
        for expected, actual, match in cases:
            with self.subTest(expected=expected, actual=actual):
                self.assertEqual(matches(expected, actual), match)


if __name__ == "__main__":
    unittest.main()
