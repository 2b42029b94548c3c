#!/bin/bash
# Builds the 32-bit Windows qelv.dll with mingw-w64 and proves it under wine:
#   1. installs mingw-w64 and wine when missing (Debian packages; needs root),
#   2. builds GoogleTest with the cross toolchain, then the Windows tree in build-win32/,
#   3. runs the cross-built tests (unit tests, export and import tables) under wine
#      with ctest, in a throwaway wine prefix,
#   4. converts real pictures with the Windows and the Linux build (build-linux-ref/)
#      and compares the SVG, EPS and PostScript files and the decoded pixels byte for
#      byte, carriage returns removed.
# Prints the ctest summary and a closing line "N passed, N failed"; exits non-zero on
# any failure.
#   Usage: tools/test-windows.sh [-j N] [--build-only]
#   --build-only: steps 1 and 2 only (build-win32/qelv/qelv.dll, libqelv.dll.a, the
#   ActiveX control build-win32/qelvcontrol/qelvcontrol.ocx and the test programs).
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 4)
build_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs=${2:?}; shift 2 ;;
    --build-only) build_only=1; shift ;;
    *) echo "usage: tools/test-windows.sh [-j N] [--build-only]" >&2; exit 2 ;;
  esac
done
win=$root/build-win32
ref=$root/build-linux-ref
started=$(date +%s)

fail() { echo "test-windows: $*" >&2; echo "0 passed, 1 failed"; exit 1; }

# --- 1. Tools -------------------------------------------------------------------------
# The Windows tree also builds the ActiveX control, whose type library widl makes from
# wine's system IDL files (libwine-dev).
have_tools() {
  command -v i686-w64-mingw32-g++-posix >/dev/null && command -v i686-w64-mingw32-widl >/dev/null &&
    command -v wine >/dev/null && [ -f /usr/i686-w64-mingw32/include/wincodec.h ] &&
    [ -f /usr/include/wine/wine/windows/oaidl.idl ]
}
if ! have_tools; then
  as_root=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null && sudo -n true 2>/dev/null ||
      fail "mingw-w64 and wine are missing; run as root (or with sudo) to install them"
    as_root="sudo -n env DEBIAN_FRONTEND=noninteractive"
  fi
  echo "test-windows: installing mingw-w64 and wine (about 3 GB)"
  export DEBIAN_FRONTEND=noninteractive
  {
    $as_root apt-get update -qq &&
      $as_root apt-get install -y -qq --no-install-recommends g++-mingw-w64-i686 mingw-w64-tools binutils-mingw-w64-i686 &&
      $as_root dpkg --add-architecture i386 && $as_root apt-get update -qq &&
      $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wine wine32:i386 &&
      $as_root apt-get install -y -qq --no-install-recommends libwine-dev
  } >"${TMPDIR:-/tmp}/qelv-install-windows.log" 2>&1 ||
    fail "installation failed, see ${TMPDIR:-/tmp}/qelv-install-windows.log"
  have_tools || fail "mingw-w64 or wine still missing after installation"
fi
[ -d /usr/src/googletest ] || fail "/usr/src/googletest missing (package libgtest-dev)"

# A throwaway wine prefix for this run, removed at the end.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qelv-test-windows.XXXXXX") || fail "no temporary folder"
export QELV_WINEPREFIX=$scratch/prefix WINEPREFIX=$scratch/prefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1
  rm -rf "$scratch"
}
trap cleanup EXIT
# The new prefix is complete once wineboot's own work has ended (wineserver -w); then
# one persistent wine server, with wine's helper processes started once, serves the
# whole run, so no test program starts them and waits on them.
wineboot -i </dev/null >/dev/null 2>&1 || fail "cannot create a wine prefix"
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
wineboot </dev/null >/dev/null 2>&1
prepared=$(date +%s)

# --- 2. Build -------------------------------------------------------------------------
toolchain=$root/cmake/mingw-w64-i686.cmake
gtest=$win/googletest
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "test-windows: building GoogleTest for Windows"
  { cmake -S /usr/src/googletest -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest/install" &&
    cmake --build "$gtest/build" -j "$jobs" && cmake --install "$gtest/build"; } >"$scratch/gtest.log" 2>&1 ||
    { cat "$scratch/gtest.log"; fail "GoogleTest build failed"; }
fi
echo "test-windows: building build-win32"
(cd "$root" && cmake --preset win32 >"$scratch/configure.log" 2>&1) ||
  { cat "$scratch/configure.log"; fail "configure of build-win32 failed"; }
cmake --build "$win" -j "$jobs" >"$scratch/build.log" 2>&1 ||
  { grep -E 'error|Error' "$scratch/build.log" | head -40; fail "build of build-win32 failed"; }
