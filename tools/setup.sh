#!/usr/bin/env bash
# Installs what building and testing the node needs on a Debian machine.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
pkgs=(build-essential cmake ccache libgtest-dev libpcap-dev libgsm1-dev
      python3 python3-pytest socat telnet netcat-openbsd libfec-dev
      direwolf tshark gensio-bin
      curl apache2-utils lighttpd python3-websockets chromium)
# Node.js with npm runs the browser driver and the npm WebSocket client; a
# machine that has it from elsewhere keeps what it has.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  pkgs+=(nodejs npm)
fi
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
