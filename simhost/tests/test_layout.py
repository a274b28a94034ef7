"""The program's modules laid as its C++ is laid: the table, then the runs and their
figures, then output, then the commands; every import points down or across, and no
module imports one that imports it back."""

import ast
import os
import unittest

from simsupport import SIMHOST

PACKAGE = os.path.join(SIMHOST, "tidewell_sim")

# Lowest first. A module may import its own layer's modules and those of the layers below.
LAYERS = (
    ("the table", {"wheel", "chips", "clock", "errors", "outputs", "store", "replayfile",
                   "table", "ledger"}),
    ("runs and their figures", {"analysis", "runcore", "runner", "figures"}),
    ("output", {"chart", "svg", "columns", "words", "report_play", "report_replay",
                "report_backtest", "report_plan", "report_compare", "report_sessions"}),
    ("commands", {"planning", "compare", "batch", "options", "commands", "planner", "server",
                  "cli", "__main__", "__init__"}),
)


def imports_of(path):
    """The tidewell_sim modules a file imports, at the top or inside a function."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    out = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            names = [a.name for a in node.names]
        elif isinstance(node, ast.ImportFrom) and node.module:
            names = [node.module] + [f"{node.module}.{a.name}" for a in node.names]
        else:
            continue
        for name in names:
            parts = name.split(".")
            if parts[0] == "tidewell_sim" and len(parts) > 1:
                module = parts[1]
                if os.path.exists(os.path.join(PACKAGE, module + ".py")):
                    out.add(module)
    return out


def the_graph():
    return {name[:-3]: imports_of(os.path.join(PACKAGE, name))
            for name in sorted(os.listdir(PACKAGE)) if name.endswith(".py")}


def a_cycle(graph):
    """One import cycle as a list of modules, or None."""
    state = {}

    def visit(m, path):
        state[m] = "open"
        for n in sorted(graph[m] - {m}):
            if state.get(n) == "open":
                return path[path.index(n):] + [n]
            if n not in state:
                found = visit(n, path + [n])
                if found:
                    return found
        state[m] = "done"
        return None

    for m in graph:
        if m not in state:
            found = visit(m, [m])
            if found:
                return found
    return None


class Layout(unittest.TestCase):
    def test_every_import_points_down_or_across(self):
        layer = {m: i for i, (_, modules) in enumerate(LAYERS) for m in modules}
        for module, imported in the_graph().items():
            with self.subTest(module=module):
                self.assertIn(module, layer, f"tidewell_sim.{module} has no place in the "
                                             "layers: add it to LAYERS here")
                above = sorted(m for m in imported if layer.get(m, 0) > layer[module])
                self.assertEqual(above, [], f"{module} ({LAYERS[layer[module]][0]}) imports "
                                            "from a layer above it")

    def test_no_module_imports_one_that_imports_it_back(self):
        self.assertIsNone(a_cycle(the_graph()))

    def test_the_cycle_finder_finds_one(self):
        self.assertEqual(a_cycle({"a": {"b"}, "b": {"c"}, "c": {"a"}}), ["a", "b", "c", "a"])


if __name__ == "__main__":
    unittest.main()
