#!/bin/sh
# make bench: builds the benchmarks in their own optimised build directory,
# runs them, prints each command with what it printed, and writes the figures
# against their targets into docs/performance.md.
#   sh tools/bench.sh [BUILD]   the benchmarks go into BUILD-bench (build-bench)
# BENCH_BEFORE=REV (any commit name: HEAD~1, main, a hash) also builds that
# commit's zeq-mon and spot path bench in BUILD-bench-before (its source
# checked out in BUILD-bench-before/src by git worktree, kept for the next
# run; `git worktree remove` it when done) and measures them in the same run:
# the spot path bench after this tree's, the monitor beside this tree's in
# every paced row, on the same traffic at the same time.
# BENCH_SECONDS (default 15) is the length of each window of the paced runs,
# BENCH_REPEATS (default 3) the number of windows whose median is taken.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dir=${1:-build}-bench
doc=docs/performance.md
log=$(mktemp "${TMPDIR:-/tmp}/zeq-bench.XXXXXX")
trap 'rm -f "$log" "$log".*' EXIT

# Release at -O2: GCC 12 at -O3 raises false -Wrestrict errors in std::string.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DZEQ_BENCH=ON -DZEQ_TESTS=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target zeq-mon tnc-sim spot_path_bench monitor_bench \
  reception_bench slow_reader_bench country_file_bench worked_log_bench zeq_count_calls \
  gather_floor >/dev/null

before=${BENCH_BEFORE:-}
before_dir=$dir-before
if [ -n "$before" ]; then
  rev=$(git rev-parse --verify "$before^{commit}")
  before_name="$before ($(git rev-parse --short "$rev"))"
  if [ -d "$before_dir/src" ]; then
    git -C "$before_dir/src" checkout -q --detach "$rev"
  else
    git worktree add -q --detach "$before_dir/src" "$rev"
  fi
  launcher=''
  command -v ccache >/dev/null 2>&1 && launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
  cmake -S "$before_dir/src" -B "$before_dir/build" -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DZEQ_BENCH=ON -DZEQ_TESTS=ON $launcher >/dev/null
  cmake --build "$before_dir/build" -j "$(nproc)" --target zeq-mon spot_path_bench >/dev/null
  ZEQ_MON_BEFORE=$(cd "$before_dir/build" && pwd)/zeq-mon
  export ZEQ_MON_BEFORE
fi

# Runs one command, showing it and its output; keeps the output in $log.N.
run() {
  n=$1
  shift
  echo "\$ $*"
  "$@" | tee "$log.$n"
  echo "$*" >"$log.$n.cmd"
}

# The load before the benchmarks load the machine themselves.
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
BENCH_SECONDS=${BENCH_SECONDS:-15}
BENCH_REPEATS=${BENCH_REPEATS:-3}
export BENCH_SECONDS BENCH_REPEATS
run 1 "$dir/bench/spot_path_bench"
run 2 "$dir/bench/monitor_bench"
run 3 sh tools/paced-bench.sh "$dir"
run 4 "$dir/bench/reception_bench"
run 5 "$dir/bench/slow_reader_bench"
run 6 "$dir/bench/country_file_bench"
run 7 "$dir/bench/worked_log_bench"
if [ -n "$before" ]; then
  run 8 "$before_dir/build/bench/spot_path_bench"
else
  : >"$log.8"
fi

fig() { awk -v k="$1" '$1 == "figure" && $2 == k { print $3 }' "$log".1 "$log".2 "$log".3 "$log".4 "$log".5 "$log".6 "$log".7; }
# A figure of the earlier build's spot path bench.
fig_before() { awk -v k="$1" '$1 == "figure" && $2 == k { print $3 }' "$log".8; }
# $1 / $2 to two places; "-" when either is missing.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }
# yes when $1 <= $2 (numbers, awk arithmetic).
within() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || a == "-") print "-"; else print (a + 0 <= b + 0) ? "yes" : "NO" }'; }
cmd1=$(cat "$log.1.cmd")
cmd2=$(cat "$log.2.cmd")
cmd3=$(cat "$log.3.cmd")
cmd4=$(cat "$log.4.cmd")
cmd5=$(cat "$log.5.cmd")
cmd6=$(cat "$log.6.cmd")
cmd7=$(cat "$log.7.cmd")
awk_name=$(awk -W version 2>/dev/null | head -n 1 || awk --version | head -n 1)

