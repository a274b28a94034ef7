"""Stand-in for the host's automation module, so that `import Tidewell` works in tests.

Tests bind `Tidewell.Spinpilot` to a `support.RecordingHost`, which records each call;
calling this placeholder directly is a mistake in the test.
"""


def __getattr__(name):
    raise AttributeError(f"test placeholder Spinpilot has no {name!r}; bind a RecordingHost")
