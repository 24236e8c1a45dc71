#!/usr/bin/env bash
# Installs what the node needs on a Debian machine:
#   bash tools/setup.sh run    building and running it
#   bash tools/setup.sh test   that, and what the tests use (GoogleTest,
#                              pytest and the independent peers the
#                              black-box tests talk to)
# Safe to run again: only missing packages are installed. Another package
# manager at work (an unattended upgrade, a second apt-get) is waited for,
# up to five minutes, instead of failing on its lock.
set -euo pipefail
run_pkgs=(build-essential cmake libpcap-dev libgsm1-dev)
test_pkgs=(ccache libgtest-dev python3 python3-pytest socat telnet netcat-openbsd finger libfec-dev
           direwolf aprx libhamlib-utils tshark gensio-bin tmux python3-pyte fbb python3-pexpect
           curl apache2-utils lighttpd python3-websockets python3-websocket picocom chromium
           lftp vsftpd python3-pyftpdlib swaks python3-aiosmtpd exim4-daemon-light
           qemu-system-x86 ax25-tools ax25-apps libax25 busybox-static kmod cpio
           clang-format-14
           iputils-ping traceroute arping ethtool slirp dnsmasq-base bird2 nftables python3-scapy
           clang libclang-rt-dev
           mosquitto mosquitto-clients snmp bind9-dnsutils)
case "${1:-test}" in
  run) pkgs=("${run_pkgs[@]}") ;;
  test)
    pkgs=("${run_pkgs[@]}" "${test_pkgs[@]}")
    # Node.js with npm runs the browser driver and the npm WebSocket client;
    # a machine that has it from elsewhere keeps what it has.
    if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
      pkgs+=(nodejs npm)
    fi
    ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

install_missing() {
  [ ${#missing[@]} -eq 0 ] && return 0
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  lock_wait=300
  apt_get() {
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=$lock_wait "$@"
  }
  # apt-get waits for the dpkg lock by itself (DPkg::Lock::Timeout), but not
  # for the package lists lock that "update" takes: that one is tried again.
  waited=0
  while ! out=$(apt_get update -qq 2>&1); do
    if ! grep -q "Could not get lock" <<<"$out" || [ $waited -ge $lock_wait ]; then
      echo "$out" >&2
      exit 1
    fi
    [ $waited -eq 0 ] && echo "Waiting for another package manager to finish..."
    sleep 5
    waited=$((waited + 5))
  done
  echo "Installing ${missing[*]}"
  apt_get install -y -qq "${missing[@]}"
}
install_missing

# The kernel NET/ROM peer's guest kernel and initrd (a Debian kernel package
# fetched once into its cache), when the shared peers are beside the tree.
peer="$(dirname "$0")/../../shared/peers/kernel-netrom"
if [ "${1:-test}" = test ] && [ -x "$peer/build-initramfs.sh" ]; then
  bash "$peer/build-initramfs.sh"
fi
