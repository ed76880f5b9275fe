"""quolantor.fit and quolantor.posterior: control values fitted to a measured event, and the
posterior of those values sampled with emcee."""

import dataclasses
import math
import os
import threading

import numpy as np

from ._control import Control

_POLL_SECONDS = 0.05


def _misfit(control, measured, fit, quantities, classes, floor, event_start, layout, variables,
            year, flag_column):
    from . import _core

    ctl = control if isinstance(control, Control) else Control.read(control)
    terms = []
    for name, bounds in dict(fit).items():
        lo, hi = bounds
        terms.append(f"{name}={float(lo)!r}:{float(hi)!r}")
    quantities = [quantities] if isinstance(quantities, str) else list(quantities or [])
    misfit = _core.Misfit(
        control=ctl._bytes, name=ctl._name, folder=ctl._folder, measured=os.fspath(measured),
        fit=terms, quantities=quantities, classes=str(classes), floor=float(floor),
        event_start="" if event_start is None else str(event_start), layout=layout or "",
        variables=dict(variables or {}), year=year, flag_column=bool(flag_column))
    return ctl, misfit


def _threads(threads):
    if threads:
        return int(threads)
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (
        os.cpu_count() or 1)


@dataclasses.dataclass
class FitResult:
    """The outcome of quolantor.fit."""

    best: dict            # fitted name -> best value
    misfit: float         # log10 rmse of the best run
    history: object       # pandas.DataFrame: every run (number, start, values, misfit, status)
    control: Control      # the base control file with only the fitted value texts changed
    dataset: object       # the best run's xarray.Dataset
    stopped: bool         # ended by Ctrl-C, with the best so far


def fit(control, measured, fit, quantities=None, classes="1.5-3,3-7,7-20", floor=1.0,
        event_start=None, algorithm="bobyqa", starts=1, max_runs=200, threads=None,
        layout=None, variables=None, year=None, flag_column=False, seed=2026):
    """Fits control values to a measured spectrum, as quolantor-fit does.

    fit: {name: (lo, hi)}; a name is a key, a label or "Lnn", with ".main" or ".drift" for one
        member of a pair line. A parameter whose bounds are both positive and more than a
        factor of 10 apart is searched in log space.
    The misfit is the log10 rmse of the comparison (quolantor.compare) over the chosen
    quantities and size classes. algorithm: bobyqa, neldermead, sbplx or crs2; starts: the base
    values and starts - 1 more spread over the bounds (a Latin hypercube, fixed seed), run side
    by side on `threads` threads; max_runs bounds the work. A run the model refuses or that
    fails is a bad point. Ctrl-C ends the search with the best so far.
    """
    import pandas as pd

    from ._run import run

    ctl, misfit = _misfit(control, measured, fit, quantities, classes, floor, event_start,
                          layout, variables, year, flag_column)
    names = [p["name"] for p in misfit.parameters()]
    outcome = {}

    def work():
        try:
            outcome["value"] = misfit.fit(algorithm=algorithm, starts=int(starts),
                                          max_runs=int(max_runs), threads=_threads(threads),
                                          seed=int(seed))
        except BaseException as error:
            outcome["error"] = error

    worker = threading.Thread(target=work, name="quolantor fit", daemon=True)
    worker.start()
    try:
        while worker.is_alive():
            worker.join(_POLL_SECONDS)
    except KeyboardInterrupt:
        misfit.stop()
        worker.join()
    if "error" in outcome:
        raise outcome["error"]
    result = outcome["value"]
    history = pd.DataFrame(
        [dict(run=n, start=s, **dict(zip(names, values)), misfit=m, status=status)
         for n, s, values, m, status in result["runs"]])
    best_control = Control(misfit.control(result["best"]), ctl._name, ctl._folder)
    best = {}  # the values as the best run had them: as written in its control file
    for p in misfit.parameters():
        value = best_control[p["line"]]
        if isinstance(value, tuple):
            value = value[1] if p["member"] == "drift" else value[0]
        best[p["name"]] = value
    return FitResult(best=best, misfit=result["misfit"],
                     history=history, control=best_control, dataset=run(best_control),
                     stopped=result["stopped"])


class _ThreadMap:
    """The pool emcee asks for: map over a thread pool (the misfit releases the lock)."""

    def __init__(self, threads):
        import concurrent.futures

        self._pool = concurrent.futures.ThreadPoolExecutor(threads)

    def map(self, fn, items):
        return list(self._pool.map(fn, items))

    def close(self):
        self._pool.shutdown()


