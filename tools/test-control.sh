#!/bin/bash
# Builds the ActiveX control qelvcontrol.ocx (32-bit Windows, mingw-w64) with qelv.dll
# and proves it under wine, in a throwaway wine prefix:
#   1. installs mingw-w64, wine, widl's IDL files and Xvfb when missing (needs root),
#   2. builds GoogleTest for Windows, then the Windows tree in build-control/win32 and
#      the Linux reference in build-control/linux,
#   3. registration: regsvr32, then every key is found with `wine reg query`,
#   4. the VBScript test under wine's cscript (a real ActiveX script host), with the
#      three exports compared with the Linux build's files for the same picture,
#   5. the C++ container test, and the dialog test on a virtual display (Xvfb),
#      which saves a screenshot of the progress dialog to build-control/artefacts/,
#   6. unregistration: regsvr32 /u, then none of the keys is left.
# Prints a closing line "test-control: N passed, N failed"; exits non-zero on any failure.
#   Usage: tools/test-control.sh [-j N]      (QELV_WERROR=OFF builds without -Werror)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 4)
[ "${1:-}" = "-j" ] && [ -n "${2:-}" ] && jobs=$2
base=$root/build-control
win=$base/win32
ref=$base/linux
artefacts=$base/artefacts
passed=0
failed=0

pass() { passed=$((passed + 1)); echo "  ok   $*"; }
flunk() { failed=$((failed + 1)); echo "  FAIL $*"; }
finish() {
  echo "test-control: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
  exit $?
}
abort() { flunk "$*"; finish; }

# --- 1. Tools -------------------------------------------------------------------------
have_tools() {
  command -v i686-w64-mingw32-g++-posix >/dev/null && command -v i686-w64-mingw32-widl >/dev/null &&
    command -v wine >/dev/null && command -v xvfb-run >/dev/null && command -v convert >/dev/null &&
    [ -f /usr/include/wine/wine/windows/ocidl.idl ] && [ -d /usr/src/googletest ]
}
if ! have_tools; then
  [ "$(id -u)" -eq 0 ] || abort "mingw-w64, wine, libwine-dev, xvfb or imagemagick missing; run as root to install"
  echo "test-control: installing mingw-w64, wine, Xvfb (about 3 GB)"
  export DEBIAN_FRONTEND=noninteractive
  install_log=${TMPDIR:-/tmp}/qelv-install-control.log
  # Another script may be installing at the same moment: wait for the package lock.
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    {
      apt-get update -qq &&
        apt-get install -y -qq --no-install-recommends g++-mingw-w64-i686 mingw-w64-tools binutils-mingw-w64-i686 libgtest-dev &&
        dpkg --add-architecture i386 && apt-get update -qq &&
        apt-get install -y -qq --no-install-recommends wine wine32:i386 libwine-dev xvfb x11-apps imagemagick
    } >"$install_log" 2>&1 && break
    grep -q 'Could not get lock\|dpkg was interrupted\|is locked' "$install_log" || break
    sleep 15
  done
  have_tools || abort "installation failed, see $install_log"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qelv-test-control.XXXXXX") || abort "no temporary folder"
export WINEPREFIX=$scratch/prefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1
  rm -rf "$scratch"
}
trap cleanup EXIT

# --- 2. Build -------------------------------------------------------------------------
toolchain=$root/cmake/mingw-w64-i686.cmake
gtest=$base/googletest
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "test-control: building GoogleTest for Windows"
  { cmake -S /usr/src/googletest -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_GMOCK=OFF \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest/install" &&
    cmake --build "$gtest/build" -j "$jobs" && cmake --install "$gtest/build"; } >"$scratch/gtest.log" 2>&1 ||
    { tail -20 "$scratch/gtest.log"; abort "GoogleTest build for Windows failed"; }
fi

