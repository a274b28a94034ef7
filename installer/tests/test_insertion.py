"""The three insertion operations through the module, against a plain reference written
from their rules, on the same table of files; then their errors and the safe rewrite."""

import builtins
import contextlib
import errno
import io
import os
import pathlib
import stat
import tempfile
import time
import unittest
from unittest import mock

import support

installer = support.import_in_this_process()


# --- The reference: the rules written plainly, rewriting the file in place. ---

def ref_after_line(file_path, code_to_add, target_line):
    try:
        with open(file_path, "r") as f:
            lines = f.readlines()
        new_lines, found = [], False
        for line in lines:
            new_lines.append(line)
            if target_line in line and not found:
                if line.endswith("\n"):
                    new_lines[-1] = line.rstrip("\n")
                new_lines.append(code_to_add)
                found = True
        if not found:
            print(f"Target line '{target_line}' not found in file. Code not added.")
            return
        with open(file_path, "w") as f:
            f.writelines(new_lines)
    except Exception as e:
        print(f"An error occurred: {e}")


def ref_after_two_lines(file_path, code_to_add, target_line):
    try:
        with open(file_path, "r") as f:
            lines = f.readlines()
        new_lines, found = [], False
        for i, line in enumerate(lines):
            new_lines.append(line)
            if target_line in line and not found:
                if i + 1 < len(lines):
                    new_lines.append(lines[i + 1])
                new_lines.append(code_to_add)
                found = True
        if not found:
            print(f"Target line '{target_line}' not found in file. Code not added.")
            return
        with open(file_path, "w") as f:
            f.writelines(new_lines)
    except Exception as e:
        print(f"An error occurred: {e}")


def ref_after_three_lines(file_path, code_to_add, target_line, n=3):
    try:
        with open(file_path, "r", encoding="utf-8") as f:
            lines = f.readlines()
        if not code_to_add.endswith("\n"):
            code_to_add += "\n"
        target_index = None
        for i, line in enumerate(lines):
            if line.strip() == target_line.strip():
                target_index = i
                break
        if target_index is None:
            print(f"Target line '{target_line}' not found in file. Code not added.")
            return
        insert_at = min(target_index + 1 + n, len(lines))
        lines.insert(insert_at, code_to_add)
        with open(file_path, "w", encoding="utf-8") as f:
            f.writelines(lines)
    except Exception as e:
        print(f"An error occurred: {e}")


REFERENCE = {
    "add_code_after_line": ref_after_line,
    "add_code_after_two_lines": ref_after_two_lines,
    "add_code_after_three_lines": ref_after_three_lines,
}

# operation, file bytes (None: no file), code_to_add, target_line, extra arguments
CASES = [
    ("add_code_after_line", b"a\nanchor\nb\n", "\nX\n", "anchor", ()),
    ("add_code_after_line", b"<p>anchor</p>\nanchor\n", "\nX\n", "anchor", ()),
    ("add_code_after_line", b"<o>C</o>\n<o>C</o> \n", "\nX\n", "<o>C</o> ", ()),
    ("add_code_after_line", b"<o>C</o>\n", "\nX\n", "<o>C</o> ", ()),
    ("add_code_after_line", b"a\nanchor", "\nX\n", "anchor", ()),
    ("add_code_after_line", b"anchor\nb\n", "\nX", "anchor", ()),
    ("add_code_after_line", b"a\r\nanchor\r\nb\r\n", "\nX\n", "anchor", ()),
    ("add_code_after_line", b"a\ranchor\rb", "\nX\n", "anchor", ()),
    ("add_code_after_line", b"", "X", "anchor", ()),
    ("add_code_after_line", None, "X", "anchor", ()),
    ("add_code_after_two_lines", b"a\nanchor\nnext\nb\n", "X\n", "anchor", ()),
    ("add_code_after_two_lines", b"anchor\nanchor\nc\n", "X\n", "anchor", ()),
    ("add_code_after_two_lines", b"a\nanchor", "\nX\n", "anchor", ()),
    ("add_code_after_two_lines", b"anchor\r\nnext\r\n", "X", "anchor", ()),
    ("add_code_after_two_lines", b"a\n", "X", "anchor", ()),
    ("add_code_after_two_lines", None, "X", "anchor", ()),
    ("add_code_after_three_lines", b"x\n  anchor;\n1\n2\n3\n4\n", "X", "anchor;", ()),
    ("add_code_after_three_lines", b"x\n  anchor;\n1\n2\n3\n4\n", "X\n", "anchor;", (1,)),
    ("add_code_after_three_lines", b"anchor;\n1\n", "X\n", "anchor;", ()),
    ("add_code_after_three_lines", b"a\nanchor;", "\nX", "anchor;", ()),
    ("add_code_after_three_lines", b"\t anchor; \xc2\xa0\r\n1\r\n", "X", " anchor;\n", (0,)),
    ("add_code_after_three_lines", b"f(); anchor;\n", "X", "anchor;", ()),
    ("add_code_after_three_lines", "caf\u00e9\nanchor;\n".encode(), "\u00e9\u20ac", "anchor;", ()),
    ("add_code_after_three_lines", b"\xff\nanchor;\n", "X", "anchor;", ()),
    ("add_code_after_three_lines", b"", "X", "anchor;", ()),
    ("add_code_after_three_lines", None, "X", "anchor;", ()),
]


