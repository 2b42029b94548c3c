#!/bin/sh
# Builds the qelv command and converts a picture to SVG (the bundled sample by default).
#   tools/convert.sh [PICTURE] [qelv options...]
# Without -o the result is written to out/<name>.svg.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tools_dir="$root/tools"
"$tools_dir/install-deps.sh" build
# A new build folder is set up without the tests and benchmarks, which need more
# packages (tools/test.sh turns them on); an existing one keeps its settings.
if [ -f "$root/build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$root/build" -DQELV_WERROR=ON >/dev/null
else
  cmake -S "$root" -B "$root/build" -DQELV_WERROR=ON -DQELV_BUILD_TESTS=OFF -DQELV_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$root/build" --target qelv_cli -j"$(nproc 2>/dev/null || echo 2)" >/dev/null

picture=${1:-$root/examples/logo.png}
[ $# -gt 0 ] && shift
case " $* " in
  *" -o "*|*" --output-dir "*) exec "$root/build/tools/qelv/qelv" "$picture" "$@" ;;
esac
mkdir -p "$root/out"
name=$(basename "$picture")
output="$root/out/${name%.*}.svg"
"$root/build/tools/qelv/qelv" "$picture" -o "$output" "$@"
echo "wrote $output"
