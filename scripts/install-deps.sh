#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, run and test.
# Runs `apt-get update` once, and only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl zlib1g-dev libip4tc-dev libip6tc-dev
  iproute2 iptables procps psmisc netcat-openbsd tcpdump iputils-arping iputils-ping
  rlpr p910nd
  dnsmasq-base chrony isc-dhcp-server
  snmp snmpd snmptrapd
  curl wrk lighttpd
  chromium chromium-driver
  wpasupplicant hostapd
  valgrind ghostscript
  clang libclang-rt-14-dev
  avahi-daemon avahi-utils dbus python3-zeroconf dnsutils tshark
  python3-aiosmtpd
  cups-ipp-utils
  python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
