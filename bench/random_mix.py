"""A random mix of settings a player might try, drawn with a seed: every table, every kind
of target, watch lists of two to six, base units from the smallest chip to 25, balances
from 50 to 100,000 (spread evenly on a log scale: as many small tables as rich ones),
goals and max losses as shares of the balance, waits of 0 to 5 and every kind of dummy.

    $(pyenv prefix 3.12.1)/bin/python3.12 bench/random_mix.py --seed 31 --count 60

prints each setting as the options of the program, one a line. The plan benchmark
(bench/plan_bench.py) plays `plan` over it.
"""

import argparse
import math
import random
import sys

TABLES = ("European Roulette", "French Roulette La Partage", "French Roulette Gold")
STATIC = ("red", "black", "even", "odd", "low", "high")
FTW = ("ftw_color", "ftw_parity", "ftw_range")
# The table's chips that a base unit may be (the program's default chips, up to 25).
BASE_UNITS = (0.1, 0.5, 1, 5, 10, 25)
DUMMIES = ("six_ds", "black", "none")
SEED = 31
COUNT = 60


def setting(rng):
    """One setting, as {option: value}."""
    kind = rng.random()
    out = {"table": rng.choice(TABLES)}
    if kind < 0.4:
        out["target"] = rng.choice(STATIC)
    elif kind < 0.65:
        out["target"] = rng.choice(FTW)
    else:
        out["target"] = "ultimate"
        out["watch"] = ",".join(rng.sample(STATIC + FTW, rng.randint(2, 6)))
    balance = round(10 ** rng.uniform(math.log10(50), 5), 2)
    base = rng.choice([b for b in BASE_UNITS if b <= balance / 10])
    out["base_unit"] = base
    out["balance"] = balance
    # Whole cents, and at least a base unit each: a line closer than that ends every run
    # at its first bet.
    out["goal"] = max(base, round(balance * rng.uniform(0.05, 0.5), 2))
    out["max_loss"] = max(base, round(balance * rng.uniform(0.1, 1.0), 2))
    # Ultimate bets on the first watched area to lose that many times: at least once.
    out["wait"] = max(rng.randint(0, 5), 1 if out["target"] == "ultimate" else 0)
    out["dummy_every"] = rng.randint(0, 5)
    out["dummy_type"] = rng.choice(DUMMIES)
    out["increment"] = rng.choice((0, 0, 0, base))
    return out


def mix(seed=SEED, count=COUNT):
    """`count` settings drawn from a generator seeded `seed`."""
    rng = random.Random(seed)
    return [setting(rng) for _ in range(count)]


def arguments(s):
    """The program's options for a setting of the mix."""
    args = []
    for key, value in s.items():
        args += ["--" + key.replace("_", "-"), str(value)]
    return args


def run_settings(s):
    """The RunSettings of a setting of the mix (tidewell_sim on the path)."""
    from tidewell_sim import runner
    fields = {"wait": "wait_n"}
    values = {fields.get(k, k): v for k, v in s.items()}
    if "watch" in values:
        values["watch"] = tuple(values["watch"].split(","))
    return runner.RunSettings(**values)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seed", type=int, default=SEED)
    ap.add_argument("--count", type=int, default=COUNT)
    args = ap.parse_args()
    for s in mix(args.seed, args.count):
        print(" ".join(arguments(s)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
