#!/usr/bin/env bash
# Builds both releases into build/release: the Debian package of the command-line tool and the
# zip of the VirtualDub modules (three 32-bit, one 64-bit) with their help page.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
JOBS="${JOBS:-$(nproc)}"
out=build/release
rm -rf "$out"
mkdir -p "$out"

cmake --preset linux >/dev/null
cmake --build --preset linux -j "$JOBS"
(cd build/linux && cpack -G DEB >/dev/null)
cp build/linux/package/velmo_*.deb "$out/"

for p in win32-p2 win32-p3 win32-p4 win64; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$JOBS"
done
bash scripts/package-modules.sh -o "$out/velmo-modules.zip" build/win32-p2 build/win32-p3 build/win32-p4 build/win64

echo "release:"
ls -l "$out"
