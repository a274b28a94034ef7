"""read_data_from_file: the size query first, one read of one JSON document in the
platform's default encoding, the file closed on every path, errors passed through."""

import builtins
import codecs
import json
import locale
import os
import tempfile
import types
import unittest

import support


class RecordingOpen:
    """The namespace's `open`: records each call and keeps the file objects it made."""

    def __init__(self, opener=builtins.open):
        self.calls = []
        self.files = []
        self.opener = opener

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        f = self.opener(*args, **kwargs)
        self.files.append(f)
        return f


class FormFileTest(unittest.TestCase):
    def setUp(self):
        self.tw = support.import_tidewell()
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.path = os.path.join(self.folder.name, "form_data.txt")
        self.open = RecordingOpen()
        support.bind_for_test(self, self.tw, "os", "json", open=self.open)

    def write(self, content):
        with open(self.path, "wb") as f:
            f.write(content)

    def test_empty_file_gives_none_without_opening(self):
        self.write(b"")
        self.assertIsNone(self.tw.read_data_from_file(self.path))
        self.assertEqual(self.open.calls, [])

    # content of the file, the decoded value or the exception type
    CONTENTS = [
        (b'{"option_menu_tidewell": "red", "wait_n": "3"}',
         {"option_menu_tidewell": "red", "wait_n": "3"}),
        (b'{"a": 1, "a": 2.5, "b": true, "c": null}', {"a": 2.5, "b": True, "c": None}),
        (b'  {"a": []}\n\n', {"a": []}),
        (b"[1, 2]", [1, 2]),
        (b"null", None),                                     # decodes to None: not "empty"
        (b'{"x": NaN, "y": Infinity}', "nan-inf"),
        (b"\n", json.JSONDecodeError),                       # above 0 bytes: no None
        (b" \r\n\t\n", json.JSONDecodeError),
        (codecs.BOM_UTF8 + b"{}", json.JSONDecodeError),
        (b'{"a": 1} {"b": 2}', json.JSONDecodeError),        # not exactly one document
        (b'{"a": 1', json.JSONDecodeError),                  # partly written: not waited for
        (b"{'a': 1}", json.JSONDecodeError),
    ]

    def test_contents(self):
        for content, expected in self.CONTENTS:
            with self.subTest(content=content):
                self.write(content)
                self.open.files.clear()
                if isinstance(expected, type):
                    with self.assertRaises(expected):
                        self.tw.read_data_from_file(self.path)
                else:
                    got = self.tw.read_data_from_file(self.path)
                    if expected == "nan-inf":
                        self.assertNotEqual(got["x"], got["x"])
                        self.assertEqual(got["y"], float("inf"))
                    else:
                        self.assertEqual(got, expected)
                        self.assertEqual(type(got), type(expected))
                # One open, for reading, in the default encoding; closed again either way.
                self.assertEqual(self.open.calls[-1], ((self.path,), {}))
                self.assertEqual(len(self.open.files), 1)
                self.assertTrue(self.open.files[0].closed)
                # Reading never changes the file.
                with open(self.path, "rb") as f:
                    self.assertEqual(f.read(), content)

    def test_undecodable_bytes_fail_with_the_decoding_error(self):
        content = b'{"a": "\xff\xfe\x80"}'
        try:
            content.decode(locale.getpreferredencoding(False))
        except UnicodeDecodeError:
            pass
        else:
            self.skipTest("the default encoding decodes every byte")
        self.write(content)
        with self.assertRaises(UnicodeDecodeError):
            self.tw.read_data_from_file(self.path)
        self.assertTrue(self.open.files[0].closed)

    def test_missing_file_or_folder_fails_from_the_size_query(self):
        for path in (self.path, os.path.join(self.folder.name, "gone", "form_data.txt")):
            with self.subTest(path=path):
                with self.assertRaises(FileNotFoundError) as caught:
                    self.tw.read_data_from_file(path)
                self.assertEqual(caught.exception.filename, path)
                self.assertEqual(self.open.calls, [])

    @unittest.skipIf(os.name != "posix" or os.geteuid() == 0, "needs file modes that bind")
    def test_unreadable_file_fails_with_the_permission_error(self):
        self.write(b"{}")
        os.chmod(self.path, 0)
        self.addCleanup(os.chmod, self.path, 0o600)
        with self.assertRaises(PermissionError):
            self.tw.read_data_from_file(self.path)

    def test_interrupt_while_decoding_still_closes_the_file(self):
        self.write(b"{}")

        def interrupted(fp):
            raise KeyboardInterrupt

        self.tw.json = types.SimpleNamespace(load=interrupted)
        with self.assertRaises(KeyboardInterrupt):
            self.tw.read_data_from_file(self.path)
        self.assertTrue(self.open.files[0].closed)

    def test_failing_close_after_a_decoding_error_keeps_both(self):
        # As a with-block: the close error reaches the caller, the decoding error as its
        # context.
        class BrokenFile:
            def read(self, *args):
                return "{"

            def close(self):
                raise OSError("disk went away")

        self.write(b"{")
        self.tw.open = lambda *a, **k: BrokenFile()
        with self.assertRaises(OSError) as caught:
            self.tw.read_data_from_file(self.path)
        self.assertIsInstance(caught.exception.__context__, json.JSONDecodeError)

    def test_bound_os_and_json_are_looked_up_at_each_call(self):
        sizes = []

        def getsize(path):
            sizes.append(path)
            return 0

        self.tw.os = types.SimpleNamespace(path=types.SimpleNamespace(getsize=getsize))
        # No such file, but the bound os says it holds 0 bytes.
        self.assertIsNone(self.tw.read_data_from_file("nowhere/form_data.txt"))
        self.assertEqual(sizes, ["nowhere/form_data.txt"])
        self.tw.os = os
        self.write(b"{}")
        self.tw.json = types.SimpleNamespace(load=lambda fp: ("decoded", fp.read()))
        self.assertEqual(self.tw.read_data_from_file(self.path), ("decoded", "{}"))

    def test_calling_rules(self):
        self.write(b"{}")
        self.assertEqual(self.tw.read_data_from_file(file_path=self.path), {})
        for args in ((), (self.path, self.path)):
            with self.subTest(args=args), self.assertRaises(TypeError):
                self.tw.read_data_from_file(*args)
        self.assertEqual(len(self.open.calls), 1)


if __name__ == "__main__":
    unittest.main()
