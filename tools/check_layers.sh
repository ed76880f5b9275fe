#!/usr/bin/env bash
# Fails when a source or test file includes a header of a layer above its own. The layers, in
# the order data flows: physics, input, simulation, results; then, beside each other, app
# (quolantor's dialogue), sweep (quolantor-sweep) and measured (the comparison with
# measurements), which run the layers below and include nothing of each other; and python (the
# Python module, above them all). Tests may also include the shared test support.
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
rank() {
    case "$1" in
    physics) echo 1 ;; input) echo 2 ;; simulation) echo 3 ;; results) echo 4 ;; app) echo 5 ;;
    measured) echo 5 ;; sweep) echo 5 ;; python) echo 7 ;;
    *) echo 0 ;;
    esac
}
status=0
while IFS= read -r file; do
    layer=$(echo "$file" | cut -d/ -f2)
    own=$(rank "$layer")
    [ "$own" -gt 0 ] || continue
    while IFS= read -r hit; do
        target=$(echo "$hit" | sed -E 's/^([0-9]+):#include "([a-z_]+)\/.*/\2/')
        line=${hit%%:*}
        [ "$target" = support ] && [ "${file%%/*}" = tests ] && continue
        theirs=$(rank "$target")
        beside=0 # a layer of the same rank that is not this one
        [ "$theirs" -eq "$own" ] && [ "$target" != "$layer" ] && beside=1
        if [ "$theirs" -eq 0 ] || [ "$theirs" -gt "$own" ] || [ $beside -eq 1 ]; then
            echo "$file:$line: the $layer layer includes a header of $target"
            status=1
        fi
    done < <(grep -n -E '^#include "[a-z_]+/' "$file")
done < <(find src tests -name '*.h' -o -name '*.cpp' | sort)
[ $status -eq 0 ] && echo "layers: every include points to the same or a lower layer"
exit $status
