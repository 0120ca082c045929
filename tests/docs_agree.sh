#!/usr/bin/env bash
# The documents name the options the program has, and the manual is clean for groff. The
# manual page is the program's reference: its OPTIONS section lists exactly the long options
# of --help, each as an entry of its own. The other documents (README.md, CONTRIBUTING.md,
# doc/library.md, python/README.md) show the program in examples: every long option on one of
# their command lines of ar2bmp is one --help lists. Usage: docs_agree.sh PROGRAM SOURCE_DIR
set -euo pipefail
program=$1 source=$2
manual=$source/doc/ar2bmp.1
status=0
if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z "$manual" 2>&1)
    [ -z "$warnings" ] || { echo "groff: $warnings"; status=1; }
else
    echo "groff missing: manual not checked"
fi
long_options() { grep -oE -- '--[a-z][a-z-]*[a-z]' | sort -u; }
help=$("$program" --help | long_options)
# The long options of the entries of the manual's OPTIONS section: the line after each .TP.
entries=$(awk '/^\.SH /{in_options = ($0 ~ /^\.SH OPTIONS/)} in_options && tagged {print} {tagged = in_options && /^\.TP/}' \
    "$manual" | sed 's/\\-/-/g' | long_options)
for option in $help; do
    grep -qxF -- "$option" <<<"$entries" || { echo "manual lacks an entry for $option"; status=1; }
done
for option in $entries; do
    grep -qxF -- "$option" <<<"$help" || { echo "manual has an entry for $option, which --help lacks"; status=1; }
done
# Command lines of ar2bmp in the other documents: indented code lines that run it (after an
# optional prompt "$ "), and code spans that start with it, up to a pipe, an && or a comment.
for document in README.md CONTRIBUTING.md doc/library.md python/README.md; do
    [ -f "$source/$document" ] || { echo "$document missing"; status=1; continue; }
    commands=$( (grep -E '^    (\$ )?(ar2bmp|ar2bmp\.exe|python3? -m ar2bmp) ' "$source/$document" || true
        grep -oE '`(ar2bmp|python3? -m ar2bmp) [^`]*`' "$source/$document" || true) |
        sed -E 's/(\||&&|#).*//')
    for option in $(long_options <<<"$commands"); do
        grep -qxF -- "$option" <<<"$help" || { echo "$document: ar2bmp has no option $option"; status=1; }
    done
done
exit $status
