#!/usr/bin/env bash
# valgrind_test.sh VELMO VALGRIND: velmo under memcheck. Raw clips of three sizes in several
# settings, every pixel kernel level, pipes, a file decoded and encoded by FFmpeg's libraries in
# the tool's process, the error paths and the demo. Fails on any invalid access, use of an uninitialised value
# (output bytes included: they reach write()), or block lost for good; and when a run gives
# another exit status or other output than the same run without Valgrind.
set -euo pipefail
velmo="$1"
valgrind="${2:-}"
if [ -z "$valgrind" ] || [ ! -x "$valgrind" ]; then
  echo "valgrind not found when configured: skipped"
  exit 77
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
runs=0

# memcheck WHAT STATUS ARGS...: velmo ARGS under memcheck, standard input and output as given to
# this function, must exit with STATUS and no finding of Valgrind's.
memcheck() {
  local what="$1" want="$2"
  shift 2
  local got=0
  runs=$((runs + 1))
  "$valgrind" -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --log-file="$tmp/valgrind.log" "$velmo" --quiet "$@" 2>"$tmp/stderr" || got=$?
  if [ "$got" -ne "$want" ] || [ -s "$tmp/valgrind.log" ]; then
    echo "FAIL ${what}: exit status ${got}, expected ${want}"
    cat "$tmp/valgrind.log" "$tmp/stderr"
    failures=$((failures + 1))
    return 1
  fi
}

# same WHAT A B: the outputs of the runs with and without Valgrind are the same bytes.
same() {
  if ! cmp -s "$2" "$3"; then
    echo "FAIL $1: the output under Valgrind differs from the native run"
    failures=$((failures + 1))
  fi
}

# Five frames of FFmpeg's moving test picture, cut to each size: a frame of even height, an odd
# one, and a single row.
sizes=(64x48 33x17 5x1)
for size in "${sizes[@]}"; do
  ffmpeg -v error -f lavfi -i "testsrc2=size=64x48:rate=30" -vf "format=bgra,crop=${size/x/:}:0:0" -frames:v 5 \
    -pix_fmt bgra -f rawvideo "$tmp/clip-$size.raw"
done

# Every buffer of the filter, each stage, each kernel level and both row orders, on every size.
settings=(
  ""
  "--denoise"
  "--mode field --luma"
  "--phase-shift --swap-before"
  "--phase-shift --swap-after --denoise --cubic --kernels reference"
  "--mode frame-and-field --cubic --blend --kernels sse2"
  "--mode field --show-motion --row-order top-down --start-frame 7"
  "--no-motion --swap-before --threshold 0 --scene-threshold 0"
)
for size in "${sizes[@]}"; do
  for opts in "${settings[@]}"; do
    what="--raw ${size} ${opts}"
    # shellcheck disable=SC2086
    memcheck "$what" 0 --raw "$size" $opts "$tmp/clip-$size.raw" "$tmp/checked.raw" || continue
    # shellcheck disable=SC2086
    "$velmo" --quiet --raw "$size" $opts "$tmp/clip-$size.raw" "$tmp/native.raw"
    same "$what" "$tmp/checked.raw" "$tmp/native.raw"
  done
done

# Through pipes.
if memcheck "pipes" 0 --raw 33x17 --denoise --phase-shift - - <"$tmp/clip-33x17.raw" >"$tmp/checked.raw"; then
  "$velmo" --quiet --raw 33x17 --denoise --phase-shift - - <"$tmp/clip-33x17.raw" >"$tmp/native.raw"
  same "pipes" "$tmp/checked.raw" "$tmp/native.raw"
fi

# Double rate: two filters on the same frames, the reading thread's bottom-up copy of each, the
# frames written in pairs; and a frame of odd height, refused.
if memcheck "double rate" 0 --raw 64x48 --double-rate --field-order bff --phase-shift --denoise \
  "$tmp/clip-64x48.raw" "$tmp/checked.raw"; then
  "$velmo" --quiet --raw 64x48 --double-rate --field-order bff --phase-shift --denoise \
    "$tmp/clip-64x48.raw" "$tmp/native.raw"
  same "double rate" "$tmp/checked.raw" "$tmp/native.raw"
fi
memcheck "double rate, odd height" 1 --raw 33x17 --double-rate "$tmp/clip-33x17.raw" "$tmp/none.raw" || true

# Error paths: the failure is reported by an exception thrown through the running filter and
# output file, which must let go of everything on the way out.
head -c 20000 "$tmp/clip-64x48.raw" >"$tmp/cut.raw"
memcheck "a raw input that ends inside a frame" 1 --raw 64x48 --denoise --phase-shift \
  "$tmp/cut.raw" "$tmp/cut-out.raw" || true
if [ -e "$tmp/cut-out.raw" ]; then
  echo "FAIL a raw input that ends inside a frame: an output was left"
  failures=$((failures + 1))
fi
memcheck "a frame size that is not positive" 2 --raw 0x48 "$tmp/clip-64x48.raw" "$tmp/none.raw" || true
memcheck "a Config line of eleven values" 2 --config "Config(0, 0, 15, 100, 0, 0, 0, 0, 0, 0, 1)" \
  --raw 64x48 "$tmp/clip-64x48.raw" "$tmp/none.raw" || true
