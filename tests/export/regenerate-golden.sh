#!/bin/sh
# Rewrites tests/export/golden/ from the current writers, then shows what changed.
# Usage: tests/export/regenerate-golden.sh [build folder]   (default: build)
# Review every changed line before committing: the golden files are the reference
# the writer tests compare against byte for byte.
set -e
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${1:-$source_dir/build}
cmake --build "$build" --target export_golden_writer
"$build/tests/export/export_golden_writer" "$here/golden"
cd "$source_dir"
git status --short -- tests/export/golden
git --no-pager diff --stat -- tests/export/golden
echo "Review with: git diff -- tests/export/golden"
