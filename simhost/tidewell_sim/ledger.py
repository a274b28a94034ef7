"""What the table's ledger says about a run: the numbers the strategy played, which of its
stakes were real and which were dummies, and its longest run of lost real bets.

The table sees chips, not intentions. For every settled spin it knows what stayed on each
area and what was taken back with undo, and the strategy's rules say what each is:

- chips on six-lines are the six-line staying dummy;
- chips taken back in the spin are keep-alive dummies: nothing was wagered;
- a stake on an even-chance area is a real stake, except the black staying dummy: exactly
  one smallest chip on black, with nothing else staying, in a spin in which the strategy
  waits.

Only that last rule needs more than the layout. When the base unit is the smallest chip and
black can be the real area, the first real stake after a wait is one smallest chip on
black too, placed through the very same host calls; and when black wins, the two leave the
strategy in the same state, so no later spin tells them apart either. For such a spin the
strategy's own run core says which it was: its replay of the run on the numbers the table
drew, so that the waiting rules live in the core alone. The table is handed that reading
(tidewell_sim.runcore.strategy_view) as its `core_view`: it knows no analysis itself.
"""

from dataclasses import dataclass

from tidewell_sim.wheel import EVEN_CHANCE

# The strategy reads the board at start-up when it waits, follows the winner or plays
# ultimate. On our table that takes two spins: one closes while it asks for the board, and
# it waits for the next one's number before it starts.
STARTUP_SPINS = 2


@dataclass(frozen=True)
class RunFigures:
    spins: int            # numbers the strategy played after its start-up
    real_wagered: float   # settled real stakes
    dummy_wagered: float  # settled staying dummies (six-lines and black)
    real_bets: int
    longest_streak: int   # longest run of lost real bets (a French zero's half back is lost)
    # Where the run core's replay, when it was asked, parts from the ledger: the strategy
    # module and its core no longer play by the same rules (see `parting`).
    replay_parting: str = None


def reads_board(setting):
    return (setting.wait_n > 0 or setting.target.startswith("ftw")
            or setting.target == "ultimate")


def startup_spins(setting):
    """Spins the strategy's start-up lets pass before it plays."""
    return STARTUP_SPINS if setting is not None and reads_board(setting) else 0


def places_black_dummies(setting):
    return setting.dummy_type == "black" and setting.dummy_every > 0 and setting.wait_n > 0


def _rows(table, start):
    """Each spin `table` settled from spin `start` (from 0) as (number, the real stake's
    area or None, real thousandths, staying dummy thousandths), every stake on an
    even-chance area taken for a real one and every stake on a six-line for a dummy (the
    table keeps each spin's stakes by kind, Table.stayed)."""
    return [(spin[0], area, even, six)
            for spin, (area, even, six) in zip(table.spun[start:], table.stayed[start:])]


def split_spins(table):
    """The spins `table` settled since the strategy's start-up, each as (number, the real
    stake's area or None, real thousandths, staying dummy thousandths), and where the run
    core's replay parts from the ledger when it was asked (else None)."""
    setting = table.setting
    black_dummy = {"black": table.min_chip_mills}
    may_be_dummy = setting is not None and places_black_dummies(setting)
    start = startup_spins(setting)
    spun = table.spun[start:]
    kinds = problem = None
    out = []
    for i, row in enumerate(_rows(table, start)):
        number, real_area, real, dummy = row
        if real and may_be_dummy and spun[i][1] == black_dummy:
            if kinds is None:
                kinds, problem = _core_kinds(table)
            if i < len(kinds) and kinds[i] == "staying dummy":
                row = (number, None, 0, real)
        out.append(row)
    return out, problem


def run_figures(table):
    """The RunFigures of the spins `table` has settled so far."""
    setting = table.setting
    if setting is None or not places_black_dummies(setting):
        # No spin to ask the run core about: straight from the stakes the table kept by
        # kind (a backtest takes the figures of every run).
        spins, problem = _rows(table, startup_spins(setting)), None
    else:
        spins, problem = split_spins(table)
    real = dummy = bets = streak = longest = 0
    for number, area, staked, dummy_staked in spins:
        dummy += dummy_staked
        if not staked:
            continue
        real += staked
        bets += 1
        if number in EVEN_CHANCE[area]:
            streak = 0
        else:
            streak += 1
            if streak > longest:
                longest = streak
    return RunFigures(len(spins), real / 1000, dummy / 1000, bets, longest, problem)


def placed_stakes(table):
    """What stayed on the layout in each spin the strategy played: (spin from 1, real
    stake, staying dummy). A keep-alive dummy, taken back before the wheel turned, put
    nothing at risk and counts in neither."""
    spins, _ = split_spins(table)
    return [(i, real / 1000, dummy / 1000)
            for i, (_, _, real, dummy) in enumerate(spins, 1)]


def _core_kinds(table):
    """The kind of each spin the strategy played, as the run core's replay tells it, and
    where that replay parts from the ledger (None when it agrees)."""
    if table.core_view is None:
        raise ValueError("a black staying dummy and a real stake of one smallest chip look "
                         "alike on the layout: telling them apart needs the run core's view "
                         "of the run (the table's core_view)")
    view = table.core_view(table)
    return [s.kind for s in view], parting(table, view)


def parting(table, view):
    """Where the run core's `view` of the run (a StrategySpin a spin played, see
    tidewell_sim.runcore) parts from the table's ledger, as a sentence; None when it agrees
    spin by spin."""
    ledgers = [spin[3] for spin in table.spun[startup_spins(table.setting):]]
    for s, ledger in zip(view, ledgers):
        if round(s.balance * 1000) != ledger:
            return (f"at spin {s.spin} the run core's replay has a balance of "
                    f"{s.balance:,.2f}, the table's ledger {ledger / 1000:,.2f}")
    if len(view) != len(ledgers):
        return (f"the run core's replay played {len(view)} spins, the table settled "
                f"{len(ledgers)}")
    return None
