#!/bin/sh
# The logcfg.dat of the README's Tlf recipe, as the operator reads it: prints
# the README's copy after checking that it, the man page's copy and
# docs/tlf-logcfg.dat are the same text, so that what Tlf is tested with is
# what both documents say. Each copy follows the line that names
# tools/tlf-recipe.sh: in the README the indented block after it, in the man
# page the .nf block after it.
# Usage: tlf-recipe.sh SOURCE_DIR [--quiet]
# Exit status: 0 the same, 1 a copy differs or is missing.
set -u
src=${1:-.}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeq-recipe.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

awk '
  /tools\/tlf-recipe\.sh/ { found = 1; next }
  found && !started && /^$/ { next }
  found && /^    / { started = 1; print substr($0, 5); next }
  found && started { exit }
' "$src/README.md" >"$scratch/readme"
awk '
  /tools\/tlf-recipe\.sh/ { found = 1; next }
  found && /^\.nf/ { inside = 1; next }
  found && inside && /^\.fi/ { exit }
  inside { print }
' "$src/docs/zeq-mon.1" >"$scratch/man"

status=0
for copy in readme man; do
  if [ ! -s "$scratch/$copy" ]; then
    echo "FAIL: no logcfg.dat found in the $copy copy" >&2
    status=1
  elif ! diff -u "$src/docs/tlf-logcfg.dat" "$scratch/$copy" >&2; then
    echo "FAIL: the $copy copy of logcfg.dat differs from docs/tlf-logcfg.dat" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] || exit 1
[ "${2:-}" = --quiet ] || cat "$scratch/readme"
