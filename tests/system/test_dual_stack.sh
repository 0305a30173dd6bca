#!/usr/bin/env bash
# The TCP services with `ipv6` on (as it is from the start): one listener
# per port serves IPv6 and IPv4 clients. An IPv6 client prints over raw port
# 9100 byte for byte; an IPv4 client of the same listener is still listed by
# its IPv4 address. Pages over IPv6 name the device's IPv6 address; FTP's
# active mode connects back over IPv6, to a link-local client as well.
# `ipv6` switched by SNMP moves the listeners and the static address at
# once, without a restart; so does a new static address.
# usage: tests/system/test_dual_stack.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psd "${1:-}" nc curl python3 snmpset snmpget
dev=192.0.2.10
peer_addr=192.0.2.1
dev6=2001:db8::10
peer6=2001:db8::1
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

start_printer PJL,PCL
set_param ip_addr "$dev"
set_param ip_mask 255.255.255.0
set_param ipv6_addr "$dev6"  # prefix length 64 from the start

"$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none --peer-addr "$peer_addr/24"
peer ip addr add "$peer6/64" dev veth0 nodad
start_daemon
# ss shows a listener for both families as *:PORT (IPv4 only: 0.0.0.0:PORT).
listening_dual() { device ss -ltn | grep -q " \*:$1 "; }
eventually 30 listening_dual 9100 || fail "raw port 9100 not listening on IPv6: $(device ss -ltn)"
settled() { device ip -6 addr show dev eth0 | grep -q "$dev6" && [ -z "$(device ip -6 addr show dev eth0 tentative)" ]; }
eventually 30 settled || fail "IPv6 address $dev6 not ready: $(device ip -6 addr show dev eth0)"
echo "ok: raw port 9100 listens for IPv6 and IPv4"

# print_over FAMILY DEVICE_ADDRESS BYTES PEER_ADDRESS: a raw job from the
# peer printed byte for byte and listed as the peer's address.
print_over() {
  local family=$1 to=$2 bytes=$3 from=$4 job=$work/job-$1
  head -c "$bytes" /dev/urandom > "$job"
  local before
  before=$(size_of "$capture")
  peer timeout 30 nc -N "$to" 9100 < "$job" || fail "nc over $family to 9100"
  printed_is "$before" "$job" || fail "$family job not printed byte for byte"
  eventually 30 has_job "completed; TCP/IP; ; anonymous@$from" || fail "$family job not listed as $from: $(job_list)"
}
print_over IPv6 "$dev6" 150000 "$peer6"
echo "ok: an IPv6 client prints over raw port 9100"
print_over IPv4 "$dev" 100000 "$peer_addr"
echo "ok: an IPv4 client of the same listener is listed by its IPv4 address"

# A page over IPv6 names the address the client reached, not ip_addr.
peer curl -sS -m 30 -g -o "$work/body" "http://[$dev6]/status/general_en.html" || fail "page over IPv6"
grep -qF "<B><FONT COLOR=#808080>Print Server</FONT></B> $dev6</td>" "$work/body" ||
  fail "title over IPv6: $(grep -o 'Print Server</FONT></B>[^<]*' "$work/body")"
peer curl -sS -m 30 -g -o "$work/body" "http://[$dev6]/info" || fail "info over IPv6"
grep -qF "<H1>Print Server: $dev6</H1>" "$work/body" || fail "info heading over IPv6: $(grep -o '<H1>.*' "$work/body")"
echo "ok: pages over IPv6 show the device's IPv6 address"

