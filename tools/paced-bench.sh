#!/bin/sh
# The paced comparison of make bench: for each row below, copies of tnc-sim
# replay the same traffic at 9600 baud, each into one program in an 80x25
# tmux pane (zeq-mon; grep --line-buffered '^DX de'; the kernel's floor, the
# same grep on a line in canonical mode with CR as a line end, so that the
# kernel hands it whole lines; the floor of a reader that gathers,
# bench/gather_floor, reading by the reception's own gather rule and doing
# nothing with the bytes; mawk doing the spot handler's cut and
# reformat; picocom where installed), all in the same run. Over BENCH_REPEATS windows of BENCH_SECONDS each it reads, per program,
# the CPU seconds of all threads (utime+stime of /proc/PID/stat), the
# context switches of every thread (/proc/PID/task/*/status) and at the end
# the peak resident memory (VmHWM), and prints the medians as
# "figure paced_ROW_PROGRAM_WHAT VALUE" lines for tools/bench.sh.
#   sh tools/paced-bench.sh BUILD_DIR
# BENCH_SECONDS (default 20), BENCH_REPEATS (default 3), BENCH_TRAFFIC (the
# traffic file, default tools/traffic/sample.txt, looped) and ZEQ_MON (the
# zeq-mon binary, default BUILD_DIR/zeq-mon: to measure another build),
# ZEQ_MON_BEFORE (an earlier build's zeq-mon, run beside it in every row as
# the program "before", so that both are measured on the same traffic at the
# same time) and BENCH_ROWS (the names of the rows to run, default all).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-build}" && pwd)
seconds=${BENCH_SECONDS:-20}
repeats=${BENCH_REPEATS:-3}
traffic=${BENCH_TRAFFIC:-$root/tools/traffic/sample.txt}
zeq_mon=${ZEQ_MON:-$bin/zeq-mon}
# Preloaded into zeq-mon where built: counts its allocations and poll(2)
# calls (bench/count_calls.cpp), for the allocations per turn of its loop.
counter=$bin/bench/libzeq_count_calls.so
[ -f "$counter" ] || counter=''
tick=$(getconf CLK_TCK)

# The rows: a name, then the tnc-sim options of that row. In a row with
# --kiss zeq-mon reads its TNC as kiss:PATH; the others get the same KISS
# stream, in which grep and mawk find no line to show.
rows='default
batch16 --batch 16
kiss --kiss'

dir=$(mktemp -d "${TMPDIR:-/tmp}/zeq-paced.XXXXXX")
# Each row has a tmux server of its own, so one ending never meets the next.
sock=zeq-paced-$$
sims=''
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  for pid in $sims; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
printf 'set -g status off\nset -g default-size 80x25\nset -g remain-on-exit on\n' >"$dir/tmux.conf"
tx() { tmux -L "$sock" -f "$dir/tmux.conf" "$@"; }

# The same cut and reformat that spot_path_bench checks. mawk reads a pty
# line by line only with -W interactive, which splits records at LF whatever
# RS says: the CR before it goes first.
sed 's/^\/\^DX de\/ {$/{ sub(\/\\r$\/, "") }\n\/^DX de\/ {/' "$root/bench/spot_cut.awk" >"$dir/cut.awk"
blanks='                    '
printf '1%sCOM port\r\n9600%sBaud rate\r\nA%sTNC type\r\n' "$blanks" "$blanks" "$blanks" \
  >"$dir/ZEQ-MON.CFG"

programs='zeq-mon grep floor gather mawk'
monitors=zeq-mon
if [ -n "${ZEQ_MON_BEFORE:-}" ]; then
  programs="zeq-mon before grep floor gather mawk"
  monitors="zeq-mon before"
  mkdir "$dir/before"
  cp "$dir/ZEQ-MON.CFG" "$dir/before/"
fi
if command -v picocom >/dev/null 2>&1; then programs="$programs picocom"; fi

# Starts tnc-sim with the row's options; sets slave to its slave path.
start_sim() {
  name=$1
  shift
  : >"$dir/sim.$name"
  "$bin/tnc-sim" --type tapr --traffic "$traffic" --after loop "$@" >"$dir/sim.$name" 2>&1 &
  sims="$sims $!"
  n=0
  while [ "$(wc -l <"$dir/sim.$name")" -lt 1 ]; do
    n=$((n + 1))
    if [ "$n" -gt 100 ]; then
      echo "tnc-sim did not start: $(cat "$dir/sim.$name")" >&2
      exit 1
    fi
    sleep 0.05
  done
  slave=$(head -n 1 "$dir/sim.$name")
}

