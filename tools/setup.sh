#!/usr/bin/env bash
# Installs what building and testing the node needs on a Debian machine.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
# clang and its runtime libraries (libFuzzer, sanitizers) build the fuzz
# targets that tools/test.sh runs after the tests.
pkgs=(build-essential cmake ccache libgtest-dev libpcap-dev libgsm1-dev
      python3 python3-pytest socat telnet netcat-openbsd libfec-dev
      direwolf tshark gensio-bin clang libclang-rt-dev)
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
