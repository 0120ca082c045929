#!/usr/bin/env bash
# The C interface's symbols, three ways that must agree: the functions ar2bmp_c.h declares, the
# list of the version script's node AR2BMP_1, and what the shared library exports in that node.
# Usage: tests/c_symbols.sh LIBRARY MAP HEADER
set -euo pipefail
library=$1 map=$2 header=$3
declared=$(grep -E '^AR2BMP_API' "$header" | grep -oE 'ar2bmp_[a-z0-9_]+\(' |
           tr -d '(' | sort)
listed=$(sed -n '/^AR2BMP_1 {/,/^};/p' "$map" | grep -oE '^ +ar2bmp_[a-z0-9_]+;' | tr -d ' ;' |
         sort)
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | grep -E '^ar2bmp_' | sort)
in_node=$(echo "$exported" | grep -E '@@AR2BMP_1$' | sed 's/@@.*//' || true)
status=0
if [ "$declared" != "$listed" ]; then
    echo "the header's functions and $map's node AR2BMP_1 differ (< header, > map):"
    diff <(echo "$declared") <(echo "$listed") || true
    status=1
fi
if [ "$(echo "$exported" | sed 's/@.*//')" != "$listed" ] || [ "$in_node" != "$listed" ]; then
    echo "$library's C symbols are not $map's node AR2BMP_1 (< exported, > map):"
    diff <(echo "$exported" | sed "s/@.*//") <(echo "$listed") || true
    status=1
fi
[ "$status" = 0 ] && echo "C interface: $(echo "$listed" | wc -l) functions, declared, listed and exported in AR2BMP_1"
exit "$status"