built=$(date +%s)
if [ "$build_only" -eq 1 ]; then
  built_files="$win/qelv/qelv.dll"
  [ -f "$win/qelvcontrol/qelvcontrol.ocx" ] && built_files="$built_files and $win/qelvcontrol/qelvcontrol.ocx"
  echo "test-windows: built $built_files in $((built - prepared)) s"
  exit 0
fi

# --- 3. Tests under wine --------------------------------------------------------------
# The ActiveX control's tests (label "control") need a virtual display; its own script
# runs them.
ctest --test-dir "$win" -j "$jobs" -LE control --output-on-failure >"$scratch/ctest.log" 2>&1
ctest_rc=$?
if [ "$ctest_rc" -ne 0 ]; then
  cp "$scratch/ctest.log" "$win/ctest-wine.log"
  grep -E '\*\*\*|^\[  FAILED|Failure|Expected|Which is' "$win/ctest-wine.log" | head -60
  echo "(whole ctest output: $win/ctest-wine.log)"
fi
summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$scratch/ctest.log")
[ -n "$summary" ] || { tail -40 "$scratch/ctest.log"; fail "ctest printed no summary"; }
echo "build-win32: $summary"
tested=$(date +%s)

# --- 4. The same outputs as the Linux build -------------------------------------------
passed=0
failed=0
pass() { passed=$((passed + 1)); }
flunk() { failed=$((failed + 1)); echo "FAILED: $*"; }

