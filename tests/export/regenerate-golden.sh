#!/bin/sh
# Rewrites tests/export/golden/ from the current writers, then shows what changed.
# Usage: tests/export/regenerate-golden.sh <configured build folder>
# Review every changed line before committing: the golden files are the reference
# the writer tests compare against byte for byte.
set -e
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
if [ $# -ne 1 ]; then
  echo "usage: $0 <configured build folder>" >&2
  exit 2
fi
build=$1
cmake --build "$build" --target export_golden_writer
"$build/tests/export/export_golden_writer" "$here/golden"
cd "$source_dir"
git status --short -- tests/export/golden
git --no-pager diff --stat -- tests/export/golden
echo "Review with: git diff -- tests/export/golden"
