"""quolantor.compare: a run beside a measured size spectrum, with the comparison tool's metrics."""

import io
import os
import tempfile


def compare(run, measured, quantities=None, classes="1.5-3,3-7,7-20", floor=1.0,
            event_start=None, layout=None, variables=None, year=None, flag_column=False):
    """The metrics of quolantor-compare as a pandas.DataFrame: one row a quantity and size
    class (and "all"), with points, log10_bias, log10_rmse, correlation and the apparent and
    model growth and formation rates.

    run: a Dataset of quolantor.run (or xarray.open_dataset of a --netcdf file), or the path
        of a run's NetCDF file.
    measured: the path of a measurement (NetCDF, a text matrix, or a sum file).
    quantities: names among pos_ions, neg_ions, pos_particles, neg_particles, particles
        (default: every quantity the file holds; a text file holds particles unless told).
    classes: size classes in nm, "LO-HI" separated by commas. floor: cells below this
        dN/dlog10(Dp) (cm-3) are not compared. event_start: the model's time 0, an ISO date and
        time or hours after the measurement's first time. layout: netcdf, matrix or sum.
    variables: {name in the file: quantity} for NetCDF variables of other names.
    """
    import pandas as pd

    from . import _core

    quantities = [quantities] if isinstance(quantities, str) else list(quantities or [])
    event_start = "" if event_start is None else str(event_start)
    arguments = dict(measured=os.fspath(measured), quantities=quantities, classes=str(classes),
                     floor=float(floor), event_start=event_start, layout=layout or "",
                     variables=dict(variables or {}), year=year, flag_column=bool(flag_column))
    if isinstance(run, (str, os.PathLike)):
        text = _core.compare(run=os.fspath(run), **arguments)
    else:
        with tempfile.TemporaryDirectory(prefix="quolantor-compare-") as folder:
            path = os.path.join(folder, "run.nc")
            run.to_netcdf(path, engine="netcdf4")
            text = _core.compare(run=path, **arguments)
    return pd.read_csv(io.StringIO(text))
