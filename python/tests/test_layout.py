"""The package's modules import one another in one direction only: no two
import each other, and no chain of imports comes back to where it started.

Every import statement of a module counts, wherever it stands: at the top,
inside a function (an import made late, when it is needed), and under
``if TYPE_CHECKING:`` (a cycle through the type hints is a tangle all the
same). Relative and absolute imports count alike; ``from . import x``
counts as an import of the module x when there is one, and otherwise of the
package itself. What Python does implicitly, importing a package's
``__init__`` before any module in it, does not count: every module would
otherwise import its own package.
"""

from __future__ import annotations

import ast
from pathlib import Path

PACKAGE_DIR = Path(__file__).resolve().parent.parent / "qvx17"


def module_names(package_dir: Path) -> dict[str, Path]:
    """The dotted name of every module under package_dir, the package
    named as its folder."""
    root = package_dir.parent
    names = {}
    for path in sorted(package_dir.rglob("*.py")):
        parts = list(path.relative_to(root).with_suffix("").parts)
        if parts[-1] == "__init__":
            parts.pop()
        names[".".join(parts)] = path
    return names


def _imported(node: ast.Import | ast.ImportFrom, module: str, is_package: bool,
              modules: set[str]) -> set[str]:
    """The package's modules that one import statement of ``module`` names."""
    top = module.split(".")[0]
    if isinstance(node, ast.Import):
        # import qvx17.board: the module named (its parents only implicitly).
        return {alias.name for alias in node.names if alias.name in modules}
    if node.level:
        package = module.split(".") if is_package else module.split(".")[:-1]
        base_parts = package[: len(package) - (node.level - 1)]
        base = ".".join(base_parts + ([node.module] if node.module else []))
    else:
        base = node.module or ""
    if base != top and not base.startswith(top + "."):
        return set()  # another package's
    found = set()
    for alias in node.names:
        submodule = f"{base}.{alias.name}"
        found.add(submodule if submodule in modules else base)
    return found & modules


def import_graph(package_dir: Path) -> dict[str, set[str]]:
    """Each module of the package and the package's modules it imports."""
    names = module_names(package_dir)
    modules = set(names)
    graph: dict[str, set[str]] = {}
    for name, path in names.items():
        tree = ast.parse(path.read_text(), str(path))
        is_package = path.name == "__init__.py"
        edges: set[str] = set()
        for node in ast.walk(tree):
            if isinstance(node, (ast.Import, ast.ImportFrom)):
                edges |= _imported(node, name, is_package, modules)
        edges.discard(name)
        graph[name] = edges
    return graph


def mutual_pairs(graph: dict[str, set[str]]) -> list[tuple[str, str]]:
    return sorted((a, b) for a, edges in graph.items() for b in edges
                  if a < b and a in graph.get(b, set()))


def cycles(graph: dict[str, set[str]]) -> list[list[str]]:
    """One cycle for each group of modules that import one another, round
    or by way of others (the strongly connected components of the graph,
    Tarjan's way), each as the chain of imports that closes it."""
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()
    groups: list[set[str]] = []

    def visit(node: str) -> None:
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for other in sorted(graph.get(node, ())):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            group = set()
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.add(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(group)

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return [_chain(graph, group) for group in groups]


def _chain(graph: dict[str, set[str]], group: set[str]) -> list[str]:
    """A shortest way round from the group's first module back to it."""
    start = min(group)
    ways = {start: [start]}
    frontier = [start]
    while frontier:
        following = []
        for node in frontier:
            for other in sorted(graph[node] & group):
                if other == start:
                    return ways[node] + [start]
                if other not in ways:
                    ways[other] = ways[node] + [other]
                    following.append(other)
        frontier = following
    raise AssertionError(f"no way round {sorted(group)}")


def test_no_two_modules_import_each_other() -> None:
    pairs = mutual_pairs(import_graph(PACKAGE_DIR))
    assert not pairs, "modules that import each other: " + "; ".join(
        f"{a} and {b}" for a, b in pairs)


def test_no_chain_of_imports_comes_back() -> None:
    found = cycles(import_graph(PACKAGE_DIR))
    assert not found, "import cycles: " + "; ".join(" -> ".join(chain) for chain in found)


def test_the_graph_holds_the_imports_it_is_made_of() -> None:
    # Some imports of every kind the graph takes in, seen in the package.
    graph = import_graph(PACKAGE_DIR)
    assert "qvx17.errors" in graph["qvx17.board"]  # from .errors import ...
    assert "qvx17.tango.client" in graph["qvx17.cli"]  # within a function
    assert "qvx17.program" in graph["qvx17.tango.device"]  # from .. import program
    assert "qvx17.tango" in graph["qvx17.tango.__main__"]  # from . import main


def write_package(root: Path, files: dict[str, str]) -> Path:
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root / "pkg"


def test_a_mutual_import_and_a_cycle_are_found(tmp_path: Path) -> None:
    package = write_package(tmp_path, {
        "pkg/__init__.py": "from .a import A\n",
        # a and b import each other, b only for its type hints.
        "pkg/a.py": "from . import b\nA = 1\n",
        "pkg/b.py": "from typing import TYPE_CHECKING\nif TYPE_CHECKING:\n    from .a import A\n",
        # c, d and e go round, d absolutely and from inside a function.
        "pkg/c.py": "from .sub.d import D\n",
        "pkg/sub/__init__.py": "",
        "pkg/sub/d.py": "def f():\n    import pkg.sub.e\nD = 1\n",
        "pkg/sub/e.py": "from ..c import *\nimport os\n",
        "pkg/f.py": "from .sub import d\nimport json\n",
    })
    graph = import_graph(package)
    assert graph["pkg"] == {"pkg.a"}
    assert graph["pkg.f"] == {"pkg.sub.d"}
    assert graph["pkg.sub.e"] == {"pkg.c"}
    assert mutual_pairs(graph) == [("pkg.a", "pkg.b")]
    assert sorted(cycles(graph)) == [["pkg.a", "pkg.b", "pkg.a"],
                                     ["pkg.c", "pkg.sub.d", "pkg.sub.e", "pkg.c"]]
