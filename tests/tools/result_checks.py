"""Read-back checks of the derived result files against the tab-separated ones of the same run.

A workbook (.xlsx) is a zip of XML parts, read here with zipfile and ElementTree; the NetCDF
file is read with netCDF4. Each check raises AssertionError with the cell or variable at fault.
"""

import math
import re
import zipfile
import xml.etree.ElementTree as ET

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
PACKAGE_REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"


def tsv_rows(path):
    """The rows of a result file as lists of cell texts (CR LF lines, tab-separated)."""
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    assert text.endswith("\r\n"), path
    return [line.split("\t") for line in text[:-2].split("\r\n")]


def column_index(ref):
    letters = re.match(r"[A-Z]+", ref).group(0)
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n - 1


def workbook_sheets(path):
    """{sheet name: {(row, column): float or str}}, rows and columns from 0."""
    with zipfile.ZipFile(path) as z:
        shared = []
        if "xl/sharedStrings.xml" in z.namelist():
            for si in ET.fromstring(z.read("xl/sharedStrings.xml")).iter(MAIN + "si"):
                shared.append("".join(t.text or "" for t in si.iter(MAIN + "t")))
        rels = {
            r.get("Id"): r.get("Target")
            for r in ET.fromstring(z.read("xl/_rels/workbook.xml.rels")).iter(PACKAGE_REL + "Relationship")
        }
        sheets = {}
        frozen = {}
        for sheet in ET.fromstring(z.read("xl/workbook.xml")).iter(MAIN + "sheet"):
            target = rels[sheet.get(REL + "id")]
            root = ET.fromstring(z.read("xl/" + target.lstrip("/").replace("xl/", "", 1)))
            cells = {}
            for c in root.iter(MAIN + "c"):
                ref = c.get("r")
                row = int(re.search(r"\d+", ref).group(0)) - 1
                v = c.find(MAIN + "v")
                if c.get("t") == "s":
                    cells[(row, column_index(ref))] = shared[int(v.text)]
                elif c.get("t") in ("str", "inlineStr"):
                    cells[(row, column_index(ref))] = v.text if v is not None else ""
                elif v is not None:
                    cells[(row, column_index(ref))] = float(v.text)
            pane = root.find(".//" + MAIN + "pane")
            frozen[sheet.get("name")] = (
                None if pane is None else (int(float(pane.get("ySplit", 0))), pane.get("state"))
            )
            sheets[sheet.get("name")] = cells
    return sheets, frozen


def decimals_of(text):
    return len(text.split(".", 1)[1]) if "." in text else 0


def is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


def assert_rounds_to(value, text, where):
    """value, rounded as the text file's cell rounds it, reads text."""
    d = decimals_of(text.strip())
    expected = float(text)
    # The cell rounds halves away from zero at d decimals; a value within half a unit of the
    # last place (and a hair for the 16 digits a workbook keeps) reads the same.
    tolerance = 0.5 * 10.0 ** -d * (1 + 1e-9) + 1e-12 * max(1.0, abs(value))
    assert abs(value - expected) <= tolerance, "%s: %r does not round to %r" % (where, value, text)


def check_sheet_against_tsv(cells, rows, name, heading_rows=2):
    """Every numeric TSV cell has a numeric workbook cell rounding to it; every TSV cell that
    holds no number (a label code) is an empty workbook cell."""
    width = len(rows[0])
    headings = [cells.get((0, c)) for c in range(width)]
    assert all(isinstance(h, str) and h for h in headings), "%s: missing headings" % name
    assert len(set(headings)) == width, "%s: repeated headings %r" % (name, headings)
    assert (0, width) not in cells, "%s: more columns than the text file" % name
    for c in range(width):
        assert isinstance(cells.get((1, c), ""), str), "%s: units row" % name
    for i, row in enumerate(rows[1:]):
        r = i + heading_rows
        assert len(row) == width, "%s: row %d has %d cells" % (name, i + 1, len(row))
        for c, text in enumerate(row):
            where = "%s row %d column %d (%s)" % (name, i + 1, c, headings[c])
            got = cells.get((r, c))
            if is_number(text):
                assert isinstance(got, float), "%s: %r is not a number cell" % (where, got)
                assert_rounds_to(got, text, where)
            else:
                assert got is None, "%s: %r where the text file has %r" % (where, got, text)
    assert (len(rows) - 1 + heading_rows, 0) not in cells, "%s: more rows than the text file" % name


