#!/usr/bin/env bash
# The guessing limit driven with real clients from addresses of the peer
# namespace. Without a password wrong communities count for nothing
# (`public` is answered right after them). With one: a SET with the read
# community and a stale password on the open pages count for nothing
# either; a run of wrong communities is
# logged once and another host's right one is answered; SNMP datagrams
# forged with a victim's address slow neither its web nor its FTP login,
# nor its SNMP reads with public;
# while 40 addresses guess over HTTP another host's right login is
# answered 200 at once and a guess is refused with 429, Retry-After and a
# page saying why; a guesser's right password is taken once it has waited;
# FTP refuses a guesser with 421 naming the seconds and closes, logs in
# another host at once, and ends a connection after its third wrong
# password; while more IPv6 addresses guess than the device keeps, a host
# that has logged in before is still answered at once. No answer here is
# timed: "at once" is a single try.
# usage: tests/system/test_guessing.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psg "${1:-}" curl snmpget snmpset python3
dev=192.0.2.10
a=192.0.2.1       # guesses
b=192.0.2.2       # another host, which never guesses
victim=192.0.2.3  # whose address a forger puts on SNMP datagrams
crowd_first=192.0.2.101
crowd_count=40
dev6=2001:db8::10
swarm_first=2001:db8::1:0
swarm_count=1100  # more than the 1024 guessers the device keeps
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"
clients=$top/tests/system/guessing_clients.py

start_printer PJL,PCL,POSTSCRIPT
device_up
for host in "$b" "$victim" $(seq -f "192.0.2.%g" 101 $((100 + crowd_count))); do
  ip -n "$ns-peer" addr add "$host/24" dev veth0
done
set_param ipv6_addr "$dev6"
python3 -c 'import ipaddress, sys
first = ipaddress.IPv6Address(sys.argv[1])
for i in range(int(sys.argv[2])): print("addr add %s/64 dev veth0 nodad" % (first + i))' "$swarm_first" "$swarm_count" |
  ip -n "$ns-peer" -batch -
start_daemon
eventually 30 listening 80 || fail "port 80 not listening"
eventually 30 listening 21 || fail "port 21 not listening"

# snmp FROM COMMUNITY [SECONDS]: one GET of sysServices from address FROM,
# a single datagram: a refused one is never answered, so no retry hides it.
snmp() {
  peer snmpget -v1 -On -m '' -t "${3:-30}" -r 0 --clientaddr="$1" -c "$2" "$dev" .1.3.6.1.2.1.1.7.0 > /dev/null 2>&1
}
eventually 30 snmp "$a" public 1 || fail "the agent does not answer"
# web FROM CREDENTIALS PATH: the status of one request from FROM.
web() {
  peer curl -sS -m 30 --interface "$1" -o "$work/body" -D "$work/head" -w '%{http_code}' -u "$2" "http://$dev/$3" \
    2> "$work/curl.err" || true
}
strict=info/file?/proc/meminfo
logged() { has "$work/daemon.log" "Repeated wrong passwords from $1 over $2"; }
# forge FROM: wrong communities carrying FROM's address, in the background
# until stop_forger.
forge() {
  ip netns exec "$ns-peer" python3 "$clients" forge "$dev" "$1" &
  forger=$!
  pids+=("$forger")
}
stop_forger() { kill "$forger" 2>/dev/null || true; wait "$forger" 2>/dev/null || true; }

# Without a password there is nothing to guess.
snmp "$a" private 1 && fail "community private was answered"
peer python3 "$clients" burst "$dev" "$a" 3 || fail "the wrong communities could not be sent"
snmp "$a" public || fail "public was not answered after wrong communities without a password"
echo "ok: without a password wrong communities do not slow their sender"

peer snmpset -v1 -On -m '' -t 5 -r 2 -c public "$dev" .1.3.6.1.4.1.1040.2.1.12.0 s secret > /dev/null ||
  fail "the password could not be set"
eventually 30 snmp "$b" secret 1 || fail "the password community is not answered"
# A known community used beyond its rights guesses nothing.
for _ in 1 2 3; do
  peer snmpset -v1 -On -m '' -t 1 -r 0 -c public "$dev" .1.3.6.1.2.1.1.6.0 s x > /dev/null 2>&1 &&
    fail "public wrote with a password set"
