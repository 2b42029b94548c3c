#!/bin/sh
# Checks the tables of a Windows PE file with objdump -p:
#   check-pe.sh exports <objdump> qelv.dll   the export table holds exactly the eighteen
#                                            names of qelv.dll, no other
#   check-pe.sh imports <objdump> file       every imported DLL is a Windows system DLL
#   check-pe.sh sse <objdump> folder         no object or archive under the folder does
#                                            arithmetic on the x87 unit (SSE2 only)
# Prints each offending name and a closing line; exits 1 on any offence.
mode=$1
objdump=$2
file=$3
bad=0
if [ "$mode" = sse ]; then
  # x87 loads and stores remain (a float result is returned on the x87 stack under the
  # 32-bit calling convention); x87 arithmetic would round in extended precision.
  files=$(find "$file" -name '*.obj' -o -name '*.a' | LC_ALL=C sort)
  [ -n "$files" ] || { echo "no objects under $file"; exit 1; }
  for f in $files; do
    hits=$("$objdump" -d --no-show-raw-insn "$f" | grep -cE '[[:space:]]f(i?(add|sub|subr|mul|div|divr)[slpt]?|sqrt|prem1?|scale|rndint|sin|cos|sincos|patan|ptan|yl2x|yl2xp1|2xm1)([[:space:]]|$)')
    [ "$hits" -eq 0 ] || { echo "x87 arithmetic in $f: $hits instructions"; bad=1; }
  done
  [ "$bad" -eq 0 ] && echo "$(printf '%s\n' "$files" | wc -l) objects and archives: SSE arithmetic only"
  exit "$bad"
fi
table=$("$objdump" -p "$file") || { echo "cannot read $file"; exit 1; }

case "$mode" in
exports)
  expected="?QELV_Segmentation@@YGHXZ
QELV_Cancel
QELV_ExportEPS
QELV_ExportPS
QELV_ExportSVG
QELV_Free
QELV_GetGlobalProgress
QELV_GetProgress
QELV_GetStatus
QELV_Import
QELV_Open
QELV_SetAbsoluteCurveFit
QELV_SetHiColorThreshold
QELV_SetLinearSimplify
QELV_SetLowColorThreshold
QELV_SetMinimumArea
QELV_SetRelativeCurveFit
QELV_Vectorize"
  # The names follow the "[Ordinal/Name Pointer] Table" heading up to the next blank line.
  names=$(printf '%s\n' "$table" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^[[:space:]]*$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | LC_ALL=C sort)
  count=$(printf '%s\n' "$names" | grep -c .)
  for n in $(printf '%s\n' "$names"); do
    printf '%s\n' "$expected" | grep -qxF -- "$n" || { echo "unexpected export: $n"; bad=1; }
  done
  for n in $(printf '%s\n' "$expected"); do
    printf '%s\n' "$names" | grep -qxF -- "$n" || { echo "missing export: $n"; bad=1; }
  done
  [ "$count" -eq 18 ] || { echo "$count exported names, 18 expected"; bad=1; }
  [ "$bad" -eq 0 ] && echo "export table of $(basename "$file"): the 18 names, nothing else" ;;
imports)
  dlls=$(printf '%s\n' "$table" | sed -n 's/^[[:space:]]*DLL Name: //p')
  [ -n "$dlls" ] || { echo "no import table found in $file"; exit 1; }
  for d in $dlls; do
    lower=$(printf '%s' "$d" | tr 'A-Z' 'a-z')
    case "$lower" in
      kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|ole32.dll|oleaut32.dll|\
      comctl32.dll|comdlg32.dll|msvcrt.dll|ucrtbase.dll|windowscodecs.dll|ws2_32.dll|\
      shlwapi.dll|version.dll|api-ms-win-*.dll) echo "import: $d" ;;
      *) echo "not a Windows system DLL: $d"; bad=1 ;;
    esac
  done
  [ "$bad" -eq 0 ] && echo "import table of $(basename "$file"): Windows system DLLs only" ;;
*)
  echo "usage: check-pe.sh exports|imports|sse <objdump> <file or folder>"; exit 2 ;;
esac
exit "$bad"
