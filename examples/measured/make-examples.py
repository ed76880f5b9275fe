#!/usr/bin/python3
"""Makes the synthetic measurements of this folder from a run of examples/basic.

    build/quolantor --batch -n 1 -y --netcdf   (in a copy of examples/basic)
    /usr/bin/python3 examples/measured/make-examples.py COPY/Q001.nc examples/measured

The model's spectra, with 10 % log-normal noise (seed 2026) and a few missing cells, put on
an instrument's bins: each model section is spread uniformly in log10(Dp) over its bounds.
The model's time 0 is 2026-04-01 08:00 UTC.
"""

import sys

import netCDF4
import numpy as np

START = "2026-04-01 08:00:00"
DOY_START = 31 + 28 + 31 + 1 + 8 / 24  # 1 April 08:00 as a day of 2026, 1.0 = 1 January
NOISE = 0.1  # standard deviation of the natural logarithm of the noise factor
rng = np.random.default_rng(2026)


def on_bins(bounds, content, edges):
    lo, hi = edges[:-1], edges[1:]
    top = np.log10(np.minimum(bounds[:, 1, None], hi[None, :]))
    bottom = np.log10(np.maximum(bounds[:, 0, None], lo[None, :]))
    share = np.clip(top - bottom, 0, None) / np.log10(bounds[:, 1] / bounds[:, 0])[:, None]
    return content @ share / np.log10(hi / lo)


def noisy(values):
    return values * rng.lognormal(0, NOISE, values.shape)


def main(run_file, folder):
    with netCDF4.Dataset(run_file) as nc:
        nc.set_auto_mask(False)
        t = np.array(nc["time"][:], dtype=float)
        bounds = np.array(nc["diameter_bnds"][:], dtype=float)
        charge = {c: np.array(nc["concentration_" + c][:], dtype=float)
                  for c in ("positive", "negative", "neutral")}
        ion_edges = np.array(nc["spectrum_diameter_bnds"][:], dtype=float)
        spectra = {c: np.array(nc["spectrum_" + c][:], dtype=float) for c in ("positive",
                                                                             "negative")}
    particles = charge["positive"] + charge["negative"] + charge["neutral"]
    keep = slice(0, None, 2)  # every 20 minutes

    # An ion spectrometer's file: ions of both polarities (charged particles and small ions,
    # on the P file's grid 0.5-10 nm) and particles, diameters in metres with bounds.
    edges = np.append(ion_edges[:, 0], ion_edges[-1, 1])
    with netCDF4.Dataset(f"{folder}/ion-spectrometer.nc", "w") as out:
        out.title = "SYNTHETIC ion spectrometer data made from a Quolantor run, not a measurement"
        out.createDimension("time", t[keep].size)
        out.createDimension("diameter", edges.size - 1)
        out.createDimension("nv", 2)
        v = out.createVariable("time", "f8", ("time",))
        v.units = "hours since " + START
        v.calendar = "standard"
        v[:] = t[keep] / 3600
        v = out.createVariable("diameter", "f4", ("diameter",))
        v.units = "m"
        v.bounds = "diameter_bnds"
        v[:] = np.sqrt(edges[:-1] * edges[1:]) * 1e-9
        v = out.createVariable("diameter_bnds", "f4", ("diameter", "nv"))
        v[:] = np.stack([edges[:-1], edges[1:]], axis=1) * 1e-9
        for name, values in (("pos_ions", spectra["positive"]), ("neg_ions", spectra["negative"]),
                             ("particles", on_bins(bounds, particles, edges))):
            v = out.createVariable(name, "f4", ("time", "diameter"), zlib=True,
                                   fill_value=np.float32(-999))
            v.units = "cm-3"
            v.long_name = "dN/dlog10(Dp)"
            data = noisy(values[keep])
            data[3, 5] = -999  # a missing cell
            v[:] = data

    # A text matrix and a station sum file of particles on 16 bins of 1.5-20 nm.
    edges = np.logspace(np.log10(1.5), np.log10(20), 17)
    centres = np.sqrt(edges[:-1] * edges[1:])
    view = on_bins(bounds, particles, edges)
    matrix = noisy(view[keep])
    with open(f"{folder}/particles.csv", "w") as f:
        f.write("# SYNTHETIC particle spectrum made from a Quolantor run, not a measurement\n")
        f.write("# time in hours from the event start, then dN/dlog10(Dp) in cm-3 per bin (nm)\n")
        f.write("hours," + ",".join("%.4g" % d for d in centres) + "\n")
        for i, hours in enumerate(t[keep] / 3600):
            cells = ["%.4g" % x for x in matrix[i]]
            if i == 4:
                cells[7] = ""  # a missing cell
            f.write("%.4g," % hours + ",".join(cells) + "\n")
    station = noisy(view[keep])
    with open(f"{folder}/dmps.sum", "w") as f:
        f.write("0 0 " + " ".join("%.4e" % (d * 1e-9) for d in centres) + "\n")
        for i, hours in enumerate(t[keep] / 3600):
            flag = 1 if i in (10, 11) else 0  # two rows flagged by the inversion
            f.write("%.6f %.4g " % (DOY_START + hours / 24, station[i].sum() * np.log10(
                edges[1] / edges[0])))
            f.write(" ".join("%.4g" % x for x in station[i]) + " %d\n" % flag)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
