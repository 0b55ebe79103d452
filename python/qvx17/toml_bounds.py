"""The bounds a program file's TOML text is held to, checked by a scan of
the text before the TOML parser reads it (qvx17.program): the keys, the
nesting, the unquoted values and the tables named in headers, each bounded
below (MAX_KEY_CHARS and the others). The scan also finds where the text's
[[instruction]] tables start, for the program file's reading in parts.
"""

import array
import re

from .arguments import printable

# What the text of a program file may hold, checked before the TOML parser
# reads it. No program needs more: its keys are single words of at most 16
# characters, its values numbers and strings in arrays of one level (two for
# an array of inline tables), and no value takes an integer of more than 64
# binary digits. Python's parser, though, takes time and memory that grow
# with the square of a dotted key's parts, recurses once per level of
# nesting (Python's stack ends at some hundreds), and its number pattern
# keeps some 120 bytes per digit of a number while it matches it; and an
# integer of thousands of digits cannot be printed in a message. Within
# these bounds the parser's cost grows with the text alone. A program names
# one table in its headers, [[instruction]]; each other name costs the
# parser several hundred bytes, whatever few bytes the header takes.
MAX_KEY_CHARS = 64  # a key as written: all its parts, dots and quotes
MAX_KEY_PARTS = 4  # the parts of a dotted key (a.b.c)
MAX_NESTING = 4  # arrays and inline tables inside one another
MAX_BARE_CHARS = 64  # a value not quoted: a number, true, false, a date
MAX_TABLE_NAMES = 16  # the different keys of [table] and [[table]] headers


class Unbounded(Exception):
    """The text holds what the bounds refuse, at ``position``."""

    def __init__(self, message: str, position: int) -> None:
        super().__init__(message)
        self.message = message
        self.position = position


# The pieces of TOML that the bounds are checked on. Each pattern repeats
# possessively, so that matching it takes no memory beyond the match, and
# none can match across the end of a string or a comment: the scan sees the
# text as the parser does.
_SPACE = re.compile(r"[ \t]*+")
# Between the statements, and between the values of an array.
_BLANK = re.compile(r"(?:[ \t\r\n]++|#[^\n]*+)*+")
_LINE_END = re.compile(r"[ \t]*+(?:#[^\n]*+)?(?:\r?\n|\Z)")
_KEY_PART = re.compile(r"""[A-Za-z0-9_-]++|"(?:[^"\\\n]++|\\.)*+"|'[^'\n]*+'""")
_BARE = re.compile(r"[A-Za-z0-9_+.:-]++")
_BASIC_STRING = re.compile(r'"(?:[^"\\\n]++|\\.)*+"')
_LITERAL_STRING = re.compile(r"'[^'\n]*+'")
# An atomic group rather than a possessive repeat: Python 3.11.2's possessive
# repeat of a group with a lookahead in it never matches.
_MULTILINE_BASIC_STRING = re.compile(r'"""(?>(?:[^"\\]++|\\.|"(?!""))*)"""', re.S)


def _key_end(text: str, position: int) -> int | None:
    """Where the key at ``position`` ends (after the space that follows it),
    or None when no key starts there (the parser refuses the text there)."""
    start = position
    parts = 0
    while True:
        part = _KEY_PART.match(text, position)
        if part is None:
            return None
        parts += 1
        if part.end() - start > MAX_KEY_CHARS:
            raise Unbounded(f"a key of more than {MAX_KEY_CHARS} characters", start)
        if parts > MAX_KEY_PARTS:
            raise Unbounded(f"a key of more than {MAX_KEY_PARTS} dotted parts", start)
        position = _end(_SPACE, text, part.end())
        if not text.startswith(".", position):
            return position
        position = _end(_SPACE, text, position + 1)


def _end(pattern: re.Pattern[str], text: str, position: int) -> int:
    """Where a pattern that matches the empty text too ends its match."""
    found = pattern.match(text, position)
    assert found is not None
    return found.end()


def _string_end(text: str, position: int) -> int | None:
    """Where the string at ``position`` ends, or None when it is not closed
    as TOML closes it."""
    quote = text[position]
    if text.startswith(quote * 3, position):
        if quote == '"':
            found = _MULTILINE_BASIC_STRING.match(text, position)
            if found is None:
                return None
            end = found.end()
        else:
            end = text.find("'''", position + 3)
            if end < 0:
                return None
            end += 3
        # Up to two quotes right before the closing three are the string's.
        for _ in range(2):
            if text.startswith(quote, end):
                end += 1
        return end
    found = (_BASIC_STRING if quote == '"' else _LITERAL_STRING).match(text, position)
    return None if found is None else found.end()