def posterior(control, measured, fit, noise=0.1, start=None, walkers=None, steps=200,
              burn=None, quantities=None, classes="1.5-3,3-7,7-20", floor=1.0,
              event_start=None, threads=None, layout=None, variables=None, year=None,
              flag_column=False, seed=2026, progress=False):
    """Samples the posterior of the fitted values with emcee and returns it as an
    xarray.Dataset: one variable a parameter along (walker, step), the log-probability, and
    the median and 16-84 % range of each parameter in its attributes.

    The log-likelihood of a set of values is -n/2 (rmse / noise)^2: n compared cells whose
    log10(model/measured) differ with the rmse of the misfit, each with a normal error of
    `noise` decades. The prior is uniform in each parameter's search space (log10 of the value
    for a parameter searched in log space) within its bounds. Walkers start in a small ball
    around `start` (a {name: value} dict, e.g. FitResult.best; default the base values) and
    run side by side on `threads` threads. The first `burn` steps (default a quarter) are left
    out of the summary.
    """
    import emcee
    import xarray as xr

    ctl, misfit = _misfit(control, measured, fit, quantities, classes, floor, event_start,
                          layout, variables, year, flag_column)
    parameters = misfit.parameters()
    names = [p["name"] for p in parameters]
    dims = len(parameters)
    walkers = int(walkers or max(2 * dims + 2, 8))
    burn = steps // 4 if burn is None else int(burn)

    def to_space(p, value):
        return math.log10(value) if p["log"] else value

    def from_space(p, x):
        return 10.0 ** x if p["log"] else x

    lo = np.array([to_space(p, p["lo"]) for p in parameters])
    hi = np.array([to_space(p, p["hi"]) for p in parameters])

    def log_prob(x):
        if np.any(x < lo) or np.any(x > hi):
            return -np.inf
        values = [from_space(p, v) for p, v in zip(parameters, x)]
        rmse, points, status = misfit(values, 1)
        if status != "ok" or points == 0:
            return -np.inf
        return -0.5 * points * (rmse / noise) ** 2

    centre = np.array([to_space(p, (start or {}).get(p["name"], p["base"]))
                       for p in parameters])
    rng = np.random.default_rng(seed)
    width = 0.01 * (hi - lo)
    p0 = np.clip(centre + width * rng.standard_normal((walkers, dims)), lo, hi)
    pool = _ThreadMap(_threads(threads))
    try:
        sampler = emcee.EnsembleSampler(walkers, dims, log_prob, pool=pool)
        sampler.random_state = np.random.RandomState(seed).get_state()
        sampler.run_mcmc(p0, int(steps), progress=progress)
    finally:
        pool.close()
    chain = sampler.get_chain()  # (step, walker, parameter)
    values = np.vectorize(lambda x, log: 10.0 ** x if log else x)(
        chain, np.array([p["log"] for p in parameters])[None, None, :])
    data = {}
    kept = values[burn:].reshape(-1, dims)
    for i, p in enumerate(parameters):
        q16, q50, q84 = np.percentile(kept[:, i], [16, 50, 84])
        data[_variable_name(p["name"])] = xr.Variable(
            ("step", "walker"), values[:, :, i],
            {"long_name": f"posterior samples of {p['name']} (control line {p['line']})",
             "parameter": p["name"], "control_line": p["line"], "median": q50,
             "percentile_16": q16, "percentile_84": q84, "lower_bound": p["lo"],
             "upper_bound": p["hi"], "log_space": int(p["log"])})
    data["log_probability"] = xr.Variable(("step", "walker"), sampler.get_log_prob(),
                                          {"long_name": "log posterior probability", "units": "1"})
    return xr.Dataset(data, attrs={
        "title": "Quolantor posterior of fitted control values (emcee)",
        "noise_log10": noise, "burn_in_steps": burn, "walkers": walkers, "steps": int(steps),
        "acceptance_fraction": float(np.mean(sampler.acceptance_fraction)),
        "parameters": ", ".join(names)})


def _variable_name(name):
    return "".join(c if c.isalnum() or c == "_" else "_" for c in name)


def posterior_summary(ds):
    """Median and 16-84 % range of each parameter of a posterior dataset (pandas.DataFrame)."""
    import pandas as pd

    rows = []
    for name, v in ds.data_vars.items():
        if "parameter" in v.attrs:
            rows.append(dict(parameter=v.attrs["parameter"], median=v.attrs["median"],
                             percentile_16=v.attrs["percentile_16"],
                             percentile_84=v.attrs["percentile_84"]))
    return pd.DataFrame(rows)


def plot_posterior(ds, path):
    """Each parameter's histogram on the diagonal and each pair's scatter below it."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    burn = int(ds.attrs.get("burn_in_steps", 0))
    names = [n for n, v in ds.data_vars.items() if "parameter" in v.attrs]
    dims = len(names)
    fig, axes = plt.subplots(dims, dims, figsize=(3 * dims + 1, 3 * dims + 1), squeeze=False)
    samples = {n: ds[n].values[burn:].ravel() for n in names}
    for i, a in enumerate(names):
        log_a = bool(ds[a].attrs.get("log_space"))
        for j, b in enumerate(names):
            ax = axes[i][j]
            if j > i:
                ax.axis("off")
                continue
            if i == j:
                data = np.log10(samples[a]) if log_a else samples[a]
                ax.hist(data, bins=30, color="tab:blue")
                ax.set_xlabel(("log10 " if log_a else "") + ds[a].attrs["parameter"])
                for key in ("percentile_16", "median", "percentile_84"):
                    mark = ds[a].attrs[key]
                    ax.axvline(math.log10(mark) if log_a else mark, color="k",
                               linestyle="--" if key != "median" else "-")
            else:
                ax.plot(samples[b], samples[a], ".", markersize=2, alpha=0.3)
                ax.set_xlabel(ds[b].attrs["parameter"])
                ax.set_ylabel(ds[a].attrs["parameter"])
                if bool(ds[b].attrs.get("log_space")):
                    ax.set_xscale("log")
                if log_a:
                    ax.set_yscale("log")
    fig.suptitle(f"Posterior (noise {ds.attrs['noise_log10']} in log10)")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)
