#!/bin/sh
# Batch throughput of the qelv command: a batch of 16 real pictures (the shared
# collection and tiled, mirrored or rotated copies of it) converted with --jobs 1 and
# with --jobs 8, alternating A B A B (the machine is shared and noisy); prints each
# run's wall-clock seconds, the medians and the speed-up, and checks that both give the
# same files. A third run per round, 8 separate processes of one picture each
# (xargs -P 8), shows what the machine gives at that moment with nothing shared inside
# a process. Then converts every picture of the shared collection at the defaults and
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

# The batch: the seven pictures as they are, and nine made from them (1.3 to 5.9 MP).
mkdir "$work/in"
cp "$images"/*.png "$work/in/"
cd "$work/in"
# Each made picture costs about as much as the largest of the seven, as the photos of
# one camera do in a real batch: the batch's time is then set by the number of jobs, not
# by one picture that runs alone at the end.
convert -size 1448x1448 tile:photo_astronaut.png tiled_astronaut_1448.png
convert -size 1448x1448 tile:photo_astronaut.png -flop tiled_mirrored_astronaut_1448.png
convert -size 2292x2589 tile:ui_shell_appts.png tiled_ui_2292x2589.png
convert -size 2560x1920 tile:clip_imagemagick_logo.png tiled_logo_2560x1920.png
convert -size 2580x1665 tile:line_text.png tiled_text_2580x1665.png
convert -size 1400x920 tile:tiny_rose.png tiled_rose_1400x920.png
convert photo_ladybird.png -flop mirrored_ladybird.png
convert photo_ladybird.png -flip flipped_ladybird.png
convert photo_ladybird.png -rotate 90 rotated_ladybird.png
count=$(ls | wc -l)
# In name order, as a shell's *.png gives them: the command itself starts the largest first.
inputs=$(ls)
cd "$work"

now() { date +%s.%N; }
run() {  # run JOBS OUTDIR: prints the seconds; the JSON lines go to OUTDIR.json
    rm -rf "$2"
    start=$(now)
    # shellcheck disable=SC2086  # the names hold no blanks
    (cd in && "$qelv" --json --jobs "$1" --output-dir "../$2" $inputs > "../$2.json")
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}
processes() {  # processes OUTDIR: the same batch as 8 processes of one picture each
    rm -rf "$1"
    start=$(now)
    # shellcheck disable=SC2086
    (cd in && printf '%s\n' $inputs | xargs -P 8 -I{} "$qelv" -q --jobs 1 --output-dir "../$1" {})
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "qelv batch: $count pictures, $rounds rounds of --jobs 1 / --jobs 8 ($(nproc) processors available, load average $(cut -d' ' -f1-3 /proc/loadavg))"
: > one.txt
: > eight.txt
: > processes.txt
i=1
while [ "$i" -le "$rounds" ]; do
    a=$(run 1 out1)
    b=$(run 8 out8)
    c=$(processes outp)
    # What the pictures' own times (those of --jobs 1) allow: any number of jobs at best
    # the sum over the largest; 8 jobs at best the sum over the end of the best schedule on
    # 8 threads (largest first, each onto the thread that frees first: within a few
    # percent of the best for a batch like this), when no picture runs slower beside others.
    times=$(sed -n 's/.*"total":\([0-9.]*\).*/\1/p' out1.json | sort -rn)
    bound=$(echo "$times" | awk '{s += $1; if ($1 > m) m = $1} END {printf "%.2f", s / m}')
    bound8=$(echo "$times" | awk '{s += $1; k = 1; for (j = 2; j <= 8; j++) if (t[j] < t[k]) k = j; t[k] += $1}
        END {m = 0; for (j = 1; j <= 8; j++) if (t[j] > m) m = t[j]; printf "%.2f", s / m}')
    printf 'round %d: --jobs 1 %7.3f s   --jobs 8 %7.3f s   8 processes %7.3f s   (bounds: %sx any jobs, %sx 8 jobs; load %s)\n' \
        "$i" "$a" "$b" "$c" "$bound" "$bound8" "$(cut -d' ' -f1 /proc/loadavg)"
    echo "$a" >> one.txt
    echo "$b" >> eight.txt
    echo "$c" >> processes.txt
    i=$((i + 1))
done
m1=$(median < one.txt)
m8=$(median < eight.txt)
mp=$(median < processes.txt)
printf 'median:  --jobs 1 %7.3f s   --jobs 8 %7.3f s   8 processes %7.3f s\n' "$m1" "$m8" "$mp"
printf 'speed-up of --jobs 8 over --jobs 1: %.2fx   (8 separate processes: %.2fx)\n' "$(awk -v a="$m1" -v b="$m8" 'BEGIN {print a / b}')" \
    "$(awk -v a="$m1" -v b="$mp" 'BEGIN {print a / b}')"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
if diff -r out1 out8 >/dev/null && diff -r out1 outp >/dev/null; then
    echo "outputs of --jobs 1, --jobs 8 and 8 processes: identical"
else
    echo "outputs of --jobs 1, --jobs 8 and 8 processes: DIFFERENT"
fi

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