# FTP active mode over IPv6 (EPRT): the device connects back to the client,
# on a link-local address too, whose link only the control connection names.
dev_ll=$(device ip -6 -o addr show dev eth0 scope link | awk '{ sub("/.*", "", $4); print $4 }')
[ -n "$dev_ll" ] || fail "no link-local address on the device: $(device ip -6 addr show dev eth0)"
head -c 50000 /dev/urandom > "$work/ftp.bin"
# active_ftp ADDRESS: ftplib in active mode fetches aix.sh into $work/body
# and stores ftp.bin to lp1.
active_ftp() {
  peer python3 - "$1" "$work/ftp.bin" "$work/body" << 'EOF'
import ftplib, sys
host, job, body = sys.argv[1:]
ftp = ftplib.FTP(host, timeout=60)
ftp.login("user", "")
ftp.set_pasv(False)
with open(body, "wb") as f:
    ftp.retrbinary("RETR aix.sh", f.write)
with open(job, "rb") as f:
    ftp.storbinary("STOR lp1", f)
ftp.quit()
EOF
}
for to in "$dev6" "$dev_ll%veth0"; do
  before=$(size_of "$capture")
  active_ftp "$to" > "$work/ftp.err" 2>&1 || fail "active FTP over IPv6 to $to: $(tail -n 3 "$work/ftp.err")"
  head -n 1 "$work/body" | grep -q '^#!' || fail "active RETR over IPv6 to $to: $(head -c 100 "$work/body")"
  printed_is "$before" "$work/ftp.bin" || fail "active STOR over IPv6 to $to not printed byte for byte"
done
echo "ok: FTP active mode over IPv6, global and link-local"
# `ipv6` set by SNMP while running: off, every listener takes IPv4 alone
# (an IPv6 client is refused, an IPv4 client prints, the agent answers
# over IPv4 only); on again, an IPv6 client prints over the same port and
# the agent answers over IPv6. The device does not restart for it.
set_ipv6() {
  peer snmpset -v1 -On -m '' -t 2 -r 1 -c public "$dev" .1.3.6.1.4.1.1040.2.4.22.0 i "$1" > /dev/null
}
agent_answers() { peer snmpget -v1 -On -m '' -t 1 -r 1 -c public "$1" .1.3.6.1.2.1.1.5.0 > /dev/null 2>&1; }
listening_v4() { device ss -ltn | grep -q " 0\.0\.0\.0:$1 "; }
set_ipv6 0 || fail "SET of ipv6 to off"
for port in 9100 80; do
  eventually 30 listening_v4 "$port" || fail "port $port not IPv4 alone with ipv6 off: $(device ss -ltn)"
  ! peer nc -z -w 5 "$dev6" "$port" || fail "an IPv6 client reaches port $port with ipv6 off"
done
print_over IPv4 "$dev" 50000 "$peer_addr"
! agent_answers "udp6:[$dev6]" || fail "the agent answers over IPv6 with ipv6 off"
agent_answers "$dev" || fail "the agent does not answer over IPv4 with ipv6 off"
device ip -6 addr show dev eth0 | grep -q "$dev6" && fail "the static IPv6 address stays with ipv6 off"
set_ipv6 1 || fail "SET of ipv6 to on"
for port in 9100 80; do
  eventually 30 listening_dual "$port" || fail "port $port not dual-stack with ipv6 on again: $(device ss -ltn)"
done
eventually 30 settled || fail "IPv6 address $dev6 not back with ipv6 on: $(device ip -6 addr show dev eth0)"
print_over IPv6 "$dev6" 50000 "$peer6"
eventually 30 agent_answers "udp6:[$dev6]" || fail "the agent does not answer over IPv6 with ipv6 on again"
kill -0 "$daemon_pid" || fail "the device restarted for the ipv6 switch"
echo "ok: the ipv6 switch set by SNMP moves the listeners and the static address at once"

# The static IPv6 address set by SNMP while running replaces the old one
# at once: clients reach the device at the new address only.
old6=$dev6
dev6=2001:db8::20
peer snmpset -v1 -On -m '' -t 2 -r 1 -c public "$dev" .1.3.6.1.4.1.1040.2.4.23.0 s "$dev6" > /dev/null ||
  fail "SET of ipv6_addr"
eventually 30 settled || fail "IPv6 address $dev6 not taken: $(device ip -6 addr show dev eth0)"
device ip -6 addr show dev eth0 | grep -q "$old6" && fail "the old IPv6 address $old6 stays"
print_over IPv6 "$dev6" 50000 "$peer6"
kill -0 "$daemon_pid" || fail "the device restarted for the IPv6 address"
echo "ok: an IPv6 address set by SNMP is taken at once"
echo "system test dual stack: all passed"
