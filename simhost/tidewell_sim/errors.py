"""The error every layer of the program may raise for a setting it cannot run with."""


class SettingsError(Exception):
    """A setting the program cannot run with; shown as one line."""
