"""The file of an instruction table (qvx17.table), read as untrusted input,
as a program file is: it must be a regular file, not a symbolic link, of at
most the program file's limit in bytes, and it holds no NUL byte. What a
refusal names, the line of a row and the line and column of a byte, is found
by reading the file again from its start: only a refusal asks.
"""

import codecs
import csv
import errno
import io
import os
import stat
from typing import Any

from .arguments import printable
from .errors import ProgramError

_READ_BYTES = 1024 * 1024


class Stop(Exception):
    """The file holds what no table may hold, at byte ``offset`` (or
    nowhere in particular)."""

    def __init__(self, message: str, offset: int | None = None) -> None:
        super().__init__(message)
        self.message = message
        self.offset = offset


class _Bytes(io.RawIOBase):
    """The table's bytes, held to the limit and refused at a NUL byte."""

    def __init__(self, descriptor: int, limit: int) -> None:
        self._descriptor = descriptor
        self._limit = limit
        self._read = 0

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        data = os.read(self._descriptor, min(len(buffer), self._limit + 1 - self._read) or 1)
        if b"\0" in data:
            raise Stop("a NUL byte", self._read + data.index(b"\0"))
        self._read += len(data)
        if self._read > self._limit:
            raise Stop(f"the table is larger than {self._limit} bytes, the limit for a "
                       "program file")
        buffer[:len(data)] = data
        return len(data)


def open_table(path: str | os.PathLike[str], name: str, limit: int) -> int:
    """The table's descriptor, after what it is: a regular file within the
    limit. A symbolic link is not followed, and a FIFO does not block."""
    flags = os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_NONBLOCK", 0)
    try:
        descriptor = os.open(path, flags | getattr(os, "O_CLOEXEC", 0))
    except OSError as error:
        why = printable(str(error.strerror or error))
        if error.errno == errno.ELOOP:
            why = "it is a symbolic link, which is not followed"
        raise ProgramError(f"{name}: cannot read the table: {why}") from None
    info = os.fstat(descriptor)
    reason: str | None = None
    if stat.S_ISDIR(info.st_mode):
        reason = "it is a directory"
    elif not stat.S_ISREG(info.st_mode):
        reason = "it is not a regular file"
    elif info.st_size > limit:
        os.close(descriptor)
        raise ProgramError(
            f"{name}: the table is larger than {limit} bytes, the limit for a program file")
    if reason is not None:
        os.close(descriptor)
        raise ProgramError(f"{name}: cannot read the table: {reason}")
    return descriptor


def rows(descriptor: int, limit: int) -> Any:
    """A CSV reader over the table from its start."""
    os.lseek(descriptor, 0, os.SEEK_SET)
    text = io.TextIOWrapper(io.BufferedReader(_Bytes(descriptor, limit), _READ_BYTES),
                            encoding="utf-8-sig", newline="")
    return csv.reader(text, strict=True)


def line_of(descriptor: int, limit: int, position: int) -> int:
    """The line of the row at ``position`` (read again from the start: only
    a refusal asks)."""
    reader = rows(descriptor, limit)
    count = -1  # the header
    for row in reader:
        if row:
            if count == position:
                line: int = reader.line_num
                return line
            count += 1
    raise AssertionError("the row is gone")


def later_label(descriptor: int, limit: int, column: int, label: str) -> int | None:
    """The position of the first row labelled ``label``, if any."""
    reader = rows(descriptor, limit)
    count = -1
    try:
        for row in reader:
            if row:
                if count >= 0 and len(row) > column and row[column].strip(" \t") == label:
                    return count
                count += 1
    except (csv.Error, UnicodeDecodeError, Stop):
        pass  # a later mistake, which the message of this one comes before
    return None


def _read_at(descriptor: int, size: int, offset: int) -> bytes:
    """Up to ``size`` bytes from ``offset`` (os.pread, which Windows lacks)."""
    os.lseek(descriptor, offset, os.SEEK_SET)
    return os.read(descriptor, size)


def coordinates(descriptor: int, offset: int) -> str:
    """Byte ``offset`` of the file as a line and column."""
    line, start, done = 1, 0, 0
    while done < offset:
        data = _read_at(descriptor, min(_READ_BYTES, offset - done), done)
        if not data:
            break
        newlines = data.count(b"\n")
        if newlines:
            line += newlines
            start = done + data.rindex(b"\n") + 1
        done += len(data)
    return f"line {line}, column {offset - start + 1}"


def utf8_error(descriptor: int) -> int:
    """The offset of the first byte that is not UTF-8."""
    decoder = codecs.getincrementaldecoder("utf-8")()
    done = 0
    while True:
        data = _read_at(descriptor, _READ_BYTES, done)
        try:
            decoder.decode(data, final=not data)
        except UnicodeDecodeError as error:
            # The decoder keeps an unfinished sequence from the chunk before.
            pending = len(error.object) - len(data)
            return done - pending + error.start
        if not data:
            raise AssertionError("no byte refused")
        done += len(data)
