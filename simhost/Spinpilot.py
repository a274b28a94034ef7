"""Our simulated host automation module: the operations the strategy calls, acting on one
simulated table (see tidewell_sim.table).

A program opens a table first, then starts the strategy:

    table = Spinpilot.open_table(Table(wheel=Wheel(7), clock=SimClock(), ...))
    Tidewell.Tidewell_Strategy(table.casino, table.name, table.currency, ...)

Every operation checks that the casino and table it is given name the open table.
"""

from tidewell_sim.table import Table, TableError, format_time as _format_time

_table = None


def open_table(table):
    """Makes `table` the one the operations act on; returns it."""
    global _table
    if not isinstance(table, Table):
        raise TypeError("open_table needs a tidewell_sim.table.Table")
    _table = table
    return table


def close_table():
    global _table
    _table = None


def current_table():
    if _table is None:
        raise TableError("no simulated table is open (call Spinpilot.open_table first)")
    return _table


def _at(casino, table):
    t = _table
    if t is None:
        current_table()
    t.check(casino, table)
    return t


# -- table state --------------------------------------------------------------------------

def is_light(casino, table):
    return _at(casino, table).is_light()


def mute(casino, table):
    _at(casino, table).muted = True


def speak_message():
    current_table().spoken += 1


def bet_time_closed(casino, table):
    return _at(casino, table).bet_time_closed()


def can_I_bet(casino, table):
    return _at(casino, table).can_I_bet()


def result_check(casino, table, k):
    return _at(casino, table).result_check(k)


# -- chips and clicks ---------------------------------------------------------------------

def get_base_units(casino, table, currency):
    return _at(casino, table).get_base_units(currency)


def find_best_combination(casino, table, currency, amount, version):
    return _at(casino, table).find_best_combination(currency, amount)


def optimize_bet_placement(casino, table, currency, areas, amount, version):
    return _at(casino, table).optimize_bet_placement(currency, areas, amount)


def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
    _at(casino, table).select_chip(currency, chip)


def click_on_red(casino, table):
    _at(casino, table).click_area("red")


def click_on_black(casino, table):
    _at(casino, table).click_area("black")


def click_on_even(casino, table):
    _at(casino, table).click_area("even")


def click_on_odd(casino, table):
    _at(casino, table).click_area("odd")


def click_on_first_half(casino, table):
    _at(casino, table).click_area("low")


def click_on_second_half(casino, table):
    _at(casino, table).click_area("high")


def click_on_six(casino, table, k):
    _at(casino, table).click_six(k)


def click_at_double(casino, table, initial_balance, version):
    _at(casino, table).double()


def click_at_undo(casino, table, balance=0, initial_balance=0):
    _at(casino, table).undo()


# -- records ------------------------------------------------------------------------------

def format_time(seconds):
    return _format_time(seconds)


def save_balance(values):
    current_table().save_balance(values)


def save_data(record):
    current_table().save_data(record)


def send_email(casino, table, to_addr, outcome, currency, base_unit, initial_balance,
               final_balance, goal, duration, strategy, *, from_addr):
    t = _at(casino, table)
    t.send_email({
        "casino": casino, "table": table, "to_addr": to_addr, "from_addr": from_addr,
        "outcome": outcome, "currency": currency, "base_unit": base_unit,
        "initial_balance": initial_balance, "final_balance": final_balance, "goal": goal,
        "duration": duration, "strategy": strategy,
    })
