"""Hostile input: thousands of generated values fed to the form resolver, the parameter
list of a live run, the form file reader and the result normalisation. The outcome is
always a result within its stated types and ranges, or one of the errors the module lets
through; never a crash, a hang or a value out of range.

The generator is seeded (TIDEWELL_FUZZ_SEED overrides the seed) and every failure names
the seed and the case, so a failure can be replayed."""

import json
import math
import os
import random
import tempfile
import time
import unittest

import _tidewell_probe as probe
import support

tw = support.import_tidewell()

SEED = int(os.environ.get("TIDEWELL_FUZZ_SEED", "20261222"))
CASES = 3000
TIME_BUDGET = 30.0  # seconds per test: stops generating after it, whatever the count

TARGETS = {"red", "black", "even", "odd", "low", "high", "ftw_color", "ftw_parity",
           "ftw_range", "ultimate"}
MODES = TARGETS - {"ultimate"}
FORM_KEYS = ["option_menu_tidewell", "bet", "selection", "ec", "even_chance", "wait_n", "wait",
             "n", "wait_after", "tw_dummy_every", "x", "X", "wait_action", "tw_dummy_type",
             "dummy_kind", "increment_unit", "tidewell_prog", "tw_add", "selected_modes",
             "ultimate_modes"]
INT64 = 2**63


class Values:
    """Random values of every kind the host's form and table could hand over."""

    WORDS = sorted(TARGETS) + ["Red ", " BLACK", "ftw color", "follow_range", "six_ds", "sixds",
                               "SixDS", "none", "null", "NULL", "", " ", "nan", "inf", "-inf",
                               "1e2", " 4.9 ", "-3", "1_000", "0x10", "\u0663", "\uff15",
                               "black, ftw_parity,,ODD", "\u212aelvin", "red\x00", "r\u00e9d"]

    def __init__(self, rng):
        self.rng = rng

    def number(self):
        r = self.rng
        return r.choice([
            lambda: r.randint(-10, 40),
            lambda: r.randint(-2**70, 2**70),
            lambda: 10 ** r.randint(20, 400) * r.choice([1, -1]),
            lambda: r.uniform(-1e6, 1e6),
            lambda: r.choice([math.inf, -math.inf, math.nan, -0.0, 1e308, 5e-324, 2.5, -2.9]),
            lambda: r.choice([True, False]),
        ])()

    def text(self):
        r = self.rng
        return r.choice([
            lambda: r.choice(self.WORDS),
            lambda: "".join(chr(r.randint(0, 0x2FFF)) for _ in range(r.randint(0, 12))),
            lambda: "".join(r.choice("0123456789.eE+-_ ,") for _ in range(r.randint(1, 10))),
            lambda: r.choice(self.WORDS) * r.randint(100, 2000),
            lambda: ",".join(r.choice(self.WORDS) for _ in range(r.randint(0, 6))),
        ])()

    def value(self, depth=0):
        r = self.rng
        kinds = [self.number, self.text, lambda: None]
        if depth < 3:
            kinds += [lambda: [self.value(depth + 1) for _ in range(r.randint(0, 4))],
                      lambda: tuple(self.value(depth + 1) for _ in range(r.randint(0, 3))),
                      lambda: {self.text(): self.value(depth + 1) for _ in range(r.randint(0, 3))}]
        return r.choice(kinds)()

    def form(self):
        r = self.rng
        keys = r.sample(FORM_KEYS, r.randint(0, len(FORM_KEYS)))
        data = {key: self.value() for key in keys}
        if r.random() < 0.3:
            data[r.choice(["option_menu_tidewell", "bet"])] = r.choice(["ultimate", " Ultimate "])
        if r.random() < 0.2:
            data[self.text()] = self.value()
        return data

    def parameter_list(self):
        r = self.rng
        head = r.choice(sorted(TARGETS) + ["ULTIMATE", "Red", "zero", None, 7, ["red"]])
        items = [head] + [self.value() for _ in range(r.randint(0, 7))]
        return tuple(items) if r.random() < 0.2 else items


class FuzzCase(unittest.TestCase):
    def cases(self, salt):
        rng = random.Random(f"{SEED}:{salt}")
        deadline = time.monotonic() + TIME_BUDGET
        for i in range(CASES):
            if time.monotonic() > deadline:
                break
            yield i, Values(rng)

    def fail_case(self, salt, i, value, problem):
        self.fail(f"seed {SEED} ({salt}) case {i}: {problem}\n  input: {value!r:.2000}")