echo "test-control: building qelv.dll, qelvcontrol.ocx and the tests in $win"
{ cmake -S "$root" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQELV_WERROR="${QELV_WERROR:-ON}" \
    -DQELV_BUILD_TESTS=OFF -DQELV_BUILD_BENCH=OFF -DQELV_CONTROL_TESTS=ON \
    -DCMAKE_PREFIX_PATH="$gtest/install" &&
  cmake --build "$win" -j "$jobs" --target qelv qelvcontrol control_container_test control_dialog_test; } \
  >"$scratch/build.log" 2>&1 || { grep -E 'error|Error' "$scratch/build.log" | head -30; abort "Windows build failed"; }
pass "Windows build"
ocx_dir=$win/qelvcontrol
tests_dir=$ocx_dir/tests
imports=$(i686-w64-mingw32-objdump -p "$ocx_dir/qelvcontrol.ocx" | awk '/DLL Name: qelv.dll/{f=1;next} /DLL Name/{f=0} f && /QELV_/{print $NF}' | sort)
expected_imports="QELV_Cancel QELV_ExportEPS QELV_ExportPS QELV_ExportSVG QELV_Free QELV_GetGlobalProgress QELV_GetProgress QELV_GetStatus QELV_Open QELV_SetAbsoluteCurveFit QELV_SetHiColorThreshold QELV_SetLinearSimplify QELV_SetLowColorThreshold QELV_SetMinimumArea QELV_SetRelativeCurveFit QELV_Vectorize"
if [ "$(echo $imports)" = "$expected_imports" ]; then pass "qelvcontrol.ocx imports the sixteen functions of qelv.dll"
else flunk "imports from qelv.dll: $(echo $imports)"; fi
exports=$(i686-w64-mingw32-objdump -p "$ocx_dir/qelvcontrol.ocx" |
  awk '/\[Ordinal\/Name Pointer\] Table/{f=1;next} f && /^[ \t]*$/{f=0} f && /\[ *[0-9]+\]/{print $NF}' | sort | tr '\n' ' ')
if [ "$exports" = "DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer " ]; then
  pass "qelvcontrol.ocx exports the four server entry points"
else flunk "exports: $exports"; fi

echo "test-control: building the Linux reference in $ref"
{ cmake -S "$root" -B "$ref" -DQELV_BUILD_TESTS=OFF -DQELV_BUILD_BENCH=OFF &&
  cmake --build "$ref" -j "$jobs" --target qelv &&
  cc -std=c99 -Wall -Wextra -Werror -I"$root/include" -o "$ref/linux_reference" \
    "$root/tests/control/linux_reference.c" -L"$ref/qelv" -lqelv -Wl,-rpath,"$ref/qelv"; } \
  >"$scratch/ref.log" 2>&1 || { grep -E 'error|Error' "$scratch/ref.log" | head -30; abort "Linux reference build failed"; }
mkdir -p "$scratch/linux"
(cd "$scratch/linux" && "$ref/linux_reference" "$root/tests/data/rose.png" out- rose >reference.txt 2>&1) ||
  abort "Linux reference conversion failed: $(cat "$scratch/linux/reference.txt")"
pass "Linux reference conversion ($(cat "$scratch/linux/reference.txt"))"

wineboot -i >/dev/null 2>&1 || abort "cannot create a wine prefix"
# No window manager on the virtual display: let wine place and decorate the windows.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
wineserver -k >/dev/null 2>&1

