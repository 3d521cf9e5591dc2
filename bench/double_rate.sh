#!/usr/bin/env bash
# Frames a second of double-rate output (one frame per field) at 1080p: velmo --double-rate
# against velmo at single rate and against FFmpeg's bwdif in its default mode (one frame per
# field), all writing the same output (FFV1 version 3 in RGB, 4 slices, .mkv, audio copied).
#
#   bench/double_rate.sh [BUILD_DIR] [ROUNDS] [FRAMES]     (default build/linux, 3 rounds, 50 frames)
#
# The clip: FFmpeg's testsrc2 woven into 1080i (1920x1080, 25 frames a second, top field first)
# by tinterlace, H.264 with AAC audio. Each round runs every command once with hyperfine, in
# turn, so that a busy moment of the machine hits every command alike; the script prints the
# median wall-clock time of each over the rounds, the input frames and output frames a second
# it amounts to, and the median CPU time (user + system, all threads). Then the same for raw frames (velmo --raw from a file to /dev/null, no
# codec at all): the filter's own cost at single and double rate.
set -euo pipefail
build="${1:-build/linux}"
rounds="${2:-3}"
frames="${3:-50}"
velmo="$build/cli/velmo"
[ -x "$velmo" ] || { echo "build $velmo first (preset linux)"; exit 1; }
for p in ffmpeg hyperfine python3; do command -v "$p" >/dev/null || { echo "$p is needed"; exit 1; }; done

work="$(mktemp -d /tmp/velmo-double-rate-XXXXXX)"
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=50" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -vf "tinterlace=interleave_top,setfield=tff" -frames:v "$frames" -shortest \
  -c:v libx264 -preset fast -crf 18 -flags +ildct+ilme -pix_fmt yuv420p -c:a aac -b:a 128k "$work/1080i.mkv"
ffmpeg -v error -y -i "$work/1080i.mkv" -map 0:v -f rawvideo -pix_fmt bgra "$work/1080i.raw"

mkv=(-c:v ffv1 -level 3 -g 1 -slicecrc 1 -slices 4 -pix_fmt bgr0 -c:a copy)
in="$work/1080i.mkv"
declare -A cmd=(
  [velmo-single]="$velmo --quiet $in $work/single.mkv"
  [velmo-double]="$velmo --quiet --double-rate $in $work/double.mkv"
  [bwdif-double]="ffmpeg -v error -y -i $in -vf bwdif ${mkv[*]} $work/bwdif.mkv"
  [raw-single]="$velmo --quiet --raw 1920x1080 $work/1080i.raw /dev/null"
  [raw-double]="$velmo --quiet --raw 1920x1080 --double-rate --field-order tff $work/1080i.raw /dev/null"
)
order=(velmo-single velmo-double bwdif-double raw-single raw-double)
for ((r = 0; r < rounds; r++)); do
  for name in "${order[@]}"; do
    hyperfine -N --runs 1 --style none --export-json "$work/$name.$r.json" "${cmd[$name]}" >/dev/null 2>&1
  done
done

# Output frames of each command: twice the input frames at double rate.
python3 - "$work" "$rounds" "$frames" "${order[@]}" <<'EOF'
import json, statistics, sys
work, rounds, frames, names = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
print(f"1080p, {frames} input frames, median of {rounds} alternated rounds")
print(f"{'command':14} {'seconds':>8} {'in fps':>8} {'out fps':>8} {'cpu s':>8}")
for n in names:
    runs = [json.load(open(f"{work}/{n}.{r}.json"))["results"][0] for r in range(rounds)]
    t = statistics.median(x["mean"] for x in runs)
    cpu = statistics.median(x["user"] + x["system"] for x in runs)
    out = frames * (2 if "double" in n else 1)
    print(f"{n:14} {t:8.2f} {frames / t:8.1f} {out / t:8.1f} {cpu:8.2f}")
EOF
