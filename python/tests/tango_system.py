"""A whole Tango control system on the loopback interface, as a lab runs
one, for the tests and for a developer: MariaDB in a folder of its own, the
Tango database made from tango-db's own schema, Debian's DataBaseds on a
port of its own, and on request TangoAccessControl and Starter.

From the tests, the session fixture ``tango_system`` (conftest.py) starts
one per test session and tears it down at its end. By hand:

    scripts/tango-test-system               start one, print its TANGO_HOST,
                                            stop it at Ctrl-C or end of input
    scripts/tango-test-system start DIR     start one in DIR (which must not
                                            exist) and leave it running
    scripts/tango-test-system stop DIR      stop that one and remove DIR

Everything listens on 127.0.0.1 only. The database's account for the Tango
servers has a password made up for each system; it lives in the folder,
readable by its owner only.
"""

from __future__ import annotations

import ctypes
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Sequence

MARIADB_INSTALL_DB = "/usr/bin/mariadb-install-db"
MARIADBD = "/usr/sbin/mariadbd"
MARIADB = "/usr/bin/mariadb"
TANGO_SERVERS = Path("/usr/lib/tango")
DATABASEDS = TANGO_SERVERS / "DataBaseds"
ACCESS_CONTROL = TANGO_SERVERS / "TangoAccessControl"
STARTER = TANGO_SERVERS / "Starter"
TANGO_ADMIN = "/usr/bin/tango_admin"
SCHEMA = Path("/usr/share/dbconfig-common/data/tango-db/install/mysql")
ACCESS_CONTROL_DEVICE = "sys/access_control/1"
START_SECONDS = 60

# What each piece needs, and the Debian package it comes in.
NEEDS = {
    MARIADB_INSTALL_DB: "mariadb-server",
    MARIADBD: "mariadb-server",
    MARIADB: "mariadb-client",
    str(DATABASEDS): "tango-db",
    str(SCHEMA): "tango-db",
    TANGO_ADMIN: "libtango-tools",
    str(ACCESS_CONTROL): "tango-accesscontrol",
    str(STARTER): "tango-starter",
}
# What the system itself needs; the other pieces are started on request.
SYSTEM = [MARIADB_INSTALL_DB, MARIADBD, MARIADB, str(DATABASEDS), str(SCHEMA), TANGO_ADMIN]


class Unavailable(Exception):
    """What this machine lacks to run a Tango system: one line."""


def need(paths: Sequence[str]) -> None:
    """Raises Unavailable, naming the packages to install, when any of
    ``paths`` is missing."""
    packages = sorted({NEEDS.get(path, path) for path in paths if not Path(path).exists()})
    if packages:
        raise Unavailable("a Tango system for the tests needs the Debian packages "
                          + ", ".join(packages) + ": install them (scripts/install-deps test does)")


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


def _die_with_parent() -> None:
    # A test session that is killed (a ctest timeout) takes its servers with
    # it instead of leaving them on the machine: PR_SET_PDEATHSIG.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM, 0, 0, 0)