def check_workbook(xlsx, folder, number):
    sheets, frozen = workbook_sheets(xlsx)
    assert list(sheets) == ["T", "L", "D", "P"], list(sheets)
    for letter in "TDP":
        assert frozen[letter] == (2, "frozen"), (letter, frozen[letter])
        rows = tsv_rows("%s/%s%s.xl" % (folder, letter, number))
        check_sheet_against_tsv(sheets[letter], rows, letter)
        units = [sheets[letter].get((1, c), "") for c in range(len(rows[0]))]
        assert any(units), "%s: no units" % letter
    # The P file's heading holds the mid diameters: each appears in its column's heading.
    p_rows = tsv_rows("%s/P%s.xl" % (folder, number))
    for c, text in enumerate(p_rows[0][1:], start=1):
        assert text in sheets["P"][(0, c)], (text, sheets["P"][(0, c)])
    check_l_sheet(sheets["L"], "%s/L%s.txt" % (folder, number))


def check_l_sheet(cells, l_file):
    with open(l_file, "rb") as f:
        line = f.read().decode("latin-1")
    line = line[:-2].replace(" tabulated growth", "")
    separator = "\t" if "\t" in line else ("," if "=," in line or ",steps=" in line else " ")
    pairs = [p.split("=", 1) for p in line.split(separator)]
    by_label = {}
    for r in range(1, 200):
        label = cells.get((r, 1))
        if label is None:
            break
        by_label.setdefault(label, cells.get((r, 2)))
    # Lines 2..57 in order, then the derived values.
    for i, (label, value) in enumerate(pairs[:56]):
        row = i + 2  # the workbook lists line 1 too
        assert cells.get((row, 1)) == label, (row, cells.get((row, 1)), label)
        got = cells.get((row, 2))
        if isinstance(got, float):
            assert got == float(value), (label, got, value)
        else:
            assert got == value, (label, got, value)
        assert isinstance(cells.get((row, 3)), str) and cells[(row, 3)], "description of " + label
    for label, value in pairs[56:]:
        got = by_label[label]
        if isinstance(got, float):
            assert_rounds_to(got, value, "L " + label)
        else:
            assert got == value, (label, got, value)


# The NetCDF file against the T, D and P files.

CHARGES = ("positive", "negative", "neutral")
CODE = "label code"  # a value the T file shows as a label code


def t_column_lines(control_values):
    """The selected T column lines in file order, as the program orders them."""
    lines = []
    for position in range(1, 100):
        for line in range(62, 90):
            if int(control_values[line]) == position:
                lines.append(line)
    return lines


