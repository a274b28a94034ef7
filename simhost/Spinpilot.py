"""Our simulated host automation module: the operations the strategy calls, acting on one
simulated table (see tidewell_sim.table).

A program opens a table first, then starts the strategy:

    table = Spinpilot.open_table(Table(wheel=Wheel(7), clock=SimClock(), ...))
    Tidewell.Tidewell_Strategy(table.casino, table.name, table.currency, ...)

While a table is open, each operation of this module is that table's own method (the
table checks that the casino and table it is given name it): the strategy makes some
fifteen calls a spin, and each is then one call. With no table open, every operation
refuses.
"""

from operator import attrgetter

from tidewell_sim.table import HOST_OPERATIONS, Table, TableError, format_time

_table = None


def _no_table(*args, **kwargs):
    raise TableError("no simulated table is open (call Spinpilot.open_table first)")


_operations_of = attrgetter(*HOST_OPERATIONS)
_refusing = dict.fromkeys(HOST_OPERATIONS, _no_table)


def _bind(table):
    global _table
    _table = table
    if table is None:
        globals().update(_refusing)
    else:
        globals().update(zip(HOST_OPERATIONS, _operations_of(table)))


def open_table(table):
    """Makes `table` the one the operations act on; returns it."""
    if not isinstance(table, Table):
        raise TypeError("open_table needs a tidewell_sim.table.Table")
    _bind(table)
    return table


def close_table():
    _bind(None)


def current_table():
    if _table is None:
        _no_table()
    return _table


close_table()

__all__ = ["open_table", "close_table", "current_table", "format_time", *HOST_OPERATIONS]
