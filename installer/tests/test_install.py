"""The install run: importing the module in a fresh interpreter next to a copy of the sample
host page and script, as the host does."""

import json
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

import support
from support import ALREADY_INSTALLED, PAGE, SCRIPT

installer = support.import_in_this_process()

CROWNSWEEP = '<option value="Crownsweep">Crownsweep</option> '


def lines_of(text):
    return text.splitlines(keepends=True)


def expected_page(page):
    """The sample page as the four steps leave it, built from its known anchor lines."""
    lines = lines_of(page)
    assert lines[53].endswith(CROWNSWEEP + "\n"), lines[53]
    assert "trackYourPick_center_input" in lines[65] and lines[66].strip() == "</div>"
    return (lines[:54] + lines_of(installer.code1)[1:]   # the menu entry after Crownsweep
            + lines[54:66]                                  # up to the anchor input
            + [lines[66]] + lines_of(installer.code2)       # its closing line, the controls
            + lines[66:])                                   # that line again, then the rest


def expected_script(script):
    lines = lines_of(script)
    assert lines[55].strip() == 'trackPickInput.value = "";'
    assert lines[66] == "    toggleTilesOptions();\n"
    return (lines[:59] + lines_of(installer.code4)           # after the anchor and 3 lines
            + lines[59:67] + lines_of(installer.code3)[1:]   # the call after Tiles' call
            + lines[67:])


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.readlines()


