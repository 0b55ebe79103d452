"""The timing board on the lab's network: the Tango device server.

    python3 -m qvx17.tango INSTANCE [Tango options]      (or qvx17-tango)
    python3 -m qvx17.tango --version                     (qvx17-tango and the version)

serves one QVX17Board device, the board of this PC's card: with a Tango
database (the server QVX17Board/INSTANCE registered with tango_admin), or
without one (``-nodb -dlist DOMAIN/FAMILY/MEMBER``, or ``-file=PATH`` for a
file database that holds the device's properties). docs/tango.md shows the
whole set-up.

Nothing here imports PyTango before the server starts, so the package works
without it; the server then says what to install. ``RemoteBoard`` (a
device scripted as a Board, qvx17.tango.remote) is imported when it is
first named, and imports PyTango when one is made.
"""

import sys
from pathlib import Path
from typing import TYPE_CHECKING, Any

from .._version import __version__

if TYPE_CHECKING:
    from .remote import RemoteBoard

__all__ = ["RemoteBoard", "main"]


def __getattr__(name: str) -> Any:
    if name == "RemoteBoard":
        from .remote import RemoteBoard

        return RemoteBoard
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")

USAGE = """\
usage: {program} INSTANCE [Tango options]
       {program} -h | --help | --version

Serve the timing board of this PC as the Tango device of class QVX17Board
that the server QVX17Board/INSTANCE declares: in the Tango database, or with
-nodb -dlist DOMAIN/FAMILY/MEMBER, or -file=PATH (a file database). Other
options are Tango's and omniORB's, for example -ORBendPoint
giop:tcp:127.0.0.1:PORT. The device's properties: Card (from 1 among the
matching cards; 0 or unset: the only one) and PortBase. -h and --help print
this text, --version the version (qvx17-tango and the package's version).

Exit status: 0 after a shutdown, 1 when the server could not start, 2 for a
bad command line (no instance; -nodb or -file= without -ORBendPoint
HOST:PORT) or no PyTango.
"""


def _program_name() -> str:
    # Started as qvx17-tango, or as QVX17Board by Starter or the unit, the
    # lines name the command that was run.
    called = Path(sys.argv[0]).name
    return called if called in ("qvx17-tango", "QVX17Board") else "python3 -m qvx17.tango"


def _without_end_point(arguments: list[str]) -> str | None:
    """The option that needs -ORBendPoint when it is missing: without the
    Tango database (-nodb, -file=) the server is told where to listen.
    Tango's own check ends the process with its usage text and 255."""
    without = [a for a in arguments[1:] if a == "-nodb" or a.startswith("-file=")]
    if not without:
        return None
    for at, argument in enumerate(arguments[1:-1], 1):
        if argument == "-ORBendPoint" and ":" in arguments[at + 1]:
            return None
    return "-nodb" if without[0] == "-nodb" else "-file="


def _describe_class(util_class: Any) -> None:
    """The class's description and documentation, as class properties in the
    Tango database, where Tango reads them when the class is made (a
    client's DeviceProxy.info() shows the doc_url). A database that holds
    its own keeps them; without a database Tango shows its defaults."""
    from .wire import DEVICE_CLASS, DEVICE_DESCRIPTION, DOC_URL

    import tango

    if not util_class._UseDb:
        return
    database = util_class.instance().get_database()
    wanted = {"doc_url": DOC_URL, "Description": DEVICE_DESCRIPTION}
    try:
        held = database.get_class_property(DEVICE_CLASS, list(wanted))
        missing = {name: [value] for name, value in wanted.items()
                   if not list(held.get(name) or [])}
        if missing:
            database.put_class_property(DEVICE_CLASS, missing)
    except tango.DevFailed as failure:
        # A database that refuses them costs a client the description, not
        # the board: the server goes on.
        error = failure.args[0]
        print(f"qvx17-tango: the class's description and doc_url are not in the Tango "
              f"database: {' '.join(str(error.desc).split())} ({error.reason})",
              file=sys.stderr, flush=True)


def main(argv: list[str] | None = None) -> int:
    arguments = sys.argv[1:] if argv is None else argv
    program = _program_name()
    if arguments[:1] == ["--version"]:
        print(f"qvx17-tango {__version__}")
        return 0
    if not arguments or arguments[0].startswith("-"):
        stream = sys.stdout if arguments[:1] in (["-h"], ["--help"]) else sys.stderr
        print(USAGE.format(program=program), end="", file=stream)
        return 0 if stream is sys.stdout else 2
    option = _without_end_point(arguments)
    if option is not None:
        print(f"{program}: {option} needs -ORBendPoint giop:tcp:HOST:PORT: without the Tango "
              "database, the server must be told where to listen", file=sys.stderr)
        return 2
    try:
        import tango
        from tango.server import run
    except ImportError as missing:
        print(f"{program}: the device server needs PyTango (Debian: python3-tango): {missing}",
              file=sys.stderr)
        return 2
    from ..arguments import printable
    from .device import QVX17Board
    from .wire import DEVICE_CLASS, from_wire

    # A server's output is its log (the journal, under systemd): each line
    # out as it is printed, "Ready to accept request" too.
    for stream in (sys.stdout, sys.stderr):
        reconfigure = getattr(stream, "reconfigure", None)
        if reconfigure is not None:
            reconfigure(line_buffering=True)
    try:
        # The server's name is the class's, whatever started it.
        util = tango.Util.init([DEVICE_CLASS, *arguments])
        _describe_class(tango.Util)
        run((QVX17Board,), args=[DEVICE_CLASS, *arguments], util=util, raises=True)
    except tango.DevFailed as failure:
        error = failure.args[0]
        said = printable(" ".join(from_wire(error.desc).split()))
        print(f"{program}: the server could not start: {said} ({printable(error.reason)})",
              file=sys.stderr)
        return 1
    except RuntimeError as error:
        # What omniORB raises when it cannot listen where -ORBendPoint says;
        # its own lines before this one say why.
        print(f"{program}: the server could not start: {printable(str(error))}",
              file=sys.stderr)
        return 1
    return 0
