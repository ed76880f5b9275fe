"""quolantor.run: one run of the model in memory, returned as an xarray.Dataset."""

import os
import threading
import warnings

from . import _core
from ._control import Control
from ._errors import InputWarning

_GROWTH_TABLE_NAME = "quolantorgrowthtable.txt"

# How often the waiting thread looks at the run: a Ctrl-C is seen within this time.
_POLL_SECONDS = 0.05


# The attributes on which one of xarray's CF value decoders acts (fill values, scaling,
# unsigned integers, booleans). A number variable of native byte order without any of them
# decodes to itself, only wrapped for lazy indexing and with its dtype in the encoding.
_VALUE_CODER_ATTRIBUTES = frozenset(("_FillValue", "missing_value", "scale_factor", "add_offset",
                                     "_Unsigned", "dtype"))


def _decode_variables(variables, attrs):
    """(variables, attributes, coordinate names) as xarray's decode_cf_variables gives them
    for a dataset without dates, time spans or character arrays. Decoding a variable takes
    xarray several copies of it; the plain ones (most of a run's) are wrapped here directly, in
    the same form, so that the part of a run that holds the interpreter lock is short."""
    import xarray as xr
    from xarray.core import indexing

    # A variable's "coordinates" attribute names the variables that are its coordinates: it
    # moves to the encoding when all of them are there, as xarray moves it.
    named = {name: v.attrs["coordinates"] for name, v in variables.items()
             if "coordinates" in v.attrs}
    if not all(isinstance(text, str) and all(c in variables for c in text.split())
               for text in named.values()):
        return xr.conventions.decode_cf_variables(variables, attrs, concat_characters=False,
                                                  decode_times=False)

    def without_coordinates(v):
        kept = {key: value for key, value in v.attrs.items() if key != "coordinates"}
        return xr.Variable(v.dims, v._data, kept, v.encoding, fastpath=True)

    def plain(v):
        return (v.dtype.kind in "fiu" and v.dtype.isnative
                and _VALUE_CODER_ATTRIBUTES.isdisjoint(v.attrs))

    decoded, attrs, coords = xr.conventions.decode_cf_variables(
        {name: without_coordinates(v) for name, v in variables.items() if not plain(v)}, attrs,
        concat_characters=False, decode_times=False)
    out = {}
    for name, v in variables.items():
        if name in decoded:
            out[name] = decoded[name]
        else:
            out[name] = xr.Variable(v.dims, indexing.LazilyIndexedArray(v._data),
                                    {key: value for key, value in v.attrs.items()
                                     if key != "coordinates"}, {"dtype": v.dtype},
                                    fastpath=True)
        if name in named:
            out[name].encoding["coordinates"] = named[name]
            coords.update(named[name].split())
    return out, attrs, coords


def _dataset(raw):
    """The xarray.Dataset of a run's raw dataset, decoded as xarray.open_dataset decodes the
    NetCDF file of the same run (fill values masked, _FillValue moved to the encoding)."""
    import xarray as xr

    variables = {}
    for name, dims, values, attrs in raw["variables"]:
        variables[name] = xr.Variable(dims, values, attrs)
    # What xr.decode_cf does with a Dataset, without building the undecoded one first. The
    # dataset holds no dates, no time spans in units xarray reads as such (time is in "s") and
    # no character arrays, so their decoders are left out; the tests compare every variable's
    # dtype and encoding with xarray.open_dataset of the program's file.
    variables, attrs, coords = _decode_variables(variables, raw["attrs"])
    return xr.Dataset(variables, attrs=attrs).set_coords(coords.intersection(variables))


