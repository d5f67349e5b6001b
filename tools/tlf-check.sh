#!/bin/sh
# Runs Tlf, the contest logger, against zeq-mon's spot feed as the README's
# recipe says: its logcfg.dat is the README's text (tools/tlf-recipe.sh), in
# a new directory with an empty .bmdata.dat, and the monitor runs with
# ZEQ_FEED=7300. tnc-sim plays a few cluster spots (one repeated, some with
# commas in the comment), zeq-mon shows them and serves them, and Tlf, in a
# tmux pane, logs in by itself (CLUSTERLOGIN) and takes them into its cluster
# window and band map; the band map is first shown only after Tlf has saved
# it to .bmdata.dat, which is when Tlf 1.4.1 would read that file a second
# time. Then Tlf is started again in the same directory, connects after
# every spot was shown and asks for them with sh/dx in its packet window.
# Prints what Tlf drew and checks that every spot the monitor showed is in
# the cluster window, whole, and in the band map once, and the repeat is not.
# As root the test runs in a network namespace of its own, where port 7300
# is free; otherwise on a free port written into a copy of the text.
# Usage: tlf-check.sh BUILD_DIR
# Exit status: 0 passed, 1 failed, 77 when tlf or tmux is not installed.
set -u
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
for tool in tlf tmux; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (apt-get install $tool)"
    exit 77
  fi
done
recipe=$(sh "$src/tools/tlf-recipe.sh" "$src") || { echo "FAIL: the README's recipe"; exit 1; }
if [ -z "${ZEQ_TLF_NETNS:-}" ] && [ "$(id -u)" = 0 ] && command -v ip >/dev/null 2>&1 &&
  unshare -n true 2>/dev/null; then
  ZEQ_TLF_NETNS=yes exec unshare -n sh "$0" "$@"
