#!/bin/sh
# Runs a test program in a fresh working directory of its own: the conversion state is
# per process and the trace log is written into the current directory.
dir=$(mktemp -d "${TMPDIR:-/tmp}/qelv-test.XXXXXX") || exit 1
cd "$dir" || exit 1
"$@"
rc=$?
if [ "$rc" -eq 0 ]; then
  cd / && rm -rf "$dir"
else
  echo "(working directory kept: $dir)" >&2
fi
exit "$rc"
