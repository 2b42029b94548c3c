#!/bin/sh
# Builds the libFuzzer targets (clang, address and undefined-behaviour sanitizers, in
# build-fuzz) and runs each for a set time or number of executions, all at once.
#
#   tools/fuzz.sh                      every target for 600 seconds
#   tools/fuzz.sh -t 60 fuzz_open      one target for a minute
#   tools/fuzz.sh -n 1000000           every target for a million executions
#
# Targets: fuzz_import (QELV_Import, a conversion with fuzzer-chosen settings and the
# three exports), fuzz_open (QELV_Open of mutated picture files), fuzz_png_inflate (the PNG
# fast path's one-call inflate against libspng's row by row reading), fuzz_jpeg_planes (the
# JPEG fast path against the picture decoder), fuzz_contours (contour
# extraction of fuzzer-made label maps), fuzz_serve (the tuning page's upload and conversion
# requests). Corpora grow in build-fuzz/fuzz-corpus/<target>,
# starting from the seeds the build writes (build-fuzz/fuzz/seeds); crashes are saved in
# build-fuzz/fuzz-artifacts. Prints executions and coverage per target and exits
# non-zero when a target crashed, leaked, timed out or printed a sanitizer report.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${QELV_FUZZ_BUILD:-$root/build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)
seconds=600
runs=""
while getopts "t:n:" option; do
  case $option in
    t) seconds=$OPTARG ;;
    n) runs=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS | -n RUNS] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=${*:-fuzz_import fuzz_open fuzz_png_inflate fuzz_jpeg_planes fuzz_contours fuzz_serve}

mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQELV_FUZZ=ON \
  -DQELV_BUILD_TESTS=OFF -DQELV_BUILD_BENCH=OFF -DQELV_WERROR=ON >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
# shellcheck disable=SC2086
cmake --build "$build" --target $targets fuzz_seeds -j"$jobs"

if [ -n "$runs" ]; then limit="-runs=$runs"; else limit="-max_total_time=$seconds"; fi
mkdir -p "$build/fuzz-logs" "$build/fuzz-artifacts"
for target in $targets; do
  work="$build/fuzz-work/$target"
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$work" "$corpus"
  # The trace log of the library goes nowhere: a fuzz run would write gigabytes of it.
  ln -sf /dev/null "$work/qelvlogs.txt"
  (
    cd "$work"
    rc=0
    ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0:${ASAN_OPTIONS:-}" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
      "$build/fuzz/$target" "$limit" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-artifacts/$target-" "$corpus" "$build/fuzz/seeds/${target#fuzz_}" \
        >"$build/fuzz-logs/$target.log" 2>&1 || rc=$?
    echo "$rc" >"$build/fuzz-logs/$target.rc"
  ) &
done
wait

failed=0
printf '%-15s %12s %9s %8s %8s %s\n' target executions exec/s cov ft result
for target in $targets; do
  log="$build/fuzz-logs/$target.log"
  rc=$(cat "$build/fuzz-logs/$target.rc")
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  coverage=$(grep -E '^#[0-9]+' "$log" | grep ' cov: ' | tail -n 1)
  cov=$(echo "$coverage" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$coverage" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  result=ok
  if [ "$rc" != 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: ' "$log"; then
    result="FAILED (exit $rc; see $log)"
    failed=1
  fi
  printf '%-15s %12s %9s %8s %8s %s\n' "$target" "${executions:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
if [ "$failed" != 0 ]; then
  for target in $targets; do
    grep -E -A 30 'ERROR: |runtime error:' "$build/fuzz-logs/$target.log" | head -n 60 || true
  done
  exit 1
fi
