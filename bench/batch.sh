#!/bin/sh
# Batch throughput of the qelv command: a batch of 16 real pictures (the shared
# collection and tiled, mirrored or scaled copies of it) converted with --jobs 1 and
# with --jobs 8, alternating A B A B (the machine is shared and noisy); prints each
# run's wall-clock seconds, the medians and the speed-up, and checks that both give the
# same files. Then converts every picture of the shared collection at the defaults and
# prints its size, counts and time.
#
# usage: bench/batch.sh [QELV_BINARY [ROUNDS [IMAGES_DIR]]]
#   QELV_BINARY  default build/tools/qelv/qelv (a release build: RelWithDebInfo)
#   ROUNDS       pairs of runs, default 3
#   IMAGES_DIR   default ../shared/images beside the source tree
# Needs ImageMagick's convert (tools/install-deps.sh installs it).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
qelv=$(realpath "${1:-$here/build/tools/qelv/qelv}")
rounds=${2:-3}
images=$(realpath "${3:-$here/../shared/images}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -x "$qelv" ] || { echo "batch.sh: no qelv binary at $qelv" >&2; exit 1; }
[ -d "$images" ] || { echo "batch.sh: no picture folder $images" >&2; exit 1; }
command -v convert >/dev/null || { echo "batch.sh: needs ImageMagick's convert" >&2; exit 1; }

# The batch: the seven pictures as they are, and nine made from them.
mkdir "$work/in"
cp "$images"/*.png "$work/in/"
cd "$work/in"
convert -size 1024x1024 tile:photo_astronaut.png tiled_astronaut_1024.png
convert -size 2048x1536 tile:photo_astronaut.png tiled_astronaut_2048x1536.png
convert -size 1280x960 tile:clip_imagemagick_logo.png tiled_logo_1280.png
convert -size 1528x1726 tile:ui_shell_appts.png tiled_ui_1528.png
convert -size 1548x999 tile:line_text.png tiled_text_1548.png
convert -size 700x460 tile:tiny_rose.png tiled_rose_700.png
convert photo_ladybird.png -flop mirrored_ladybird.png
convert photo_ladybird.png -resize 50% scaled_ladybird_1280.png
convert illus_desert_large.png -resize 50% scaled_desert_1820.png
count=$(ls | wc -l)
# Largest first, so that no big picture starts last and runs alone at the end.
inputs=$(for f in *.png; do printf '%s %s\n' "$(identify -format '%[fx:w*h]' "$f")" "$f"; done | sort -rn | cut -d' ' -f2)
cd "$work"

now() { date +%s.%N; }
run() {  # run JOBS OUTDIR: prints the seconds
    rm -rf "$2"
    start=$(now)
    # shellcheck disable=SC2086  # the names hold no blanks
    (cd in && "$qelv" -q --jobs "$1" --output-dir "../$2" $inputs)
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "qelv batch: $count pictures, $rounds rounds of --jobs 1 / --jobs 8 ($(nproc) processors available)"
: > one.txt
: > eight.txt
i=1
while [ "$i" -le "$rounds" ]; do
    a=$(run 1 out1)
    b=$(run 8 out8)
    printf 'round %d: --jobs 1 %7.3f s   --jobs 8 %7.3f s\n' "$i" "$a" "$b"
    echo "$a" >> one.txt
    echo "$b" >> eight.txt
    i=$((i + 1))
done
m1=$(median < one.txt)
m8=$(median < eight.txt)
printf 'median:  --jobs 1 %7.3f s   --jobs 8 %7.3f s   speed-up %.2fx\n' "$m1" "$m8" "$(awk -v a="$m1" -v b="$m8" 'BEGIN {print a / b}')"
if diff -r out1 out8 >/dev/null; then echo "outputs of --jobs 1 and --jobs 8: identical"; else echo "outputs of --jobs 1 and --jobs 8: DIFFERENT"; fi

echo
echo "every picture of $images at the defaults (one at a time):"
printf '%-28s %11s %9s %13s %9s %8s  %s\n' picture size MP grown_regions surfaces seconds status
for f in "$images"/*.png; do
    line=$("$qelv" --json --jobs 1 "$f" -o "$work/one.svg" 2>/dev/null || true)
    field() { printf '%s' "$line" | sed -n "s/.*\"$1\":\([^,}]*\).*/\1/p" | tr -d '"'; }
    w=$(field width); h=$(field height)
    printf '%-28s %11s %9.2f %13s %9s %8.3f  %s\n' "$(basename "$f")" "${w}x${h}" "$(awk -v w="${w:-0}" -v h="${h:-0}" 'BEGIN {print w * h / 1e6}')" \
        "$(field grown_regions)" "$(field surfaces)" "$(field total)" "$(field status)"
done