done
snmp "$a" secret || fail "the password community was not answered after SETs with public"
echo "ok: SETs with the read community do not slow their sender"

# A browser that still sends an old password: the open pages count it for
# nothing, so the same address's right login is judged at once.
for i in 1 2 3 4 5 6 7; do
  for page in home.html logo1.png; do
    [ "$(web "$a" admin:stale "$page")" = 200 ] || fail "$page with stale credentials ($i): $(cat "$work/head")"
  done
done
[ "$(web "$a" admin:secret "$strict")" = 200 ] || fail "the right login after stale credentials: $(cat "$work/head")"
echo "ok: stale credentials on open pages answered 200 and counted for nothing"

# Wrong communities from A until the agent logs it, once; B's right
# community is answered meanwhile, and A's once it has waited.
forge "$a"
eventually 60 logged "$a" SNMP || fail "wrong communities from $a were not logged"
snmp "$b" secret || fail "the right community from another address was not answered"
stop_forger
eventually 60 snmp "$a" secret 1 || fail "the guessing address is never answered again"
[ "$(grep -c "Repeated wrong passwords from $a over" "$work/daemon.log")" = 1 ] || fail "the guessing address was logged more than once"
echo "ok: SNMP guessing slows its sender only, which is logged once"

# Forged datagrams with the victim's address slow SNMP only, and there
# not its reads with public.
forge "$victim"
eventually 60 logged "$victim" SNMP || fail "the forged datagrams were not counted"
snmp "$victim" public || fail "the forged datagrams silenced the victim's reads with public"
[ "$(web "$victim" admin:secret "$strict")" = 200 ] || fail "the victim's web login: $(cat "$work/head")"
peer curl -sS -m 30 --interface "$victim" -u user:secret --list-only "ftp://$dev/" > /dev/null ||
  fail "the victim's FTP login"
stop_forger
logged "$victim" HTTP && fail "forged SNMP failures slowed the victim's web login"
eventually 60 snmp "$victim" secret 1 || fail "the victim's SNMP manager is never answered again"
echo "ok: forged SNMP failures leave the victim's web and FTP logins alone"

# Forty addresses guess over HTTP; another host logs in meanwhile.
peer timeout 300 python3 "$clients" crowd "$dev" "$b" "$crowd_first" "$crowd_count" 10 || fail "guessing from $crowd_count addresses"

# A guesser's right password is taken once it has waited.
for i in $(seq 8); do
  code=$(web "$a" "admin:wrong$i" "$strict")
  [ "$code" = 401 ] || [ "$code" = 429 ] || fail "wrong password $i answered $code"
done
[ "$(http_judged web "$a" admin:secret "$strict")" = 200 ] || fail "the guessing address's right password: $(cat "$work/head")"
echo "ok: a guesser's right password is taken once it has waited"

# FTP: a guesser is refused with 421 and the connection closed; another
# host logs in at once; the guesser once it has waited.
peer timeout 300 python3 "$clients" ftp421 "$dev" "$a" || fail "FTP guessing"
peer curl -sS -m 30 --interface "$b" -u user:secret --list-only "ftp://$dev/" > /dev/null ||
  fail "another host's FTP login while $a waits"
ftp_judged "$dev" user:secret --interface "$a" || fail "the guessing address never logs in over FTP"
peer timeout 300 python3 "$clients" strikes "$dev" "$victim" || fail "three wrong passwords on one FTP connection"

# Guessers from more addresses than the device keeps hold new sources to
# the budget; B, which has logged in before, is not held.
settled() { device ip -6 addr show dev eth0 | grep -q "$dev6" && [ -z "$(device ip -6 addr show dev eth0 tentative)" ]; }
eventually 30 settled || fail "IPv6 address $dev6 not ready: $(device ip -6 addr show dev eth0)"
peer timeout 300 python3 "$clients" swarm "$dev6" "$dev" "$b" "$swarm_first" "$swarm_count" 20 ||
  fail "a host that logged in before, while $swarm_count addresses guess"

logged "$b" "" && fail "the address with only right passwords was logged"
echo "ok: the address with only right passwords is not logged"
