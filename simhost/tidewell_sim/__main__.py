import sys

from tidewell_sim.cli import main

sys.exit(main())
