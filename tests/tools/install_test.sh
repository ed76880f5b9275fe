#!/usr/bin/env bash
# `make install` is cmake --install of the build: into a scratch prefix, then the installed
# programs run from there as a user would run them, with nothing of the build tree.
#   install_test.sh BUILD_DIR
set -u
build=$1
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
failures=0
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
    cat "$work/install.log"
    fail "cmake --install"
}
for file in bin/quolantor bin/quolantor-sweep bin/quolantor-plot \
    share/quolantor/examples/basic/quolantorcontrol.txt share/doc/quolantor/model.md; do
    [ -e "$prefix/$file" ] || fail "not installed: $file"
done
for page in quolantor.1 quolantor-sweep.1; do
    if [ -e "$build/$page" ] && [ ! -e "$prefix/share/man/man1/$page" ]; then
        fail "manual page not installed: $page"
    fi
done

# The installed program finds its NetCDF module beside it, and the installed plot tool draws
# from the file.
cp "$prefix/share/quolantor/examples/basic/"*.txt "$work/"
"$prefix/bin/quolantor" --batch --quiet -n 1 -y --netcdf "$work/quolantorcontrol.txt" \
    >"$work/run.log" 2>&1 || {
    cat "$work/run.log"
    fail "the installed quolantor with --netcdf"
}
"$prefix/bin/quolantor-plot" "$work/Q001.nc" -o "$work/banana.png" >"$work/plot.log" 2>&1 || {
    cat "$work/plot.log"
    fail "the installed quolantor-plot"
}
[ -s "$work/banana.png" ] || fail "no picture from the installed quolantor-plot"
"$prefix/bin/quolantor-sweep" --help >/dev/null 2>&1 || fail "the installed quolantor-sweep --help"

[ $failures -eq 0 ] && echo "the installed programs run" || echo "$failures checks failed"
[ $failures -eq 0 ]
