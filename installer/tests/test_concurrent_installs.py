"""Installs that meet: two fresh interpreters importing the module over the same host files
at once, an install killed in the middle of a rewrite, and an install that finds the page
locked by another one."""

import concurrent.futures
import os
import pathlib
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import support
from support import ALREADY_INSTALLED, MARKERS, PAGE, SCRIPT

# The page's lock file, and the name of a temporary file of its rewrite.
PAGE_LOCK = f".{PAGE}.tidewell.lock"
PAGE_TEMPORARY = f".{PAGE}.tidewell-{{}}.tmp"

PAIRS = 200
PAIRS_AT_ONCE = 8


def listing(folder):
    return sorted(p.name for p in pathlib.Path(folder).iterdir())


def contents(folder):
    return {name: (pathlib.Path(folder) / name).read_bytes() for name in (PAGE, SCRIPT)}


def left_a_minute_ago(path):
    """Stamps the file at path (made empty if missing) as last written a minute ago."""
    path = pathlib.Path(path)
    path.touch()
    a_minute_ago = time.time() - 60
    os.utime(path, (a_minute_ago, a_minute_ago))


def start_import(folder, prelude="", **popen):
    args, env = support.import_command(folder, prelude=prelude)
    return subprocess.Popen(args, cwd=folder, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **popen)


class InstallTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.folder = pathlib.Path(tmp.name)
        self.module = support.built_module().name

    def one_install(self):
        """The page and script as one install alone leaves them."""
        with tempfile.TemporaryDirectory() as reference:
            support.install_copy(reference)
            return contents(reference)


class RacingInstalls(InstallTest):
    def race(self, modules, folder, stale_lock):
        """Two interpreters import the module over the host files in folder at the same
        moment, with a lock that a killed install left on the page when stale_lock is set;
        gives what they printed and their exit."""
        support.write_host_files(folder)
        if stale_lock:
            left_a_minute_ago(folder / PAGE_LOCK)
        # Both read their standard input to its end before they import: it ends for both at
        # once when the writing end of their shared pipe is closed.
        start, go = os.pipe()
        children = []
        try:
            for _ in range(2):
                children.append(start_import(
                    modules, stdin=start,
                    prelude=f"import sys\nsys.stdin.read()\nsys._MEIPASS = {str(folder)!r}"))
        finally:
            os.close(start)
            os.close(go)
        return [child.communicate(timeout=60) + (child.returncode,) for child in children]

    def test_two_installs_at_once_insert_each_fragment_once(self):
        want = self.one_install()
        modules = self.folder / "modules"
        modules.mkdir()
        support.place_module(modules)

        def problems_of_pair(i):
            folder = self.folder / f"pair{i}"
            folder.mkdir()
            # in every fourth pair both meet a stale lock, and one of them must take it away
            done = self.race(modules, folder, stale_lock=i % 4 == 0)
            problems = [f"pair {i}: exit {code}: {err}" for _, err, code in done if code or err]
            have = contents(folder)
            counts = [have[name].decode().count(marker) for name, marker in MARKERS]
            if counts != [1] * len(MARKERS) or have != want:
                problems.append(f"pair {i}: fragments found {counts} times")
            # each step made by one of the two, and found already made by the other
            printed = sorted(line for out, _, _ in done for line in out.splitlines())
            if printed != sorted(ALREADY_INSTALLED):
                problems.append(f"pair {i}: printed {printed}")
            if listing(folder) != sorted([PAGE, SCRIPT]):
                problems.append(f"pair {i}: left {listing(folder)}")
            return problems

        with concurrent.futures.ThreadPoolExecutor(PAIRS_AT_ONCE) as pool:
            failed = [problems for problems in pool.map(problems_of_pair, range(PAIRS))
                      if problems]
        if failed:
            self.fail(f"{len(failed)} of {PAIRS} pairs went wrong, the first:\n"
                      + "\n".join(failed[0]))


# Makes the child's first rewrite stop halfway through writing the new text and say so;
# the test then kills it there, as a crash or kill -9 would.
STOP_IN_REWRITE = """
import builtins, time
real_open = builtins.open
class Stuck:
    def __init__(self, f): self.f = f
    def write(self, text):
        self.f.write(text[:len(text) // 2]); self.f.flush()
        print("stuck", flush=True)
        time.sleep(120)
    def __getattr__(self, name): return getattr(self.f, name)
def stuck_open(file, mode="r", *args, **kwargs):
    f = real_open(file, mode, *args, **kwargs)
    return Stuck(f) if "w" in mode else f
builtins.open = stuck_open
"""


class KilledInstall(InstallTest):
    def test_the_next_install_removes_what_a_killed_one_left(self):
        want = self.one_install()
        support.place_module(self.folder)
        support.write_host_files(self.folder)
        child = start_import(self.folder, prelude=STOP_IN_REWRITE)
        self.addCleanup(child.kill)
        self.assertEqual(child.stdout.readline(), "stuck\n")
        child.kill()
        child.communicate(timeout=30)
        # the page is whole; beside it, the killed install's leftovers
        self.assertEqual(contents(self.folder)[PAGE], support.fixture_text(PAGE).encode())
        left = set(listing(self.folder)) - {self.module, PAGE, SCRIPT}
        self.assertTrue(left)

        # As if it had been killed a minute ago, like an install killed while it took a
        # stale lock away; next to another program's hidden file, and to a temporary file
        # stamped later than the next install can take its lock (one still at work).
        foreign = self.folder / f".{PAGE}.swp"
        for name in left | {PAGE_LOCK + ".break", foreign.name}:
            left_a_minute_ago(self.folder / name)
        at_work = self.folder / PAGE_TEMPORARY.format("atwork00")
        at_work.write_text("")
        an_hour_on = time.time() + 3600
        os.utime(at_work, (an_hour_on, an_hour_on))

        done = support.run_import(self.folder)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
        self.assertEqual(contents(self.folder), want)
        self.assertEqual(listing(self.folder),
                         sorted([self.module, PAGE, SCRIPT, foreign.name, at_work.name]))