class TangoSystem:
    """MariaDB and DataBaseds in ``folder``; ``host`` is the TANGO_HOST to
    give clients and servers. ``tied`` ends every process with the one that
    started them (for test sessions); a system started by hand to stay up
    leaves it off."""

    def __init__(self, folder: Path, *, tied: bool = True) -> None:
        self.folder = folder
        self.tied = tied
        self.processes: dict[str, subprocess.Popen[bytes]] = {}
        self.sql_port = 0
        self.port = 0
        self.password = ""

    # -- the pieces

    @property
    def host(self) -> str:
        return f"127.0.0.1:{self.port}"

    def env(self, base: dict[str, str] | None = None) -> dict[str, str]:
        """``base`` (or this process's environment) with this system's
        TANGO_HOST, and no access-control bypass."""
        env = dict(os.environ if base is None else base)
        env["TANGO_HOST"] = self.host
        env.pop("SUPER_TANGO", None)
        return env

    def server_env(self) -> dict[str, str]:
        """The environment of Debian's database-facing servers (DataBaseds,
        TangoAccessControl): where the database is and the account."""
        env = self.env()
        env.update(MYSQL_HOST=f"127.0.0.1:{self.sql_port}", MYSQL_USER="tango",
                   MYSQL_PASSWORD=self.password, MYSQL_DATABASE="tango")
        return env

    def start(self) -> "TangoSystem":
        """Starts MariaDB, makes the Tango database and starts DataBaseds;
        raises Unavailable when a package is missing, RuntimeError with the
        log when a piece does not start."""
        need(SYSTEM)
        self.folder.mkdir(parents=True)
        self.folder.chmod(0o700)
        try:
            self._start_mariadb()
            self._make_database()
            self.port = free_port()
            self.spawn("DataBaseds", [str(DATABASEDS), "2", "-ORBendPoint",
                                      f"giop:tcp:127.0.0.1:{self.port}"], self.server_env())
            self._wait(lambda: self._tango_admin("--ping-database").returncode == 0,
                       "DataBaseds")
        except BaseException:
            self.stop()
            raise
        (self.folder / "TANGO_HOST").write_text(self.host + "\n")
        return self

    def _mariadb_options(self) -> list[str]:
        data = self.folder / "mariadb"
        # A temporary folder of its own: a starting MariaDB removes every
        # temporary table file it finds in its folder, so two systems
        # sharing /tmp (tests in parallel) would break each other's.
        scratch = self.folder / "mariadb-tmp"
        scratch.mkdir(exist_ok=True)
        options = [f"--datadir={data}", f"--socket={self.folder / 'mariadb.sock'}",
                   f"--tmpdir={scratch}",
                   "--innodb-log-file-size=8M", "--innodb-buffer-pool-size=32M"]
        if os.geteuid() == 0:
            options.append("--user=root")
        return options

    def _start_mariadb(self) -> None:
        log = self.folder / "mariadb-install.log"
        with open(log, "wb") as out:
            done = subprocess.run(
                [MARIADB_INSTALL_DB, "--no-defaults", "--auth-root-authentication-method=socket",
                 f"--auth-root-socket-user={_login()}",
                 "--skip-test-db", *self._mariadb_options()],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, timeout=START_SECONDS)
        if done.returncode != 0:
            raise RuntimeError(f"mariadb-install-db failed:\n{log.read_text(errors='replace')}")
        self.sql_port = free_port()
        # Not in strict mode: TangoAccessControl's inserts leave out columns
        # that have no default, which strict mode refuses.
        self.spawn("mariadbd", [
            MARIADBD, "--no-defaults", *self._mariadb_options(), f"--port={self.sql_port}",
            "--bind-address=127.0.0.1", "--skip-name-resolve", "--sql-mode=NO_ENGINE_SUBSTITUTION",
            f"--pid-file={self.folder / 'mariadbd.pidfile'}",
            f"--log-error={self.folder / 'mariadbd.err'}"], self.env())
        self._wait(self._sql_answers, "mariadbd")

    def _sql_answers(self) -> bool:
        try:
            return self.sql("SELECT 1", database="") == "1\n"
        except RuntimeError:
            return False

    def sql(self, statements: str, database: str = "tango") -> str:
        """Runs ``statements`` as the database's administrator; their output
        (tab-separated rows, no header). RuntimeError when they fail."""
        command = [MARIADB, "--no-defaults", f"--socket={self.folder / 'mariadb.sock'}",
                   "--user=root", "--batch",
                   "--skip-column-names"]
        if database:
            command.append(database)
        done = subprocess.run(command, input=statements.encode(), capture_output=True,
                              timeout=START_SECONDS)
        if done.returncode != 0:
            raise RuntimeError(f"mariadb: {done.stderr.decode(errors='replace').strip()}")
        return done.stdout.decode()

    def _make_database(self) -> None:
        self.password = secrets.token_hex(16)
        (self.folder / "mariadb-password").write_text(self.password + "\n")
        self.sql(f"CREATE DATABASE tango; CREATE USER 'tango'@'127.0.0.1' IDENTIFIED BY "
                 f"'{self.password}'; GRANT ALL ON tango.* TO 'tango'@'127.0.0.1';", database="")
        self.sql(f"source {SCHEMA}\n")

    def spawn(self, name: str, command: list[str], env: dict[str, str],
              cwd: Path | None = None) -> subprocess.Popen[bytes]:
        """Starts ``command`` with its output in ``folder/NAME.log``; stopped
        with the system."""
        log = open(self.folder / f"{name}.log", "wb")
        with log:
            process = subprocess.Popen(
                command, env=env, cwd=cwd or self.folder, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=not self.tied,
                preexec_fn=_die_with_parent if self.tied else None)
        self.processes[name] = process
        (self.folder / f"{name}.pid").write_text(f"{process.pid}\n")
        return process

    def log(self, name: str) -> str:
        path = self.folder / f"{name}.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def _wait(self, ready, name: str) -> None:
        deadline = time.monotonic() + START_SECONDS
        while not ready():
            process = self.processes.get(name)
            if process is not None and process.poll() is not None:
                raise RuntimeError(f"{name} exited with {process.returncode}:\n{self.log(name)}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"{name} did not start in {START_SECONDS} s:\n{self.log(name)}")
            time.sleep(0.05)

    # -- what a lab adds to its database

    def _tango_admin(self, *args: str) -> subprocess.CompletedProcess[bytes]:
        return subprocess.run([TANGO_ADMIN, *args], env=self.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=START_SECONDS)

    def tango_admin(self, *args: str) -> None:
        """Runs tango_admin with ``args``; RuntimeError with its output when
        it fails."""
        done = self._tango_admin(*args)
        if done.returncode != 0:
            raise RuntimeError(f"tango_admin {' '.join(args)} exited with {done.returncode}: "
                               f"{done.stdout.decode(errors='replace')}"
                               f"{done.stderr.decode(errors='replace')}")

    def add_server(self, server: str, device_class: str, devices: Sequence[str]) -> None:
        """Registers ``server`` (EXECUTABLE/INSTANCE) with ``devices`` of
        ``device_class``, as a lab does: tango_admin --add-server."""
        self.tango_admin("--add-server", server, device_class, ",".join(devices))

    def database(self):  # -> tango.Database
        """A client of this system's database (PyTango)."""
        import tango
        host, port = self.host.split(":")
        return tango.Database(host, int(port))

    def put_device_property(self, device: str, properties: dict[str, object]) -> None:
        """Sets ``device``'s properties in the database, as Jive does (a
        value that is a list or tuple is one value a line)."""
        self.database().put_device_property(device, {
            key: [str(v) for v in value] if isinstance(value, (list, tuple)) else [str(value)]
            for key, value in properties.items()})

    def delete_server(self, server: str) -> None:
        self.tango_admin("--delete-server", server)

    def start_access_control(self) -> None:
        """Starts TangoAccessControl/1 (its device is in tango-db's schema)
        and names it as the system's access control service, as a lab's
        set-up does; the rights it starts with are the schema's (everyone
        may write from everywhere)."""
        need([str(ACCESS_CONTROL)])
        # The service is named once its server runs: a server exporting
        # itself while the named service is not up yet is refused.
        self.spawn("TangoAccessControl", [str(ACCESS_CONTROL), "1", "-ORBendPoint",
                                          "giop:tcp:127.0.0.1:0"], self.server_env())
        self._wait(lambda: "Ready to accept request" in self.log("TangoAccessControl"),
                   "TangoAccessControl")
        self.database().put_property(
            "CtrlSystem", {"Services": [f"AccessControl/tango:{ACCESS_CONTROL_DEVICE}"]})

    def start_starter(self, start_ds_path: Path, env: dict[str, str] | None = None) -> str:
        """Registers and starts a Starter for this host that starts servers
        from ``start_ds_path``, as Astor's host set-up does; its device name.
        The servers it starts get its environment: ``env`` (or this
        process's) with this system's TANGO_HOST."""
        need([str(STARTER)])
        host = socket.gethostname().split(".")[0]
        device = f"tango/admin/{host}"
        self.add_server(f"Starter/{host}", "Starter", [device])
        logs = self.folder / "starter-logs"
        logs.mkdir(exist_ok=True)
        self.tango_admin("--add-property", device, "StartDsPath", str(start_ds_path))
        self.tango_admin("--add-property", device, "LogFileHome", str(logs))
        self.spawn("Starter", [str(STARTER), host, "-ORBendPoint", "giop:tcp:127.0.0.1:0"],
                   self.env(env))
        self._wait(lambda: self._tango_admin("--ping-device", device).returncode == 0,
                   "Starter")
        return device

    # -- the end

    def stop(self) -> None:
        """Stops every process it started (DataBaseds last but MariaDB) and
        removes its folder."""
        for name in reversed(list(self.processes)):
            _end(self.processes.pop(name))
        shutil.rmtree(self.folder, ignore_errors=True)


def _login() -> str:
    import pwd
    return pwd.getpwuid(os.getuid()).pw_name


def _end(process: subprocess.Popen[bytes]) -> None:
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def _end_pid(pid: int) -> None:
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def main(argv: list[str]) -> int:
    me = "tango-test-system"
    usage = f"usage: {me} [start DIR | stop DIR]"
    if argv and argv[0] in ("-h", "--help"):
        print(usage)
        return 0
    if len(argv) == 2 and argv[0] == "stop":
        folder = Path(argv[1])
        if not (folder / "TANGO_HOST").is_file():
            print(f"{me}: {folder}: no Tango system of this script there", file=sys.stderr)
            return 2
        # MariaDB last: the servers that use it go first.
        pids = sorted(folder.glob("*.pid"), key=lambda p: p.name.startswith("mariadb"))
        for pidfile in pids:
            text = pidfile.read_text().strip()
            if text.isdigit():
                _end_pid(int(text))
        shutil.rmtree(folder, ignore_errors=True)
        return 0
    if len(argv) == 2 and argv[0] == "start":
        folder = Path(argv[1])
        if folder.exists():
            print(f"{me}: {folder}: exists already; give a folder to create", file=sys.stderr)
            return 2
        system = TangoSystem(folder.resolve(), tied=False)
    elif not argv:
        system = TangoSystem(Path(tempfile.mkdtemp(prefix="tango-system-")) / "system")
    else:
        print(usage, file=sys.stderr)
        return 2
    try:
        system.start()
    except Unavailable as error:
        print(f"{me}: {error}", file=sys.stderr)
        return 2
    except RuntimeError as error:
        print(f"{me}: {error}", file=sys.stderr)
        return 1
    print(f"TANGO_HOST={system.host}", flush=True)
    if argv:
        return 0
    print("Running: Ctrl-C or the end of input stops it and removes its folder.", flush=True)
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass
    finally:
        system.stop()
        shutil.rmtree(system.folder.parent, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
