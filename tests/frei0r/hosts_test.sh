#!/usr/bin/env bash
# velmo.so inside FFmpeg, GStreamer and MLT: on an interlaced RGB clip each host gives, frame for
# frame and byte for byte (blue, green, red), what `velmo --raw` gives with the same settings
# and kept field (the edge rebuild without look-ahead, as a host hands over one frame at a
# time); alpha comes back as it went in (opaque). The plug-in is found through
# FREI0R_PATH, as a user's would be.
#   hosts_test.sh VELMO_BINARY PLUGIN_DIR
set -euo pipefail
VELMO=$1
export FREI0R_PATH=$2
W=128 H=96 FRAMES=12
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Colour bytes of two raw BGRA files equal, frame count equal; the first file's alpha all 255.
same_frames() {
  python3 - "$1" "$2" "$W" "$H" <<'PY' || fail "$3"
import sys
a, b = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
fs = int(sys.argv[3]) * int(sys.argv[4]) * 4
if len(a) != len(b) or len(a) == 0 or len(a) % fs:
    sys.exit("sizes %d and %d" % (len(a), len(b)))
if bytes(a[0::4]) != bytes(b[0::4]) or bytes(a[1::4]) != bytes(b[1::4]) or bytes(a[2::4]) != bytes(b[2::4]):
    first = next(i for i in range(0, len(a), 4) if a[i:i+3] != b[i:i+3])
    sys.exit("frame %d pixel %d differs" % (first // fs, first % fs // 4))
if a[3::4].count(255) != len(a) // 4:
    sys.exit("alpha changed")
PY
}

# A moving test card woven into interlaced frames, stored losslessly as RGB.
ffmpeg -v error -f lavfi -i "testsrc2=s=${W}x${H}:r=50" -vf "tinterlace=interleave_top,format=bgr0" \
  -frames:v $FRAMES -c:v ffv1 clip.mkv
ffmpeg -v error -i clip.mkv -f rawvideo -pix_fmt bgra in.bgra

# name | ffmpeg's filter_params | GStreamer's properties | the tool's options
CASES=(
  "defaults|||--interpolation linear"
  "top field, field mode, denoise, cubic|n|0.5|0.06|1|y|y|0.25|bottom-field=false mode=0.5 threshold=0.06 denoise=true interpolation=0.25|--row-order top-down --mode field --threshold 15 --denoise --cubic"
  "edge, bottom field|y|0|0.06|1|y|n|0.5|interpolation=0.5|--interpolation edge --no-look-ahead"
  "edge, top field, denoise|n|0|0.06|1|y|y|0.5|bottom-field=false denoise=true interpolation=0.5|--row-order top-down --denoise --interpolation edge"
  "Config line, phase shift|y|0|0|1|y|n|0|n|n|n|n|n|n|Config(0, 0, 20, 100, 1, 0, 1, 0, 0, 2, 0, 0)|config=\"Config(0, 0, 20, 100, 1, 0, 1, 0, 0, 2, 0, 0)\"|--config Config(0,0,20,100,1,0,1,0,0,2,0,0)"
)
for c in "${CASES[@]}"; do
  name=${c%%|*}
  rest=${c#*|}
  tool=${rest##*|}
  rest=${rest%|*}
  gst=${rest##*|}
  params=${rest%|*}
  # shellcheck disable=SC2086
  "$VELMO" --raw ${W}x${H} $tool in.bgra tool.bgra
  filter="frei0r=filter_name=velmo"
  [ -n "$params" ] && filter="$filter:filter_params='$params'"
  ffmpeg -v error -y -i clip.mkv -vf "$filter" -f rawvideo -pix_fmt bgra ffmpeg.bgra
  same_frames ffmpeg.bgra tool.bgra "ffmpeg, $name"
  eval "gst-launch-1.0 -q filesrc location=in.bgra ! rawvideoparse width=$W height=$H format=bgra framerate=25/1 \
    ! frei0r-filter-velmo $gst ! filesink location=gst.bgra"
  same_frames gst.bgra tool.bgra "GStreamer, $name"
done

# MLT: the clip marked progressive so that MLT does not deinterlace it first, one render thread,
# no frames dropped, the filter on whole frames.
melt -silent clip.mkv force_progressive=1 -filter frei0r.velmo bottom-field=0 threshold=0.1 \
  -consumer avformat:melt.mkv vcodec=ffv1 pix_fmt=bgra an=1 real_time=-1 >/dev/null 2>&1
[ -s melt.mkv ] || fail "melt wrote no file"
ffmpeg -v error -i melt.mkv -f rawvideo -pix_fmt bgra melt.bgra
"$VELMO" --raw ${W}x${H} --row-order top-down --threshold 26 --interpolation linear in.bgra tool.bgra
same_frames melt.bgra tool.bgra "melt"
echo "ffmpeg, gst-launch-1.0 and melt: every frame as velmo --raw"