class LockedPage(InstallTest):
    """Another install holds the page's lock all along: its lock file is there and kept
    fresh, as a live install's is."""

    def setUp(self):
        super().setUp()
        support.place_module(self.folder)
        support.write_host_files(self.folder)
        self.lock = self.folder / PAGE_LOCK
        self.lock.write_text("4242")
        stop = threading.Event()

        def keep_fresh():
            while not stop.wait(1):
                os.utime(self.lock)

        holder = threading.Thread(target=keep_fresh)
        holder.start()
        self.addCleanup(holder.join)
        self.addCleanup(stop.set)

    def assertPageUntouched(self):
        self.assertEqual(contents(self.folder)[PAGE], support.fixture_text(PAGE).encode())
        self.assertEqual(listing(self.folder), sorted([self.module, PAGE_LOCK, PAGE, SCRIPT]))

    def test_the_wait_ends_in_a_message_and_the_script_still_installs(self):
        want = self.one_install()
        done = support.run_import(self.folder,
                                  epilogue="import time\nprint(time.process_time())")
        self.assertEqual(done.returncode, 0, done.stderr)
        *printed, cpu = done.stdout.splitlines()
        self.assertEqual(printed, [
            f"An error occurred: timed out after 15 s waiting for another install to "
            f"release '{self.lock}'; '{self.folder / PAGE}' was not changed"])
        self.assertPageUntouched()
        self.assertEqual(contents(self.folder)[SCRIPT], want[SCRIPT])
        # it slept between its tries: a spinning wait would have used all 15 s
        self.assertLess(float(cpu), 3)

    @unittest.skipUnless(os.name == "posix", "sends SIGINT to a child process")
    def test_ctrl_c_ends_the_wait(self):
        # The child says when it first finds the lock taken: then it is in the wait,
        # however long a busy machine took it to get there.
        child = start_import(self.folder, prelude=SAYS_WHEN_IT_WAITS)
        self.addCleanup(child.kill)
        self.assertEqual(child.stdout.readline(), "waiting\n")
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=30)
        self.assertLess(time.monotonic() - sent, 5)
        self.assertIn("KeyboardInterrupt", err)
        self.assertNotEqual(child.returncode, 0)
        self.assertPageUntouched()


# Prints "waiting" once, when the child's install first finds a lock file there already.
SAYS_WHEN_IT_WAITS = """
import os
real_open, said = os.open, []
def open_(path, *args, **kwargs):
    try:
        return real_open(path, *args, **kwargs)
    except FileExistsError:
        if str(path).endswith(".tidewell.lock") and not said:
            said.append(print("waiting", flush=True))
        raise
os.open = open_
"""


# Makes the child's os functions of the given names refuse the lock files with
# PermissionError for the given seconds, as Windows refuses a file that another program
# holds open, or one pending deletion (removed while another had it open).
REFUSED_LOCK = """
import errno, os, time
until = time.monotonic() + {seconds}
def refused(real):
    def call(path, *args, **kwargs):
        if str(path).endswith(".tidewell.lock") and time.monotonic() < until:
            raise PermissionError(errno.EACCES, "Access is denied", path)
        return real(path, *args, **kwargs)
    return call
for name in {names}:
    setattr(os, name, refused(getattr(os, name)))
"""


class RefusedLock(InstallTest):
    def setUp(self):
        super().setUp()
        support.place_module(self.folder)
        support.write_host_files(self.folder)

    def test_a_lock_file_refused_for_a_moment_is_waited_for(self):
        want = self.one_install()
        cases = [  # (what, the functions refused for half a second, a stale lock there)
            ("pending deletion: neither created nor looked at", ("open", "stat"), False),
            ("a stale lock another program holds open", ("remove",), True),
        ]
        for what, names, stale in cases:
            with self.subTest(what):
                support.write_host_files(self.folder)
                if stale:
                    left_a_minute_ago(self.folder / PAGE_LOCK)
                done = support.run_import(self.folder, prelude=REFUSED_LOCK.format(
                    seconds=0.5, names=names))
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
                self.assertEqual(contents(self.folder), want)
                self.assertEqual(listing(self.folder), sorted([self.module, PAGE, SCRIPT]))

    def test_a_folder_that_refuses_new_files_is_reported_at_once(self):
        sent = time.monotonic()
        done = support.run_import(self.folder, prelude=REFUSED_LOCK.format(
            seconds=600, names=("open",)))
        self.assertLess(time.monotonic() - sent, 10)  # no wait for a lock no one holds
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(), [
            f"An error occurred: [Errno 13] Access is denied: '{self.folder / name}'"
            for name in (PAGE_LOCK, f".{SCRIPT}.tidewell.lock")])
        self.assertEqual(contents(self.folder), {name: support.fixture_text(name).encode()
                                                 for name in (PAGE, SCRIPT)})

if __name__ == "__main__":
    unittest.main()