fi
if [ -n "${ZEQ_TLF_NETNS:-}" ]; then
  ip link set lo up || { echo "FAIL: no loopback in the test's network namespace"; exit 1; }
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeq-tlf.XXXXXX")
session="zeq-tlf-$$"
sim_pid=""
# A tmux server of its own, so a user's sessions are never touched.
tmux() { command tmux -L "$session" "$@"; }
cleanup() {
  tmux kill-server 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT INT TERM

# The pane's text.
pane() { tmux capture-pane -p -t "$session:$1" 2>/dev/null; }
# Waits up to $3 seconds for text $2 in pane $1.
wait_pane() {
  tries=$(($3 * 5))
  while [ "$tries" -gt 0 ]; do
    pane "$1" | grep -qF -- "$2" && return 0
    sleep 0.2
    tries=$((tries - 1))
  done
  return 1
}

mkdir -p "$scratch/mon" "$scratch/tlf"
spot1="DX de Q1ABC:     14025.0  DL1ABC       CW 599, up 2, tnx                1412Z"
spot2="DX de Q2DEF:      7012.5  JA1XYZ       cq dx                            1413Z"
spot3="DX de Q3GHI:     21295.0  VK2ABC       ssb 59, pse QRX                  1414Z"
spot4="DX de Q4JKL:      3525.0  OH2XYZ       cw                               1415Z"
spot5="DX de Q5MNO:     28450.0  PY2ABC       ssb                              1416Z"
cat >"$scratch/traffic.txt" <<EOF
Q0NODE-1>Q1USR: $spot1
Q0NODE-1>BEACON: Q0NODE DX cluster, connect for spots
Q0NODE-1>Q1USR: $spot2
Q0NODE-1>Q1USR: $spot2
Q0NODE-1>Q1USR: $spot3
Q0NODE-1>Q1USR: $spot4
Q0NODE-1>Q1USR: $spot5
EOF
printf '*\tZEQ-MON Configuration file.\r\n1                    COM port\r\n9600                 Baud rate\r\nB                    TNC type\r\n' \
  >"$scratch/mon/ZEQ-MON.CFG"

"$build/tnc-sim" --type ded --traffic "$scratch/traffic.txt" --lps 2 >"$scratch/sim.out" &
sim_pid=$!
tries=50
while [ ! -s "$scratch/sim.out" ] && [ "$tries" -gt 0 ]; do sleep 0.1; tries=$((tries - 1)); done
slave=$(head -n 1 "$scratch/sim.out")
[ -n "$slave" ] || { echo "FAIL: tnc-sim named no device"; exit 1; }

# The recipe's port, in a namespace of its own; otherwise a port nobody uses
# (the monitor says so and ends with status 2 when one is taken).
port=$(echo "$recipe" | sed -n 's/^TELNETPORT=//p')
[ -n "${ZEQ_TLF_NETNS:-}" ] || port=$((20000 + $$ % 20000))
started=""
for attempt in 1 2 3 4 5; do
  tmux kill-session -t "$session" 2>/dev/null
  tmux new-session -d -s "$session" -x 100 -y 30 -n mon \
    "cd '$scratch/mon' && ZEQ_COM1='$slave' ZEQ_FEED=$port '$build/zeq-mon'; sleep 600"
  if wait_pane mon "log all incoming data" 10; then
    started=yes
    break
  fi
  pane mon | grep -q "cannot listen" || break
  port=$((port + 1))
done
[ -n "$started" ] || { echo "FAIL: zeq-mon did not start"; pane mon; exit 1; }

echo "$recipe" >"$scratch/tlf/logcfg.dat"
if [ -z "${ZEQ_TLF_NETNS:-}" ]; then
  echo "(not in a network namespace of its own: TELNETPORT=$port in logcfg.dat)"
  sed -i "s/^TELNETPORT=.*/TELNETPORT=$port/" "$scratch/tlf/logcfg.dat"
fi
call=$(echo "$recipe" | sed -n 's/^CLUSTERLOGIN=//p')
: >"$scratch/tlf/.bmdata.dat"
# Starts Tlf in its directory and waits for its greeting from the feed. In
# a new directory Tlf first waits for a key after its start-up messages.
start_tlf() {
  tmux new-window -t "$session" -n tlf "cd '$scratch/tlf' && TERM=xterm tlf; sleep 600"
  tries=150
  pressed=""
  until pane tlf | grep -qF "Hello $call"; do
    [ "$tries" -gt 0 ] || { echo "FAIL: Tlf was not greeted"; pane tlf; exit 1; }
    if [ -z "$pressed" ] && pane tlf | grep -qF "Press any key"; then
      tmux send-keys -t "$session:tlf" Enter
      pressed=yes
    fi
    sleep 0.2
    tries=$((tries - 1))
  done
  wait_pane tlf "Cluster" 10 || { echo "FAIL: Tlf showed no cluster window"; pane tlf; exit 1; }
}
start_tlf

# Now the dialog: no logs, no sound; the spots flow.
tmux send-keys -t "$session:mon" n
wait_pane mon "log incoming DX spots" 10 || { echo "FAIL: no spot-log question"; pane mon; exit 1; }
tmux send-keys -t "$session:mon" n
wait_pane mon "Do you want sound" 10 || { echo "FAIL: no sound question"; pane mon; exit 1; }
tmux send-keys -t "$session:mon" n
failures=0
# Waits up to $1 seconds for Tlf to have saved every spot to .bmdata.dat.
wait_saved() {
  tries=$(($1 * 5))
  while ! grep -q "^PY2ABC;" "$scratch/tlf/.bmdata.dat" 2>/dev/null; do
    [ "$tries" -gt 0 ] || return 1
    sleep 0.2
    tries=$((tries - 1))
  done
}
# Checks Tlf's cluster window ($2) and band map ($3) after $1.
check_tlf() {
  echo "== Tlf, cluster window, $1 =="
  echo "$2" | sed -n '/Cluster/,$p'
  echo "== Tlf, band map, $1 =="
  echo "$3" | sed -n '14,$p' | sed '/^ *x *$/d'
  for s in "$spot1" "$spot2" "$spot3" "$spot4" "$spot5"; do
    echo "$2" | grep -qF -- "$s" ||
      { echo "FAIL: $1: not in Tlf's cluster window: $s"; failures=$((failures + 1)); }
    dx=$(echo "$s" | cut -c27-32)
    freq=$(echo "$s" | cut -c17-24 | tr -d ' ')
    in_map=$(echo "$3" | grep -cE -- "^ *$freq +$dx")
    [ "$in_map" -eq 1 ] ||
      { echo "FAIL: $1: $in_map times in Tlf's band map: $freq $dx"; failures=$((failures + 1)); }
  done
  repeats=$(echo "$2" | grep -cF -- "$spot2")
  [ "$repeats" -eq 1 ] ||
    { echo "FAIL: $1: the repeat reached Tlf ($repeats times)"; failures=$((failures + 1)); }
}

wait_pane tlf "PY2ABC" 20 || failures=$((failures + 1))
cluster=$(pane tlf)
wait_saved 15 || { echo "FAIL: Tlf saved no band map"; failures=$((failures + 1)); }
tmux send-keys -t "$session:tlf" M-a
wait_pane tlf "bands:" 10 || failures=$((failures + 1))
bandmap=$(pane tlf)
echo "== zeq-mon =="
pane mon | sed '/^$/d'
check_tlf "logged in before the spots" "$cluster" "$bandmap"

# Tlf again in the same directory, after every spot was shown: it has the
# band map it saved, and asks the feed for the spots it missed.
tmux kill-window -t "$session:tlf"
start_tlf
tmux send-keys -t "$session:tlf" ":pac" Enter
wait_pane tlf "logged into cluster" 10 || { echo "FAIL: no packet window"; pane tlf; exit 1; }
tmux send-keys -t "$session:tlf" "sh/dx" Enter
wait_pane tlf "PY2ABC" 10 || failures=$((failures + 1))
tmux send-keys -t "$session:tlf" ":" Enter
wait_pane tlf "Cluster" 10 || failures=$((failures + 1))
cluster=$(pane tlf)
tmux send-keys -t "$session:tlf" M-a
wait_pane tlf "bands:" 10 || failures=$((failures + 1))
bandmap=$(pane tlf)
check_tlf "started again, with sh/dx" "$cluster" "$bandmap"

[ "$failures" -eq 0 ] || exit 1
echo "Tlf: every spot zeq-mon showed is in its cluster window and band map, once"
