"""The places the program writes to: none may be an input, the records or another output,
every folder is found writable before any run is played, and every file is written whole
or not at all.

A file is written under a temporary name in its own folder (".NAME.tidewell-RANDOM.tmp")
and moved into place once it is complete, so that a full disk, a failure or Ctrl-C leaves
the earlier file, or none, never a part of one.
"""

from dataclasses import dataclass
import os
import secrets


class OutputError(Exception):
    """A place the program cannot write to, or must not; shown as one line."""


@dataclass(frozen=True)
class Place:
    """A path the program reads or writes, and what names it for the user."""
    path: str
    option: str         # the option (or argument) that names it: "--csv", "FILE", "--out"
    what: str = ""      # unless the option's value is the path: "the replay file", ...
    folder: bool = False

    def __str__(self):
        if self.what:
            return f"{self.what} {self.path} ({self.option})"
        return f"{self.option} {self.path}"


def _same(a, b):
    ra, rb = os.path.normcase(os.path.realpath(a)), os.path.normcase(os.path.realpath(b))
    if ra == rb:
        return True
    try:  # a hard link, or a file system that ignores letter case
        return os.path.samefile(a, b)
    except OSError:
        return False


def refuse_overlaps(outputs, kept=()):
    """OutputError when an output is one of `kept` (the records, an input) or when two
    outputs are one place. Asked before any work, so that nothing is lost."""
    outputs = [p for p in outputs if p is not None]
    for out in outputs:
        for k in kept:
            if k is not None and _same(out.path, k.path):
                raise OutputError(f"{out} is {k}: the program never writes over its "
                                  "records or its input")
    for i, a in enumerate(outputs):
        for b in outputs[i + 1:]:
            if _same(a.path, b.path):
                kind = "folder" if a.folder and b.folder else "file" if not (
                    a.folder or b.folder) else "path"
                raise OutputError(f"{a} and {b} are the same {kind}: each output needs a "
                                  "place of its own")


def _temporary_name(target):
    folder, name = os.path.split(target)
    return os.path.join(folder, f".{name}.tidewell-{secrets.token_hex(4)}.tmp")


def _create_temporary(target):
    """A new temporary file beside `target`: (its path, its descriptor). Made with the
    permissions a plain open() would give the file (the process's umask applies)."""
    while True:
        tmp = _temporary_name(target)
        try:
            return tmp, os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL
                                | getattr(os, "O_BINARY", 0), 0o666)
        except FileExistsError:
            continue


def _target(path):
    # A symbolic link keeps pointing where it did: the file it names is the one replaced.
    return os.path.realpath(path)


def check_folder(place, create=True):
    """Makes a missing folder (with `create`) and proves it writable by writing in it;
    OutputError naming the option otherwise."""
    path = place.path
    if os.path.exists(path) and not os.path.isdir(path):
        raise OutputError(f"{place} exists and is not a folder")
    if create:
        try:
            os.makedirs(path, exist_ok=True)
        except OSError as e:
            raise OutputError(f"{place}: cannot create it ({e.strerror or e})") from None
    try:
        # Permissions alone do not tell (a read-only file system, an administrator's
        # process): a file made and removed does.
        tmp, fd = _create_temporary(os.path.join(path, "probe"))
        os.close(fd)
        os.remove(tmp)
    except OSError as e:
        raise OutputError(f"{place}: cannot write there ({e.strerror or e})") from None


def check_file(place):
    """A file output: not a folder, and its folder (which must exist) writable."""
    if os.path.isdir(place.path):
        raise OutputError(f"{place} is a folder, not a file")
    folder = os.path.dirname(_target(place.path))
    if not os.path.isdir(folder):
        raise OutputError(f"{place}: cannot write there (no folder {folder})")
    check_folder(Place(folder, place.option), create=False)


def write_whole(path, data):
    """Writes `data` (bytes, or text as UTF-8) to `path` whole, or leaves the file at
    `path` as it was and raises; returns `path`."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    target = _target(path)
    tmp, fd = _create_temporary(target)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, target)
    except BaseException:
        _remove_quietly(tmp)
        raise
    return path


def _remove_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass


class RowFile:
    """A file written a line at a time as the lines come (a backtest's CSV), under its
    temporary name until `finish` moves it into place. Each line reaches the file whole
    or not at all: a write that fails (a full disk) is cut back to the last whole line.

    `lines` counts the lines that are in the file.
    """

    def __init__(self, path):
        self.path = path
        self._target = _target(path)
        self._tmp, self._fd = _create_temporary(self._target)
        self._size = 0
        self.lines = 0

    def write_line(self, text):
        data = text.encode("utf-8")
        view = memoryview(data)
        try:
            while view:
                view = view[os.write(self._fd, view):]
        except BaseException:
            self._cut_back()
            raise
        self._size += len(data)
        self.lines += 1

    def _cut_back(self):
        try:
            os.ftruncate(self._fd, self._size)
            os.lseek(self._fd, self._size, os.SEEK_SET)
        except OSError:
            pass  # nothing more can be done here; `finish` still moves whole lines only

    def finish(self):
        """Moves the file into place: the lines written so far, each whole."""
        if self._fd is None:
            return
        fd, self._fd = self._fd, None
        try:
            os.ftruncate(fd, self._size)
            os.close(fd)
            os.replace(self._tmp, self._target)
        except BaseException:
            _remove_quietly(self._tmp)
            raise

    def abandon(self):
        """Removes the file: nothing of it is kept."""
        if self._fd is None:
            return
        fd, self._fd = self._fd, None
        os.close(fd)
        _remove_quietly(self._tmp)
