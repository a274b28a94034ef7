"""Our simulated roulette host: the table behind the `Spinpilot` and `Live_Graph` modules
of this folder, and the `tidewell` program that runs the strategy on it."""
