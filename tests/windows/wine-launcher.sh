#!/bin/bash
# Runs a cross-built Windows program under wine: the test launcher of the Windows build.
# Like tests/isolated.sh it runs the program in a fresh working directory of its own;
# wine's carriage returns are removed from what the program prints, so line matching
# (GoogleTest's test discovery, ctest's output) sees plain lines.
#   QELV_WINEPREFIX  wine prefix to use (default: wine-prefix in the build directory)
#   QELV_WORKDIR     run in this existing folder instead, and keep it
set -u
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") || exit 1
shift

# The build directory is the nearest folder above the program that holds CMakeCache.txt.
root=$(dirname "$program")
while [ "$root" != / ] && [ ! -f "$root/CMakeCache.txt" ]; do root=$(dirname "$root"); done

export WINEPREFIX=${QELV_WINEPREFIX:-$root/wine-prefix}
export WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko installation prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
# qelv.dll lies in the qelv folder of the build; wine looks for DLLs along WINEPATH.
export WINEPATH="Z:${root//\//\\}\\qelv"

# The first program to run creates the prefix; parallel test runs wait for it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
  ) 9>"$WINEPREFIX.lock"
fi

# The program prints into files, not into the caller's pipes: wine's helper processes
# (services.exe and the like) that the program may start inherit its output and outlive
# it, and a pipe they hold would keep the caller (ctest) waiting for them.
run() {
  local out err rc
  out=$(mktemp "${TMPDIR:-/tmp}/qelv-wine-out.XXXXXX") || return 1
  err=$(mktemp "${TMPDIR:-/tmp}/qelv-wine-err.XXXXXX") || return 1
  wine "$program" "$@" >"$out" 2>"$err" </dev/null
  rc=$?
  # 139: the wine loader process itself died of SIGSEGV, a crash inside wine (seen now
  # and then at process exit under parallel load). A fault in the program is reported
  # by wine as its exception code instead (access violation: 5), so only this case is
  # run once more.
  if [ "$rc" -eq 139 ]; then
    echo "wine-launcher: wine itself crashed (SIGSEGV); running the program once more" >&2
    wine "$program" "$@" >"$out" 2>"$err" </dev/null
    rc=$?
  fi
  tr -d '\r' <"$out"
  tr -d '\r' <"$err" >&2
  rm -f "$out" "$err"
  return "$rc"
}

if [ -n "${QELV_WORKDIR:-}" ]; then
  cd "$QELV_WORKDIR" || exit 1
  run "$@"
  exit $?
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/qelv-wine-test.XXXXXX") || exit 1
cd "$dir" || exit 1
run "$@"
rc=$?
if [ "$rc" -eq 0 ]; then
  cd / && rm -rf "$dir"
else
  echo "(working directory kept: $dir)" >&2
fi
exit "$rc"