class InstallRun(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.folder = pathlib.Path(self.tmp.name)

    def assertInstalled(self, folder, page=None, script=None):
        page = support.fixture_text(PAGE) if page is None else page
        script = support.fixture_text(SCRIPT) if script is None else script
        self.assertEqual(read_lines(folder / PAGE), expected_page(page))
        self.assertEqual(read_lines(folder / SCRIPT), expected_script(script))

    def test_first_import_installs_and_binds_the_namespace(self):
        support.place_module(self.folder)
        support.write_host_files(self.folder)
        done = support.run_import(self.folder, epilogue=(
            "import json, Add_strategy_Tidewell as m\n"
            "print(json.dumps([[k for k in vars(m) if not k.startswith('__')],\n"
            "    m.base_path, m.file_path_html, m.file_path_js]))\n"
            # a second import in the same process runs nothing
            "import Add_strategy_Tidewell\n"))
        self.assertEqual(done.returncode, 0, done.stderr)
        names, base, html, js = json.loads(done.stdout)   # and no message was printed
        self.assertEqual(names, ["os", "sys", "add_code_after_line", "add_code_after_two_lines",
                                 "add_code_after_three_lines", "code1", "code2", "code3",
                                 "code4", "base_path", "file_path_html", "file_path_js"])
        self.assertEqual((base, html, js), (str(self.folder), str(self.folder / PAGE),
                                            str(self.folder / SCRIPT)))
        self.assertInstalled(self.folder)

    def test_a_later_process_inserts_nothing_again(self):
        support.install_copy(self.folder)
        before = {n: (self.folder / n).read_bytes() for n in (PAGE, SCRIPT)}
        done = support.run_import(self.folder)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(), ALREADY_INSTALLED)
        self.assertEqual({n: (self.folder / n).read_bytes() for n in (PAGE, SCRIPT)}, before)

    def test_crownsweep_entry_without_its_blank(self):
        page = support.fixture_text(PAGE).replace(CROWNSWEEP, CROWNSWEEP.rstrip())
        done = support.install_copy(self.folder, page=page)
        # step 1 reports the anchor, blank included; steps 2 to 4 still insert
        self.assertEqual(done.stdout.splitlines(),
                         [f"Target line '{CROWNSWEEP}' not found in file. Code not added."])
        installed = (self.folder / PAGE).read_text(encoding="utf-8")
        self.assertNotIn('value="Tidewell"', installed)
        self.assertEqual(installed.count('id="tidewell_prog_container"'), 1)
        self.assertEqual(read_lines(self.folder / SCRIPT),
                         expected_script(support.fixture_text(SCRIPT)))

    def test_files_come_from_meipass_when_set(self):
        bundle = self.folder / "bundle"
        bundle.mkdir()
        support.place_module(self.folder)
        support.write_host_files(self.folder)
        support.write_host_files(bundle)
        done = support.run_import(
            self.folder, prelude=f"import sys; sys._MEIPASS = {str(bundle)!r}",
            epilogue="print(Add_strategy_Tidewell.base_path)")
        self.assertEqual(done.stdout, f"{bundle}\n", done.stderr)
        self.assertInstalled(bundle)
        for name in (PAGE, SCRIPT):
            self.assertEqual((self.folder / name).read_text(encoding="utf-8"),
                             support.fixture_text(name))

    def test_cr_lf_files_install_alike(self):
        support.install_copy(self.folder, newline="\r\n")
        self.assertInstalled(self.folder)
        if os.linesep == "\n":
            self.assertNotIn(b"\r", (self.folder / PAGE).read_bytes())

    def test_missing_files_are_reported_step_by_step(self):
        support.place_module(self.folder)
        done = support.run_import(self.folder)
        self.assertEqual(done.returncode, 0, done.stderr)
        missing = "An error occurred: [Errno 2] No such file or directory: '{}'"
        self.assertEqual(done.stdout.splitlines(),
                         [missing.format(self.folder / PAGE)] * 2
                         + [missing.format(self.folder / SCRIPT)] * 2)
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()),
                         [support.built_module().name])

    @unittest.skipUnless(hasattr(os, "mkfifo"), "no named pipes on this platform")
    def test_only_regular_files_are_read_or_replaced(self):
        # the host file that is not a regular file, what it is, how it is made
        def fifo(path):
            os.mkfifo(path)

        def device(path):
            os.symlink(os.devnull, path)  # followed, as the host would follow it

        cases = [(SCRIPT, "a named pipe", fifo), (PAGE, "a named pipe", fifo),
                 (PAGE, "a device", device)]
        for name, kind, make in cases:
            with self.subTest(name=name, kind=kind), tempfile.TemporaryDirectory() as tmp:
                folder = pathlib.Path(tmp)
                support.place_module(folder)
                support.write_host_files(folder)
                os.remove(folder / name)
                make(folder / name)
                # A named pipe would hold an open() for ever: the import's time is bounded.
                done = support.run_import(folder)
                self.assertEqual(done.returncode, 0, done.stderr)
                refused = (f"An error occurred: '{folder / name}' is {kind}, not a regular "
                           "file; only a regular file is read or replaced")
                other = SCRIPT if name == PAGE else PAGE
                self.assertEqual(done.stdout.splitlines(), [refused] * 2)
                self.assertEqual(read_lines(folder / other),
                                 (expected_page if other == PAGE else expected_script)(
                                     support.fixture_text(other)))
                self.assertFalse((folder / name).is_file())  # still what it was
                self.assertTrue((folder / name).is_symlink() or
                                stat.S_ISFIFO(os.stat(folder / name).st_mode))

    @unittest.skipUnless(os.name == "posix", "the peak memory is read through resource")
    def test_a_file_far_larger_than_a_page_is_refused_unread(self):
        peak = "import resource\nprint(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)"
        # An install of the sample page, for the memory an import takes anyway.
        with tempfile.TemporaryDirectory() as tmp:
            usual = int(self.import_peak(pathlib.Path(tmp), peak))
        support.place_module(self.folder)
        support.write_host_files(self.folder)
        page = self.folder / PAGE
        with open(page, "ab") as f:  # the page and, past it, a hole that reads as zeros
            f.truncate(17 * 2 ** 20)
        before = page.stat()
        done = support.run_import(self.folder, epilogue=peak)
        self.assertEqual(done.returncode, 0, done.stderr)
        *lines, peak_kb = done.stdout.splitlines()
        self.assertEqual(lines, [f"An error occurred: '{page}' is larger than the 16 MB a "
                                 "host page or script may have; it was left as it is"] * 2)
        self.assertEqual((page.stat().st_size, page.stat().st_mtime_ns),
                         (before.st_size, before.st_mtime_ns))
        # Refused unread: not even its 17 MB held, let alone the several copies of a rewrite.
        self.assertLess(int(peak_kb) - usual, 8 * 1024)
        self.assertEqual(read_lines(self.folder / SCRIPT),
                         expected_script(support.fixture_text(SCRIPT)))

    @staticmethod
    def import_peak(folder, peak):
        support.place_module(folder)
        support.write_host_files(folder)
        return support.run_import(folder, epilogue=peak).stdout.split()[-1]

    def test_bad_base_path_fails_the_import_with_its_own_error(self):
        support.place_module(self.folder)
        support.write_host_files(self.folder)
        done = support.run_import(self.folder, prelude=(
            "import sys\n"
            "sys._MEIPASS = 42\n"
            "try:\n"
            "    import Add_strategy_Tidewell\n"
            "except TypeError as e:\n"
            "    print(type(e).__name__, 'Add_strategy_Tidewell' in sys.modules)\n"
            "del sys._MEIPASS\n"))
        self.assertEqual(done.returncode, 0, done.stderr)
        # the failed import left nothing behind; the next one ran every step
        self.assertEqual(done.stdout, "TypeError False\n")
        self.assertInstalled(self.folder)

    def test_a_failed_page_write_leaves_it_whole_and_a_rerun_completes(self):
        support.place_module(self.folder)
        support.write_host_files(self.folder)
        # the first two files opened for writing are the page's (steps 1 and 2): each write
        # to them fails midway, as on a full disk
        done = support.run_import(self.folder, prelude=(
            "import builtins, errno, os\n"
            "real_open = builtins.open\n"
            "class Half:\n"
            "    def __init__(self, f): self.f = f\n"
            "    def write(self, t):\n"
            "        self.f.write(t[:len(t) // 2]); self.f.flush()\n"
            "        raise OSError(errno.ENOSPC, 'No space left on device')\n"
            "    def __getattr__(self, n): return getattr(self.f, n)\n"
            "writes = 0\n"
            "def fake_open(file, mode='r', *a, **k):\n"
            "    global writes\n"
            "    f = real_open(file, mode, *a, **k)\n"
            "    if 'w' not in mode: return f\n"
            "    writes += 1\n"
            "    return Half(f) if writes <= 2 else f\n"
            "builtins.open = fake_open\n"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(),
                         ["An error occurred: [Errno 28] No space left on device"] * 2)
        self.assertEqual((self.folder / PAGE).read_text(encoding="utf-8"),
                         support.fixture_text(PAGE))
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()),
                         sorted([support.built_module().name, PAGE, SCRIPT]))
        done = support.run_import(self.folder)
        self.assertEqual(done.stdout.splitlines(), ALREADY_INSTALLED[2:])
        self.assertInstalled(self.folder)