def _wait(runner, worker, progress):
    """Waits for the run on its thread; a Ctrl-C (KeyboardInterrupt) stops it."""
    bar = None
    if progress:
        from tqdm.auto import tqdm

        bar = tqdm(total=None, unit="mark", leave=False)
    try:
        while worker.is_alive():
            worker.join(_POLL_SECONDS)
            if bar is not None:
                total = runner.time_points_expected()
                if total and bar.total != total:
                    bar.total = total
                bar.n = min(runner.time_points_done(), total or 0)
                bar.refresh()
    except KeyboardInterrupt:
        runner.stop()
        worker.join()
        raise
    finally:
        if bar is not None:
            bar.close()


def _execute(control, overrides, threads, growth_table, write_to, number, netcdf, xlsx,
             progress):
    ctl = control if isinstance(control, Control) else Control.read(control)
    if overrides:
        ctl = ctl.replace(overrides)
    if growth_table is not None:
        growth_table = os.path.abspath(os.fspath(growth_table))
        if not os.path.isdir(growth_table):
            if os.path.basename(growth_table) != _GROWTH_TABLE_NAME:
                raise ValueError(f"growth_table is a folder holding {_GROWTH_TABLE_NAME}, or "
                                 f"that file, not {growth_table}")
            growth_table = os.path.dirname(growth_table)
    if write_to is not None:
        write_to = os.fspath(write_to)
        if number is None:
            raise TypeError("write_to needs number= (1..999) to name the result files")
    elif netcdf or xlsx:
        raise TypeError("netcdf= and xlsx= write files: they need write_to= and number=")
    runner = _core.Runner()
    arguments = dict(
        text=ctl._bytes,
        name=ctl._name,
        folder=ctl._folder,
        growth_table=growth_table,
        threads=0 if threads is None else int(threads),
        write_to=write_to,
        number=0 if number is None else int(number),
        netcdf=bool(netcdf),
        xlsx=bool(xlsx),
    )
    return _stoppable(runner, lambda: runner.run(**arguments), progress)


def _stoppable(runner, call, progress=False):
    """call() of a runner's work, on a thread of its own while this one waits when this is the
    main thread, so that a Ctrl-C (KeyboardInterrupt) stops the runner."""
    outcome = {}

    def work():
        try:
            outcome["value"] = call()
        except BaseException as error:  # handed to the caller's thread
            outcome["error"] = error

    if threading.current_thread() is threading.main_thread():
        worker = threading.Thread(target=work, name="quolantor run", daemon=True)
        worker.start()
        _wait(runner, worker, progress)
    else:
        work()  # a pool's thread: the caller's own Ctrl-C does not reach it anyway
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def run(control, overrides=None, threads=None, growth_table=None, progress=False,
        write_to=None, number=None, netcdf=False, xlsx=False):
    """Runs the model and returns its results as an xarray.Dataset.

    control: the path of a control file, or a quolantor.Control.
    overrides: {key, label or "Lnn": value}; a value is a number, a (main, drift) pair or the
        value text as written in the file. Only the value texts change, as in a sweep.
    threads: threads of the computation (None: as the program chooses, QUOLANTOR_THREADS or
        the CPUs this process may use, shared among the runs it has in progress); results are
        the same at any count.
    growth_table: a folder holding quolantorgrowthtable.txt (diameter nm, growth rate nm/h),
        or that file, to use instead of the one beside the control file.
    progress: a progress bar (tqdm) while the run computes.
    write_to, number: also write the result files (T, L, D, P as the control file asks) into
        that folder under that number (1..999), as the program writes them; with netcdf=True
        and xlsx=True also Q<number>.nc and Q<number>.xlsx. Existing files are replaced.

    Raises quolantor.Refusal for an input the model cannot run with, quolantor.Fault for a
    file that cannot be read or written, quolantor.EvolutionFailure when the evolution fails;
    unusual values are told as quolantor.InputWarning warnings. Ctrl-C stops the run.
    """
    raw, input_warnings = _execute(control, overrides, threads, growth_table, write_to, number,
                                   netcdf, xlsx, progress)
    for text in input_warnings:
        warnings.warn(text, InputWarning, stacklevel=2)
    return _dataset(raw)
