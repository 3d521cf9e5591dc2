#!/usr/bin/env bash
# Picture-quality benchmark: velmo in its main settings against FFmpeg's yadif, bwdif, w3fdif and
# kerndeint and the plain baselines, on five interlaced clips made from photographs whose true
# frames are known, single-rate and at double rate. 5 to 10 minutes on two shared cores.
#
#   bash bench/quality/run.sh [BUILD_DIR] [OUT_DIR] [quality.py options]
#       (defaults: build/linux, BUILD_DIR/quality; options e.g. --frames 44,
#        --scenes ball,noisy-still, --thresholds 0,15,30, and --docs docs to remake the
#        pictures of the README and the help page, docs/quality-*.png and docs/help/quality-*.png)
#
# Needs the velmo tool (cmake --build --preset linux --target velmo), FFmpeg, NumPy, Matplotlib
# and the wallpapers of plasma-workspace-wallpapers, all installed by scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD="${1:-build/linux}"
OUT="${2:-$BUILD/quality}"
shift $(( $# < 2 ? $# : 2 ))
VELMO="$BUILD/cli/velmo"

if [ ! -x "$VELMO" ]; then
  echo "quality: $VELMO not found; build it with: cmake --preset linux && cmake --build --preset linux --target velmo" >&2
  exit 1
fi

. bench/quality/find-python.sh
if [ -z "$PYTHON" ]; then
  echo "quality: no python3 with NumPy and Matplotlib (scripts/setup.sh installs them)" >&2
  exit 1
fi

exec "$PYTHON" bench/quality/quality.py --velmo "$VELMO" --out "$OUT" "$@"
