#!/bin/sh
# The short reliability pass of CI (tools/test.sh runs it): every fuzz target for about a
# minute, then the thread-sanitizer stress test. Exits non-zero on a crash, a leak, a
# timeout, a sanitizer report or a data race.
set -eu
cd "$(dirname "$0")/.."
tools/fuzz.sh -t "${QELV_FUZZ_SHORT_SECONDS:-60}"
tools/tsan-stress.sh
