#!/usr/bin/env bash
# Whole-process timings of velmo against the transcode it rides on, and against FFmpeg's own
# deinterlacers writing the same output.
#
#   bench/transcode.sh [BUILD_DIR] [ROUNDS]      (default build/linux, 5 rounds)
#
# Makes two clips with FFmpeg's test sources woven into interlaced video by tinterlace, each with
# AAC audio: 100 frames of 1080i (1920x1080, 25 frames a second) and 100 of 480i (720x480,
# 30000/1001), both H.264. For each clip and each output (.mkv: FFV1 version 3 in RGB, 4 slices;
# .mp4: H.264 4:2:0, CRF 16, preset medium) it runs, alternated round by round so that a busy
# moment of the machine hits every command alike:
#   velmo          velmo IN OUT
#   bare           ffmpeg: the same output without any filter
#   yadif, bwdif   ffmpeg: the same output through the deinterlacer
# and prints the median wall-clock time of each and velmo's ratios to the others. VELMO_OLD, when
# set, names another velmo binary to time in the same rounds (e.g. the previous release).
#
# Then the raw mode: the CPU time (user + system) a frame of `velmo --raw` on 1080p frames from a
# file, against RunFrame's own time on the same frames (velmo_time_raw) and what `cat` of the
# same file costs.
set -euo pipefail
build="${1:-build/linux}"
rounds="${2:-5}"
velmo="$build/cli/velmo"
timeraw="$build/bench/velmo_time_raw"
for p in "$velmo" "$timeraw"; do [ -x "$p" ] || { echo "build $p first (preset linux)"; exit 1; }; done
for p in ffmpeg python3; do command -v "$p" >/dev/null || { echo "$p is needed"; exit 1; }; done
old="${VELMO_OLD:-}"

work="$(mktemp -d /tmp/velmo-transcode-XXXXXX)"
trap 'rm -rf "$work"' EXIT
results="$work/results.txt"

make_clip() {  # NAME SIZE RATE(of the fields)
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$2:rate=$3" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -vf "tinterlace=interleave_top,setfield=tff" -frames:v 100 -shortest \
    -c:v libx264 -preset fast -crf 18 -flags +ildct+ilme -pix_fmt yuv420p -c:a aac -b:a 128k "$work/$1.mkv"
}
make_clip 1080i 1920x1080 50
make_clip 480i 720x480 60000/1001

# The output settings both sides share.
mkv_args=(-c:v ffv1 -level 3 -g 1 -slicecrc 1 -slices 4 -pix_fmt bgr0)
mp4_args=(-c:v libx264 -crf 16 -preset medium -pix_fmt yuv420p -movflags +faststart)

# seconds (wall) of one run
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  end=$(date +%s.%N)
  python3 -c "print(f'{$end - $start:.3f}')"
}

ff() {  # IN OUT FILTER(or "") ARGS...
  local in="$1" out="$2" vf="$3"
  shift 3
  ffmpeg -nostdin -v error -y -i "$in" -map 0:v:0 -map 0:a -c:a copy ${vf:+-vf "$vf"} "$@" "$out"
}

for clip in 1080i 480i; do
  for ext in mkv mp4; do
    in="$work/$clip.mkv"
    out="$work/out.$ext"
    if [ "$ext" = mkv ]; then args=("${mkv_args[@]}"); else args=("${mp4_args[@]}"); fi
    for ((r = 0; r < rounds; r++)); do
      echo "$clip $ext velmo $(timed "$velmo" --quiet "$in" "$out")" >>"$results"
      if [ -n "$old" ]; then echo "$clip $ext velmo-old $(timed "$old" --quiet "$in" "$out")" >>"$results"; fi
      echo "$clip $ext bare $(timed ff "$in" "$out" "" "${args[@]}")" >>"$results"
      echo "$clip $ext yadif $(timed ff "$in" "$out" yadif "${args[@]}")" >>"$results"
      echo "$clip $ext bwdif $(timed ff "$in" "$out" bwdif "${args[@]}")" >>"$results"
    done
  done
done

# Raw mode at 1080p: 100 frames of BGRA from the 1080i clip.
ffmpeg -v error -y -i "$work/1080i.mkv" -f rawvideo -pix_fmt bgra "$work/1080.raw"
cpu() {  # user+system seconds of a command
  /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" >/dev/null 2>/dev/null
  awk '{ printf "%.3f\n", $1 + $2 }' "$work/cpu"
}
for ((r = 0; r < rounds; r++)); do
  echo "raw - velmo-raw $(cpu "$velmo" --quiet --raw 1920x1080 "$work/1080.raw" /dev/null)" >>"$results"
  if [ -n "$old" ]; then
    echo "raw - velmo-old-raw $(cpu "$old" --quiet --raw 1920x1080 "$work/1080.raw" /dev/null)" >>"$results"
  fi
  echo "raw - cat $(cpu cat "$work/1080.raw")" >>"$results"
  echo "raw - filter $("$timeraw" "$work/1080.raw" 1920 1080 --passes=1 | awk '{ print $4 * $2 / 1000 }')" >>"$results"
done

python3 - "$results" <<'EOF'
import statistics, sys
from collections import defaultdict
t = defaultdict(list)
for line in open(sys.argv[1]):
    clip, ext, who, sec = line.split()
    t[(clip, ext, who)].append(float(sec))
med = {k: statistics.median(v) for k, v in t.items()}
print("median seconds a run (100 frames), velmo's ratio to each")
print(f"{'clip':6} {'out':4} {'velmo':>7} {'bare':>7} {'yadif':>7} {'bwdif':>7} {'÷bare':>6} {'÷yadif':>7} {'÷bwdif':>7}" +
      (f" {'old':>7} {'old÷bare':>8}" if any(k[2] == 'velmo-old' for k in med) else ""))
for clip in ("1080i", "480i"):
    for ext in ("mkv", "mp4"):
        v = med[(clip, ext, "velmo")]
        row = f"{clip:6} {ext:4} {v:7.2f} " + " ".join(f"{med[(clip, ext, w)]:7.2f}" for w in ("bare", "yadif", "bwdif"))
        row += " " + " ".join(f"{v / med[(clip, ext, w)]:6.2f}" for w in ("bare", "yadif", "bwdif"))
        if (clip, ext, "velmo-old") in med:
            o = med[(clip, ext, "velmo-old")]
            row += f" {o:7.2f} {o / med[(clip, ext, 'bare')]:8.2f}"
        print(row)
f = 100.0
raw, cat, flt = (med[("raw", "-", w)] * 1000 / f for w in ("velmo-raw", "cat", "filter"))
print(f"raw mode, 1080p, CPU ms a frame: velmo {raw:.2f}, filter alone {flt:.2f}, cat {cat:.2f}; "
      f"budget 1.5 x filter + cat = {1.5 * flt + cat:.2f}; velmo / budget = {raw / (1.5 * flt + cat):.2f}")
if ("raw", "-", "velmo-old-raw") in med:
    print(f"raw mode before: {med[('raw', '-', 'velmo-old-raw')] * 1000 / f:.2f} CPU ms a frame")
EOF
