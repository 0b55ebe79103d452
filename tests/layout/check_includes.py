#!/usr/bin/env python3
"""The layers include downwards only.

Each folder of the libraries and programs may include headers from itself
and from the folders it stands on, nothing else: board/ and platform/ stand
on the ground, devaccess/ and each backend on platform/, the probe and
the diagnosis library (diag/) on devaccess/, kq5_test on board/. A quoted include is resolved by its path
against every header of the tree; one that is found only in a folder the
includer may not use is a violation. Prints one line per violation and
exits 1 when there is any.

    python3 check_includes.py SOURCE_DIR
"""

import re
import sys
from pathlib import Path

# folder -> the folders whose headers it may include (itself included)
ALLOWED: dict[str, tuple[str, ...]] = {
    "board": ("board",),
    "platform": ("platform",),
    "backends/sim": ("backends/sim", "platform"),
    "backends/pci": ("backends/pci", "platform"),
    "backends/driver": ("backends/driver", "platform"),
    "devaccess": ("devaccess", "platform"),
    "probe": ("probe", "devaccess", "platform"),
    "diag": ("diag", "devaccess", "platform"),
    "kq5_test": ("kq5_test", "board"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCES = ("*.h", "*.c", "*.cpp")


def folder_of(path: Path, root: Path) -> str | None:
    relative = path.relative_to(root).as_posix()
    for folder in sorted(ALLOWED, key=len, reverse=True):
        if relative.startswith(folder + "/"):
            return folder
    return None


def main(argv: list[str]) -> int:
    root = Path(argv[1]).resolve()
    # The tree's own folders, not the build trees beside them.
    tops = [p for p in root.iterdir() if p.is_dir() and not p.name.startswith(("build", "."))]
    headers = [h for top in tops for h in top.rglob("*.h")]
    violations = []
    for folder in ALLOWED:
        for pattern in SOURCES:
            for source in sorted((root / folder).rglob(pattern)):
                for name in INCLUDE.findall(source.read_text(encoding="utf-8")):
                    found = [h for h in headers if h.as_posix().endswith("/" + name)]
                    homes = {folder_of(h, root) for h in found}
                    if found and not homes & set(ALLOWED[folder]):
                        where = ", ".join(sorted(str(h.relative_to(root)) for h in found))
                        violations.append(
                            f"{source.relative_to(root)}: includes \"{name}\" ({where}), "
                            f"which {folder}/ may not use"
                        )
    for line in violations:
        print(line)
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
