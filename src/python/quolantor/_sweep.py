"""quolantor.sweep: many runs of one base control file, on threads or on a Dask cluster."""

import concurrent.futures
import os
import re
import warnings

import numpy as np

from . import _core
from ._control import Control, _value_text
from ._errors import Error, EvolutionFailure, InputWarning, Refusal
from ._run import _decode_variables


def _usable_cpus():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (
        os.cpu_count() or 1)


def _case_rows(cases):
    """(name, overrides) of every case, from a list of dicts or a pandas.DataFrame whose
    optional "case" column names the cases (case-001, case-002, ... otherwise)."""
    if hasattr(cases, "to_dict") and hasattr(cases, "columns"):
        rows = cases.to_dict("records")
    else:
        rows = [dict(c) for c in cases]
    out = []
    for i, row in enumerate(rows, start=1):
        name = row.pop("case", None)
        if name is None or (isinstance(name, float) and np.isnan(name)):
            name = f"case-{i:03d}"
        out.append((str(name), {k: v for k, v in row.items() if not _missing(v)}))
    names = [n for n, _ in out]
    if len(set(names)) != len(names):
        raise ValueError("two cases of the sweep have the same name")
    return out


def _missing(value):
    return value is None or (isinstance(value, float) and np.isnan(value))


def _run_case(control, overrides, threads):
    """One case: (raw dataset or None, status, detail, warnings). A case that is refused or
    fails is told, never raised, so that the other cases go on."""
    from ._run import _execute

    try:
        raw, told = _execute(control, overrides, threads, None, None, None, False, False, False)
        return raw, "done", "", list(told)
    except Refusal as error:
        return None, "refused", str(error).strip(), []
    except EvolutionFailure as error:
        return None, "failed", f"code {error.code}: {str(error).strip()}", []
    except Error as error:
        return None, "failed", str(error).strip(), []


def _safe_name(column):
    return re.sub(r"[^A-Za-z0-9_]", "_", str(column))


def _column_variables(names, rows):
    """value_<column> of every override column: numbers as numbers, a (main, drift) pair as
    value_<column>_main and value_<column>_drift, anything else as text."""
    import xarray as xr

    columns = []
    for _, overrides in rows:
        for c in overrides:
            if c not in columns:
                columns.append(c)
    out = {}
    for c in columns:
        values = [overrides.get(c) for _, overrides in rows]
        name = "value_" + _safe_name(c)
        attrs = {"long_name": f"the case's value of the sweep's column {c}", "column": str(c)}
        if all(isinstance(v, (tuple, list)) and len(v) == 2 for v in values if v is not None):
            for part, index in (("main", 0), ("drift", 1)):
                out[f"{name}_{part}"] = xr.Variable(
                    ("case",), np.array([np.nan if v is None else float(v[index]) for v in values]),
                    dict(attrs, long_name=attrs["long_name"] + f" ({part} phase)"))
        else:
            try:
                numbers = np.array([np.nan if v is None else float(v) for v in values])
                out[name] = xr.Variable(("case",), numbers, attrs)
            except (TypeError, ValueError):
                out[name] = xr.Variable(
                    ("case",), np.array(["" if v is None else str(v) for v in values], object),
                    attrs)
    return out


def _stacked(outcomes, workers=1):
    """The variables of the cases' raw datasets along a "case" dimension, (name, dims, values,
    attrs) each, and the global attributes of the first done case: an axis the cases share
    stays a 1-D coordinate, an axis that differs between them becomes case_<axis>(case,
    <axis>); what a case does not fill (a shorter axis, a case not done) is missing (NaN, or ""
    for texts), and so is a fill value, as a reader of the file masks it. The thread pool's
    sweep does the same in the core; this serves the cases that come back from a cluster."""
    done = [raw for raw, *_ in outcomes if raw is not None]
    variables = {}  # name -> (dims, attrs, dtype) of the first case that has it
    sizes = {}
    for raw in done:
        for name, dims, values, attrs in raw["variables"]:
            variables.setdefault(name, (dims, attrs, values.dtype))
            for dim, n in zip(dims, values.shape):
                sizes[dim] = max(sizes.get(dim, 0), n)
    by_case = [{name: values for name, _, values, _ in raw["variables"]} if raw is not None
               else {} for raw, *_ in outcomes]
    done_cases = [v for v, (raw, *_rest) in zip(by_case, outcomes) if raw is not None]

    def shared(name):
        axes = [case.get(name) for case in done_cases]
        return all(a is not None and a.shape == axes[0].shape and np.array_equal(a, axes[0])
                   for a in axes)

    def along_cases(item):
        name, (dims, attrs, dtype) = item
        if dims == (name,) and shared(name):
            return name, dims, done_cases[0][name], attrs
        target = f"case_{name}" if dims == (name,) else name
        text = dtype.kind in "OUS"
        shape = [len(outcomes)] + [sizes[d] for d in dims]
        whole = all(case.get(name) is not None and list(case[name].shape) == shape[1:]
                    for case in by_case)
        kind = object if text else np.result_type(dtype, np.float32)
        if whole:
            data = np.empty(shape, dtype=kind)  # every cell is filled below
        else:
            data = np.full(shape, "" if text else np.nan, dtype=kind)
        for i, case in enumerate(by_case):
            values = case.get(name)
            if values is not None:
                data[(i,) + tuple(slice(0, n) for n in values.shape)] = values
        fill = attrs.get("_FillValue")
        if not text and fill is not None:
            data[data == fill] = np.nan  # as a reader of the file masks it
        attrs = {k: v for k, v in attrs.items() if k != "_FillValue"}
        return target, ("case",) + dims, data, attrs

    # The copies of the large arrays go side by side: NumPy copies without the lock.
    with concurrent.futures.ThreadPoolExecutor(max(1, workers)) as pool:
        stacked = list(pool.map(along_cases, variables.items()))
    return stacked, (dict(done[0]["attrs"]) if done else {})


