"""The error every layer of the program may raise for a setting it cannot run with."""


class SettingsError(Exception):
    """A setting the program cannot run with; shown as one line. `field` names the
    setting's field at fault where there is one, as the planner's queries name it
    (base_unit, wait), so that the page can show the line beside it."""

    def __init__(self, message, field=None):
        super().__init__(message)
        self.field = field
