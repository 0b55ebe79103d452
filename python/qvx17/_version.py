"""The package's version: the project's, which the top CMakeLists.txt states
once, in its project() call.

Used from the source tree, the package reads it from there. An installed
copy has this file replaced by one that states the version of the tree it
came from: python/qvx17.cmake writes it for ``cmake --install``, and
python/setup.py for a build by pip (and into a source distribution).
"""

import re
from pathlib import Path

# The version of a copy that is neither in a source tree nor installed with
# its version written in (the package folder copied by hand, say).
UNKNOWN = "0+unknown"

_PROJECT = re.compile(r"^\s*project\(\s*qvx17\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)[\s)]", re.M | re.I)


def source_tree_version(package: Path) -> str | None:
    """The project version of the source tree whose python/ folder holds
    ``package``, or None when the package does not lie in a source tree."""
    root = package.parent.parent
    if package.parent.name != "python":
        return None
    try:
        text = (root / "CMakeLists.txt").read_text(encoding="utf-8")
    except OSError:
        return None
    found = _PROJECT.search(text)
    return found[1] if found else None


__version__ = source_tree_version(Path(__file__).resolve().parent) or UNKNOWN
