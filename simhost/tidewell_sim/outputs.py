"""The places the program writes to: none may be an input, the records or another output,
every folder is found writable (and made, when missing) before any run is played, and
every file is written whole or not at all.

A file is written under a temporary name in its own folder (".NAME.tidewell-RANDOM.tmp")
and moved into place once it is complete, so that a full disk, a failure or Ctrl-C leaves
the earlier file, or none, never a part of one. So an output is a regular file or a new
one: a named pipe, a device (/dev/null, /dev/full) or a socket in its place is refused
before any work and never replaced, for moving a file into its place would put a file
where the node was.
"""

from dataclasses import dataclass
import os
import secrets
import stat


class OutputError(Exception):
    """A place the program cannot write to, or must not; shown as one line."""


class WriteFailed(OSError):
    """A write that failed once the work was done (a full disk, a file too large): it
    names the output and the system's reason, "--csv x.csv: No space left on device"."""

    def __init__(self, place, error):
        super().__init__(getattr(error, "errno", None),
                         getattr(error, "strerror", None) or str(error))
        self.place = place

    def __str__(self):
        return f"{self.place}: {self.strerror}"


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


_KINDS = ((stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a named pipe"),
          (stat.S_ISCHR, "a device"), (stat.S_ISBLK, "a device"),
          (stat.S_ISSOCK, "a socket"))


def not_regular(path):
    """What is at `path` when it is there and is not a regular file ("a named pipe",
    "a device", ...), else None. Asked of the path itself, so that a link such as
    /dev/stdout is followed the way the system follows it."""
    try:
        mode = os.stat(path).st_mode
    except OSError:  # nothing there (a new file), or nothing to be told: the write says
        return None
    if stat.S_ISREG(mode):
        return None
    return next((kind for test, kind in _KINDS if test(mode)), "not a regular file")


def _path_of(where):
    return where.path if isinstance(where, Place) else where


def _refuse_unless_regular(where):
    kind = not_regular(_path_of(where))
    if kind:
        raise WriteFailed(where, f"it is {kind}, not a regular file, and was left as it is")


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
    """A file output: a regular file or a new one, its folder made when missing and
    proven writable."""
    kind = not_regular(place.path)
    if kind == "a folder":
        raise OutputError(f"{place} is a folder, not a file")
    if kind:
        raise OutputError(f"{place} is {kind}, not a regular file: the program writes "
                          "only regular files, each whole or not at all")
    folder = os.path.dirname(_target(place.path))
    check_folder(Place(folder, place.option, place.what and f"the folder of {place.what}"))


def write_whole(where, data):
    """Writes `data` (bytes, or text as UTF-8) whole to `where` (a Place, or a path),
    or leaves the file there as it was and raises WriteFailed, which names `where`;
    returns the path."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    path = _path_of(where)
    _refuse_unless_regular(where)
    target = _target(path)
    try:
        tmp, fd = _create_temporary(target)
    except OSError as e:
        raise WriteFailed(where, e) from None
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        # Looked at once more: something else may have been put there meanwhile.
        _refuse_unless_regular(where)
        os.replace(tmp, target)
    except OSError as e:
        _remove_quietly(tmp)
        if isinstance(e, WriteFailed):
            raise
        raise WriteFailed(where, e) from None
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

    `lines` counts the lines that are in the file. A failed write raises WriteFailed,
    which names `where` (a Place, or a path).
    """

    def __init__(self, where):
        self.where = where
        self.path = _path_of(where)
        _refuse_unless_regular(where)
        self._target = _target(self.path)
        try:
            self._tmp, self._fd = _create_temporary(self._target)
        except OSError as e:
            raise WriteFailed(where, e) from None
        self._size = 0
        self.lines = 0

    def write_line(self, text):
        data = text.encode("utf-8")
        view = memoryview(data)
        try:
            while view:
                view = view[os.write(self._fd, view):]
        except OSError as e:
            self._cut_back()
            raise WriteFailed(self.where, e) from None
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
            _refuse_unless_regular(self.where)
            os.replace(self._tmp, self._target)
        except OSError as e:
            _remove_quietly(self._tmp)
            if isinstance(e, WriteFailed):
                raise
            raise WriteFailed(self.where, e) from None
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