def run_on_file(function, folder, content, *args):
    """Calls function on folder/host.txt holding content; gives (bytes after, printed)."""
    path = pathlib.Path(folder) / "host.txt"
    if content is not None:
        path.write_bytes(content)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        function(str(path), *args)
    after = path.read_bytes() if path.exists() else None
    return after, out.getvalue().replace(str(folder), "<folder>")


class AgreesWithTheReference(unittest.TestCase):
    def test_table(self):
        for name, content, code, target, extra in CASES:
            with self.subTest(name=name, content=content, code=code, extra=extra), \
                    tempfile.TemporaryDirectory() as mine, \
                    tempfile.TemporaryDirectory() as theirs:
                got = run_on_file(getattr(installer, name), mine, content, code, target, *extra)
                want = run_on_file(REFERENCE[name], theirs, content, code, target, *extra)
                self.assertEqual(got, want)
                self.assertEqual(os.listdir(mine), [] if content is None else ["host.txt"])

    def test_line_ends_are_the_platforms_on_writing(self):
        with tempfile.TemporaryDirectory() as folder:
            after, _ = run_on_file(installer.add_code_after_line, folder,
                                   b"a\r\nanchor\r\nb\r\n", "\nX\n", "anchor")
        self.assertEqual(after, "a\nanchor\nX\nb\n".replace("\n", os.linesep).encode())


class Messages(unittest.TestCase):
    def call(self, function, content, *args, **kwargs):
        with tempfile.TemporaryDirectory() as folder:
            return run_on_file(lambda path, *a: function(path, *a, **kwargs),
                               folder, content, *args)

    def test_not_found_and_os_errors_exactly(self):
        # anchor missing: the target is quoted as given, trailing blank included
        self.assertEqual(self.call(installer.add_code_after_line, b"a\n", "X", "<o> "),
                         (b"a\n", "Target line '<o> ' not found in file. Code not added.\n"))
        # a missing file: the interpreter's own text, nothing created
        self.assertEqual(
            self.call(installer.add_code_after_two_lines, None, "X", "a"),
            (None, "An error occurred: [Errno 2] No such file or directory: "
                   "'<folder>/host.txt'\n".replace("/", os.sep)))
        # bytes that are not UTF-8, for the operation that reads UTF-8
        self.assertEqual(
            self.call(installer.add_code_after_three_lines, b"\xffa\n", "X", "a"),
            (b"\xffa\n", "An error occurred: 'utf-8' codec can't decode byte 0xff in "
                         "position 0: invalid start byte\n"))

    def test_arguments_by_keyword_and_bad_arguments_leave_the_file(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "f.txt")
            with open(path, "w") as f:
                f.write("anchor\n1\n2\n3\n4\n")
            installer.add_code_after_three_lines(code_to_add="X", target_line="anchor",
                                                 file_path=path)
            with open(path) as f:
                self.assertEqual(f.read(), "anchor\n1\n2\n3\nX\n4\n")
        # wrong types and a negative n are reported, and the file is not touched
        for function, args, message in [
            (installer.add_code_after_line, (5, "anchor"), "code_to_add must be str, not int"),
            (installer.add_code_after_two_lines, ("X", None),
             "target_line must be str, not NoneType"),
            (installer.add_code_after_three_lines, ("X", "anchor", -1),
             "n must not be negative"),
            (installer.add_code_after_three_lines, ("X", "anchor", 1.0),
             "'float' object cannot be interpreted as an integer"),
        ]:
            with self.subTest(message=message):
                self.assertEqual(self.call(function, b"anchor\n1\n", *args),
                                 (b"anchor\n1\n", f"An error occurred: {message}\n"))
        with self.assertRaises(TypeError):
            installer.add_code_after_line("f.txt", "X")