# --- 3. Registration ------------------------------------------------------------------
control='{AF3F401F-B592-49F6-B1BE-3C095E15044E}'
page='{CC7BC6F9-077F-49AD-AD1C-8F1350E518F6}'
library='{B47C3CB5-6622-451B-B654-FABB8218082B}'
dispatch='{860728C9-F58E-401D-A2C6-8343DC2D8F31}'
events='{9024CD49-28FE-4598-B67A-9DE390DDC480}'
keys=(
  "HKCR\\CLSID\\$control"
  "HKCR\\CLSID\\$control\\InprocServer32"
  "HKCR\\CLSID\\$control\\ProgID"
  "HKCR\\CLSID\\$control\\Control"
  "HKCR\\CLSID\\$control\\Insertable"
  "HKCR\\CLSID\\$control\\MiscStatus\\1"
  "HKCR\\CLSID\\$control\\ToolboxBitmap32"
  "HKCR\\CLSID\\$control\\TypeLib"
  "HKCR\\CLSID\\$control\\Version"
  "HKCR\\QELVCONTROL.QelvcontrolCtrl.1\\CLSID"
  "HKCR\\CLSID\\$page\\InprocServer32"
  "HKCR\\QELVCONTROL.QelvcontrolPropPage.1\\CLSID"
  "HKCR\\TypeLib\\$library\\1.0\\0\\win32"
  "HKCR\\Interface\\$dispatch"
  "HKCR\\Interface\\$events"
)
# value_is KEY VALUE-NAME EXPECTED ("" for the default value)
value_is() {
  local got
  if [ -z "$2" ]; then got=$(wine reg query "$1" /ve 2>/dev/null | tr -d '\r' | awk -F'    ' '/REG_SZ/{print $4}')
  else got=$(wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -F'    ' '/REG_SZ/{print $4}'); fi
  if [ "$got" = "$3" ]; then pass "registry $1 ${2:-(default)} = \"$3\""
  else flunk "registry $1 ${2:-(default)} is \"$got\", expected \"$3\""; fi
}
ocx_windows=$(winepath -w "$ocx_dir/qelvcontrol.ocx" 2>/dev/null | tr -d '\r')
if (cd "$ocx_dir" && wine regsvr32 /s qelvcontrol.ocx) >"$scratch/regsvr32.txt" 2>&1; then
  pass "regsvr32 qelvcontrol.ocx"
else flunk "regsvr32 qelvcontrol.ocx: $(tr -d '\r' <"$scratch/regsvr32.txt")"; fi
for key in "${keys[@]}"; do
  if wine reg query "$key" >/dev/null 2>&1; then pass "registered $key"; else flunk "missing $key"; fi
done
value_is "HKCR\\CLSID\\$control" "" "Qelvcontrol Control"
value_is "HKCR\\CLSID\\$control\\InprocServer32" "" "$ocx_windows"
value_is "HKCR\\CLSID\\$control\\InprocServer32" ThreadingModel Apartment
value_is "HKCR\\CLSID\\$control\\ProgID" "" "QELVCONTROL.QelvcontrolCtrl.1"
value_is "HKCR\\CLSID\\$control\\MiscStatus\\1" "" 132497
value_is "HKCR\\CLSID\\$control\\ToolboxBitmap32" "" "$ocx_windows, 1"
value_is "HKCR\\CLSID\\$control\\TypeLib" "" "$library"
value_is "HKCR\\CLSID\\$control\\Version" "" "1.0"
value_is "HKCR\\QELVCONTROL.QelvcontrolCtrl.1\\CLSID" "" "$control"
value_is "HKCR\\CLSID\\$page" "" "Qelvcontrol Property Page"
value_is "HKCR\\QELVCONTROL.QelvcontrolPropPage.1\\CLSID" "" "$page"
value_is "HKCR\\TypeLib\\$library\\1.0" "" "qelvcontrol ActiveX Control module"

# --- 4. VBScript through cscript, 5. container and dialog tests (one virtual display) --
work=$scratch/script
mkdir -p "$work" "$artefacts"
cp "$root/tests/data/rose.png" "$work/"
cp "$root/tests/control/control_test.vbs" "$work/"
rm -f "$artefacts/progress-dialog.png" "$artefacts/progress-dialog.bmp"
mkdir -p "$scratch/container" "$scratch/dialog"
export QELV_OCX_DIR=$ocx_dir QELV_TESTS_DIR=$tests_dir QELV_SCRATCH=$scratch
# A wineserver that started without a display keeps serving a desktop without one.
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  cd "$QELV_SCRATCH/script" && timeout 300 wine cscript //nologo control_test.vbs rose.png out- missing.png \
    >script.txt 2>&1
  cd "$QELV_SCRATCH/container" && timeout 300 wine "$QELV_TESTS_DIR/control_container_test.exe" >container.txt 2>&1
  echo $? >container.rc
  cd "$QELV_SCRATCH/dialog" && timeout 600 wine "$QELV_TESTS_DIR/control_dialog_test.exe" >dialog.txt 2>&1
  echo $? >dialog.rc
  wineserver -k' >"$scratch/xvfb.txt" 2>&1

