"""The version for pyproject.toml's dynamic one, and the package built with
it written in.

The version is what qvx17/_version.py says: in the source tree it reads the
top CMakeLists.txt (pip builds a local folder in place, so ../CMakeLists.txt
is there); in a source distribution, that file states it already. The built
package gets a _version.py that states the version, since an installed copy
has no CMakeLists.txt beside it.
"""

import runpy
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
VERSION_FILE = Path("qvx17", "_version.py")

_found = runpy.run_path(str(HERE / VERSION_FILE))
VERSION: str = _found["__version__"]
if VERSION == _found.get("UNKNOWN"):
    raise SystemExit(
        f"qvx17: no version: no {HERE.parent / 'CMakeLists.txt'} with a project() version. "
        "Build the package from python/ of the source tree (pip 21.3 or later builds a "
        "local folder in place) or from its source distribution."
    )

STATED = f'''"""The package's version, the project's, written in when this copy was built."""

__version__ = "{VERSION}"
'''


def _state_version(path: Path) -> None:
    # A new file, not a rewrite: the copy may be a link to the source's file.
    path.unlink(missing_ok=True)
    path.write_text(STATED, encoding="utf-8")


class BuildPy(build_py):
    def build_module(self, module: str, module_file: str, package: str) -> tuple[str, bool]:
        outfile, copied = super().build_module(module, module_file, package)
        if (package, module) == ("qvx17", "_version"):
            _state_version(Path(outfile))
        return outfile, copied


class Sdist(sdist):
    def make_release_tree(self, base_dir: str, files: list[str]) -> None:
        super().make_release_tree(base_dir, files)
        _state_version(Path(base_dir, VERSION_FILE))


setup(version=VERSION, cmdclass={"build_py": BuildPy, "sdist": Sdist})
