#!/bin/sh
# Batch throughput of the qelv command: a batch of 16 real pictures (the shared
# collection and tiled, mirrored or rotated copies of it) converted with --jobs 1 and
# with --jobs 8, alternating A B A B (the machine is shared and noisy); prints each
# run's wall-clock seconds, the medians and the speed-up, and checks that both give the
# same files. A third run per round, 8 separate processes of one picture each
# (xargs -P 8), shows what the machine gives at that moment with nothing shared inside
# a process. Per round it also prints the load, two bounds from the --jobs 1 times and
# the --jobs 8 pictures' own times summed over 8 (what the wall time would be with no
# job ever idle): the gap to the wall time is the schedule's end, the start and the exit.
# With BEFORE, every round also runs another binary the same three ways (see below).
# Then converts every picture of the shared collection at the defaults and prints its
# size, counts and time.
#
# usage: [BEFORE=OTHER_QELV] [PICTURES=DIR] bench/batch.sh [QELV_BINARY [ROUNDS [IMAGES_DIR]]]
#   QELV_BINARY  default build/tools/qelv/qelv (a release build: RelWithDebInfo)
#   ROUNDS       rounds of runs, default 3
#   IMAGES_DIR   default ../shared/images beside the source tree
#   PICTURES     a folder of pictures to convert as the batch instead, as they are (the
#                files directly in it, in name order), for example 16 real photographs
#   BEFORE       a second qelv binary (an earlier build, say) run in every round right
#                after the first, the same three ways: the two are compared side by side
#                under the same load, and its outputs must be the same files too.
# Needs ImageMagick's convert (tools/install-deps.sh installs it).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
qelv=$(realpath "${1:-$here/build/tools/qelv/qelv}")
before=${BEFORE:+$(realpath "$BEFORE")}
rounds=${2:-3}
images=$(realpath "${3:-$here/../shared/images}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -x "$qelv" ] || { echo "batch.sh: no qelv binary at $qelv" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "batch.sh: no qelv binary at $before (BEFORE)" >&2; exit 1; }
[ -d "$images" ] || { echo "batch.sh: no picture folder $images" >&2; exit 1; }
command -v convert >/dev/null || { echo "batch.sh: needs ImageMagick's convert" >&2; exit 1; }

mkdir "$work/in"
if [ -n "${PICTURES:-}" ]; then
    [ -d "$PICTURES" ] || { echo "batch.sh: no picture folder $PICTURES (PICTURES)" >&2; exit 1; }
    find "$PICTURES" -maxdepth 1 -type f -exec cp {} "$work/in/" \;
    cd "$work/in"
else
    # The batch: the seven pictures as they are, and nine made from them (1.3 to 5.9 MP).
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
fi
count=$(ls | wc -l)
# In name order, as a shell's *.png gives them: the command itself starts the largest first.
inputs=$(ls)
cd "$work"

now() { date +%s.%N; }
run() {  # run QELV JOBS OUTDIR: prints the seconds; the JSON lines go to OUTDIR.json
    rm -rf "$3"
    start=$(now)
    # shellcheck disable=SC2086  # the names hold no blanks
    (cd in && "$1" --json --jobs "$2" --output-dir "../$3" $inputs > "../$3.json")
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}
processes() {  # processes QELV OUTDIR: the same batch as 8 processes of one picture each
    rm -rf "$2"
    start=$(now)
    # shellcheck disable=SC2086
    (cd in && printf '%s\n' $inputs | xargs -P 8 -I{} "$1" -q --jobs 1 --output-dir "../$2" {})
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}
seconds() { sed -n 's/.*"total":\([0-9.]*\).*/\1/p' "$1"; }  # seconds JSONFILE: each picture's
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "qelv batch: $count pictures, $rounds rounds of --jobs 1 / --jobs 8 / 8 processes ($(nproc) processors available, load average $(cut -d' ' -f1-3 /proc/loadavg))"
echo "qelv: $qelv"
[ -z "$before" ] || echo "before: $before (in every round too, the two taking turns to go first)"
: > one.txt
: > eight.txt
: > processes.txt
: > packed.txt
: > before-one.txt
: > before-eight.txt
: > before-processes.txt
same=yes
i=1
ours() {  # ours ROUND: the three runs of QELV_BINARY
    a=$(run "$qelv" 1 out1)
    b=$(run "$qelv" 8 out8)
    c=$(processes "$qelv" outp)
    # What the pictures' own times (those of --jobs 1) allow: any number of jobs at best
    # the sum over the largest; 8 jobs at best the sum over the end of the best schedule on
    # 8 threads (largest first, each onto the thread that frees first: within a few
    # percent of the best for a batch like this), when no picture runs slower beside others.
    times=$(seconds out1.json | sort -rn)
    bound=$(echo "$times" | awk '{s += $1; if ($1 > m) m = $1} END {printf "%.2f", s / m}')
    bound8=$(echo "$times" | awk '{s += $1; k = 1; for (j = 2; j <= 8; j++) if (t[j] < t[k]) k = j; t[k] += $1}
        END {m = 0; for (j = 1; j <= 8; j++) if (t[j] > m) m = t[j]; printf "%.2f", s / m}')
    # The pictures' own times with 8 jobs, summed over 8: the wall time if the 8 jobs were
    # busy from the first instant to the last; the rest of the wall time is the schedule's
    # end (fewer than 8 pictures left), the start and the exit.
    packed=$(seconds out8.json | awk '{s += $1} END {printf "%.3f", s / 8}')
    printf 'round %d: --jobs 1 %7.3f s   --jobs 8 %7.3f s   8 processes %7.3f s   (bounds: %sx any jobs, %sx 8 jobs; --jobs 8 pictures / 8 %s s; load %s)\n' \
        "$1" "$a" "$b" "$c" "$bound" "$bound8" "$packed" "$(cut -d' ' -f1 /proc/loadavg)"
    echo "$a" >> one.txt
    echo "$b" >> eight.txt
    echo "$c" >> processes.txt
    echo "$packed" >> packed.txt
    diff -r out1 out8 >/dev/null && diff -r out1 outp >/dev/null || same=no
}
theirs() {  # the three runs of BEFORE
    a=$(run "$before" 1 before1)
    b=$(run "$before" 8 before8)
    c=$(processes "$before" beforep)
    printf 'before:  --jobs 1 %7.3f s   --jobs 8 %7.3f s   8 processes %7.3f s   (load %s)\n' "$a" "$b" "$c" "$(cut -d' ' -f1 /proc/loadavg)"
    echo "$a" >> before-one.txt
    echo "$b" >> before-eight.txt
    echo "$c" >> before-processes.txt
    diff -r out1 before1 >/dev/null && diff -r out1 before8 >/dev/null && diff -r out1 beforep >/dev/null || same=no
}
# With BEFORE, the two take turns to go first, so that neither always runs right
# after the other.
while [ "$i" -le "$rounds" ]; do
    if [ -z "$before" ]; then
        ours "$i"
    elif [ $((i % 2)) -eq 1 ]; then
        ours "$i"
        theirs
    else
        theirs
        ours "$i"
    fi
    i=$((i + 1))
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
m1=$(median < one.txt)
m8=$(median < eight.txt)
mp=$(median < processes.txt)
printf 'median:  --jobs 1 %7.3f s   --jobs 8 %7.3f s   8 processes %7.3f s   (--jobs 8 pictures / 8: %.3f s)\n' "$m1" "$m8" "$mp" "$(median < packed.txt)"
printf 'speed-up of --jobs 8 over --jobs 1: %.2fx   (8 separate processes: %.2fx)\n' "$(ratio "$m1" "$m8")" "$(ratio "$m1" "$mp")"
if [ -n "$before" ]; then
    b1=$(median < before-one.txt)
    b8=$(median < before-eight.txt)
    bp=$(median < before-processes.txt)
    printf 'before:  --jobs 1 %7.3f s   --jobs 8 %7.3f s   8 processes %7.3f s\n' "$b1" "$b8" "$bp"
    printf 'before, speed-up of --jobs 8 over --jobs 1: %.2fx   (8 separate processes: %.2fx)\n' "$(ratio "$b1" "$b8")" "$(ratio "$b1" "$bp")"
    printf 'qelv / before: --jobs 1 %.3f   --jobs 8 %.3f   8 processes %.3f\n' "$(ratio "$m1" "$b1")" "$(ratio "$m8" "$b8")" "$(ratio "$mp" "$bp")"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$same" = yes ]; then
    echo "outputs of --jobs 1, --jobs 8 and 8 processes${before:+, and of before}: identical in every round"
else
    echo "outputs of --jobs 1, --jobs 8 and 8 processes${before:+, and of before}: DIFFERENT"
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
