"""Reading a recorded sequence of winning numbers: one a line, or delimited columns.

Numbers are taken in file order (the first is the oldest spin). Blank lines and lines
starting with "#" are skipped; lines may end in LF, CRLF or CR alone. Fields may be
separated by commas, semicolons or tabs (spreadsheet exports use all three); the csv
module's sniffer picks the separator from the first lines. A file may start with a header
row (naming a column "number", "result", "winning_number" or "spin"); when the header
names a number column, only that column is read. Without one, a file of several columns is
refused (its other columns, a spin count say, would pass for numbers); a single line may
list numbers side by side.
"""

import csv
import io
from itertools import islice

NUMBER_COLUMNS = ("number", "numbers", "result", "results", "winning_number",
                  "winning number")
HEADER_NAMES = NUMBER_COLUMNS + ("spin", "spins")
DELIMITERS = ",;\t"
SAMPLE_LINES = 20


class ReplayFileError(ValueError):
    pass


def _is_number(field):
    return field.isascii() and field.isdigit()


def _delimiter(lines):
    sample = "\n".join(islice((line for line in lines if line.strip()), SAMPLE_LINES))
    try:
        return csv.Sniffer().sniff(sample, delimiters=DELIMITERS).delimiter
    except csv.Error:
        # Too little to go by (one column, or rows of different lengths): the separator
        # that occurs at all, or the comma.
        counts = {d: sample.count(d) for d in DELIMITERS}
        best = max(counts, key=counts.get)
        return best if counts[best] else ","


def _row(text, delimiter, source, line):
    """The fields of one line. A line break always ends a number: a quote that the line
    does not close is an error, never a field that goes on into the next line."""
    try:
        return next(csv.reader([text], delimiter=delimiter, strict=True), [])
    except csv.Error as e:
        if "end of data" in str(e):
            raise ReplayFileError(f"{source}:{line}: a quoted field that the line does not "
                                  "close") from None
        raise ReplayFileError(f"{source}:{line}: {e}") from None


def parse_numbers(text, source="replay file"):
    if text.startswith("\ufeff"):
        text = text[1:]
    # Universal newlines: LF, CRLF and CR alone all end a line.
    lines = io.StringIO(text, newline=None).read().split("\n")
    delimiter = _delimiter(lines)
    column = None
    header_seen = False
    data = []  # (line number, fields) of the rows after any header
    for line, text_line in enumerate(lines, 1):
        fields = [f.strip() for f in _row(text_line, delimiter, source, line)]
        if not any(fields) or fields[0].startswith("#"):
            continue
        names = [f.lower() for f in fields]
        if not data and not header_seen and any(n in HEADER_NAMES for n in names):
            header_seen = True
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
        data.append((line, fields))
    if column is None and len(data) > 1:
        # Rows of several fields are columns (a spin count, a time, the number): read
        # together, the other columns would pass for winning numbers.
        for line, fields in data:
            filled = [f for f in fields if f]
            if len(filled) > 1:
                example = ("spin and number, a tab between them" if delimiter == "\t"
                           else f"spin{delimiter}number")
                raise ReplayFileError(
                    f"{source}:{line}: {len(filled)} columns, and no header says which "
                    f'holds the winning numbers: start the file with a header line that '
                    f'names that column "number", such as {example}')
    numbers = []
    for line, fields in data:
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
