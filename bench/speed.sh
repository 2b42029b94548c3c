#!/bin/bash
# Side-by-side speed of the qelv command and the vtracer peer (its library's default colour
# settings), whole processes, alternating qelv / peer on each picture so that the shared
# machine's noise hits both alike. Prints the best wall time of each, the ratio
# qelv / vtracer per picture and the geometric mean over the benchmark set, then the
# per-stage table of bench_stages.
#
#   bench/speed.sh [BUILD_DIR]        (default: build)
# Environment: PEERS (default $TMPDIR/peers, set up as ../shared/peers/README.md says),
#   RUNS (alternations per picture, default 5; 2 where the peer takes over 5 s), PICTURES (folder for the generated large
#   pictures, default BUILD_DIR/bench-pictures), QELV_ARGS (extra options for qelv),
#   BEFORE (another build folder, for example of an older commit: its qelv joins the
#   alternation and its ratios are printed beside; its bench_stages table too).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
images="$here/../shared/images"
peers="${PEERS:-${TMPDIR:-/tmp}/peers}"
runs="${RUNS:-5}"
pictures="${PICTURES:-$build/bench-pictures}"
qelv="$build/tools/qelv/qelv"
before="${BEFORE:+$(cd "$BEFORE" && pwd)}"

for need in "$qelv" "$build/bench/make_pictures" "$build/bench/bench_stages"; do
  [ -x "$need" ] || { echo "speed.sh: $need is missing; build first" >&2; exit 1; }
done
[ -f "$peers/vectorize_peer.mjs" ] && [ -d "$peers/node_modules" ] ||
  { echo "speed.sh: no peer in $peers (see ../shared/peers/README.md)" >&2; exit 1; }

"$build/bench/make_pictures" "$images" "$pictures"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Wall time of one command in milliseconds; its output goes to the scratch folder.
millis() {
  local start end
  start=$EPOCHREALTIME
  "$@" > /dev/null 2>&1 || { echo "FAILED"; return; }
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", (e - s) * 1000 }'
}

# name|path|in the benchmark set (1) or one of the larger pictures (0)
set_list=(
  "photo 0.26 MP|$images/photo_astronaut.png|1"
  "logo 640x480|$here/examples/logo.png|1"
  "illustration 8.7 MP|$images/illus_desert_large.png|1"
  "screenshot 0.66 MP|$images/ui_shell_appts.png|0"
  "text 0.17 MP|$images/line_text.png|0"
  "ladybird 4.1 MP|$images/photo_ladybird.png|0"
  "dense 4.2 MP|$pictures/dense_4mp.png|0"
  "ladybird 16.4 MP|$pictures/ladybird_16mp.png|0"
  "dense 16.8 MP|$pictures/dense_16mp.png|0"
)

echo "qelv: $qelv ${QELV_ARGS:-}"
[ -n "$before" ] && echo "before: $before/tools/qelv/qelv"
echo "peer: vtracer (node $peers/vectorize_peer.mjs IN OUT default)"
echo "best of $runs alternating runs, milliseconds of wall time per whole process; $(nproc) cores"
if [ -n "$before" ]; then
  printf '%-22s %10s %10s %10s %8s %8s\n' picture before_ms qelv_ms vtracer_ms before after
else
  printf '%-22s %10s %10s %8s\n' picture qelv_ms vtracer_ms ratio
fi
logsum=0
logbefore=0
count=0
for entry in "${set_list[@]}"; do
  IFS='|' read -r name path inset <<< "$entry"
  bestq=""
  bestv=""
  bestb=""
  for ((r = 0; r < runs; r++)); do
    if [ -n "$before" ]; then
      # shellcheck disable=SC2086
      b=$(cd "$work" && millis "$before/tools/qelv/qelv" -q ${QELV_ARGS:-} "$path" -o "$work/b.svg")
      [ "$b" = FAILED ] && b=999999999
      [ -z "$bestb" ] || awk -v a="$b" -v c="$bestb" 'BEGIN { exit !(a < c) }' && bestb=$b
    fi
    # shellcheck disable=SC2086
    q=$(cd "$work" && millis "$qelv" -q ${QELV_ARGS:-} "$path" -o "$work/q.svg")
    v=$(cd "$work" && millis node "$peers/vectorize_peer.mjs" "$path" "$work/v.svg" default)
    [ "$q" = FAILED ] && { bestq=FAILED; break; }
    [ -z "$bestq" ] || awk -v a="$q" -v b="$bestq" 'BEGIN { exit !(a < b) }' && bestq=$q
    [ -z "$bestv" ] || awk -v a="$v" -v b="$bestv" 'BEGIN { exit !(a < b) }' && bestv=$v
    # Pictures on which the peer takes seconds are run twice only.
    [ "$r" -ge 1 ] && [ "${bestv%.*}" -gt 5000 ] && break
  done
  if [ "$bestq" = FAILED ]; then
    printf '%-22s %10s %10s %8s\n' "$name" refused - -
    continue
  fi
  ratio=$(awk -v a="$bestq" -v b="$bestv" 'BEGIN { printf "%.3f", a / b }')
  mark=""
  if [ "$inset" = 1 ]; then
    logsum=$(awk -v s="$logsum" -v r="$ratio" 'BEGIN { printf "%.6f", s + log(r) }')
    count=$((count + 1))
    mark=" *"
  fi
  if [ -n "$before" ]; then
    bratio=$(awk -v a="$bestb" -v b="$bestv" 'BEGIN { printf "%.3f", a / b }')
    [ "$inset" = 1 ] && logbefore=$(awk -v s="$logbefore" -v r="$bratio" 'BEGIN { printf "%.6f", s + log(r) }')
    [ "$bestb" = 999999999 ] && { bestb=refused; bratio=-; }
    printf '%-22s %10s %10s %10s %8s %8s%s\n' "$name" "$bestb" "$bestq" "$bestv" "$bratio" "$ratio" "$mark"
  else
    printf '%-22s %10s %10s %8s%s\n' "$name" "$bestq" "$bestv" "$ratio" "$mark"
  fi
done
[ "$count" -gt 0 ] && awk -v s="$logsum" -v n="$count" \
  'BEGIN { printf "geometric mean of qelv/vtracer over the benchmark set (*): %.3f\n", exp(s / n) }'
[ "$count" -gt 0 ] && [ -n "$before" ] && awk -v s="$logbefore" -v n="$count" \
  'BEGIN { printf "the same for the build before: %.3f\n", exp(s / n) }'

stage_pictures=("$pictures/dense_1mp.png" "$pictures/dense_4mp.png" "$pictures/dense_16mp.png"
  "$images/photo_ladybird.png" "$pictures/ladybird_16mp.png" "$images/illus_desert_large.png")
if [ -n "$before" ]; then
  echo
  echo "before:"
  (cd "$work" && "$before/bench/bench_stages" --runs 3 "${stage_pictures[@]}") || true
fi
echo
(cd "$work" && "$build/bench/bench_stages" --runs 3 "${stage_pictures[@]}") || true
