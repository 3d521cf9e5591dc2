#!/usr/bin/env bash
# quality_test.sh scores|smoke VELMO
#   scores: bench/quality/test_quality.py (the scorer on made-up frames, velmo's kept field)
#   smoke:  the benchmark on 3 frames of two scenes and a short sweep; checks its outputs
set -euo pipefail
PART="$1"
VELMO="$(realpath "$2")"
cd "$(dirname "$0")/../.."

. bench/quality/find-python.sh
if [ -z "$PYTHON" ]; then
  echo "skipped: no python3 with NumPy and Matplotlib"
  exit 77
fi

case "$PART" in
  scores)
    exec "$PYTHON" bench/quality/test_quality.py "$VELMO"
    ;;
  smoke)
    if ! command -v ffmpeg >/dev/null || [ ! -d /usr/share/wallpapers/Path ]; then
      echo "skipped: FFmpeg or plasma-workspace-wallpapers missing"
      exit 77
    fi
    OUT="$(mktemp -d)"
    trap 'rm -rf "$OUT"' EXIT
    "$PYTHON" bench/quality/quality.py --velmo "$VELMO" --out "$OUT" --frames 3 \
      --scenes text-lines,noisy-still --thresholds 0,15 --jobs 1 >"$OUT/log" 2>&1 ||
      { cat "$OUT/log"; exit 1; }
    for f in results.md results.json threshold-sweep.png crops-text-lines.png crops-noisy-still.png; do
      [ -s "$OUT/$f" ] || { echo "missing $f"; cat "$OUT/log"; exit 1; }
    done
    # Every method scored in both scenes, and the field check passed (the run stops otherwise).
    "$PYTHON" - "$OUT/results.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
assert [s["name"] for s in r["scenes"]] == ["text-lines", "noisy-still"], r["scenes"]
for s in r["scenes"]:
    assert len(s["methods"]) == 16 and all(m["ssim_all"] for m in s["methods"].values()), s["name"]
    assert [row["threshold"] for row in s["sweep"]["frame"]] == [0, 15]
    assert len(s["double_rate"]) == 8 and all(m["ssim_all"] for m in s["double_rate"].values()), s["name"]
assert all(c["kept"] in ("top", "bottom", "both/neither", "top, then bottom") for c in r["field_check"])
print("smoke: 2 scenes, 16 methods and 8 at double rate, sweep of 2 thresholds")
PY
    ;;
  *)
    echo "usage: quality_test.sh scores|smoke VELMO" >&2
    exit 2
    ;;
esac
