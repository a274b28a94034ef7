"""Reading a recorded sequence of winning numbers: one a line, or CSV.

Numbers are taken in file order (the first is the oldest spin). Blank lines and lines
starting with "#" are skipped. A CSV file may start with a header row; when the header
names a column "number", "result" or "winning_number", only that column is read,
otherwise every field of every row is a number.
"""

import csv
import io

NUMBER_COLUMNS = ("number", "result", "winning_number", "winning number")


class ReplayFileError(ValueError):
    pass


def _is_number(field):
    return field.isascii() and field.isdigit()


def parse_numbers(text, source="replay file"):
    numbers = []
    column = None
    header_seen = False
    rows = csv.reader(io.StringIO(text))
    for row in rows:
        line = rows.line_num
        fields = [f.strip() for f in row]
        if not any(fields) or fields[0].startswith("#"):
            continue
        if not numbers and not header_seen and not any(_is_number(f) for f in fields if f):
            header_seen = True
            names = [f.lower() for f in fields]
            for i, name in enumerate(names):
                if name in NUMBER_COLUMNS:
                    column = i
                    break
            else:
                if len([f for f in fields if f]) > 1:
                    raise ReplayFileError(
                        f"{source}:{line}: the header names no number column "
                        f"({', '.join(NUMBER_COLUMNS[:3])})")
            continue
        if column is not None:
            if column >= len(fields) or not fields[column]:
                raise ReplayFileError(f"{source}:{line}: no number in column {column + 1}")
            fields = [fields[column]]
        for f in fields:
            if not f:
                continue
            if not _is_number(f) or int(f) > 36:
                raise ReplayFileError(
                    f"{source}:{line}: {f!r} is not a winning number (0 to 36)")
            numbers.append(int(f))
    if not numbers:
        raise ReplayFileError(f"{source}: holds no winning numbers")
    return numbers


def read_numbers(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise ReplayFileError(f"{path}: {e.strerror or e}") from None
    try:
        text = data.decode("utf-8-sig")
    except UnicodeDecodeError:
        raise ReplayFileError(f"{path}: is not a text file (UTF-8)") from None
    try:
        return parse_numbers(text, path)
    except csv.Error as e:
        raise ReplayFileError(f"{path}: {e}") from None
