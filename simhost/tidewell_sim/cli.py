"""The `tidewell` program: the real strategy module on our simulated table.

    tidewell play                  one live run with the defaults
    tidewell backtest --runs 500   many runs on fresh seeded wheels, with their figures
    tidewell replay spins.csv      one live run on recorded winning numbers
    tidewell plan                  the exact figures of a setting, its stake ladder, the host's scheme
    tidewell sessions              a series of sessions from a bankroll, exactly
    tidewell serve                 the planner page in the browser

Bad settings give one error line and exit status 2; a live run whose strategy balance
and table ledger disagree, or an output that cannot be written once the work is done (a
full disk), exits with status 1. The options are in tidewell_sim.options, the commands in
tidewell_sim.commands, their texts in tidewell_sim.report_<command> over tidewell_sim.words.
"""

import os
import signal
import sys

from tidewell_sim.commands import COMMANDS
from tidewell_sim.options import PROG, SettingsError, parse
from tidewell_sim.outputs import OutputError, WriteFailed
from tidewell_sim.replayfile import ReplayFileError
from tidewell_sim.store import StoreError

# A reader that stops early (`tidewell plan | head -3`) ends the program the way it ends
# other command-line tools: quietly, with the status a shell shows for a closed pipe.
CLOSED_PIPE_STATUS = 128 + getattr(signal, "SIGPIPE", 13)


def main(argv=None, out=None):
    out = sys.stdout if out is None else out
    args = None
    try:
        parser, args = parse(argv)
        if args.command is None:
            parser.print_help(out)
            return 2
        if args.command == "serve":  # the web server's modules, only where they serve
            from tidewell_sim.server import serve
            status = serve(args, out)
        else:
            status = COMMANDS[args.command](args, out)
        out.flush()  # here, so that a reader gone by now is noticed below
        return status
    except BrokenPipeError:
        _drop_closed_stdout(out)
        return CLOSED_PIPE_STATUS
    except WriteFailed as e:  # after the work: a failure, not a bad setting
        sys.stderr.write(f"{PROG}: error: {e}\n")
        return 1
    except (SettingsError, OutputError, ReplayFileError, StoreError, OSError) as e:
        sys.stderr.write(f"{PROG}: error: {e}\n")
        return 2
    except KeyboardInterrupt:
        sys.stderr.write(f"\n{PROG}: interrupted\n")
        return 130
    except Exception as e:
        if args is not None and getattr(args, "debug", False):
            raise
        sys.stderr.write(f"{PROG}: the run failed: {type(e).__name__}: {e} "
                         "(again with --debug for the traceback)\n")
        return 1


def _drop_closed_stdout(out):
    # The interpreter flushes standard output once more on its way out; pointed at the
    # null device, that flush has nowhere to fail.
    if out is sys.stdout:
        try:
            fd = out.fileno()
        except (AttributeError, OSError, ValueError):
            return
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, fd)
        os.close(devnull)
