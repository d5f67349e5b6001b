#!/bin/sh
# The demo: zeq-mon in this terminal against tnc-sim replaying the bundled
# cluster traffic, in a scratch directory with its own ZEQ-MON.CFG. F10 ends
# it; the scratch directory (configuration and logs) is named on the way out.
set -eu
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/$build
# A cluster channel: a new spot every few seconds, other lines between, ten
# minutes before it repeats (tools/traffic/make-cluster.py writes it).
traffic=$root/tools/traffic/cluster.txt

if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "make demo needs a terminal: run it in an interactive shell." >&2
  exit 1
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/zeq-demo.XXXXXX")
blanks='                    '
{
  printf '*\tZEQ-MON Configuration file.\r\n'
  printf '*\tThis one was written by the demo for the simulated TNC.\r\n'
  printf '*\r\n'
  printf '1%sCOM port\r\n' "$blanks"
  printf '9600%sBaud rate\r\n' "$blanks"
  printf 'A%sTNC type\r\n' "$blanks"
} > "$dir/ZEQ-MON.CFG"

"$bin/tnc-sim" --type tapr --link "$dir/tnc" --traffic "$traffic" --lps 1 --after loop \
  > "$dir/tnc-sim.out" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT INT TERM HUP

# The simulator makes its pseudo-terminal at once; give it a moment at most.
tries=0
while [ ! -e "$dir/tnc" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 50 ] || ! kill -0 "$sim" 2>/dev/null; then
    echo "tnc-sim did not start; see $dir/tnc-sim.out" >&2
    exit 1
  fi
  sleep 0.1
done

echo "Starting zeq-mon against the simulated TNC. Answer the questions; F10 ends it."
sleep 1
status=0
(cd "$dir" && ZEQ_COM1="$dir/tnc" "$bin/zeq-mon") || status=$?
kill "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true
trap - EXIT INT TERM HUP
echo
echo "zeq-mon ended with status $status. The demo's configuration and logs are in:"
echo "  $dir"
exit "$status"
