"""Shared helpers of the installer tests: the built module, the sample host files, fresh
interpreter runs that import the module next to a copy of them."""

import contextlib
import importlib.util
import io
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

MODULE = "Add_strategy_Tidewell"
FIXTURES = pathlib.Path(__file__).resolve().parent / "fixtures"
PAGE = "index.html"
SCRIPT = "scripts.js"

# The file of each of the four steps and the text that only its fragment brings there;
# an import prints one line for each step that an earlier one has made.
MARKERS = [(PAGE, '<option value="Tidewell">Tidewell</option>'),
           (PAGE, 'id="tidewell_prog_container"'),
           (SCRIPT, "toggleTidewellOptions();"),
           (SCRIPT, "function toggleTidewellOptions")]
ALREADY_INSTALLED = [f"Tidewell code already in file ('{marker}' found). Code not added."
                     for _, marker in MARKERS]


def built_module():
    """Path of the built module file (found on the path, not imported)."""
    found = importlib.util.find_spec(MODULE)
    if found is None or found.origin is None:
        raise RuntimeError(f"{MODULE} is not on the path; build it first")
    return pathlib.Path(found.origin)


def fixture_text(name):
    return (FIXTURES / name).read_text(encoding="utf-8")


def write_host_files(folder, page=None, script=None, newline="\n"):
    """Writes the sample page and script (or the given texts) into folder."""
    folder = pathlib.Path(folder)
    for name, text in ((PAGE, page), (SCRIPT, script)):
        text = fixture_text(name) if text is None else text
        with open(folder / name, "w", encoding="utf-8", newline=newline) as f:
            f.write(text)


def place_module(folder):
    shutil.copy2(built_module(), folder)


def import_command(folder, prelude="", epilogue=""):
    """The command line and environment of a fresh interpreter that imports the module
    with only folder on the path, running prelude before and epilogue after."""
    code = f"{prelude}\nimport {MODULE}\n{epilogue}\n"
    env = dict(os.environ, PYTHONPATH=str(folder), PYTHONDONTWRITEBYTECODE="1")
    return [sys.executable, "-c", code], env


def run_import(folder, prelude="", epilogue=""):
    """Imports the module in a fresh interpreter, with only folder on the path.

    Returns the finished process (stdout and stderr as text)."""
    args, env = import_command(folder, prelude, epilogue)
    return subprocess.run(args, cwd=folder, env=env, capture_output=True, text=True,
                          timeout=120)


def install_copy(folder, **host_files):
    """The module and the sample host files in folder, installed by one import."""
    place_module(folder)
    write_host_files(folder, **host_files)
    done = run_import(folder)
    if done.returncode != 0:
        raise RuntimeError(f"install failed:\n{done.stdout}{done.stderr}")
    return done


def import_in_this_process():
    """The module imported here, with its install run pointed at an empty folder (through
    sys._MEIPASS) so that it touches nothing; its messages are swallowed."""
    if MODULE in sys.modules:
        return sys.modules[MODULE]
    with tempfile.TemporaryDirectory() as empty, contextlib.redirect_stdout(io.StringIO()):
        sys._MEIPASS = empty
        try:
            return importlib.import_module(MODULE)
        finally:
            del sys._MEIPASS
