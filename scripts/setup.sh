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
  wine wine32:i386 xvfb x11-apps imagemagick xdotool
  ffmpeg time valgrind
  clang libclang-rt-14-dev
  python3
  qemu-user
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
# 32-bit Wine runs under QEMU's user-mode emulator, registered as the interpreter of 32-bit x86
# programs for as long as the machine runs. On a kernel that runs them itself nothing changes.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  BINFMT=/proc/sys/fs/binfmt_misc
  [ -e "$BINFMT/register" ] || $SUDO mount -t binfmt_misc binfmt_misc "$BINFMT" || true
  if [ -e "$BINFMT/register" ] && [ ! -e "$BINFMT/velmo-i386" ]; then
    echo ':velmo-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' |
      $SUDO tee "$BINFMT/register" >/dev/null || true
  fi
  if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "setup: this kernel runs no 32-bit programs; Wine runs under qemu-i386 (slower)"
  else
    echo "setup: 32-bit Wine cannot run on this machine: the Windows tests will fail" >&2
  fi
fi

# A Wine prefix of the project's own, created once, without dialogs (no Mono or Gecko prompts).
export WINEPREFIX="${VELMO_WINEPREFIX:-$HOME/.cache/velmo-wine}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  env -u DISPLAY wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
echo "setup: packages and Wine prefix ready ($WINEPREFIX)"
