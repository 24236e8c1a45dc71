#!/usr/bin/env bash
# Installs what building and testing the node needs on a Debian machine.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
pkgs=(build-essential cmake ccache libgtest-dev libpcap-dev libgsm1-dev
      python3 python3-pytest socat telnet netcat-openbsd libfec-dev
      direwolf tshark gensio-bin
      qemu-system-x86 ax25-tools ax25-apps libax25 busybox-static kmod cpio)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
# The kernel NET/ROM peer's guest kernel and initrd (a Debian kernel package
# fetched once into its cache), when the shared peers are beside the tree.
peer="$(dirname "$0")/../../shared/peers/kernel-netrom"
if [ -x "$peer/build-initramfs.sh" ]; then
  bash "$peer/build-initramfs.sh"
fi
