"""The columns of the figures the program writes for other programs to read: compare's
and sessions' CSV files, and the planner page's answers, which carry the same fields in
the same units. Each field is its CSV text, so every reader sees the same digits."""

# A setting's exact figures, as compare writes them.
FIGURE_COLUMNS = ("success_rate", "spins", "real_wagered", "dummy_wagered", "loss",
                  "loss_real", "loss_dummies", "error_bound", "states")

# A series of sessions, a row a session.
SERIES_COLUMNS = ("session", "playing", "goal_reached", "ruined", "mean_bankroll", "p5",
                  "p50", "p95")


def figure_fields(x):
    """The FIGURE_COLUMNS of an analysis.ExactFigures, as texts."""
    return {"success_rate": f"{x.success_rate:.6f}", "spins": f"{x.spins:.4f}",
            "real_wagered": f"{x.real_wagered:.4f}",
            "dummy_wagered": f"{x.dummy_wagered:.4f}", "loss": f"{x.loss:.4f}",
            "loss_real": f"{x.loss_real:.4f}", "loss_dummies": f"{x.loss_dummies:.4f}",
            "error_bound": f"{x.error_bound:.1e}", "states": str(x.states)}


def series_rows(series):
    """The SERIES_COLUMNS of an analysis.SeriesFigures, a dict of texts a session."""
    return [{"session": str(i + 1), "playing": f"{series.playing[i]:.12g}",
             "goal_reached": f"{series.goal_reached[i]:.12g}",
             "ruined": f"{series.ruined[i]:.12g}", "mean_bankroll": f"{series.mean[i]:.4f}",
             "p5": f"{series.p5[i]:.2f}", "p50": f"{series.p50[i]:.2f}",
             "p95": f"{series.p95[i]:.2f}"}
            for i in range(series.sessions)]


# A series of sessions after its last, as compare writes it beside a setting's figures.
SERIES_AFTER_COLUMNS = ("playing_after", "goal_reached", "ruined", "mean_bankroll")


def series_after_fields(series):
    """The SERIES_AFTER_COLUMNS of an analysis.SeriesFigures, as texts."""
    return {"playing_after": f"{series.playing[-1]:.12g}",
            "goal_reached": f"{series.goal_reached[-1]:.12g}",
            "ruined": f"{series.ruined[-1]:.12g}", "mean_bankroll": f"{series.mean[-1]:.4f}"}