echo "test-windows: building the Linux reference in build-linux-ref"
{ cmake -S "$root" -B "$ref" -DQELV_BUILD_TESTS=OFF -DQELV_BUILD_BENCH=OFF &&
  cmake --build "$ref" --target qelv qelv_image qelv_platform qelv_core -j "$jobs" &&
  cc -std=c99 -Wall -Wextra -Werror -I"$root/include" -o "$ref/qelv_client" "$root/tests/windows/client.c" -ldl &&
  c++ -std=c++20 -O2 -Wall -Wextra -Werror -I"$root" -I"$root/include" -o "$ref/image_dump" \
    "$root/tests/windows/image_dump.cpp" "$ref/qelv/image/libqelv_image.a" "$ref/qelv/platform/libqelv_platform.a" \
    "$ref/qelv/core/libqelv_core.a" -lfreeimage -ltiff -lspng -ldeflate -ljpeg -pthread &&
  c++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$ref/make_formats" "$root/tests/windows/make_formats.cpp" -lfreeimage; } >"$scratch/ref.log" 2>&1 ||
  { grep -E 'error|Error' "$scratch/ref.log" | head -40; fail "Linux reference build failed"; }
linuxlib=$(ls "$ref"/qelv/libqelv.so 2>/dev/null || find "$ref" -name 'libqelv.so*' -type f | head -1)
[ -n "$linuxlib" ] || fail "no libqelv.so in build-linux-ref"

out=$win/compare
rm -rf "$out"
mkdir -p "$out"
launcher=$root/tests/windows/wine-launcher.sh

# Every line of a file written in text mode on Windows ends in carriage return, line feed.
crlf_only() {
  local lf crlf
  lf=$(tr -cd '\n' <"$1" | wc -c)
  crlf=$(grep -c $'\r$' "$1")
  [ "$lf" -gt 0 ] && [ "$lf" -eq "$crlf" ]
}

# name picture [six settings]
compare_conversion() {
  local name=$1 picture=$2
  shift 2
  mkdir -p "$out/$name/linux" "$out/$name/windows"
  if (cd "$out/$name/linux" && "$ref/qelv_client" "$linuxlib" "$picture" out "$@" >client.txt 2>&1); then pass
  else flunk "$name: Linux client: $(tail -3 "$out/$name/linux/client.txt")"; fi
  if QELV_WORKDIR="$out/$name/windows" "$launcher" "$win/tests/windows/qelv_client.exe" qelv.dll \
      "$picture" out "$@" >"$out/$name/windows/client.txt" 2>&1; then pass
  else flunk "$name: Windows client: $(grep -E 'FAILED|passed' "$out/$name/windows/client.txt" | head -5)"; fi
  for ext in svg eps ps; do
    local w=$out/$name/windows/out.$ext l=$out/$name/linux/out.$ext
    if [ -s "$w" ] && [ -s "$l" ] && tr -d '\r' <"$w" | cmp -s - "$l"; then pass
    else flunk "$name: out.$ext differs between Windows and Linux ($w, $l)"; fi
    if [ -s "$w" ] && crlf_only "$w"; then pass
    else flunk "$name: out.$ext on Windows is not written in text mode (CRLF line ends)"; fi
  done
  # Replacing the files left no temporary file behind.
  local left
  left=$(ls -A "$out/$name/windows" | grep -vxE 'client.txt|out.svg|out.eps|out.ps|qelvlogs.txt')
  if [ -z "$left" ]; then pass; else flunk "$name: files left behind on Windows: $left"; fi
  local log=$out/$name/windows/qelvlogs.txt
  if [ -s "$log" ] && crlf_only "$log" && head -1 "$log" | tr -d '\r' | grep -qx 'MORANDE BNX LIB - Build date : 26.02.2003'; then pass
  else flunk "$name: trace log on Windows missing, without its banner or not in text mode"; fi
  # The same trace, but for the seconds of each closing line.
  if [ -s "$log" ] && diff <(tr -d '\r' <"$log" | sed 's/ ([ 0-9]* s)$//') \
      <(sed 's/ ([ 0-9]* s)$//' "$out/$name/linux/qelvlogs.txt") >"$out/$name/trace.diff"; then pass
  else flunk "$name: trace logs differ (see $out/$name/trace.diff)"; fi
}

compare_pixels() {
  local name=$1 picture=$2
  mkdir -p "$out/pixels"
  if "$ref/image_dump" "$picture" "$out/pixels/$name-linux.ppm" >/dev/null 2>&1 &&
     QELV_WORKDIR="$out/pixels" "$launcher" "$win/tests/windows/image_dump.exe" "$picture" "$name-windows.ppm" >/dev/null &&
     cmp -s "$out/pixels/$name-linux.ppm" "$out/pixels/$name-windows.ppm"; then pass
  else flunk "$name: the planes decoded over WIC differ from FreeImage's"; fi
}

# Without a trace log (a folder holds its name) the library works the same.
compare_without_trace() {
  local name=$1 reference=$2 picture=$3
  mkdir -p "$out/$name/qelvlogs.txt"
  if QELV_WORKDIR="$out/$name" "$launcher" "$win/tests/windows/qelv_client.exe" qelv.dll "$picture" out \
      >"$out/$name/client.txt" 2>&1; then pass
  else flunk "$name: Windows client without a trace log: $(grep -E 'FAILED|passed' "$out/$name/client.txt" | head -5)"; fi
  for ext in svg eps ps; do
    if [ -s "$out/$name/out.$ext" ] && tr -d '\r' <"$out/$name/out.$ext" | cmp -s - "$out/$reference/linux/out.$ext"; then pass
    else flunk "$name: out.$ext without a trace log differs from the Linux build's"; fi
  done
}

compare_pixels rose "$root/tests/data/rose.png"
compare_pixels logo "$root/examples/logo.png"
compare_pixels text "$root/tests/data/text.png"
# Other formats, written by FreeImage from the rose photo.
mkdir -p "$out/formats"
if "$ref/make_formats" "$root/tests/data/rose.png" "$out/formats" >/dev/null 2>&1; then
  pass
  for f in picture.bmp picture.tif picture.gif palette.png picture.ico; do compare_pixels "$f" "$out/formats/$f"; done
else
  flunk "FreeImage could not write the format samples"
fi
compare_conversion rose-defaults "$root/tests/data/rose.png"
compare_conversion rose-settings "$root/tests/data/rose.png" 45 100 25 0.75 0.5 1.25
compare_conversion logo-defaults "$root/examples/logo.png"
compare_conversion logo-settings "$root/examples/logo.png" 20 180 5 0.25 0.125 0.25
compare_without_trace rose-no-trace rose-defaults "$root/tests/data/rose.png"
finished=$(date +%s)

dll=$win/qelv/qelv.dll
stripped=$scratch/qelv-stripped.dll
i686-w64-mingw32-strip -o "$stripped" "$dll"
echo "qelv.dll: $(stat -c %s "$dll") bytes ($(stat -c %s "$stripped") stripped)"
echo "time: tools and wine prefix $((prepared - started)) s, build $((built - prepared)) s, wine tests $((tested - built)) s, comparisons $((finished - tested)) s"
echo "cross-platform comparisons: $passed passed, $failed failed"
ctest_failed=$(printf '%s\n' "$summary" | sed -n 's/.* \([0-9][0-9]*\) tests failed out of \([0-9][0-9]*\).*/\1/p')
ctest_total=$(printf '%s\n' "$summary" | sed -n 's/.* tests failed out of \([0-9][0-9]*\).*/\1/p')
total_passed=$((passed + ctest_total - ctest_failed))
total_failed=$((failed + ctest_failed))
[ "$ctest_rc" -eq 0 ] || [ "$ctest_failed" -gt 0 ] || total_failed=$((total_failed + 1))
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