path=$(fig spot_path_lines_per_second)
awkrate=$(fig awk_lines_per_second)
each=$(fig spot_path_per_line_lines_per_second)
path_ratio=$(fig spot_path_to_awk)
each_ratio=$(fig spot_path_per_line_to_awk)
t25=$(fig terminal_bytes_per_line_80x25)
l25=$(fig spot_line_bytes_80x25)
w25=$(fig worst_share_of_bound_80x25)
t24=$(fig terminal_bytes_per_line_80x24)
l24=$(fig spot_line_bytes_80x24)
w24=$(fig worst_share_of_bound_80x24)
b25=$(awk -v l="$l25" 'BEGIN { printf "%.1f", 1.1 * l + 8 }')
b24=$(awk -v l="$l24" 'BEGIN { printf "%.1f", 1.1 * l + 8 }')
cpu=$(fig cpu_seconds_per_hour)
cpus=$(fig cpu_seconds_per_hour_schedstat)
wake=$(fig wakeups_per_second)
med=$(fig latency_median_ms)
p99=$(fig latency_p99_ms)
hwm=$(fig vm_hwm_kib)
hwm_mib=$(awk -v k="$hwm" 'BEGIN { printf "%.2f", k / 1024 }')
gather=$(sed -n 's/.*receive_gather{\([0-9]*\)}.*/\1/p' core/reception.h)
per_second=$(awk -v g="$gather" 'BEGIN { if (g > 0) printf "%.0f", 1000 / g; else print "-" }')
reception=$(fig reception_ns_per_45_byte_read)
slow_hwm=$(fig slow_reader_vm_hwm_kib)
slow_growth=$(fig slow_reader_vm_hwm_growth_kib)
slow_read=$(fig slow_reader_bytes_read)
report_ns=$(fig spot_report_ns_per_line)
place=$(fig country_place_ns_per_call)
country_load=$(fig country_load_ms)
country_heap=$(fig country_heap_kib)
log_qsos=$(fig worked_log_qsos)
log_mb=$(awk -v b="$(fig worked_log_bytes)" 'BEGIN { if (b == "") print "-"; else printf "%.1f", b / 1e6 }')
log_ms=$(fig worked_log_read_ms)
log_rss=$(fig worked_log_peak_rss_delta_kib)
log_heap=$(fig worked_log_heap_peak_kib)
log_allocs=$(fig worked_log_read_allocations)
log_follow=$(fig worked_log_follow_bytes_read)
log_restarts=$(fig worked_log_restarts)
grep_eor=$(fig grep_count_eor)
grep_eor_ms=$(fig grep_count_eor_ms)

