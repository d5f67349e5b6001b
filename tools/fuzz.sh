#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UBSan) in a
# build directory of their own and runs each for $FUZZ_SECONDS seconds on a
# scratch copy of its seed corpus, so the committed corpus never grows. Prints
# the executions of each target and exits non-zero when any target finds a
# crash, a sanitizer report or a broken property; the input that did it is
# kept under the build directory's fuzz-artifacts/.
#   FUZZ_SECONDS  seconds per target (default 60)
#   FUZZ_BUILD    build directory (default build-fuzz in the source tree)
#   FUZZ_JOBS     parallel build jobs (default 8)
#   FUZZ_TARGETS  the targets to run (default all of them)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-8}
targets=${FUZZ_TARGETS:-"item_reader_fuzz key_decoder_fuzz config_reader_fuzz spot_screen_fuzz kiss_decoder_fuzz feed_client_fuzz raw_lines_fuzz plain_lines_fuzz watch_list_fuzz spot_report_fuzz country_file_fuzz adif_reader_fuzz web_json_fuzz"}

CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEQ_FUZZ=ON -DZEQ_TESTS=OFF -DZEQ_SANITIZE=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeq-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

failed=""
for target in $targets; do
  corpus="$scratch/$target"
  mkdir -p "$corpus"
  if [ -d "$root/tests/fuzz/corpus/$target" ]; then
    cp "$root/tests/fuzz/corpus/$target"/* "$corpus"/ 2>/dev/null || true
  fi
  # The configuration file is read in 4 KiB chunks: longer inputs cross them.
  extra=""
  [ "$target" = config_reader_fuzz ] && extra="-max_len=12000"
  log="$scratch/$target.log"
  status=0
  # shellcheck disable=SC2086
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    "$build/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -artifact_prefix="$artifacts/$target-" $extra "$corpus" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    echo "$target: ${runs:-?} executions in ${seconds} s, no faults"
  else
    echo "$target: FAILED (status $status) after ${runs:-?} executions" >&2
    grep -E 'PROPERTY VIOLATED|ERROR: (AddressSanitizer|libFuzzer|UndefinedBehaviorSanitizer)|runtime error|SUMMARY|Test unit written' \
      "$log" | head -n 20 >&2 || true
    cp "$log" "$artifacts/$target.log"
    echo "  full log: $artifacts/$target.log" >&2
    failed="$failed $target"
  fi
done
if [ -n "$failed" ]; then
  echo "Fuzzing found faults in:$failed" >&2
  exit 1
fi