memcheck "a missing input" 1 --raw 64x48 "$tmp/missing.raw" "$tmp/none.raw" || true

# A file, decoded and encoded by FFmpeg's libraries on the tool's threads. Matroska files carry a
# random segment id, so the frames are compared.
ffmpeg -v error -f lavfi -i "testsrc2=size=64x48:rate=30" -frames:v 5 -c:v ffv1 "$tmp/clip.mkv"
if memcheck "a Matroska file" 0 --denoise --phase-shift "$tmp/clip.mkv" "$tmp/checked.mkv"; then
  "$velmo" --quiet --denoise --phase-shift "$tmp/clip.mkv" "$tmp/native.mkv"
  for f in checked native; do
    ffmpeg -v error -i "$tmp/$f.mkv" -f rawvideo -pix_fmt bgra "$tmp/$f-frames.raw"
  done
  same "a Matroska file" "$tmp/checked-frames.raw" "$tmp/native-frames.raw"
fi
# Interlaced 10-bit 4:2:0, converted a field at a time by libswscale: a height that leaves the
# bottom field a chroma row short (completed in a copy), and one of two rows, whose bottom field
# has no chroma row of its own.
for size in 64x38 64x2; do
  ffmpeg -v error -f lavfi -i "testsrc2=size=64x40:rate=50" -vf "crop=${size/x/:}:0:0,format=yuv420p10le,interlace" \
    -frames:v 4 -c:v ffv1 -level 3 "$tmp/fields-$size.mkv"
  memcheck "interlaced 10-bit 4:2:0, ${size}" 0 "$tmp/fields-$size.mkv" "$tmp/fields-$size-out.mkv" || true
done
if memcheck "a Matroska file at double rate" 0 --double-rate --field-order tff "$tmp/clip.mkv" "$tmp/checked2.mkv"; then
  "$velmo" --quiet --double-rate --field-order tff "$tmp/clip.mkv" "$tmp/native2.mkv"
  for f in checked2 native2; do
    ffmpeg -v error -i "$tmp/$f.mkv" -f rawvideo -pix_fmt bgra "$tmp/$f-frames.raw"
  done
  same "a Matroska file at double rate" "$tmp/checked2-frames.raw" "$tmp/native2-frames.raw"
fi

# A joined recording with a frame of another size between the parts and the last bytes cut off:
# the times made to follow on, the audio copied after a trial header, the losses counted in one
# warning. The frames are compared as above.
ffmpeg -v error -f lavfi -i "testsrc2=size=64x48:rate=25" -f lavfi -i "sine=sample_rate=48000" -frames:v 5 -t 0.2 \
  -c:v mpeg2video -c:a mp2 "$tmp/part.ts"
ffmpeg -v error -f lavfi -i "testsrc2=size=32x32:rate=25" -frames:v 1 -c:v mpeg2video "$tmp/odd.ts"
cat "$tmp/part.ts" "$tmp/odd.ts" "$tmp/part.ts" | head -c -1000 >"$tmp/joined.ts"
if memcheck "a joined, damaged transport stream" 0 "$tmp/joined.ts" "$tmp/checked-j.mkv"; then
  "$velmo" --quiet "$tmp/joined.ts" "$tmp/native-j.mkv" 2>/dev/null
  for f in checked-j native-j; do
    ffmpeg -v error -i "$tmp/$f.mkv" -f rawvideo -pix_fmt bgra "$tmp/$f-frames.raw"
  done
  same "a joined, damaged transport stream" "$tmp/checked-j-frames.raw" "$tmp/native-j-frames.raw"
fi

# PCM audio encoded again as AAC into .mp4: decoded, converted to the encoder's planar floats,
# handed on in its frame size through the fifo and flushed; and an unknown audio encoder.
ffmpeg -v error -f lavfi -i "testsrc2=size=64x48:rate=30" -f lavfi -i "sine=sample_rate=44100" -ac 2 \
  -frames:v 5 -t 0.17 -c:v ffv1 -c:a pcm_s16le "$tmp/pcm.avi"
if memcheck "PCM audio encoded again as AAC" 0 --encoder-options "-c:a aac -b:a 96k" "$tmp/pcm.avi" "$tmp/checked.mp4"; then
  "$velmo" --quiet --encoder-options "-c:a aac -b:a 96k" "$tmp/pcm.avi" "$tmp/native.mp4"
  for f in checked native; do
    ffmpeg -v error -i "$tmp/$f.mp4" -map 0:a -f s16le "$tmp/$f-audio.raw"
  done
  same "PCM audio encoded again as AAC" "$tmp/checked-audio.raw" "$tmp/native-audio.raw"
fi
memcheck "an unknown audio encoder" 1 --encoder-options "-c:a nosuchcodec" "$tmp/pcm.avi" "$tmp/none.mp4" || true

# The demo: six frames of 640 x 400 through two filters, and three PNG files.
if memcheck "the demo" 0 demo "$tmp/demo-checked" >/dev/null; then
  "$velmo" --quiet demo "$tmp/demo-native" >/dev/null
  for f in before after motion; do
    same "the demo's $f.png" "$tmp/demo-checked/$f.png" "$tmp/demo-native/$f.png"
  done
fi

echo "${runs} runs under memcheck, ${failures} failed"
[ "$failures" -eq 0 ]
