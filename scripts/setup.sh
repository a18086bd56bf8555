#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Only what is missing is installed, so a warm machine passes through in seconds.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git python3 jq
  clang-14 libclang-rt-14-dev lld-14
  libsystemc-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libmpfr-dev libgmp-dev nlohmann-json3-dev rapidjson-dev
  libboost-dev libsigc++-2.0-dev
  binutils gcc-multilib g++-multilib binutils-mips-linux-gnu binutils-powerpc-linux-gnu
  binutils-mingw-w64-i686 llvm-14 llvm-14-dev srecord
  qt6-base-dev xvfb xauth xdotool xclip
  # A small window manager: the board window's tests minimise, restore and close it through one.
  twm
  libxml2-utils socat telnet iproute2 util-linux
  strace gdb valgrind
  libsdl2-2.0-0 sox
  libunicorn-dev gcc-riscv64-unknown-elf picolibc-riscv64-unknown-elf gdb-multiarch
  dosfstools mtools
  # A bare RISC-V system emulator: the source-step tests follow gdb stepping the same image on
  # it, and the benchmarks run it beside the platform's cores.
  qemu-system-misc
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo="sudo"; else
      echo "setup: missing packages (${missing[*]}) and not root; install them or run as root" >&2
      exit 1
    fi
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