def _bare_end(text: str, position: int, key: str) -> int | None:
    """Where the unquoted value at ``position`` ends."""
    bare = _BARE.match(text, position)
    if bare is None:
        return None
    if bare.end() - position > MAX_BARE_CHARS:
        raise Unbounded(f"{key}: an unquoted value of more than {MAX_BARE_CHARS} characters",
                        position)
    return bare.end()


def _value_end(text: str, position: int, key: str) -> int | None:
    """Where the value at ``position`` ends, its arrays and inline tables
    included, or None where the parser refuses the text. ``key`` is the
    statement's, for the messages."""
    around: list[str] = []  # the arrays and inline tables open at position
    # What comes next: "value", "key" (in an inline table), "first key" (the
    # same, or the end of an empty one) or "next" (after a value).
    want = "value"
    while True:
        in_array = bool(around) and around[-1] == "["
        position = _end(_BLANK if in_array else _SPACE, text, position)
        if position >= len(text):
            return position if want == "next" and not around else None
        char = text[position]
        end: int | None
        if want in ("key", "first key"):
            if char == "}" and want == "first key":  # an empty inline table
                around.pop()
                position += 1
                want = "next"
                continue
            end = _key_end(text, position)
            if end is None or not text.startswith("=", end):
                return None
            position = end + 1
            want = "value"
        elif want == "value":
            if char in "[{":
                if len(around) == MAX_NESTING:
                    raise Unbounded(
                        f"{key}: arrays and inline tables nested more than {MAX_NESTING} deep",
                        position)
                around.append(char)
                position += 1
                want = "first key" if char == "{" else "value"
                continue
            if char == "]" and in_array:  # an empty array, or a comma before its end
                around.pop()
                position += 1
                want = "next"
                continue
            end = _string_end(text, position) if char in "\"'" else _bare_end(text, position, key)
            if end is None:
                return None
            position = end
            want = "next"
        elif around and char == ("]" if in_array else "}"):
            around.pop()
            position += 1
        elif around and char == ",":
            position += 1
            want = "value" if in_array else "key"
        else:
            # After a value, only the time of a date written after a space.
            end = _bare_end(text, position, key)
            if end is None:
                return None if around else position
            position = end


class Headers:
    """Where the text's [[instruction]] tables start, as check_bounds found
    them: the start of every ``every``-th one (the first, then one in
    ``every``), in an array, which takes 8 bytes for each; their count;
    whether every header of the text is exactly ``[[instruction]]`` (spaces
    inside the brackets aside); and whether the scan reached the end of the
    text (it stops where the parser will refuse the text)."""

    def __init__(self, every: int) -> None:
        self.every = every
        self.starts = array.array("q")
        self.count = 0
        self.plain = True
        self.whole = False


def check_bounds(text: str, headers: Headers | None = None) -> None:
    """Raises Unbounded where the text holds what the bounds refuse. The
    text is read as TOML reads it, statement by statement, up to where the
    parser would refuse it (the parser then says why): what follows that
    point is never parsed. ``headers`` is told where the tables start."""
    position = 0
    tables: set[str] = set()  # the keys of the headers, as written
    while True:
        position = _end(_BLANK, text, position)
        if position >= len(text):
            if headers is not None:
                headers.whole = True
            return
        if text.startswith("[", position):
            # A table's header: [key] or [[key]].
            close = "]]" if text.startswith("[[", position) else "]"
            start = _end(_SPACE, text, position + len(close))
            end = _key_end(text, start)
            if end is None or not text.startswith(close, end):
                return
            key = text[start:end].rstrip(" \t")
            tables.add(key)
            if headers is not None:
                if close == "]]" and key == "instruction":
                    if headers.count % headers.every == 0:
                        headers.starts.append(position)
                    headers.count += 1
                else:
                    headers.plain = False
            if len(tables) > MAX_TABLE_NAMES:
                raise Unbounded(f"more than {MAX_TABLE_NAMES} different tables named in headers",
                                position)
            end += len(close)
        else:
            key_end = _key_end(text, position)
            if key_end is None or not text.startswith("=", key_end):
                return
            key = printable(text[position:key_end].rstrip(" \t"))
            value_end = _value_end(text, key_end + 1, key)
            if value_end is None:
                return
            end = value_end
        line_end = _LINE_END.match(text, end)
        if line_end is None:
            return
        position = line_end.end()