class ResolverFuzzTest(FuzzCase):
    def check_parameters(self, salt, i, data, result, increment_can_be_none):
        target, watch, wait_n, dummy_every, dummy_type, increment = result
        problems = []
        if target not in TARGETS:
            problems.append(f"target {target!r}")
        if target == "ultimate":
            if not (isinstance(watch, list) and watch and all(m in MODES for m in watch)):
                problems.append(f"watch list {watch!r}")
        elif watch is not None:
            problems.append(f"watch list {watch!r} outside ultimate mode")
        for name, v in (("wait_n", wait_n), ("dummy_every", dummy_every)):
            if type(v) is not int or v < 0:
                problems.append(f"{name} {v!r}")
        if dummy_type not in ({"black", "six_ds"} | ({None} if increment_can_be_none else set())):
            problems.append(f"dummy_type {dummy_type!r}")
        if not (type(increment) is float and math.isfinite(increment) and increment >= 0):
            problems.append(f"increment {increment!r}")
        if problems:
            self.fail_case(salt, i, data, "; ".join(problems))

    def test_form_resolution(self):
        for i, values in self.cases("form"):
            data = values.form()
            try:
                result = tw.process_tidewell_data(data)
            except Exception as e:  # nothing may raise for a dict
                self.fail_case("form", i, data, f"raised {e!r}")
            self.check_parameters("form", i, data, result, increment_can_be_none=False)

    def test_data_without_keyed_lookup(self):
        for i, values in self.cases("not-a-mapping"):
            data = values.rng.choice([values.number, values.text, lambda: None,
                                      lambda: [values.value()], lambda: (1, 2)])()
            with self.assertRaises(AttributeError, msg=f"seed {SEED} case {i}: {data!r:.200}"):
                tw.process_tidewell_data(data)

    def test_parameter_list(self):
        ns = {"time": support.FakeTime()}
        for i, values in self.cases("list"):
            number = values.parameter_list()
            with support.captured_stdout() as lines:
                try:
                    result = probe.obtain_run_parameters(ns, number)
                except Exception as e:
                    self.fail_case("list", i, number, f"raised {e!r}")
            if len(lines) != 1 or not lines[0].startswith("[TW] Params -> target="):
                self.fail_case("list", i, number, f"printed {lines!r:.300}")
            target, watch, wait_n, dummy_every, dummy_type, increment = result
            # The list source leaves dummy_type None for an unknown kind.
            self.check_parameters("list", i, number,
                                  (target, watch, wait_n, dummy_every,
                                   dummy_type or "black", increment), True)
            self.assertIn(dummy_type, {None, "black", "six_ds"})


class FormFileFuzzTest(FuzzCase):
    ALLOWED = (ValueError, UnicodeError, OSError)  # the decoder's and the file system's errors

    def test_random_bytes(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "form_data.txt")
            for i, values in self.cases("bytes"):
                r = values.rng
                if r.random() < 0.5:
                    content = bytes(r.randint(0, 255) for _ in range(r.randint(0, 64)))
                else:  # near-JSON: a real form with bytes flipped or cut
                    text = json.dumps(values.form(), default=str)
                    content = bytearray(text.encode("utf-8", "surrogatepass"))
                    for _ in range(r.randint(0, 3)):
                        if content:
                            content[r.randrange(len(content))] = r.randint(0, 255)
                    content = bytes(content[:r.randint(0, len(content))])
                with open(path, "wb") as f:
                    f.write(content)
                try:
                    data = tw.read_data_from_file(path)
                except self.ALLOWED:
                    continue
                except Exception as e:
                    self.fail_case("bytes", i, content, f"raised {e!r}")
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), content, "the reader changed the file")
                if content == b"":
                    self.assertIsNone(data)
                if isinstance(data, dict):
                    ResolverFuzzTest.check_parameters(
                        self, "bytes", i, content, tw.process_tidewell_data(data), False)


class NormalizeResultFuzzTest(FuzzCase):
    def expected(self, raw):
        if isinstance(raw, int):
            value = raw
        else:
            try:
                value = int(raw)
            except Exception:
                return -1
        return max(-INT64, min(INT64 - 1, value))

    def test_results_the_table_gives(self):
        for i, values in self.cases("result"):
            raw = values.rng.choice([values.number, values.text, lambda: None, values.value,
                                     lambda: str(values.number())])()
            got = probe.normalize_result(raw)
            if type(got) is not int or got != self.expected(raw):
                self.fail_case("result", i, raw, f"gave {got!r}, expected {self.expected(raw)!r}")


if __name__ == "__main__":
    unittest.main()