# Waits until the pane of session $1 shows the text $2.
wait_pane() {
  n=0
  until tx capture-pane -p -t "$1" | grep -qF "$2"; do
    n=$((n + 1))
    if [ "$n" -gt 300 ]; then
      echo "$1 never showed \"$2\":" >&2
      tx capture-pane -p -t "$1" >&2
      exit 1
    fi
    sleep 0.1
  done
}

# utime+stime in ticks of the whole process; context switches of all threads.
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
# The same in nanoseconds from the scheduler's counters of every thread.
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ n += $1 } END { printf "%.0f\n", n }'; }
switches() {
  cat /proc/"$1"/task/*/status |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print n }'
}
# The context switches of each thread, in the order of their ids (the main
# thread first), on one line.
thread_switches() {
  # shellcheck disable=SC2012 # the names are thread ids, numbers
  for t in $(ls /proc/"$1"/task | sort -n); do
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { printf "%d ", n }' \
      "/proc/$1/task/$t/status"
  done
  echo
}
# The allocations and poll calls so far of zeq-mon ($1 zeq-mon) or of the
# earlier build ($1 before), from the preloaded counter's file; nothing
# without it.
calls() {
  f=$dir/counts.$row
  [ "$1" = before ] && f=$f.before
  [ -s "$f" ] && od -An -t u8 -N 16 "$f" | awk '{ print $1, $2 }'
  true
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

while read -r row options; do
  case " ${BENCH_ROWS:-$row} " in
    *" $row "*) ;;
    *) continue ;;
  esac
  sock=zeq-paced-$$-$row
  # shellcheck disable=SC2086 # the row's options are words
  case " $options " in
    *" --kiss "*) kiss=kiss: ;;
    *) kiss='' ;;
  esac
  for p in $programs; do
    if [ "$p" = zeq-mon ] || [ "$p" = before ] || [ -z "$kiss" ]; then
      start_sim "$row.$p" $options
    else
      # A KISS TNC starts when zeq-mon opens and flushes the line; for the
      # others it starts at once.
      start_sim "$row.$p" --monitor-at-start $options
    fi
    # The others get the monitor's stream: the TNC told what zeq-mon tells it.
    tell="printf 'HEADERLN ON\\rMON ON\\r' >'$slave' &&"
    [ -n "$kiss" ] && tell=''
    case $p in
      zeq-mon)
        preload=''
        [ -n "$counter" ] && preload="LD_PRELOAD='$counter' ZEQ_COUNT_FILE='$dir/counts.$row'"
        cmd="cd '$dir' && ZEQ_COM1='$kiss$slave' $preload exec '$zeq_mon'"
        ;;
      before)
        preload=''
        [ -n "$counter" ] && preload="LD_PRELOAD='$counter' ZEQ_COUNT_FILE='$dir/counts.$row.before'"
        cmd="cd '$dir/before' && ZEQ_COM1='$kiss$slave' $preload exec '$ZEQ_MON_BEFORE'"
        ;;
      grep) cmd="$tell exec grep --line-buffered '^DX de' <'$slave'" ;;
      # The line discipline wakes its reader once per line: the least any
      # program that reads this TNC's lines can cost. No echo, so the TNC
      # gets nothing back.
      floor) cmd="$tell stty icanon eol '^M' -echo <'$slave' && exec grep --line-buffered '^DX de' <'$slave'" ;;
      # What reading by time costs: the reception's gather rule and no work.
      gather) cmd="$tell exec '$bin/bench/gather_floor' '$slave'" ;;
      mawk) cmd="$tell exec mawk -W interactive -f '$dir/cut.awk' <'$slave'" ;;
      picocom) cmd="$tell exec picocom -q -b 9600 '$slave'" ;;
    esac
    tx new-session -d -s "$p" -x 80 -y 25 "$cmd"
  done
  for m in $monitors; do
    wait_pane "$m" "log all incoming"
    tx send-keys -t "$m" n
    wait_pane "$m" "log incoming DX spots"
    tx send-keys -t "$m" n
    wait_pane "$m" "sound?"
    tx send-keys -t "$m" n
    wait_pane "$m" "F10 to exit."
    wait_pane "$m" " on "
  done
  for p in $programs; do
    eval "pid_$(echo "$p" | tr - _)=$(tx display -p -t "$p" '#{pane_pid}')"
  done
  echo "row $row (tnc-sim options:${options:- none}): $repeats windows of $seconds s"
  for r in $(seq "$repeats"); do
    for p in $programs; do
      eval "pid=\$pid_$(echo "$p" | tr - _)"
      echo "$(cpu_ticks "$pid") $(switches "$pid") $(cpu_ns "$pid")" >"$dir/start.$p"
    done
    thread_switches "$pid_zeq_mon" >"$dir/threads.start"
    for m in $monitors; do calls "$m" >"$dir/calls.start.$m"; done
    sleep "$seconds"
    # Allocations per turn of each monitor's loop (per poll) in this window.
    for m in $monitors; do
      calls "$m" | paste -d ' ' "$dir/calls.start.$m" - |
        awk '$4 > $2 { printf "%.3f\n", ($3 - $1) / ($4 - $2) }' >>"$dir/allocs.$row.$m"
    done
    # Wake-ups per second of each zeq-mon thread in this window; the last
    # window's are reported.
    thread_switches "$pid_zeq_mon" | paste -d '\n' "$dir/threads.start" - |
      awk -v s="$seconds" 'NR == 1 { n = split($0, a) } NR == 2 { for (i = 1; i <= n; i++)
        printf "%s%.1f", (i > 1 ? "/" : ""), ($i - a[i]) / s; print "" }' >"$dir/threads.$row"
    for p in $programs; do
      eval "pid=\$pid_$(echo "$p" | tr - _)"
      read -r c0 s0 n0 <"$dir/start.$p"
      c1=$(cpu_ticks "$pid")
      s1=$(switches "$pid")
      n1=$(cpu_ns "$pid")
      awk -v a="$n0" -v b="$n1" -v s="$seconds" 'BEGIN { printf "%.2f\n", (b - a) / 1e9 * 3600 / s }' \
        >>"$dir/cpuns.$row.$p"
      awk -v c="$((c1 - c0))" -v t="$tick" -v s="$seconds" \
        'BEGIN { printf "%.2f\n", c / t * 3600 / s }' >>"$dir/cpu.$row.$p"
      awk -v n="$((s1 - s0))" -v s="$seconds" 'BEGIN { printf "%.1f\n", n / s }' \
        >>"$dir/wake.$row.$p"
    done
  done
  for p in $programs; do
    eval "pid=\$pid_$(echo "$p" | tr - _)"
    hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
    cpu=$(median <"$dir/cpu.$row.$p")
    wake=$(median <"$dir/wake.$row.$p")
    echo "  $p: CPU s/h $(tr '\n' ' ' <"$dir/cpu.$row.$p")-> $cpu" \
      "(schedstat $(tr '\n' ' ' <"$dir/cpuns.$row.$p"));" \
      "wake-ups/s $(tr '\n' ' ' <"$dir/wake.$row.$p")-> $wake; VmHWM $hwm KiB"
    q=$(echo "$p" | tr - _)
    echo "figure paced_${row}_${q}_cpu_seconds_per_hour $cpu"
    echo "figure paced_${row}_${q}_cpu_seconds_per_hour_schedstat $(median <"$dir/cpuns.$row.$p")"
    echo "figure paced_${row}_${q}_wakeups_per_second $wake"
    echo "figure paced_${row}_${q}_vm_hwm_kib $hwm"
  done
  for m in $monitors; do
    [ -s "$dir/allocs.$row.$m" ] || continue
    q=$(echo "$m" | tr - _)
    echo "  $m, allocations per turn of its loop: $(tr '\n' ' ' <"$dir/allocs.$row.$m")-> $(median <"$dir/allocs.$row.$m")"
    echo "figure paced_${row}_${q}_allocations_per_turn $(median <"$dir/allocs.$row.$m")"
  done
  echo "  zeq-mon, wake-ups/s of each thread, main first: $(cat "$dir/threads.$row")"
  echo "figure paced_${row}_zeq_mon_thread_wakeups_per_second $(cat "$dir/threads.$row")"
  for p in mawk grep floor; do
    [ -n "$kiss" ] && break
    if ! tx capture-pane -p -t $p | grep -q 'Q9'; then
      echo "$p showed no spot line:" >&2
      tx capture-pane -p -t $p >&2
      exit 1
    fi
  done
  tx kill-server
  for pid in $sims; do kill "$pid" 2>/dev/null || true; done
  sims=''
done <<ROWS
$rows
ROWS
