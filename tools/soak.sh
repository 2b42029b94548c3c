#!/bin/sh
# Long run under the address and undefined-behaviour sanitizers: every picture in
# ../shared/images/ (when that folder exists) and a set of generated ones, each converted
# with 50 random setting sets. Each conversion runs twice in one process and once more in
# another; the three SVG files must be identical (the output is deterministic), and no
# run may print a sanitizer report. Runs in parallel; prints a summary and exits non-zero
# on any difference or report.
#
#   tools/soak.sh              50 setting sets per picture
#   QELV_SOAK_SETS=5 tools/soak.sh
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${QELV_SOAK_BUILD:-$root/build-rel-asan}
work=${QELV_SOAK_WORK:-$build/soak}
cli="$build/tools/qelv/qelv"

# One conversion job: soak.sh --one PICTURE SET
if [ "${1:-}" = "--one" ]; then
  picture=$2
  set=$3
  name=$(basename "$picture")
  seed=$(printf '%s %s' "$name" "$set" | cksum | cut -d' ' -f1)
  # Mostly ordinary settings, now and then an extreme one.
  options=$(awk -v seed="$seed" 'BEGIN {
    srand(seed);
    low = int(rand() * 100); hi = int(rand() * 300); area = int(rand() * 200);
    if (rand() < 0.1) low = -int(rand() * 50);
    if (rand() < 0.1) area = int(rand() * 100000);
    printf "--low-color-threshold=%d --hi-color-threshold=%d --minimum-area=%d ", low, hi, area;
    printf "--abs-curve-fit=%.3f --rel-curve-fit=%.3f --linear-simplify=%.3f", rand() * 2, rand(), rand() * 2 }')
  out="$work/runs/$name.$set"
  rc1=0
  rc2=0
  # shellcheck disable=SC2086
  "$cli" --quiet $options "$picture" -o "$out.a.svg" "$picture" -o "$out.b.svg" >"$out.log" 2>&1 || rc1=$?
  # shellcheck disable=SC2086
  "$cli" --quiet $options "$picture" -o "$out.c.svg" >>"$out.log" 2>&1 || rc2=$?
  verdict=ok
  if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$out.log"; then
    verdict="FAILED sanitizer report"
  elif [ "$rc1" != "$rc2" ]; then
    verdict="FAILED exit $rc1 then $rc2"
  elif [ "$rc1" != 0 ]; then
    # A refusal (too many regions) must be the same every time, and leave no file.
    if grep -q 'too many regions' "$out.log" && [ ! -e "$out.a.svg" ]; then verdict=refused; else verdict="FAILED exit $rc1"; fi
  elif ! cmp -s "$out.a.svg" "$out.b.svg" || ! cmp -s "$out.a.svg" "$out.c.svg"; then
    verdict="FAILED output differs between runs"
  fi
  case $verdict in
    ok | refused) rm -f "$out.a.svg" "$out.b.svg" "$out.c.svg" "$out.log" ;;
  esac
  echo "$verdict $name set $set: $options"
  exit 0
fi

sets=${QELV_SOAK_SETS:-50}
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p "$build"
cmake -S . -B "$build" -DQELV_SANITIZE=ON -DQELV_WERROR=ON -DQELV_BUILD_BENCH=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --target qelv_cli -j"$jobs"
rm -rf "$work"
mkdir -p "$work/runs" "$work/pictures"

# Generated pictures as plain PPM: flat shapes, gradients, noise, extreme shapes.
generate() {  # name width height style
  awk -v w="$2" -v h="$3" -v style="$4" 'BEGIN {
    srand(w * 7919 + h);
    printf "P3\n%d %d\n255\n", w, h;
    for (y = 0; y < h; y++) for (x = 0; x < w; x++) {
      r = int(255 * x / w); g = int(255 * y / h); b = 128;
      if (style == "shapes") {
        if ((x - w / 3) ^ 2 + (y - h / 2) ^ 2 < (h / 4) ^ 2) { r = 220; g = 30; b = 40 }
        if (x > w / 2 && x < w - 5 && y > 5 && y < h / 2) { r = 20; g = 60; b = 200 }
      } else if (style == "noise") {
        r = int(rand() * 256); g = int(rand() * 256); b = int(rand() * 256)
      } else if (style == "checker") {
        v = ((x + y) % 2) * 255; r = v; g = v; b = v
      } else if (style == "stripes") {
        r = (int(x / 3) % 2) * 200 + int(rand() * 20); g = 90; b = (int(y / 5) % 3) * 100
      }
      printf "%d %d %d\n", r, g, b
    }
  }' >"$work/pictures/$1.ppm"
}
generate one-pixel 1 1 shapes
generate thin-row 200 3 stripes
generate thin-column 3 200 stripes
generate shapes 97 61 shapes
generate noise 120 90 noise
generate checker 64 64 checker
generate stripes 150 100 stripes

pictures=$(ls "$work"/pictures/*.ppm)
if [ -d ../shared/images ]; then
  pictures="$pictures $(ls ../shared/images/*.png ../shared/images/*.jpg ../shared/images/*.bmp 2>/dev/null || true)"
fi
for picture in $pictures; do
  set=1
  while [ "$set" -le "$sets" ]; do
    echo "$(cd "$(dirname "$picture")" && pwd)/$(basename "$picture") $set"
    set=$((set + 1))
  done
done | ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}" xargs -P "$jobs" -n 2 "$0" --one >"$work/results.txt"

total=$(wc -l <"$work/results.txt")
ok=$(grep -c '^ok ' "$work/results.txt" || true)
refused=$(grep -c '^refused ' "$work/results.txt" || true)
failed=$(grep -c '^FAILED' "$work/results.txt" || true)
echo "soak: $(echo "$pictures" | wc -w) pictures x $sets setting sets: $total conversions checked three times each:" \
  "$ok identical, $refused refused alike (too many regions), $failed failed"
if [ "$failed" != 0 ]; then
  grep '^FAILED' "$work/results.txt" | head -n 20
  echo "(logs and outputs of the failures in $work/runs)"
  exit 1
fi
