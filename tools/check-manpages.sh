#!/bin/sh
# Checks the man pages as an operator will meet them: groff renders each
# without a single warning, man(1) shows it, nothing it shows is wider than an
# 80-column terminal, its version is the project's, and it has the sections
# and (for zeq-mon) the error numbers an operator looks up.
# Usage: check-manpages.sh SOURCE_DIR VERSION
# Exit status: 0 passed, 1 failed, 77 when groff or man is not installed.
set -u
src=${1:?source directory}
version=${2:?project version}

for tool in groff man; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (tools/install-deps.sh installs it)"
    exit 77
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeq-manpages.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

for name in zeq-mon zeq-cfg; do
  page=$src/docs/$name.1
  if [ ! -f "$page" ]; then
    fail "$page is missing"
    continue
  fi

  # Every warning class on; a warning is a fault in the page even when groff
  # still renders it.
  if ! groff -man -ww -z "$page" >"$scratch/groff.out" 2>"$scratch/groff.err"; then
    fail "$name.1: groff failed"
  fi
  if [ -s "$scratch/groff.err" ]; then
    fail "$name.1: groff -man -ww -z warns:"
    sed 's/^/    /' "$scratch/groff.err"
  fi

  # The ASCII rendering, so that a character is a byte when widths are counted.
  if ! LC_ALL=C MANWIDTH=80 MAN_KEEP_FORMATTING= man -l -P cat "$page" \
      >"$scratch/page.txt" 2>"$scratch/man.err"; then
    fail "$name.1: man -l failed:"
    sed 's/^/    /' "$scratch/man.err"
    continue
  fi
  if [ -s "$scratch/man.err" ]; then
    fail "$name.1: man -l complains:"
    sed 's/^/    /' "$scratch/man.err"
  fi
  # Drop any overstrike that a man without MAN_KEEP_FORMATTING still leaves.
  sed 's/.\x08//g' "$scratch/page.txt" >"$scratch/plain.txt"
  cp "$scratch/plain.txt" "$scratch/$name.txt"

  if ! grep -q "^ *$name - " "$scratch/plain.txt"; then
    fail "$name.1: the NAME line \"$name - ...\" is missing"
  fi
  for section in NAME SYNOPSIS DESCRIPTION FILES ERRORS "EXIT STATUS" "SEE ALSO"; do
    grep -qx "$section" "$scratch/plain.txt" || fail "$name.1: no $section section"
  done
  awk -v page="$name.1" 'length($0) > 80 {
      printf "FAIL: %s: line %d is %d columns wide: %s\n", page, NR, length($0), $0; bad = 1 }
    END { exit bad }' "$scratch/plain.txt" || failures=$((failures + 1))

  th_version=$(sed -n 's/^\.TH .*"zequel \([^"]*\)".*/\1/p' "$page")
  [ "$th_version" = "$version" ] ||
    fail "$name.1: .TH names version '$th_version', the project is $version"

  # The options: named in the synopsis, each with its entry.
  sed -n '/^SYNOPSIS$/,/^DESCRIPTION$/p' "$scratch/plain.txt" >"$scratch/synopsis.txt"
  sed -n '/^OPTIONS$/,/^[A-Z]/p' "$scratch/plain.txt" >"$scratch/options.txt"
  cp "$scratch/synopsis.txt" "$scratch/$name.synopsis"
  cp "$scratch/options.txt" "$scratch/$name.options"
  for option in --help --version; do
    grep -qF -- "$option" "$scratch/synopsis.txt" || fail "$name.1: SYNOPSIS does not name $option"
    grep -qE -- "^ +$option( |$)" "$scratch/options.txt" || fail "$name.1: OPTIONS has no $option"
  done

  # The exit status section must give the fixed values.
  sed -n '/^EXIT STATUS$/,/^[A-Z]/p' "$scratch/plain.txt" >"$scratch/exit.txt"
  for status in 0 1 2; do
    grep -qE "^ +$status( |$)" "$scratch/exit.txt" || fail "$name.1: EXIT STATUS does not give $status"
  done
done

# Every error number an operator of the monitor can meet has its own entry,
# and the page tells how the port, the keys and the terminal work on Linux.
shown=$scratch/zeq-mon.txt
if [ -f "$shown" ]; then
  sed -n '/^ERRORS$/,/^EXIT STATUS$/p' "$shown" >"$scratch/errors.txt"
  for code in 24 53 55 57 61 62 64 68 75 90 91 92 93 95 96 97 98 99; do
    grep -qE "^ +$code( |$)" "$scratch/errors.txt" || fail "zeq-mon.1: ERRORS has no entry for $code"
  done
  # Joined into one line, since a word may be broken after a hyphen.
  tr -s ' \n' '  ' <"$shown" | sed 's/- /-/g' >"$scratch/joined.txt"
  for word in ZEQ_COM1 ZEQ_COM2 dialout /dev/serial/by-id SIGINT SIGTERM SIGHUP F10 UTF-8 \
    ISO-8859-1 LC_ALL; do
    grep -qF -- "$word" "$scratch/joined.txt" || fail "zeq-mon.1 never mentions $word"
  done
fi

# The watch list's band table is the one the monitor matches with: each row
# of the table in core/watch_list.h stands in the page as
# "NAME LOW to HIGH", and the page has no other row.
table=$src/core/watch_list.h
if [ -f "$shown" ] && [ -f "$table" ]; then
  sed -n '/^WATCH LIST$/,/^[A-Z]/p' "$shown" >"$scratch/watch.txt"
  sed -n 's/^ *{"\([0-9a-z]*\)", \([0-9]*\), \([0-9]*\)},$/\1 \2 \3/p' "$table" \
    >"$scratch/bands.code"
  sed -n 's/^ *\([0-9]*c*m\) *\([0-9]*\) to *\([0-9]*\)$/\1 \2 \3/p' "$scratch/watch.txt" \
    >"$scratch/bands.page"
  [ -s "$scratch/bands.code" ] || fail "no band table found in $table"
  if ! cmp -s "$scratch/bands.code" "$scratch/bands.page"; then
    fail "zeq-mon.1: the WATCH LIST band table differs from $table:"
    diff "$scratch/bands.code" "$scratch/bands.page" | sed 's/^/    /'
  fi
  for option in --watch --on-watch; do
    grep -qF -- "$option" "$scratch/zeq-mon.synopsis" ||
      fail "zeq-mon.1: SYNOPSIS does not name $option"
    grep -qE -- "^ +$option( |$)" "$scratch/zeq-mon.options" || fail "zeq-mon.1: OPTIONS has no $option"
  done
fi

[ "$failures" -eq 0 ] || exit 1
echo "man pages: all checks passed"
