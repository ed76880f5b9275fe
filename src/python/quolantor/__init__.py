"""Quolantor from Python: the new-particle-formation model's runs and sweeps as xarray objects.

    import quolantor
    ds = quolantor.run("examples/basic/quolantorcontrol.txt")
    ds["dndlogdp_neutral"].plot(x="time", y="diameter")

A run returns the dataset that ``quolantor --netcdf`` writes (the same variables, dimensions,
units, attributes and values), without writing a file. Control files are read as
``quolantor.Control`` objects; a value is named by its key (``quolantor.parameters()``), its
label or ``"Lnn"``.
"""

from ._errors import Error, EvolutionFailure, Fault, InputWarning, Refusal
from ._compare import compare
from ._control import Control, parameters
from ._fit import FitResult, fit, plot_posterior, posterior, posterior_summary
from ._run import run
from ._sweep import sweep

from . import _core

__version__ = _core.__version__
model_version = _core.model_version

__all__ = [
    "Control",
    "Error",
    "EvolutionFailure",
    "Fault",
    "InputWarning",
    "Refusal",
    "FitResult",
    "compare",
    "fit",
    "plot_posterior",
    "posterior",
    "posterior_summary",
    "parameters",
    "run",
    "sweep",
]
