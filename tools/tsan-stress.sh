#!/bin/sh
# Builds the thread-sanitizer configuration (build-tsan, -DQELV_TSAN=ON) and runs the
# thread stress tests in it: one thread converting through the classic interface while
# another polls and cancels, eight conversions at once through the reentrant one, and
# the fitting driver's tests, whose contours are fitted on several threads, the tests
# that find neighbours and trace boundaries on several threads, the first touch of
# large buffers on several threads (and behind a decoder's back), stages' parts on a
# worker pool that many callers share, and the qelv command converting batches with
# several jobs. (Its Ctrl-C test is left out: ten times
# slower here, a cancel outlasts the command's 800 ms grace and the timer's exit, by
# design, leaves threads running, which the sanitizer reports as a leak.)
# Exits non-zero on any failure or data race report.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
build=${QELV_TSAN_BUILD:-build-tsan}

mkdir -p "$build"
cmake -S . -B "$build" -DQELV_TSAN=ON -DQELV_WERROR=ON -DQELV_BUILD_BENCH=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --target stress_test converter_test vector_image_test segmentation_test contours_test \
  real_picture_test first_touch_test parallel_test qelv_cli cli_test -j"$jobs"

# halt_on_error: the first race ends the test process with a failure.
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir "$build" -R '^(ThreadStress|ConversionLeak|Threads|WorkerPool|Threads/RunParts|VectorImage[A-Za-z]*|CliJobs|Merging|ContourExtractor|FirstTouch|PreparedLabels|[A-Za-z]+/(RandomMaps|RealPicture))\.' --output-on-failure
