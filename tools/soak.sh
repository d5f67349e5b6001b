#!/bin/sh
# The soak run: zeq-mon with both logs on, in a tmux pane of 80x25, against
# tnc-sim looping over generated cluster traffic at 9600 baud, for
# SOAK_SECONDS (default 3600). zeq-mon's resident memory is sampled every
# SOAK_SAMPLE_SECONDS (default 60). At the end the simulator is stopped, the
# monitor is let drain what was sent, and the all-data log must hold exactly
# the items of every byte sent and the spot log exactly the expected spot
# lines; then F10 must end the monitor with status 0. Fails when the memory
# grows by more than SOAK_RSS_MARGIN_KB (default 512) after the warm-up
# sample. Prints the memory series and the figures: bytes sent, bytes lost.
#
# Usage: sh tools/soak.sh BUILD_DIR   (needs tmux and python3)
set -eu
build=${1:-build}
seconds=${SOAK_SECONDS:-3600}
sample=${SOAK_SAMPLE_SECONDS:-60}
margin_kb=${SOAK_RSS_MARGIN_KB:-512}
root=$(cd "$(dirname "$0")/.." && pwd)
case $build in
  /*) bin=$build ;;
  *) bin=$root/$build ;;
esac
for tool in tmux python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "soak: $tool is needed" >&2; exit 2; }
done
for program in zeq-mon tnc-sim; do
  [ -x "$bin/$program" ] || { echo "soak: $bin/$program is not built" >&2; exit 2; }
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/zeq-soak.XXXXXX")
sock=$dir/tmux.sock
sim=
cleanup() {
  if [ -n "$sim" ]; then
    kill -CONT "$sim" 2>/dev/null || true
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
  tmux -S "$sock" kill-server 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

fail() {
  echo "soak: FAIL: $*" >&2
  echo "soak: the run's files are in $dir" >&2
  exit 1
}

# Waits until `cond` (a shell command) holds, looking again every 0.1 s, for
# at most $2 seconds.
wait_until() {
  cond=$1
  limit=$(($2 * 10))
  n=0
  until eval "$cond"; do
    n=$((n + 1))
    [ "$n" -le "$limit" ] || return 1
    sleep 0.1
  done
}

screen() { tmux -S "$sock" capture-pane -p -t soak 2>/dev/null; }
shows() { screen | grep -qF -- "$1"; }
answer() {
  wait_until "shows '$1'" 20 || fail "the prompt \"$1\" did not come; screen:
$(screen)"
  shift
  tmux -S "$sock" send-keys -t soak "$@"
}

# Generated traffic: spots (some repeated, some with commas, quotes, a BEL or
# leading blanks), talk, beacons and WWV lines.
python3 - "$dir/traffic.txt" <<'EOF'
import random, sys
rng = random.Random(4711)
calls = ["Q%dABC" % i for i in range(10)] + ["N0CALL", "Q2DX-2", "Q7RST"]
dxs = ["Q9XYZ", "Q7AB", "Q8EU", "Q3ZZ/P", "Q5DEF", "Q2MS", "Q9XYZ/MM"]
lines = []
for i in range(60):
    kind = i % 6
    if kind in (0, 2, 4):
        notes = rng.choice(["599 in FN20, up 1", "QSX up 2", "CW \"QRP\" 5W", "FT8 -12dB",
                            "bell\a here", "RTTY, up 1.5, pse QRX", ""])
        spot = "DX de %s:" % rng.choice(calls)
        spot = spot.ljust(16) + ("%.1f" % rng.uniform(1800, 148000)).rjust(8) + "  "
        spot += rng.choice(dxs).ljust(13) + notes.ljust(30) + "%04dZ" % (i * 7 % 2400)
        if i % 12 == 4:
            spot = "  " + spot
        lines.append("Q0NODE-1>Q1USR: " + spot)
        if i % 18 == 0:
            lines.append("Q0NODE-1>Q2USR: " + spot)  # the same spot again
    elif kind == 1:
        lines.append("Q0NODE-1>BEACON: Q0NODE DX cluster, connect Q0NODE-1 for spots")
    elif kind == 3:
        lines.append("Q0NODE-1>Q1USR: WWV de Q5WWV <15>:   SFI=142, A=8, K=2")
    else:
        lines.append('Q1USR>Q0NODE-1: "sh/dx 5, please", \ttnx')
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
EOF

blanks='                    '
{
  printf '*\tZEQ-MON Configuration file written by the soak run.\r\n'
  printf '1%sCOM port\r\n' "$blanks"
  printf '9600%sBaud rate\r\n' "$blanks"
  printf 'B%sTNC type\r\n' "$blanks"
} > "$dir/ZEQ-MON.CFG"

"$bin/tnc-sim" --type ded --baud 9600 --traffic "$dir/traffic.txt" --after loop \
  --link "$dir/tnc" > "$dir/tnc-sim.out" 2>&1 &
sim=$!
wait_until "[ -e '$dir/tnc' ]" 10 || fail "tnc-sim did not start"

tmux -f /dev/null -S "$sock" new-session -d -s soak -x 80 -y 25 \
  "cd '$dir' && ZEQ_COM1='$dir/tnc' exec '$bin/zeq-mon'"
tmux -S "$sock" set-option -t soak remain-on-exit on >/dev/null
mon=$(tmux -S "$sock" display-message -p -t soak '#{pane_pid}')

answer "log all incoming data from the TNC? (N/y)" y
answer "File to log all incoming data to:" ALL.LOG Enter
answer "log incoming DX spots? (N/y)" y
answer "File to log DX spots to:" DX.LOG Enter
answer "Do you want sound?" n
wait_until "shows 'F10 to exit.'" 20 || fail "no status line"

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$mon/status" 2>/dev/null; }
start=$(date +%s)
series=$(rss)
echo "soak: zeq-mon $mon monitoring for ${seconds}s; files in $dir"
elapsed=0
while [ "$elapsed" -lt "$seconds" ]; do
  left=$((seconds - elapsed))
  [ "$left" -lt "$sample" ] && step=$left || step=$sample
  sleep "$step"  # the sampling interval
  kb=$(rss)
  [ -n "$kb" ] || fail "zeq-mon ended during the run; screen:
$(screen)"
  series="$series $kb"
  elapsed=$(($(date +%s) - start))
  echo "soak: ${elapsed}s VmRSS ${kb} kB"
done

# Stop the simulator where it is; what it has written by then is all that
# was sent. Let the monitor take in the rest, then check the logs.
kill -STOP "$sim"
sent=$(awk '/^wchar:/ { print $2 }' "/proc/$sim/io")
chatter=$(wc -c < "$dir/tnc-sim.out")
sent=$((sent - chatter))

# The expected logs, worked out from the traffic and the byte count with the
# serial item rules and the spot layout, independently of the monitor.
python3 - "$dir" "$sent" <<'EOF'
import sys
dir, sent = sys.argv[1], int(sys.argv[2])

def packets():
    for line in open(dir + "/traffic.txt", "rb").read().split(b"\n")[:-1]:
        head, text = line.split(b": ", 1)
        frm, to = head.split(b">")
        yield b"fm " + frm + b" to " + to + b" ctl UI^ pid F0\r\n" + text + b"\r\n"

# The WA8DED TNC's empty answer to the monitor command, then the loops.
loop = b"".join(packets())
stream = (b"\r\n" + loop * (sent // len(loop) + 1))[:sent]

def items(s):
    out, ends, i, n = [], [], 0, len(s)
    while True:
        while i < n and s[i] == 0x20:
            i += 1
        if i >= n:
            return out, ends
        item = bytearray()
        if s[i] == 0x22:
            i += 1
            while i < n and s[i] != 0x22 and len(item) < 255:
                item.append(s[i]); i += 1
            if len(item) < 255:
                if i >= n:
                    return out, ends
                i += 1
                while i < n and s[i] in (0x20, 0x09):
                    i += 1
                if i >= n:
                    return out, ends
                i += 1
        else:
            while i < n and s[i] not in (0x2C, 0x0D, 0x0A) and len(item) < 255:
                item.append(s[i]); i += 1
            if len(item) < 255:
                if i >= n:
                    return out, ends
                i += 1
        out.append(bytes(item)); ends.append(i)

def spots(all_items):
    lines, colon, previous = [], 0, None
    cut = lambda s, c, l: s[c - 1:c - 1 + l]
    for item in all_items:
        if not item.startswith(b"DX de"):
            continue
        if b":" in item:
            colon = item.index(b":") + 1
        fields = [item[6:colon - 1] if colon > 7 else b"", cut(item, 17, 8), cut(item, 27, 8),
                  cut(item, 40, 29), cut(item, 70, 8)]
        if fields == previous:
            continue
        previous = fields
        line = fields[2] + b" on " + fields[1] + b"KHz at" + fields[4] + b" by " + fields[0]
        if fields[3].strip(b" "):
            line += b"  Notes: " + fields[3]
        lines.append(line.replace(b"\a", b" "))
    return lines

expected, ends = items(stream)
open(dir + "/want-all", "wb").write(b"".join(i + b"\r\n" for i in expected))
open(dir + "/want-dx", "wb").write(b"".join(l + b"\r\n" for l in spots(expected)))
with open(dir + "/want-ends", "w") as f:
    f.write("%d %d %d\n" % (len(loop), ends[-1] if ends else 0, len(expected)))
    f.write(" ".join(map(str, ends)) + "\n")
EOF
size() { wc -c < "$1"; }
wait_until "[ \$(size '$dir/ALL.LOG') -ge \$(size '$dir/want-all') ] &&
  [ \$(size '$dir/DX.LOG') -ge \$(size '$dir/want-dx') ]" 60 || true

# Bytes lost: bytes of complete items sent that the all-data log does not
# hold (the partial item still on its way at the end is not counted).
python3 - "$dir" "$sent" <<'EOF' || fail "the logs do not hold what was sent"
import sys
dir, sent = sys.argv[1], int(sys.argv[2])
got_all = open(dir + "/ALL.LOG", "rb").read()
got_dx = open(dir + "/DX.LOG", "rb").read()
want_all = open(dir + "/want-all", "rb").read()
want_dx = open(dir + "/want-dx", "rb").read()
head, ends = open(dir + "/want-ends").read().split("\n")[:2]
loop, in_items, count = map(int, head.split())
ends = list(map(int, ends.split()))
accounted, pos = 0, 0
for line, end in zip(want_all.split(b"\r\n")[:-1], ends):
    line += b"\r\n"
    if got_all[pos:pos + len(line)] != line:
        break
    pos += len(line)
    accounted = end
lost = in_items - accounted
print("soak: bytes sent %d (%.2f loops of %d bytes), %d of them in %d items, %d in the partial"
      " item at the end; bytes lost %d" % (sent, (sent - 2) / loop, loop, in_items, count,
                                           sent - in_items, lost))
print("soak: all-data log %d bytes (expected %d); spot log %d bytes (expected %d, %d lines)"
      % (len(got_all), len(want_all), len(got_dx), len(want_dx), want_dx.count(b"\r\n")))
ok = lost == 0
if got_all != want_all:
    print("soak: the all-data log differs from the items sent", file=sys.stderr); ok = False
if got_dx != want_dx:
    print("soak: the spot log differs from the expected spot lines", file=sys.stderr); ok = False
sys.exit(0 if ok else 1)
EOF

# F10 ends the monitor in order, also after the long run.
tmux -S "$sock" send-keys -t soak F10
wait_until "[ \"\$(tmux -S '$sock' display-message -p -t soak '#{pane_dead}')\" = 1 ]" 20 ||
  fail "F10 did not end zeq-mon"
status=$(tmux -S "$sock" display-message -p -t soak '#{pane_dead_status}')
[ "$status" = 0 ] || fail "zeq-mon ended with status $status"
shows "Exiting Zequel Monitor Mode" || fail "no exit message; screen:
$(screen)"

echo "soak: VmRSS series (kB): $series"
python3 - "$margin_kb" $series <<'EOF' || fail "resident memory grew"
import sys
margin, series = int(sys.argv[1]), [int(v) for v in sys.argv[2:]]
# The first sample is taken right after the dialog; the next one, once the
# traffic has looped for a while, is the warm-up baseline when there is a
# later one to compare.
base = series[1] if len(series) > 2 else series[0]
peak = max(series[1:] if len(series) > 2 else series)
print("soak: VmRSS growth after warm-up %d kB (margin %d kB)" % (peak - base, margin))
sys.exit(0 if peak - base <= margin else 1)
EOF
echo "soak: PASS"
rm -rf "$dir"