def cp1252_environment(folder):
    """The environment of a child interpreter whose default text encoding is cp1252, as on
    a Western Windows; None where none can be had. Elsewhere than Windows, through a
    locale of that codeset generated into folder (glibc's localedef, Debian's locales)."""
    env = dict(os.environ, PYTHONUTF8="0", PYTHONIOENCODING="utf-8")
    if os.name != "nt":
        localedef = shutil.which("localedef")
        if localedef is None:
            return None
        # It may warn about the codeset, and exit with 1, yet write the locale. It runs
        # without the sanitizer runtimes that a sanitizer test run preloads.
        plain = {k: v for k, v in os.environ.items()
                 if k != "LD_PRELOAD" and not k.endswith("SAN_OPTIONS")}
        subprocess.run([localedef, "-i", "en_US", "-f", "CP1252",
                        os.path.join(folder, "en_US.CP1252")], env=plain, capture_output=True)
        env.update(LOCPATH=folder, LC_ALL="en_US.CP1252")
    probe = subprocess.run([sys.executable, "-c", "import locale; print(locale.getencoding())"],
                           env=env, capture_output=True, text=True)
    return env if probe.stdout.strip().lower() == "cp1252" else None


class DefaultEncodingCp1252(unittest.TestCase):
    """Steps 1 and 2 read and write the page in the platform's default encoding: cp1252 on
    the host's Windows, while pages are UTF-8. Either every byte but the inserted fragments
    comes back as it was, or the page is left as it was and the error is reported."""

    @classmethod
    def setUpClass(cls):
        locales = tempfile.TemporaryDirectory()
        cls.addClassCleanup(locales.cleanup)
        cls.env = cp1252_environment(locales.name)
        if cls.env is None:
            raise unittest.SkipTest("needs a locale whose codeset is CP1252 "
                                    "(Windows, or localedef with Debian's locales)")

    def test_a_utf8_page_with_non_ascii_text(self):
        cases = [  # (what, the page's title, whether cp1252 decodes every byte of it)
            ("bytes cp1252 decodes", "Réglages – 5 € „Tidewell“", True),
            ("0x81 of ρ, which cp1252 lacks", "Ρουλέτα ρ", False),
        ]
        for what, title, decodes in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                folder = pathlib.Path(tmp)
                page = support.fixture_text(PAGE).replace("Strategy settings", title)
                support.place_module(folder)
                support.write_host_files(folder, page=page)
                original = (folder / PAGE).read_bytes()
                args, env = support.import_command(folder)
                done = subprocess.run(args, cwd=folder, env=dict(self.env, **env),
                                      capture_output=True, text=True, timeout=120)
                self.assertEqual(done.returncode, 0, done.stderr)
                if decodes:
                    self.assertEqual(done.stdout, "")
                    self.assertEqual((folder / PAGE).read_bytes(), "".join(
                        expected_page(page)).replace("\n", os.linesep).encode("utf-8"))
                else:
                    try:
                        original.decode("cp1252")
                    except UnicodeDecodeError as e:
                        error = f"An error occurred: {e}"
                    self.assertEqual(done.stdout.splitlines(), [error] * 2)  # steps 1 and 2
                    self.assertEqual((folder / PAGE).read_bytes(), original)
                self.assertEqual(read_lines(folder / SCRIPT),
                                 expected_script(support.fixture_text(SCRIPT)))


if __name__ == "__main__":
    unittest.main()