tr -d '\r' <"$work/script.txt" >"$work/script.log"
grep '^FAIL' "$work/script.log" | sed 's/^/  script: /'
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$work/script.log" | tail -1)
if [ -n "$summary" ] && [ "${summary#* passed, }" = "0 failed" ] && [ "${summary%% passed*}" -gt 0 ]; then
  pass "VBScript test under cscript: $summary"
else
  flunk "VBScript test under cscript: ${summary:-no closing line} (see below)"
  tail -5 "$work/script.log"
fi
for ext in svg eps ps; do
  w=$work/out-rose.$ext l=$scratch/linux/out-rose.$ext
  if [ -s "$w" ] && cmp -s <(tr -d '\r' <"$w") <(tr -d '\r' <"$l"); then
    pass "ExportSVG/EPS/PS through the control: rose.$ext equals the Linux build's ($(wc -c <"$w") bytes)"
  else flunk "rose.$ext from the control differs from the Linux build's (or is missing)"; fi
done
for line in "setting MinimumArea to -1" "setting HiColorThreshold to 150" "setting LinearSimplify to 0.500000" \
    "opening missing.png" "opening rose.png"; do
  if tr -d '\r' <"$work/qelvlogs.txt" 2>/dev/null | grep -qF "$line"; then pass "trace log has \"$line\""
  else flunk "trace log lacks \"$line\""; fi
done

for t in container dialog; do
  log=$scratch/$t/$t.txt
  tr -d '\r' <"$log" | grep -E '^\[  (FAILED|PASSED) |Failure|Expected|Which is|^  ' | head -40 | sed "s/^/  $t: /"
  if [ "$(cat "$scratch/$t/$t.rc" 2>/dev/null)" = 0 ] && tr -d '\r' <"$log" | grep -q '^\[  PASSED  \]'; then
    pass "$t test: $(tr -d '\r' <"$log" | grep '^\[==========\].*ran' | tail -1)"
  else flunk "$t test (exit $(cat "$scratch/$t/$t.rc" 2>/dev/null || echo none))"; fi
done
# The container test opened "caf\u00e9 \u4e2d\u6587.png": the library got it in the system code
# page (1252 in wine's default prefix), the two Chinese characters replaced by "?".
if grep -aqF "$(printf 'opening caf\351 ??.png')" "$scratch/container/qelvlogs.txt" 2>/dev/null; then
  pass "a file name outside the code page reaches the library in code page bytes"
else flunk "the trace log lacks the code-page form of the foreign file name"; fi
if [ -s "$scratch/dialog/progress-dialog.bmp" ] && convert "$scratch/dialog/progress-dialog.bmp" "$artefacts/progress-dialog.png"; then
  pass "screenshot of the progress dialog: $artefacts/progress-dialog.png"
else flunk "no screenshot of the progress dialog"; fi

# --- 6. Unregistration ----------------------------------------------------------------
if (cd "$ocx_dir" && wine regsvr32 /s /u qelvcontrol.ocx) >"$scratch/unregister.txt" 2>&1; then
  pass "regsvr32 /u qelvcontrol.ocx"
else flunk "regsvr32 /u qelvcontrol.ocx: $(tr -d '\r' <"$scratch/unregister.txt")"; fi
for key in "${keys[@]}" "HKCR\\TypeLib\\$library" "HKCR\\CLSID\\$page" "HKCR\\QELVCONTROL.QelvcontrolCtrl.1" \
    "HKCR\\QELVCONTROL.QelvcontrolPropPage.1"; do
  if wine reg query "$key" >/dev/null 2>&1; then flunk "left behind: $key"; else pass "removed $key"; fi
done
wineserver -k >/dev/null 2>&1
finish
