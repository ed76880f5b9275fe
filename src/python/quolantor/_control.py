"""Control files as objects, and the table of the control file's parameters."""

import os

from . import _core


def parameters():
    """The parameter table of the control file as a pandas.DataFrame, one row a value line:
    line, key, kind, unit, description and the default label."""
    import pandas as pd

    return pd.DataFrame(_core.parameters(), columns=list(_core.PARAMETER_COLUMNS))


def _value_text(value):
    """The value text of a line for a Python value: a number, a (main, drift) pair or a text."""
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        raise TypeError(f"a control value is a number, a (main, drift) pair or a text, not {value!r}")
    if isinstance(value, (tuple, list)):
        if len(value) != 2:
            raise TypeError(f"a pair is (main, drift), not {value!r}")
        return _value_text(value[0]) + "/" + _value_text(value[1])
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value)
    try:  # NumPy scalars and the like
        return _value_text(value.item())
    except AttributeError:
        raise TypeError(f"a control value is a number, a (main, drift) pair or a text, "
                        f"not {value!r}") from None


def _value_texts(ctl, overrides):
    return {ctl._line(name): _value_text(value) for name, value in overrides.items()}


class Control:
    """A control file as read: its bytes, the folder it came from, and its values.

    ctl["source_positive"], ctl["J+"] and ctl[14] read the value of a line (a key, a label or
    the line number); ctl.text(14) gives the value text as written. ctl.replace({...}) returns
    a changed copy and ctl.write(path) writes the file, which differs from the original only in
    the changed value texts.
    """

    def __init__(self, data, name="quolantorcontrol.txt", folder="."):
        if isinstance(data, str):
            data = data.encode()
        self._bytes = bytes(data)
        self._name = str(name)
        self._folder = os.fspath(folder)
        self._lines = _core.control_lines(self._bytes, self._name)

    @classmethod
    def read(cls, path):
        """Reads a control file; its folder is where the growth table is looked for."""
        path = os.path.abspath(os.fspath(path))
        return cls(_core.read_control_file(path), path, os.path.dirname(path))

    def _line(self, name):
        if isinstance(name, bool):
            raise KeyError(name)
        if isinstance(name, int):
            if not 1 <= name <= len(self._lines):
                raise KeyError(f"no control line {name}: the lines are 1..{len(self._lines)}")
            return name
        return _core.resolve_line(self._bytes, self._name, str(name))

    def text(self, name):
        """The value text of a line as written in the file."""
        return self._lines[self._line(name) - 1]["value"]

    def label(self, name):
        return self._lines[self._line(name) - 1]["label"]

    def __getitem__(self, name):
        return _core.control_value(self._bytes, self._name, self._line(name))

    def keys(self):
        return [row[1] for row in _core.parameters()]

    def __len__(self):
        return len(self._lines)

    def replace(self, changes=None, **by_key):
        """A copy with some value texts replaced: {key, label or "Lnn": value}, or key=value."""
        changes = dict(changes or {})
        changes.update(by_key)
        texts = _value_texts(self, changes)
        new = _core.control_with(self._bytes, self._name, texts)
        return Control(new, self._name, self._folder)

    def write(self, path):
        """Writes the control file (byte for byte as read, but for the replaced value texts)."""
        with open(path, "wb") as out:
            out.write(self._bytes)

    def __repr__(self):
        return f"<quolantor.Control {self._name!r}>"
