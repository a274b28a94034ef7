"""The shared set-up of the build and test commands (scripts/setup.sh), its package step
run against stand-ins for apt-get, dpkg-query, id and sleep."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

SETUP = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "setup.sh")
LOCKED = ("E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 "
          "(apt-get)\nE: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/"
          "lock-frontend), is another process using it?")


@unittest.skipUnless(shutil.which("bash") and os.name == "posix", "needs bash")
class PackageStep(unittest.TestCase):
    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="tidewell-setup-")
        self.addCleanup(shutil.rmtree, self.bin, True)
        self.tool("dpkg-query", "exit 1")  # nothing is installed
        self.tool("id", "echo 0")          # as root, who may install
        self.tool("sleep", f'echo "$1" >> "{self.bin}/slept"')

    def tool(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\n{body}\n")
        os.chmod(path, os.stat(path).st_mode | stat.S_IEXEC)

    def apt_get(self, locked_calls, failure=LOCKED):
        """An apt-get whose first `locked_calls` calls find the lock held."""
        calls = os.path.join(self.bin, "calls")
        self.tool("apt-get", f'echo "$*" >> "{calls}"\n'
                             f'n=$(wc -l < "{calls}")\n'
                             f'if [ "$n" -le {locked_calls} ]; then\n'
                             f'  printf "%s\\n" "{failure}" >&2\n  exit 100\nfi')
        return calls

    def ensure(self, **env):
        return subprocess.run(
            ["bash", "-c", f'. "{SETUP}"; tidewell_ensure_packages cmake'],
            env=dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], **env),
            capture_output=True, text=True, timeout=60)

    def lines(self, name):
        path = os.path.join(self.bin, name)
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def test_a_held_lock_is_waited_for_with_a_line_saying_so(self):
        calls = self.apt_get(locked_calls=2)
        done = self.ensure()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "Installing missing packages: cmake\nAnother package "
                                      "manager holds the package lock: waiting for it, at "
                                      "most 600 s (Ctrl-C stops).\n")
        self.assertEqual(self.lines("calls"), ["update -qq"] * 3 + ["install -y -qq cmake"])
        self.assertEqual(self.lines("slept"), ["5", "5"])
        self.assertEqual(done.stderr, "")

    def test_the_wait_is_bounded_and_other_failures_are_not_waited_for(self):
        # apt-get's failure, the limit, the tries made, its status and error shown
        cases = [(LOCKED, "10", 3, "The package lock was still held after 10 s.\n" + LOCKED),
                 ("E: Unable to locate package cmake", "600", 1,
                  "E: Unable to locate package cmake")]
        for failure, limit, tries, error in cases:
            with self.subTest(failure=failure):
                for name in ("calls", "slept"):
                    if os.path.exists(os.path.join(self.bin, name)):
                        os.remove(os.path.join(self.bin, name))
                self.apt_get(locked_calls=99, failure=failure)
                done = self.ensure(TIDEWELL_APT_WAIT=limit)
                self.assertEqual(done.returncode, 100)
                self.assertEqual(len(self.lines("calls")), tries)
                self.assertEqual(done.stderr, error + "\n")


if __name__ == "__main__":
    unittest.main()