{
  echo "# Performance"
  echo
  echo "Written by \`make bench\` (tools/bench.sh) on $(date -u +%Y-%m-%d): $(uname -sm)," \
    "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), awk = $awk_name."
  echo "Built in $dir as Release at -O2. Each figure names the command that produced it;"
  echo "the whole output of the five commands is printed by \`make bench\`. The load average at the"
  echo "start was $load_at_start and $(cut -d' ' -f1-3 /proc/loadavg) at the end: the latency tail and the rates move with other work"
  echo "on the machine, the median latency and the byte and memory figures hardly at all."
  echo
  echo "| Figure | Measured | Target | Met |"
  echo "| --- | --- | --- | --- |"
  echo "| Spot lines per second, received bytes to terminal bytes, drawn as under load | $path | (ratio to awk) | - |"
  echo "| The same, drawn after every print and line end | $each | (ratio to awk) | - |"
  echo "| awk cutting and reformatting the same lines, per second | $awkrate | - | - |"
  echo "| Spot path speed / awk speed | $path_ratio | >= 1.5 | $(within 1.5 "$path_ratio") |"
  echo "| Spot path drawn after every change / awk speed | $each_ratio | - | - |"
  echo "| Terminal bytes per new spot line, 80x25 (line $l25 bytes on average) | $t25 | <= $b25 (1.1 x line + 8) | $(within "$w25" 1) |"
  echo "| Terminal bytes per new spot line, 80x24 (line $l24 bytes on average) | $t24 | <= $b24 (1.1 x line + 8) | $(within "$w24" 1) |"
  echo "| CPU seconds per hour of 9600-baud traffic (utime+stime) | $cpu | (smallest possible) | - |"
  echo "| Wake-ups per second, silent TNC and still screen | $wake | 0 | $(within "$wake" 0) |"
  echo "| Latency, TNC-side last byte to DX call on the terminal, median (ms) | $med | < 2 | $(within "$med" 1.999) |"
  echo "| Latency, 99th percentile (ms) | $p99 | - | - |"
  echo "| Peak resident memory (VmHWM) while monitoring | $hwm KiB ($hwm_mib MiB) | < 8 MiB | $(within "$hwm" 8191) |"
  echo "| Peak resident memory (VmHWM) after 40 s behind a standard output read at 40 kB/s, slower than the spots come ($slow_read bytes read) | $slow_hwm KiB | < 8 MiB | $(within "$slow_hwm" 8191) |"
  echo "| The same: growth of the peak over the second 20 s | $slow_growth KiB | < 256 KiB (the queue's bound) | $(within "$slow_growth" 255) |"
  web_none=$(fig web_none_cpu_seconds_per_hour)
  web_with=$(fig web_32_pages_cpu_seconds_per_hour)
  web_added=$(fig web_32_pages_added_cpu_seconds_per_hour)
  echo "| Paced 9600 baud with the band map (ZEQ_WEB): CPU seconds per hour of zeq-mon, no page open / 32 pages following the event stream (schedstat, one window each) | ${web_none:--} / ${web_with:--} | - | - |"
  echo "| The CPU 32 band-map pages add, seconds per hour of paced traffic | ${web_added:--} | (small beside the stream's own) | - |"
  echo "| The reception's work for one read of 45 bytes (a gather's worth at 9600 baud), its items taken and their lines kept (ns) | ${reception:--} | (small beside a wake-up) | - |"
  echo "| Reading a spot line whole as a report and pacing its alert, 50000 spot lines (ns per line) | ${report_ns:--} | (small beside a spot's line) | - |"
  echo "| Placing one call by the country file (cty.dat), 10000 calls of a spot stream's kinds (ns per call) | ${place:--} | (small beside a spot's line) | - |"
  echo "| Reading the country file (cty.dat) whole at start (ms); heap its tables hold (KiB) | ${country_load:--}; ${country_heap:--} KiB | - | - |"
  echo "| Reading a log of ${log_qsos:--} QSOs ($log_mb MB of ADIF) into the worked index (ms) | ${log_ms:--} | <= 1000 | $(within "$log_ms" 1000) |"
  echo "| \`grep -c '<EOR>'\` over the same file, counting ${grep_eor:--} (ms) | ${grep_eor_ms:--} | - | - |"
  echo "| Peak resident memory over the memory before, reading that log (KiB) | ${log_rss:--} | <= 16384 (16 MiB) | $(within "$log_rss" 16384) |"
  echo "| The heap while reading it: peak (KiB) and allocations | ${log_heap:--} (${log_allocs:--} allocations) | - | - |"
  echo "| Bytes read to follow one QSO appended to that log (reads of it from its start) | ${log_follow:--} (${log_restarts:--}) | one record (0) | - |"
  for row in default batch16 kiss; do
    case $row in
      default) what="tnc-sim's own pacing (writes every 5 ms)" ;;
      batch16) what="delivery in 16 ms batches (\`tnc-sim --batch 16\`)" ;;
      kiss) what="a KISS TNC (\`tnc-sim --kiss\`, zeq-mon on kiss:PATH)" ;;
    esac
    cpu_z=$(fig "paced_${row}_zeq_mon_cpu_seconds_per_hour")
    cpu_g=$(fig "paced_${row}_grep_cpu_seconds_per_hour")
    cpu_f=$(fig "paced_${row}_floor_cpu_seconds_per_hour")
    r=$(ratio "$cpu_z" "$cpu_g")
    rf=$(ratio "$cpu_z" "$cpu_f")
    wz=$(fig "paced_${row}_zeq_mon_wakeups_per_second")
    lm=$(fig "paced_${row}_latency_median_ms")
    lp=$(fig "paced_${row}_latency_p99_ms")
    mz=$(fig "paced_${row}_zeq_mon_vm_hwm_kib")
    mz_mib=$(awk -v k="$mz" 'BEGIN { printf "%.2f", k / 1024 }')
    wf=$(fig "paced_${row}_floor_wakeups_per_second")
    echo "| Paced 9600 baud, $what: CPU of zeq-mon / grep | $r ($cpu_z / $cpu_g s per hour) | <= 0.4 | $(within "$r" 0.4) |"
    case $row in
      default) most=1.5 ;;
      kiss) most=3 ;;
      *) most=2 ;;
    esac
    cs_z=$(fig "paced_${row}_zeq_mon_cpu_seconds_per_hour_schedstat")
    cs_f=$(fig "paced_${row}_floor_cpu_seconds_per_hour_schedstat")
    rfs=$(ratio "$cs_z" "$cs_f")
    echo "| Paced, $what: CPU of zeq-mon / the kernel's floor (grep on a canonical line), schedstat | $rfs ($cs_z / ${cs_f:--} s per hour) | <= $most | $(within "$rfs" "$most") |"
    echo "| Paced, $what: the same in clock ticks | $rf ($cpu_z / ${cpu_f:--} s per hour) | - | - |"
    cs_g=$(fig "paced_${row}_gather_cpu_seconds_per_hour_schedstat")
    echo "| Paced, $what: the floor of a reader that gathers (bench/gather_floor) / the kernel's floor, schedstat | $(ratio "$cs_g" "$cs_f") (${cs_g:--} s per hour) | - | - |"
    echo "| Paced, $what: CPU of zeq-mon / the floor of a reader that gathers, schedstat | $(ratio "$cs_z" "$cs_g") | - | - |"
    al=$(fig "paced_${row}_zeq_mon_allocations_per_turn")
    echo "| Paced, $what: allocations (malloc and its kin) per turn of zeq-mon's loop | ${al:--} | 0 | $(within "$al" 0) |"
    echo "| Paced, $what: wake-ups per second of zeq-mon, all threads | $wz | <= ${wf:--} (the floor's) | $(within "$wz" "${wf:--}") |"
    echo "| Paced, $what: latency, last byte of a spot line to its DX call, p99 (ms) | ${lp:--} | <= 50 | $(within "$lp" 50) |"
    echo "| Paced, $what: latency median (ms) | ${lm:--} | - | - |"
    echo "| Paced, $what: peak resident memory of zeq-mon | $mz KiB ($mz_mib MiB) | <= 4 MiB | $(within "$mz" 4096) |"
  done
  if [ -n "$before" ]; then
    echo
    echo "### Before and after, same run (BENCH_BEFORE=$before_name)"
    echo
    echo "The earlier commit built in $before_dir/build as this tree is: its spot path bench"
    echo "(\`$(cat "$log.8.cmd")\`) run after this tree's, its zeq-mon (\"before\") beside this"
    echo "tree's in every paced row of \`$cmd3\`, fed by a tnc-sim of its own with the same"
    echo "traffic, in the same windows. CPU from the scheduler's counters (schedstat)."
    echo
    echo "| Figure | before | this tree |"
    echo "| --- | --- | --- |"
    echo "| Spot path lines per second | $(fig_before spot_path_lines_per_second) | $path |"
    echo "| awk lines per second, in the same bench | $(fig_before awk_lines_per_second) | $awkrate |"
    echo "| Spot path speed / awk speed | $(fig_before spot_path_to_awk) | $path_ratio |"
    for row in default batch16 kiss; do
      case $row in
        default) what="tnc-sim's pacing" ;;
        batch16) what="16 ms batches" ;;
        kiss) what="KISS" ;;
      esac
      cb=$(fig "paced_${row}_before_cpu_seconds_per_hour_schedstat")
      cz=$(fig "paced_${row}_zeq_mon_cpu_seconds_per_hour_schedstat")
      cf=$(fig "paced_${row}_floor_cpu_seconds_per_hour_schedstat")
      cg=$(fig "paced_${row}_gather_cpu_seconds_per_hour_schedstat")
      echo "| $what: CPU s/h (the kernel's floor: ${cf:--}; a reader that gathers: ${cg:--}) | ${cb:--} | ${cz:--} |"
      echo "| $what: CPU / the kernel's floor | $(ratio "$cb" "$cf") | $(ratio "$cz" "$cf") |"
      echo "| $what: wake-ups per second (the floor: $(fig "paced_${row}_floor_wakeups_per_second")) |" \
        "$(fig "paced_${row}_before_wakeups_per_second") | $(fig "paced_${row}_zeq_mon_wakeups_per_second") |"
      echo "| $what: allocations per turn of the loop |" \
        "$(fig "paced_${row}_before_allocations_per_turn") | $(fig "paced_${row}_zeq_mon_allocations_per_turn") |"
      echo "| $what: peak resident memory (KiB) |" \
        "$(fig "paced_${row}_before_vm_hwm_kib") | $(fig "paced_${row}_zeq_mon_vm_hwm_kib") |"
    done
  fi
  echo
  echo "### Side by side at 9600 baud, same run (\`$cmd3\`)"
  for row in default batch16 kiss; do
    echo
    case $row in
      default) echo "tnc-sim's own pacing (about 5 bytes a write every 5 ms):" ;;
      batch16) echo "Delivery in 16 ms batches (\`tnc-sim --batch 16\`, about 15 bytes a write):" ;;
      kiss) echo "A KISS TNC (\`tnc-sim --kiss\`), zeq-mon on kiss:PATH; the others read the same frames and grep and mawk find no line in them:" ;;
    esac
    echo
    echo "| per hour of paced traffic | zeq-mon | grep --line-buffered '^DX de' | the kernel's floor: the same grep, line in canonical mode | a reader that gathers (bench/gather_floor) | mawk, the same cut and reformat | picocom |"
    echo "| --- | --- | --- | --- | --- | --- | --- |"
    line() {
      printf '| %s |' "$1"
      for p in zeq_mon grep floor gather mawk picocom; do
        v=$(fig "paced_${row}_${p}_$2")
        if [ -n "${3:-}" ]; then
          v2=$(fig "paced_${row}_${p}_$3")
          printf ' %s (%s) |' "${v:--}" "${v2:--}"
        else
          printf ' %s |' "${v:--}"
        fi
      done
      echo
    }
    line "CPU seconds, all threads (utime+stime; schedstat)" cpu_seconds_per_hour cpu_seconds_per_hour_schedstat
    line "wake-ups per second, all threads" wakeups_per_second
    line "peak resident memory (VmHWM, KiB)" vm_hwm_kib
    echo
    echo "zeq-mon's wake-ups per second by thread (main, tone queue; the last window):" \
      "$(fig "paced_${row}_zeq_mon_thread_wakeups_per_second")."
  done
  echo
  echo "### This run beside the earlier ones"
  echo
  echo "CPU seconds per hour of zeq-mon (schedstat), its wake-ups per second and the paced"
  echo "latency's p99, with the same for the kernel's floor; the two earlier runs are the table"
  echo "of the run with a gather of 22 ms (2026-12-20, BENCH_SECONDS=15, 3 windows) and the run"
  echo "before the one loop (2026-12-20, BENCH_SECONDS=60, 3 windows; its floor from another run"
  echo "of that time, its CPU in clock ticks). This run: gather $gather ms, BENCH_SECONDS=$BENCH_SECONDS,"
  echo "$BENCH_REPEATS windows."
  echo
  echo "| pacing: figure | before the one loop | gather of 22 ms | this run |"
  echo "| --- | --- | --- | --- |"
  then_row() {
    now=$(fig "paced_${1}_$2")
    printf '| %s: %s | %s | %s | %s |\n' "$3" "$4" "$5" "$6" "${now:--}"
  }
  then_row default zeq_mon_cpu_seconds_per_hour_schedstat "tnc-sim's pacing" "zeq-mon CPU s/h" 12.60 11.47
  then_row default floor_cpu_seconds_per_hour_schedstat "tnc-sim's pacing" "floor CPU s/h" 7.8 3.86
  then_row default grep_cpu_seconds_per_hour_schedstat "tnc-sim's pacing" "grep CPU s/h" 18.60 20.95
  then_row default zeq_mon_wakeups_per_second "tnc-sim's pacing" "zeq-mon wake-ups/s" 79.2 50.6
  then_row default floor_wakeups_per_second "tnc-sim's pacing" "floor wake-ups/s" 40 41.1
  then_row default latency_p99_ms "tnc-sim's pacing" "latency p99 (ms)" - 22.31
  then_row batch16 zeq_mon_cpu_seconds_per_hour_schedstat "16 ms batches" "zeq-mon CPU s/h" 16.20 12.71
  then_row batch16 floor_cpu_seconds_per_hour_schedstat "16 ms batches" "floor CPU s/h" - 3.80
  then_row batch16 grep_cpu_seconds_per_hour_schedstat "16 ms batches" "grep CPU s/h" 8.40 9.87
  then_row batch16 zeq_mon_wakeups_per_second "16 ms batches" "zeq-mon wake-ups/s" 75.5 49.2
  then_row batch16 floor_wakeups_per_second "16 ms batches" "floor wake-ups/s" - 28.6
  then_row batch16 latency_p99_ms "16 ms batches" "latency p99 (ms)" - 22.42
  then_row kiss zeq_mon_cpu_seconds_per_hour_schedstat "KISS" "zeq-mon CPU s/h" 11.40 10.97
  then_row kiss floor_cpu_seconds_per_hour_schedstat "KISS" "floor CPU s/h" - 1.44
  then_row kiss grep_cpu_seconds_per_hour_schedstat "KISS" "grep CPU s/h" 16.20 22.71
  then_row kiss zeq_mon_wakeups_per_second "KISS" "zeq-mon wake-ups/s" 61.7 56.4
  then_row kiss floor_wakeups_per_second "KISS" "floor wake-ups/s" - 15.8
  # CPU per wake-up in microseconds: schedstat seconds per hour over wake-ups.
  per_wake() {
    awk -v c="$(fig "paced_${1}_${2}_cpu_seconds_per_hour_schedstat")" \
      -v w="$(fig "paced_${1}_${2}_wakeups_per_second")" \
      'BEGIN { if (c == "" || w + 0 == 0) print "-"; else printf "%.0f", c / (w * 3600) * 1e6 }'
  }
  echo "| tnc-sim's pacing: zeq-mon CPU per wake-up (us) | 44 | 63 | $(per_wake default zeq_mon) |"
  echo "| tnc-sim's pacing: floor CPU per wake-up (us) | 54 | 26 | $(per_wake default floor) |"
  echo "| KISS: zeq-mon CPU per wake-up (us) | 51 | 54 | $(per_wake kiss zeq_mon) |"
  echo "| KISS: floor CPU per wake-up (us) | - | 25 | $(per_wake kiss floor) |"
  echo
  echo "### What holds the wake-up and CPU targets"
  echo
  echo "The program has one thread that waits (the tone player's sleeps unless a note plays)"
  echo "and one poll(2) for everything: the keyboard, the signals, the terminal's output while"
  echo "bytes are queued for it, the TNC's link and the spot feed. The terminal is written"
  echo "without waiting, so reading the link never has to be protected from a stalled terminal"
  echo "by a thread of its own. While bytes trickle in at a line's pace the link's descriptor"
  echo "is left out of the poll for the gather time (receive_gather in core/reception.h,"
  echo "$gather ms) and read when it ends; the items that read completes are shown and logged in"
  echo "the same wake-up. The wake-ups are then about 1000 / $gather ms = $per_second a second while the TNC"
  echo "sends without a pause, plus one for each read whose last byte ends a line or a KISS"
  echo "frame (no gather follows it, since it is likely the last of a burst: tnc-sim sends its"
  echo "packets back to back, so there it is not, and the next byte wakes the program at once),"
  echo "fewer when the TNC pauses (the first read after a quiet spell is handed on at once)."
  echo "The latency target bounds the gather: a line end that arrives just after a read waits"
  echo "the whole gather, so the p99 is about the gather time and the draw, and 50 ms leaves"
  echo "room for $gather ms. The kernel's floor is a reader that the line discipline wakes once"
  echo "per line: no program that must also see the bytes of a line before its end (items cut"
  echo "at commas and at 255 bytes, prompts without a line end) can wake less often than that."
  echo "Where a line takes longer to arrive than the gather (a KISS frame of about 70 bytes"
  echo "takes about 75 ms at 9600 baud) the floor wakes less often than any reader that must"
  echo "find a line end within the latency bound by reading: the KISS row's wake-up and floor"
  echo "targets are out of reach of a gather, and its CPU follows its wake-ups."
  echo "A longer gather costs more per wake-up, since the same lines are drawn, written and"
  echo "logged in half as many wake-ups (the reception's own work for a read, under a"
  echo "microsecond, is no part of it), and less in all."
  echo "In 16 ms batches, which are not the targets' pacing, grep and the floor wake only once"
  echo "per batch or line and so cost little: the CPU ratios of that row measure zeq-mon's work"
  echo "per wake-up against a bare read's."
  echo
  echo "Reading by time has a price of its own, which the floor of a reader that gathers"
  echo "(bench/gather_floor: the reception's gather rule, a poll and a read, nothing done"
  echo "with the bytes) measures in the same run: a wake-up that a timer ends costs the"
  echo "kernel several times one that a line discipline's line end or a write ends (on the"
  echo "machine of this run, a bare program that polls nothing with a 45 ms timeout and"
  echo "reads a pseudo-terminal took about 30 us a wake-up, 7 us when woken by the bytes"
  echo "themselves, 39 us with three more descriptors in the poll; the monitor's poll holds"
  echo "two while it gathers, the keyboard and the signal pipe, and the tone player's wake-up"
  echo "only once a first note has started the player). From a KISS TNC the floor wakes once"
  echo "per frame and a gathering reader about twice, so that reader alone costs about twice"
  echo "the floor before any work; zeq-mon's CPU beyond it is its own."
  echo
  echo "Where a turn's time goes (2027-01-04, KISS at tnc-sim's pacing, a build with clock"
  echo "reads around each part, the programs on four cores of their own): before the poll"
  echo "(each source's deadline, before_sleep and descriptors) 6.7 us; the link's read(2)"
  echo "9 us, as the gathering reader's; the link kind check, the KISS decoder and the"
  echo "reception 3 us; the rest of the sources' turn 3 us; the awaited item's condition"
  echo "2.5 us; and, on the 40 % of turns that complete items, the sequence's resumption"
  echo "(about three items: logged, cut, shown) 16 us. callgrind counts about 10 000"
  echo "instructions a turn, so most of that is memory: after a 45 ms sleep on a shared"
  echo "machine what a turn touches is no longer in the caches. Drawing and writing the"
  echo "terminal and the descriptors in the poll are a few per cent each (measured by"
  echo "leaving them out). The CPU targets against the kernel's floor ask for zeq-mon's"
  echo "turn to cost little more than the gathering reader's bare poll and read."
  echo
  echo "Allocations per turn: tools/paced-bench.sh preloads bench/count_calls.cpp into each"
  echo "zeq-mon (LD_PRELOAD; malloc, calloc, realloc and the aligned forms counted, which"
  echo "operator new calls, and poll(2) calls, one per turn of the loop, in a file the script"
  echo "maps and reads) and reports the allocations per poll over each window. The frames of"
  echo "the sequence's steps come from the platform's pool (core/frame_pool.h), a shown spot"
  echo "reuses the strings of a slot of the pending spots, its display line and its read"
  echo "report; what is left is per item: the string each item is handed over in (longer"
  echo "than 15 bytes), and for each spot shown the received line passed to the feed's taker"
  echo "and the list it goes in."
  echo
  echo "### Before the longer gather"
  echo
  echo "With a gather of 22 ms, and a KISS read judged by its text (which always ends with the"
  echo "frame's line), tools/paced-bench.sh on 2026-12-21 (BENCH_SECONDS=15, 3 windows, a loaded"
  echo "machine): zeq-mon 14.28 s/h (schedstat) and 51.0 wake-ups/s against the floor's 4.87 and"
  echo "35.2 at tnc-sim's own pacing; 15.82 and 49.5 against 4.55 and 29.1 in 16 ms batches;"
  echo "10.80 and 56.5 against 1.44 and 14.7 from a KISS TNC. The paced latency's p99 was 24 ms."
  echo
  echo "### Before the one loop"
  echo
  echo "The run before these changes (2026-12-20, BENCH_SECONDS=60, 3 windows), with a reception"
  echo "thread that gathered for 20 ms and woke the program's thread for each read that"
  echo "completed an item: zeq-mon 12.60 s/h and 79.2 wake-ups/s (main 29.1, reception 50.0)"
  echo "against grep's 18.60 s/h and 358.6 at tnc-sim's own pacing; 16.20 s/h and 75.5 against"
  echo "8.40 s/h and 86.2 in 16 ms batches; 11.40 s/h and 61.7 against 16.20 s/h and 350.6 from"
  echo "a KISS TNC. Measured in another run at that time: the kernel's floor 7.8 s/h and 40"
  echo "wake-ups/s, zeq-mon 19.2 s/h and 73, grep 51.6 s/h and 329."
  echo
  echo "## How each figure is measured"
  echo
  echo "Spot path, awk and terminal bytes: \`$cmd1\` (Google Benchmark)."
  echo
  echo "- BM_SpotPath feeds 50000 distinct spot lines, each after its packet header, as a TAPR"
  echo "  TNC with HEADERLN ON sends them (CR LF line ends), 4096 bytes (one read) at a time through"
  echo "  the serial item rules (ItemReader::next), the spot handler (next_spot_line), the screen"
  echo "  (print_received, line_end) and the renderer; the renderer's output is built but goes"
  echo "  nowhere. /0 draws as the platform does when lines wait: once per read and whenever"
  echo "  max_unshown_changes changes are waiting. /1 draws after every print and every line end,"
  echo "  as the platform did before it drew once per wake-up."
  echo "- BM_Awk runs \`awk -f cut.awk received.txt >/dev/null\` over the same bytes in the same run:"
  echo "  items split at CR LF, the fields cut with substr by column, the colon kept from the last"
  echo "  line that had one, a repeat dropped, the same output line. Before timing, the program"
  echo "  checks that awk's output equals the spot handler's lines byte for byte. awk is timed in"
  echo "  real time, its start included. It draws no screen, so the ratio is what the screen model"
  echo "  and the renderer cost on top of the cut."
  echo "- BM_TerminalBytes/25 and /24 draw 100 spot lines so that the window scrolls, then count the"
  echo "  renderer's bytes for the next 2000 lines on an 80x25 and an 80x24 terminal. \"Met\" holds"
  echo "  when every single line is within its own bound (the worst line used $w25 of it on 80x25,"
  echo "  $w24 on 80x24). A scroll is one line feed at the bottom of the scroll region and the"
  echo "  trailing blanks of a line are never sent, so a line costs about its own length."
  echo
  echo "The reception: \`$cmd4\` (Google Benchmark). BM_Reception feeds the bytes of 20000"
  echo "spots as above to a Reception in reads of 45, 512 and 4096 bytes, each with its time,"
  echo "takes every whole item and marks each spot shown, its line kept for the feed (/1) or not"
  echo "(/0); the figure is the time per read of 45 bytes with the lines kept."
  echo
  echo "A slow reader of standard output: \`$cmd5\`. zeq-mon without a terminal on a KISS"
  echo "tnc-sim (\`--cps 400000 --batch 1\`, about a thousand distinct spots a second); its standard"
  echo "output is not read for 2 s and then read at 40 kB/s, slower than the spots come, so its queue"
  echo "is never empty; VmHWM of /proc/PID/status after 20 and 40 s. The queue lets go of what the"
  echo "reader has taken, so its memory is its bound (256 KiB); a queue that kept it grew with every"
  echo "byte read (7.4 MiB after 40 s and 372 KiB more in the second 20 s, against 5.4 MiB and 24 KiB,"
  echo "when that was so)."
  echo "The country file: \`$cmd6\` (Google Benchmark). BM_PlaceCall places 10000 calls by"
  echo "/usr/share/hamradio-files/cty.dat (hamradio-files), made the same in every run from 84"
  echo "prefixes of every continent: plain calls, and one in twenty each with a portable prefix"
  echo "before or after it, with /MM, with a call area (/4), two with /P. BM_LoadCountryFile reads"
  echo "and parses the whole file as the monitor does at start; the heap is what malloc holds for"
  echo "one file's tables once read (mallinfo2)."
  echo "The station's log: \`$cmd7\`. It writes an ADIF log of $log_qsos QSOs as a logger"
  echo "exports it (a header, then call, date, time, band, frequency, mode and submode, report,"
  echo "DXCC and both confirmations in each record) to a scratch file, runs \`grep -c '<EOR>'\`"
  echo "over it (real time, its start included), then reads it with the log's follower"
  echo "(monitor/services/worked_file) on its own loop until it has caught up, each QSO added to the"
  echo "worked index by its DXCC number: the time is from the follower's start to the end of"
  echo "the read, both from the page cache. The memory is VmHWM after the read less VmRSS"
  echo "before it, the peak reset through /proc/self/clear_refs first; the heap figures count"
  echo "every operator new of the read, and the peak of the bytes live. Then one QSO is"
  echo "appended and the loop run until it is read: the bytes the follower read for it, and"
  echo "how often it read the file from its start."
  echo
  echo "Whole-process figures: \`$cmd2\`."
  echo
  echo "- CPU: tnc-sim (\`tnc-sim --type tapr --traffic traffic.txt --fast --after silent\`) replays"
  echo "  10000 distinct spots (940000 bytes, 979 s of 9600-baud time; below the 1 MiB receive"
  echo "  buffer, so no byte can be dropped while the setup dialog is answered) to zeq-mon on a"
  echo "  pseudo-terminal of 80x25 whose output the bench reads. utime+stime of zeq-mon from"
  echo "  /proc/PID/stat (all threads) from its start-up message to the last spot's DX call on the"
  echo "  terminal, scaled to an hour of 9600-baud traffic; the schedstat figure ($cpus s) is the"
  echo "  same from the scheduler's nanosecond counters of every thread."
  echo "- Wake-ups: the same monitor once the replay has ended and the screen is still: voluntary"
  echo "  and involuntary context switches summed over /proc/PID/task/*/status, over ten seconds."
  echo "  Every wait in the monitor blocks in poll(2) or on a condition variable without a timer."
  echo "- Latency: zeq-mon (WA8DED type) on its own pseudo-terminal against a second pseudo-terminal"
  echo "  that the bench holds as the TNC side; for each of 400 spots the bench writes the header"
  echo "  line and the spot line up to its CR, takes the time, and reads the monitor's pty master"
  echo "  until the spot's DX call appears."
  echo "- Memory: VmHWM from /proc/PID/status of the replaying monitor after the replay."
  echo "- Paced latency: as above, but the bench sends header and spot lines at 960 bytes a"
  echo "  second for BENCH_SECONDS ($BENCH_SECONDS s), writing what has come due every 5 ms"
  echo "  (as tnc-sim does) or every 16 ms (a USB adapter's latency timer), and reads the"
  echo "  monitor's terminal meanwhile; the clock runs from the return of the write that held a"
  echo "  spot line's CR to the read that brought its DX call."
  echo
  echo "Side by side: \`$cmd3\` (tools/paced-bench.sh). For each pacing, one copy of"
  echo "tnc-sim (\`--type tapr --traffic tools/traffic/sample.txt --after loop\`, plus the row's"
  echo "options) feeds each program in an 80x25 tmux pane, in the same run: zeq-mon, which"
  echo "sets the TNC up itself; \`grep --line-buffered '^DX de'\`; the kernel's floor, the same"
  echo "grep after \`stty icanon eol '^M' -echo\` on its line, so that the line discipline hands it"
  echo "whole lines; \`mawk -W interactive\` with"
  echo "bench/spot_cut.awk (plus a rule that drops the CR, as -W interactive splits at LF) and"
  echo "picocom; for all but zeq-mon the script first tells the TNC HEADERLN ON and MON ON, so that"
  echo "all get the same stream. Once zeq-mon shows spots, BENCH_REPEATS ($BENCH_REPEATS) windows of"
  echo "BENCH_SECONDS each: CPU is utime+stime of /proc/PID/stat (the whole process) scaled to"
  echo "an hour, wake-ups the voluntary and involuntary context switches of every"
  echo "/proc/PID/task/*/status per second, the median of the windows; VmHWM at the end. The"
  echo "CPU figures come in clock ticks of 10 ms, so a short window rounds them coarsely (one"
  echo "tick in a 15 s window is 2.4 s per hour); paced-bench.sh also prints the same CPU from the"
  echo "scheduler's nanosecond counters of every thread (schedstat), which the tables show in"
  echo "brackets."
  echo "The KISS row: tnc-sim --kiss sends each traffic line as an AX.25 UI frame; zeq-mon reads"
  echo "it as kiss:PATH, the others get the same frames (their tnc-sim starts at once). Each row"
  echo "is one line of the rows list in tools/paced-bench.sh: a name and its tnc-sim options."
} >"$doc"
echo
echo "Wrote $doc"