class SafeRewrite(unittest.TestCase):
    ORIGINAL = "<ul>\n  <li>anchor</li>\n</ul>\n" * 200

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.path = os.path.join(self.folder.name, "page.html")
        with open(self.path, "w") as f:
            f.write(self.ORIGINAL)

    def content(self):
        with open(self.path) as f:
            return f.read()

    def failing_writes(self, error):
        """builtins.open whose files for writing take half of the text, then raise."""
        real_open = builtins.open

        class HalfWriter:
            def __init__(self, file):
                self.file = file

            def write(self, text):
                self.file.write(text[:len(text) // 2])
                self.file.flush()
                raise error

            def __getattr__(self, name):
                return getattr(self.file, name)

        def fake_open(file, mode="r", *args, **kwargs):
            f = real_open(file, mode, *args, **kwargs)
            return HalfWriter(f) if "w" in mode else f

        return mock.patch("builtins.open", fake_open)

    def test_a_failed_write_leaves_the_original_and_no_temporary_file(self):
        out = io.StringIO()
        with self.failing_writes(OSError(errno.ENOSPC, "No space left on device")), \
                contextlib.redirect_stdout(out):
            installer.add_code_after_line(self.path, "\nX\n", "anchor")
        self.assertEqual(out.getvalue(), "An error occurred: [Errno 28] No space left on device\n")
        self.assertEqual(self.content(), self.ORIGINAL)
        self.assertEqual(os.listdir(self.folder.name), ["page.html"])
        # once the disk has room again, the same call succeeds
        installer.add_code_after_line(self.path, "\nX\n", "anchor")
        self.assertEqual(self.content(), self.ORIGINAL.replace("anchor</li>\n",
                                                               "anchor</li>\nX\n", 1))

    def test_an_interrupt_passes_through_and_cleans_up(self):
        with self.failing_writes(KeyboardInterrupt()), self.assertRaises(KeyboardInterrupt):
            installer.add_code_after_three_lines(self.path, "X", "<li>anchor</li>")
        self.assertEqual(self.content(), self.ORIGINAL)
        self.assertEqual(os.listdir(self.folder.name), ["page.html"])

    @unittest.skipUnless(os.name == "posix", "POSIX permission bits and symbolic links")
    def test_permission_bits_kept_and_a_link_stays_a_link(self):
        os.chmod(self.path, 0o640)
        link = os.path.join(self.folder.name, "link.html")
        os.symlink(self.path, link)
        installer.add_code_after_two_lines(link, "X\n", "anchor")
        self.assertTrue(os.path.islink(link))
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o640)
        self.assertTrue(self.content().startswith("<ul>\n  <li>anchor</li>\n</ul>\nX\n</ul>\n"))

    def held_open(self, seconds):
        """os.replace refusing the file as Windows does while another program holds it
        open without delete sharing, for the given time."""
        real_replace = os.replace
        until = time.monotonic() + seconds

        def replace(source, target):
            if os.path.realpath(target) == os.path.realpath(self.path) and \
                    time.monotonic() < until:
                raise PermissionError(errno.EACCES, "Access is denied", source, None, target)
            real_replace(source, target)

        return mock.patch("os.replace", replace)

    def test_a_file_held_open_is_waited_for_then_named(self):
        # let go within the wait: the rewrite goes through
        out = io.StringIO()
        with self.held_open(0.3), contextlib.redirect_stdout(out):
            installer.add_code_after_line(self.path, "\nX\n", "anchor")
        self.assertEqual(out.getvalue(), "")
        self.assertEqual(self.content(), self.ORIGINAL.replace("anchor</li>\n",
                                                               "anchor</li>\nX\n", 1))
        # held throughout: reported by name after the wait, the file as it was
        before = self.content()
        cpu = time.process_time()
        with self.held_open(60), contextlib.redirect_stdout(out):
            installer.add_code_after_three_lines(self.path, "Y", "<li>anchor</li>")
        target = os.path.realpath(self.path)
        self.assertEqual(out.getvalue(),
                         f"An error occurred: could not replace '{target}' for 2 s (Access is "
                         f"denied): another program may hold it open; '{target}' was not "
                         f"changed\n")
        self.assertEqual(self.content(), before)
        self.assertEqual(os.listdir(self.folder.name), ["page.html"])
        self.assertLess(time.process_time() - cpu, 1)  # it slept between its tries

    @unittest.skipIf(hasattr(os, "geteuid") and os.geteuid() == 0,
                     "root may write any file, so nothing is refused")
    def test_a_read_only_file_is_refused_as_open_would(self):
        os.chmod(self.path, 0o444)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            installer.add_code_after_line(self.path, "\nX\n", "anchor")
        self.assertEqual(out.getvalue(),
                         f"An error occurred: [Errno 13] Permission denied: '{self.path}'\n")
        self.assertEqual(self.content(), self.ORIGINAL)


if __name__ == "__main__":
    unittest.main()
