#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
packages=(cmake ninja-build clang lld llvm g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libunicorn-dev acpica-tools nlohmann-json3-dev libclang-rt-14-dev
          qemu-system-x86 ovmf mtools gdb
          linux-image-cloud-amd64 busybox-static cpio liblzma-dev uefitool-cli
          chromium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
