#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing, and says which.
#   tools/install-deps.sh run    the program: compiler, CMake, Ninja
#   tools/install-deps.sh test   the program and its tests
#   tools/install-deps.sh ci     the tests, the clang sanitizer build and the format check
set -euo pipefail
task=${1:-test}

build=(cmake ninja-build g++ make)
test=("${build[@]}" libgtest-dev)
ci=("${test[@]}" clang clang-format libclang-rt-14-dev)

case "$task" in
run) wanted=("${build[@]}") ;;
test) wanted=("${test[@]}") ;;
ci) wanted=("${ci[@]}") ;;
*)
    echo "usage: $0 run|test|ci" >&2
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
