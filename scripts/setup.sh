#!/usr/bin/env bash
# Installs everything the project needs from Debian's packages and prepares a Wine prefix.
# Idempotent: running it again installs nothing new and leaves the prefix as it is.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  build-essential cmake ninja-build pkg-config git zip unzip
  googletest libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-tools
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  wine wine32:i386 wine64 xvfb x11-apps imagemagick xdotool
  ffmpeg time valgrind hyperfine
  frei0r-plugins-dev gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-libav melt
  python3-numpy python3-matplotlib plasma-workspace-wallpapers
  clang libclang-rt-14-dev
  python3
)

have_all() {
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || return 1
  done
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  NEED_UPDATE=1
fi

if ! have_all; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}" >/dev/null
fi

# Some kernels run no 32-bit x86 programs (no IA-32 emulation: "Exec format error"). There the
# 32-bit half of Wine runs under QEMU's user-mode emulator, registered as the interpreter of 32-bit
# x86 programs for as long as the machine runs. QEMU before 8 searches the guest's address space
# page by page on every mmap, which makes each start of a 32-bit Wine process take most of a
# minute; the release's backports have a current QEMU. On a kernel that runs them itself nothing
# changes.
BINFMT=/proc/sys/fs/binfmt_misc
if [ -e "$BINFMT/velmo-i386" ] || ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  qemu_major=$( (qemu-i386 --version 2>/dev/null || true) | sed -nE '1s/.*version ([0-9]+)\..*/\1/p')
  if [ -z "$qemu_major" ] || [ "$qemu_major" -lt 8 ]; then
    . /etc/os-release
    BACKPORTS="${VERSION_CODENAME}-backports"
    LIST=/etc/apt/sources.list.d/velmo-backports.sources
    if [ ! -f "$LIST" ]; then
      printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$BACKPORTS" | $SUDO tee "$LIST" >/dev/null
    fi
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends -t "$BACKPORTS" qemu-user >/dev/null
  fi
  [ -e "$BINFMT/register" ] || $SUDO mount -t binfmt_misc binfmt_misc "$BINFMT" || true
  if [ -e "$BINFMT/register" ]; then
    # Registered with F, the kernel keeps the interpreter it opened then: register afresh so that
    # an upgraded QEMU is the one that runs.
    [ -e "$BINFMT/velmo-i386" ] && { echo -1 | $SUDO tee "$BINFMT/velmo-i386" >/dev/null || true; }
    echo ':velmo-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' |
      $SUDO tee "$BINFMT/register" >/dev/null || true
  fi
  if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "setup: this kernel runs no 32-bit programs; 32-bit Wine runs under $(qemu-i386 --version | head -n 1)"
  else
    echo "setup: 32-bit Wine cannot run on this machine: the Windows tests will fail" >&2
  fi
fi

# A Wine prefix of the project's own, created once, without dialogs (no Mono or Gecko prompts).
# It is a 64-bit prefix: Wine's server and its services run as native programs, and only the
# 32-bit programs under test use the 32-bit loader. A prefix whose creation did not finish (no
# marker) is made again rather than reused half-made.
export WINEPREFIX="${VELMO_WINEPREFIX:-$HOME/.cache/velmo-wine64}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/.velmo-ready" ]; then
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  if WINEARCH=win64 timeout 1200 env -u DISPLAY wineboot -i >/dev/null 2>&1 && timeout 600 wineserver -w &&
     [ -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
    touch "$WINEPREFIX/.velmo-ready"
  else
    echo "setup: the Wine prefix $WINEPREFIX could not be made: the Windows tests will fail" >&2
  fi
fi
echo "setup: packages and Wine prefix ready ($WINEPREFIX)"
