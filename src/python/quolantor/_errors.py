"""The exceptions of the quolantor module: every one is a quolantor.Error."""


class Error(Exception):
    """Base class of every error the quolantor module raises."""


class Refusal(Error):
    """The model cannot run with this input: a control line (or the growth table) is refused.

    control_line is the control line 1..98 the refusal is about (0 when it is about none),
    file_line the line of the file as an editor counts it (0 when unknown); diagnostic holds
    the hints on what to fix.
    """

    def __init__(self, message, control_line=0, file_line=0, diagnostic=""):
        super().__init__(message)
        self.control_line = control_line
        self.file_line = file_line
        self.diagnostic = diagnostic


class Fault(Error):
    """Something failed that is not a refused value: a file that cannot be read, ..."""


class EvolutionFailure(Error):
    """The evolution left the tolerated range: code is the failure code of the report."""

    def __init__(self, message, code):
        super().__init__(message)
        self.code = code


class InputWarning(UserWarning):
    """A control value that runs but is unusual, as the program warns on standard error."""
