#!/usr/bin/env bash
# Builds the .deb, unpacks it into a scratch root, checks its contents and dependencies, and runs
# the installed tool from there.
set -euo pipefail
build="$1"
version="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/package/velmo_*.deb | head -n 1)
[ -f "$deb" ] || { echo "no package built"; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
for need in libavformat59 libavcodec59 libswscale6 libswresample4 libavutil57 libpng16-16 libc6; do
  grep -q "$need" <<<"$depends" || { echo "Depends lacks $need: $depends"; exit 1; }
done

dpkg-deb -x "$deb" "$scratch/root"
root="$scratch/root"
for f in usr/bin/velmo usr/lib/frei0r-1/velmo.so usr/share/man/man1/velmo.1 usr/share/doc/velmo/README.md; do
  [ -e "$root/$f" ] || { echo "package lacks $f"; exit 1; }
done
grep -q "^.TH VELMO 1" "$root/usr/share/man/man1/velmo.1" || { echo "man page not filled in"; exit 1; }
grep -q "@VELMO" "$root/usr/share/man/man1/velmo.1" && { echo "man page has unfilled fields"; exit 1; }

out=$("$root/usr/bin/velmo" --version)
grep -q "$version" <<<"$out" || { echo "velmo --version printed '$out', expected $version"; exit 1; }
(cd "$scratch" && "$root/usr/bin/velmo" demo demo-out >/dev/null)
for p in before after motion; do
  [ -s "$scratch/demo-out/$p.png" ] || { echo "demo wrote no $p.png"; exit 1; }
done
# The plug-in needs nothing beyond the C and C++ runtimes.
needed=$(readelf -d "$root/usr/lib/frei0r-1/velmo.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
for lib in $needed; do
  case "$lib" in libc.so.*|libm.so.*|libstdc++.so.*|libgcc_s.so.*) ;; *) echo "velmo.so needs $lib"; exit 1 ;; esac
done
exports=$(nm -D --defined-only "$root/usr/lib/frei0r-1/velmo.so" | awk '{print $3}' | grep -v '^f0r_' || true)
[ -z "$exports" ] || { echo "velmo.so exports more than the frei0r entry points: $exports"; exit 1; }

echo "package $(basename "$deb"): installed files, dependencies, --version and demo fine"
