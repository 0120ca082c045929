#!/usr/bin/env bash
# The help, the manual and the README name the same options, and the manual is clean for
# groff. Usage: docs_agree.sh PROGRAM SOURCE_DIR
set -euo pipefail
program=$1 source=$2
status=0
if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z "$source/doc/ar2bmp.1" 2>&1)
    [ -z "$warnings" ] || { echo "groff: $warnings"; status=1; }
else
    echo "groff missing: manual not checked"
fi
for option in $("$program" --help | grep -oE -- '--[a-z]+' | sort -u); do
    grep -qF -- "\\-\\-${option#--}" "$source/doc/ar2bmp.1" || { echo "manual lacks $option"; status=1; }
    grep -qF -- "$option" "$source/README.md" || { echo "README lacks $option"; status=1; }
done
exit $status