def check_netcdf(nc_path, folder, number):
    import netCDF4
    import numpy as np

    with netCDF4.Dataset(nc_path) as nc:
        nc.set_auto_mask(False)
        assert nc.Conventions == "CF-1.10"
        v = {name: np.array(var[:]) for name, var in nc.variables.items()}
        values = {int(line): str(text) for line, text in zip(v["control_line"], v["control_value"])}
        fill = float(np.float32(netCDF4.default_fillvals["f4"]))
        for name, var in nc.variables.items():
            assert "long_name" in var.ncattrs(), name
            if var.dtype != str and name != "control_line":
                assert "units" in var.ncattrs(), name

    def num(line):
        return float(values[line])

    drift = num(46) > 0 and num(51) > 0
    rows = tsv_rows("%s/T%s.xl" % (folder, number))
    points = len(v["time"])
    assert len(rows) == points + 1
    time_unit = num(59)
    mobility_layout = int(num(52)) != 1
    mode = int(num(57))
    n_frac = len(v["fraction_diameter"])

    def fraction_columns(charge, j):
        content = v["fraction_" + charge][j].astype(float)
        if mobility_layout:
            b = v["fraction_mobility_bnds"]
            widths = b[:, 0] - b[:, 1]  # mobility falls as the diameter rises
            ratios = b[:, 0] / b[:, 1]
            order = range(n_frac - 1, -1, -1)
        else:
            b = v["fraction_diameter_bnds"]
            widths = b[:, 1] - b[:, 0]
            ratios = b[:, 1] / b[:, 0]
            order = range(n_frac)
        out = []
        for k in order:
            x = float(content[k])
            if mode == 2:
                x /= float(widths[k])
            elif mode == 3:
                x /= 0.4343 * math.log(float(ratios[k]))
            out.append(x)
        return out

    def single(line, j):
        div = {68: 90, 69: 90, 71: 91, 73: 91, 78: 91, 80: 91, 75: 92, 82: 92, 85: 93, 86: 94}
        d = int(num(div[line])) if line in div else 1
        charge = {70: 0, 71: 0, 72: 1, 73: 1, 74: 2, 75: 2, 77: 0, 78: 0, 79: 1, 80: 1, 81: 2, 82: 2}
        if 62 <= line <= 64:
            return float(v["source_" + CHARGES[line - 62]][j])
        if 65 <= line <= 67:
            return float(v["drift_source_" + CHARGES[line - 65]][j]) if drift else None
        if line in (68, 69):
            return float(v["ion_" + ("positive" if line == 68 else "negative")][j]) / d
        if line in charge:
            word = CHARGES[charge[line]]
            in_range = "in_range_" if line >= 77 else ""
            kind = "mean_diameter_" if line in (70, 72, 74, 77, 79, 81) else "total_"
            x = float(v[kind + in_range + word][j])
            return x if kind == "mean_diameter_" else x / d
        if line in (76, 83):
            return float(v["polarity_index" + ("_in_range" if line == 83 else "")][j])
        if line == 84:
            x = float(v["background_charge_per_particle"][j])
            return CODE if x == netCDF4.default_fillvals["f8"] else 100 * x
        if line == 85:
            return float(v["background_net_charge"][j]) / d
        return 0.001 * (float(v["background_diameter"][j]) - 1.5) * float(v["background_concentration"][j]) / d

    for j in range(points):
        row = rows[j + 1]
        expected = [float(v["time"][j]) / 60 / time_unit]
        for line in t_column_lines(values):
            if line >= 87:
                expected.extend(fraction_columns(CHARGES[line - 87], j))
            else:
                expected.append(single(line, j))
        assert len(expected) == len(row), (len(expected), len(row))
        for c, (x, text) in enumerate(zip(expected, row)):
            where = "T row %d column %d (%s)" % (j + 1, c, rows[0][c])
            if x is None:
                continue
            if x == CODE or x == fill:
                assert not is_number(text) or values[98] == "#", where + ": " + text
            else:
                assert_rounds_to(x, text, where)

    last = points - 1
    d_rows = tsv_rows("%s/D%s.xl" % (folder, number))[1:]
    order = range(n_frac - 1, -1, -1) if mobility_layout else range(n_frac)
    for row, k in zip(d_rows, order):
        mid = v["fraction_mobility" if mobility_layout else "fraction_diameter"][k]
        assert_rounds_to(float(mid), row[0], "D mid of fraction %d" % k)
        for c, charge in enumerate(CHARGES, start=1):
            assert_rounds_to(float(v["fraction_" + charge][last][k]), row[c], "D %s %d" % (charge, k))
        if mobility_layout:
            assert_rounds_to(float(v["fraction_diameter"][k]), row[4], "D diameter %d" % k)

    p_rows = tsv_rows("%s/P%s.xl" % (folder, number))
    pair = int(p_rows[0][0])
    first, second = ("positive" if pair <= 2 else "negative"), ("negative" if pair <= 1 else "neutral")
    for k in range(20):
        assert_rounds_to(float(v["spectrum_diameter"][k]), p_rows[0][1 + k], "P heading %d" % k)
    for row in p_rows[1:]:
        j = max(int(row[0]), 0)
        cells = list(v["spectrum_" + first][j]) + list(v["spectrum_" + second][j])
        for c, x in enumerate(cells):
            assert_rounds_to(float(x), row[1 + c], "P row %s column %d" % (row[0], c))

    # The whole distribution sums to the totals over all sections.
    for charge in CHARGES:
        total = v["concentration_" + charge].astype(float).sum(axis=1)
        assert np.allclose(total, v["total_" + charge], rtol=1e-5, atol=1e-3), charge
    return v
