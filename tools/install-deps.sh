#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing, and says which.
#   tools/install-deps.sh run    the program: compiler, CMake, Ninja and its libraries
#   tools/install-deps.sh test   the program and its tests
#   tools/install-deps.sh python the program and its Python module
#   tools/install-deps.sh ci     the tests, the clang sanitizer build and the format check
set -euo pipefail
task=${1:-test}

# One line a feature, so that the program's and the tests' needs stay easy to read.
toolchain=(cmake ninja-build g++ make)
cli=(libcli11-dev help2man)                 # the command line and its man page
outputs=(libnetcdf-dev libhdf5-dev libisal-dev libxlsxwriter-dev pkg-config) # NetCDF-4, workbook
fitting=(libnlopt-cxx-dev)                  # quolantor-fit's optimisers (NLopt)
plots=(python3 python3-matplotlib python3-netcdf4 python3-numpy) # quolantor-plot
sweeps=(parallel)                           # quolantor-sweep run over ssh logins
slurm=(slurmctld slurmd slurm-client munge) # the sweep's job-array test on a one-node cluster
unit_tests=(libgtest-dev)
python_module=(pybind11-dev python3-dev python3-numpy python3-xarray python3-pandas python3-tqdm
    python3-emcee)
python_tests=(python3-distributed python3-nbconvert python3-ipykernel) # Dask sweeps, the notebook
sanitizers=(clang clang-format libclang-rt-14-dev) # the sanitizer build, fuzzing, format check

build=("${toolchain[@]}" "${cli[@]}" "${outputs[@]}" "${fitting[@]}")
python=("${build[@]}" "${python_module[@]}")
test=("${build[@]}" "${plots[@]}" "${sweeps[@]}" "${unit_tests[@]}" "${python_module[@]}"
    "${python_tests[@]}")
ci=("${test[@]}" "${slurm[@]}" "${sanitizers[@]}")

case "$task" in
run) wanted=("${build[@]}") ;;
test) wanted=("${test[@]}") ;;
python) wanted=("${python[@]}") ;;
ci) wanted=("${ci[@]}") ;;
*)
    echo "usage: $0 run|test|python|ci" >&2
    exit 2
    ;;
esac

missing=()
for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing the missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" ca-certificates