def _ensemble(names, rows, statuses, details, stacked, attrs):
    """The Dataset of the sweep: the stacked variables, the cases' values of the sweep's
    columns, their names, statuses and details, decoded once as one file of the cases would
    be."""
    import xarray as xr

    out = {name: xr.Variable(dims, values, var_attrs)
           for name, dims, values, var_attrs in stacked}
    attrs = dict(attrs)
    for key in [k for k in attrs if k.startswith("control_") or k in ("history",)]:
        del attrs[key]  # these differ by case: the cases' control values are variables
    out.update(_column_variables(names, rows))
    out["case_name"] = xr.Variable(("case",), np.array(names, object),
                                   {"long_name": "name of the case (its folder in a sweep)"})
    out["case_status"] = xr.Variable(("case",), np.array(statuses, object),
                                     {"long_name": "done, refused or failed"})
    out["case_detail"] = xr.Variable(("case",), np.array(details, object),
                                     {"long_name": "the message or code of a case not done"})
    attrs["title"] = "Quolantor ensemble: the cases of a sweep along the case dimension"
    attrs["source"] = "quolantor.sweep"
    # What xr.decode_cf does with a Dataset of these variables, without building the undecoded
    # one first, decoded as quolantor.run decodes its dataset: no variable here holds dates,
    # time spans in units xarray reads as such or character arrays. The axes whose names are
    # variables are coordinates, as they are in a Dataset; the case names are added undecoded.
    axes = {name for name, variable in out.items() if variable.dims == (name,)}
    variables, attrs, coords = _decode_variables(out, attrs)
    variables["case"] = xr.Variable(("case",), np.array(names, object),
                                    {"long_name": "name of the case"})
    coords = (coords | axes).intersection(variables)
    return xr.Dataset(variables, attrs=attrs).set_coords(coords | {"case"})


def _status(kind, message, code):
    """(status, detail) of a case as the core tells it, in the words of _run_case."""
    if kind == "done":
        return "done", ""
    if kind == "refused":
        return "refused", message.strip()
    if kind == "failed":
        return "failed", f"code {code}: {message.strip()}"
    return "failed", message.strip()


def _on_threads(base, rows, workers, threads):
    """The cases on a pool of threads in the core: (statuses, details, warnings, stacked
    variables, attributes, finish); the core's threads free the cases' own results meanwhile,
    until finish()."""
    from ._run import _stoppable

    lines = {}  # each name resolved once, as Control.replace resolves it

    def line(name):
        key = (type(name), name)
        if key not in lines:
            lines[key] = base._line(name)
        return lines[key]

    texts = [{line(name): _value_text(value) for name, value in overrides.items()}
             for _, overrides in rows]
    sweeper = _core.Sweeper()
    result = _stoppable(sweeper, lambda: sweeper.run(
        base._bytes, base._name, base._folder, texts, workers,
        0 if threads is None else int(threads)))
    told = [_status(kind, message, code) for kind, message, code, _ in result["cases"]]
    return ([s for s, _ in told], [d for _, d in told],
            [list(w) for *_, w in result["cases"]], result["variables"], result["attrs"],
            sweeper.finish)


def sweep(control, cases, workers=None, client=None, threads=1):
    """Runs every case of a sweep and returns them along a "case" dimension.

    control: the base control file (a path or a quolantor.Control).
    cases: a list of override dicts ({key, label or "Lnn": value}), or a pandas.DataFrame, one
        row a case, columns named as overrides, with an optional "case" column of names.
    workers: threads of the in-process pool (default: the CPUs this process may use).
    client: a dask.distributed.Client: the cases run as tasks on its cluster instead.
    threads: threads of each case's own computation (1: the cases themselves run side by side).

    A refused or failed case does not stop the others: case_status and case_detail tell it.
    Every case equals its single run.
    """
    base = control if isinstance(control, Control) else Control.read(control)
    rows = _case_rows(cases)
    names = [name for name, _ in rows]
    finish = None
    if client is not None:
        futures = client.map(_run_case, [base] * len(rows), [o for _, o in rows],
                             [threads] * len(rows), pure=False)
        outcomes = client.gather(futures)
        statuses = [s for _, s, _, _ in outcomes]
        details = [d for _, _, d, _ in outcomes]
        told = [w for *_, w in outcomes]
        stacked, attrs = _stacked(outcomes, workers or _usable_cpus())
    else:
        if workers is None:
            workers = _usable_cpus()
        workers = max(1, min(int(workers), max(1, len(rows))))
        statuses, details, told, stacked, attrs, finish = _on_threads(base, rows, workers,
                                                                      threads)
    try:
        for name, texts in zip(names, told):
            for text in texts:
                warnings.warn(f"case {name}: {text}", InputWarning, stacklevel=2)
        return _ensemble(names, rows, statuses, details, stacked, attrs)
    finally:
        if finish is not None:
            finish()
