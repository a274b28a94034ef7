"""The strategy's run core's view of a run played on our table: its replay of the run on
the numbers the table drew (tidewell_sim.analysis.replay), spin by spin. The table is
handed strategy_view as its `core_view`, to tell a black staying dummy from a like real
stake (see tidewell_sim.ledger); the trace of a run is this view written out."""

from dataclasses import dataclass

from tidewell_sim import analysis


@dataclass(frozen=True)
class StrategySpin:
    """One spin the strategy played, as its run core sees it."""
    spin: int             # 1 for the first number it played
    number: int
    area: str             # a real stake's area; the dummy's place for a dummy; "" for none
    stake: float          # the real stake or staying dummy placed; 0 for a keep-alive
    kind: str             # "real", "staying dummy", "keep-alive" or "none"
    balance: float        # the strategy's balance after the number
    wait_count: int       # its count of losses in a row while waiting (ultimate: the highest)


def strategy_view(table):
    """The run core's replay of the run on the numbers `table` drew: one StrategySpin for
    each spin the strategy played."""
    setting = table.setting
    replay = analysis.replay(setting, table.numbers_drawn())
    dummy_area = "six_ds" if setting.dummy_type == "six_ds" else "black"
    out = []
    for i, (number, area, amount, kind, balance, wait_count) in enumerate(replay["spins"]):
        if kind == "staying dummy":
            area = dummy_area
        elif kind == "keep-alive":
            area = "black"
        out.append(StrategySpin(i + 1, number, area or "", amount, kind, balance, wait_count))
    return out
