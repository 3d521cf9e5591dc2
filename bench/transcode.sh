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
# and prints the medians of the wall-clock and of the CPU time (user + system) of each, with
# velmo's ratios to the others. VELMO_OLD, when set, names another velmo binary to time in the
# same rounds (e.g. the previous version).
#
# Then the raw mode: the CPU time a frame of `velmo --raw` on 1080p frames from a file, against
# RunFrame's own time on the same frames (velmo_time_raw, in the same rounds) and what `cat` of
# the same file costs.
set -euo pipefail
build="${1:-build/linux}"
rounds="${2:-5}"
velmo="$build/cli/velmo"
timeraw="$build/bench/velmo_time_raw"
for p in "$velmo" "$timeraw"; do [ -x "$p" ] || { echo "build $p first (preset linux)"; exit 1; }; done
for p in ffmpeg python3 /usr/bin/time; do command -v "$p" >/dev/null || { echo "$p is needed"; exit 1; }; done
old="${VELMO_OLD:-}"

work="$(mktemp -d /tmp/velmo-transcode-XXXXXX)"
trap 'rm -rf "$work"' EXIT
results="$work/results.txt"

make_clip() {  # NAME SIZE FIELD-RATE
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$2:rate=$3" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -vf "tinterlace=interleave_top,setfield=tff" -frames:v 100 -shortest \
    -c:v libx264 -preset fast -crf 18 -flags +ildct+ilme -pix_fmt yuv420p -c:a aac -b:a 128k "$work/$1.mkv"
}
make_clip 1080i 1920x1080 50
make_clip 480i 720x480 60000/1001

# The output settings both sides share (velmo's defaults for .mkv and .mp4).
mkv_args=(-c:v ffv1 -level 3 -g 1 -slicecrc 1 -slices 4 -pix_fmt bgr0)
mp4_args=(-c:v libx264 -crf 16 -preset medium -pix_fmt yuv420p -movflags +faststart)

# "wall cpu" seconds of one run (cpu: user + system, of the process and all its threads)
timed() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time"
}

for clip in 1080i 480i; do
  for ext in mkv mp4; do
    in="$work/$clip.mkv"
    out="$work/out.$ext"
    if [ "$ext" = mkv ]; then args=("${mkv_args[@]}"); else args=("${mp4_args[@]}"); fi
    for ((r = 0; r < rounds; r++)); do
      echo "$clip $ext velmo $(timed "$velmo" --quiet "$in" "$out")" >>"$results"
      if [ -n "$old" ]; then echo "$clip $ext velmo-old $(timed "$old" --quiet "$in" "$out")" >>"$results"; fi
      for f in bare yadif bwdif; do
        vf="$f"
        [ "$f" = bare ] && vf=""
        echo "$clip $ext $f $(timed ffmpeg -nostdin -v error -y -i "$in" -map 0:v:0 -map 0:a -c:a copy \
          ${vf:+-vf "$vf"} "${args[@]}" "$out")" >>"$results"
      done
    done
  done
done

# Raw mode at 1080p: 100 frames of BGRA from the 1080i clip.
ffmpeg -v error -y -i "$work/1080i.mkv" -f rawvideo -pix_fmt bgra "$work/1080.raw"
for ((r = 0; r < rounds; r++)); do
  echo "raw - velmo-raw $(timed "$velmo" --quiet --raw 1920x1080 "$work/1080.raw" /dev/null)" >>"$results"
  if [ -n "$old" ]; then
    echo "raw - velmo-old-raw $(timed "$old" --quiet --raw 1920x1080 "$work/1080.raw" /dev/null)" >>"$results"
  fi
  echo "raw - cat $(timed cat "$work/1080.raw")" >>"$results"
  seconds=$("$timeraw" "$work/1080.raw" 1920 1080 --passes=1 | awk '{ print $4 * $2 / 1000 }')
  echo "raw - filter $seconds $seconds" >>"$results"
done

python3 - "$results" <<'PYTHON'
import statistics, sys
from collections import defaultdict
wall, cpu = defaultdict(list), defaultdict(list)
for line in open(sys.argv[1]):
    clip, ext, who, w, c = line.split()
    wall[(clip, ext, who)].append(float(w))
    cpu[(clip, ext, who)].append(float(c))

def table(name, t):
    med = {k: statistics.median(v) for k, v in t.items()}
    old = any(k[2] == "velmo-old" for k in med)
    print(f"{name}: median seconds a run (100 frames), and velmo's ratio to each")
    print(f"{'clip':6} {'out':4} {'velmo':>7} {'bare':>7} {'yadif':>7} {'bwdif':>7}  {'/bare':>6} {'/yadif':>6} "
          f"{'/bwdif':>6}" + (f" {'before':>7} {'before/bare':>11}" if old else ""))
    for clip in ("1080i", "480i"):
        for ext in ("mkv", "mp4"):
            v = med[(clip, ext, "velmo")]
            row = f"{clip:6} {ext:4} {v:7.2f} " + " ".join(f"{med[(clip, ext, w)]:7.2f}" for w in ("bare", "yadif", "bwdif"))
            row += "  " + " ".join(f"{v / med[(clip, ext, w)]:6.2f}" for w in ("bare", "yadif", "bwdif"))
            if old:
                o = med[(clip, ext, "velmo-old")]
                row += f" {o:7.2f} {o / med[(clip, ext, 'bare')]:11.2f}"
            print(row)
    return med

table("wall clock", wall)
med = table("CPU time (user + system)", cpu)
raw, cat, flt = (med[("raw", "-", w)] * 1000 / 100 for w in ("velmo-raw", "cat", "filter"))
print(f"raw mode, 1080p, CPU ms a frame: velmo {raw:.2f}, RunFrame alone {flt:.2f}, cat {cat:.2f}; "
      f"target 1.5 x RunFrame + cat = {1.5 * flt + cat:.2f}; velmo / target = {raw / (1.5 * flt + cat):.2f}")
if ("raw", "-", "velmo-old-raw") in med:
    print(f"raw mode, the other binary: {med[('raw', '-', 'velmo-old-raw')] * 1000 / 100:.2f} CPU ms a frame")
PYTHON
