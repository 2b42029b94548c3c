#!/bin/sh
# Builds qelv and runs the whole test suite: the plain build (warnings as errors), the
# address/undefined-behaviour sanitizer build, then the Windows builds under wine and
# the short fuzz pass where their scripts exist. Installs missing packages first.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

tools/install-deps.sh test

echo "== Linux build and tests"
# Tests and benchmarks on explicitly: tools/convert.sh may have set up build/ without them.
cmake -S . -B build -DQELV_WERROR=ON -DQELV_BUILD_TESTS=ON -DQELV_BUILD_BENCH=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Sanitizer build and tests"
cmake -S . -B build-sanitize -DQELV_WERROR=ON -DQELV_SANITIZE=ON -DQELV_BUILD_BENCH=OFF
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

for step in test-windows test-control fuzz-short; do
  if [ -x "tools/$step.sh" ] && [ "${QELV_SKIP_EXTRA:-0}" != 1 ]; then
    echo "== $step"
    "tools/$step.sh"
  fi
done
echo "== all tests passed"
