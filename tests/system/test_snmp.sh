#!/usr/bin/env bash
# The SNMP agent driven with net-snmp's tools from a peer namespace: every
# community form, a full walk that ends without going backwards, a SET read
# back with paramtool, badValue, MIB-II values beside Debian's snmpd in the
# same namespace, traps to snmptrapd over IPv4 and IPv6 (also the status
# change of the simulated printer), and malformed datagrams that get no
# answer while the agent keeps serving. A GET with an unknown name and
# every SET are answered with the bindings sent; a sweep sets every
# variable of a walk to its own value and compares each reply with its
# request byte for byte; a SET with one binding refused
# changes nothing, and 0.0.0.0 clears a host; a raw or ThinPrint port set
# by SET listens at once (the old one refuses), with no restart; after a
# restart by SET the up-times count from the new start, and the start trap
# the system refused while the IPv6 address was gone reaches the IPv6
# target once it is back.
# usage: tests/system/test_snmp.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init pss "${1:-}" snmpget snmpwalk snmpset snmptrapd snmpd nc
dev=192.0.2.10
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

ent=.1.3.6.1.4.1.1040.2
opts=(-On -m '' -t 2 -r 1)
# A refused request gets no answer: wait for it briefly.
refused() { ! peer "$1" -v1 -On -m '' -t 0.5 -r 0 -c "$2" "$dev" "${@:3}" > /dev/null 2>&1; }
get() { peer snmpget -v1 "${opts[@]}" -c "$1" "$dev" "${@:2}"; }
getnext() { peer snmpgetnext -v1 "${opts[@]}" -c "$1" "$dev" "${@:2}"; }
set_var() { peer snmpset -v1 "${opts[@]}" -c "$1" "$dev" "${@:2}"; }
param() { "$build/paramtool" -r "$root" "$@"; }
# A GET from inside the device's namespace to the agent on port $1.
local_get() { device snmpget -v1 "${opts[@]}" -c public "127.0.0.1:$1" "${@:2}"; }

# The printer's status byte starts selected without error (status word 0).
start_printer PJL,PCL,POSTSCRIPT
"$build/printersim" ctl "$work/sim/ctl" status 0x18 > /dev/null
param set ip_addr "$dev" > /dev/null
param set ip_mask 255.255.255.0 > /dev/null
param set nf_trap_ip1 192.0.2.1 > /dev/null
param set nf_trap_aut1 on > /dev/null
param set nf_trap_ip2 fd00:5::1 > /dev/null
param set nf_trap_com2 v6traps > /dev/null
# Target 1 hears of paper empty on port 1 (the agent subscribes at start).
param set nf_trap_pr1 on > /dev/null
param set nf1_trap_mask1 2 > /dev/null
for setting in info_txt=hall-info nf_mail_addr1=ops@example.test nf_mail_addr2=desk@example.test nf1_mail_mask1=7 \
  lp2_job_start=START2 lp1_replace=REPL1 dns_domain=example.test pp1_rdzv_name=HallPrinter dyn_update_url=http://up.test/ \
  nf_pop3_user=poller nf_smtp_user=sender lp1_prt_name=ThinHall lp3_prt_driver=DriverThree nf_mAccHistTime2=12; do
  param set "${setting%%=*}" "${setting#*=}" > /dev/null
done
"$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none > /dev/null
ip -n "$ns-peer" addr add fd00:5::1/64 dev veth0 nodad
ip -n "$ns" addr add fd00:5::10/64 dev eth0 nodad

# The trap receiver listens before the agent starts, for its cold start.
printf 'disableAuthorization yes\n' > "$work/snmptrapd.conf"
peer snmptrapd -f -n -On -m '' -C -c "$work/snmptrapd.conf" -Lf "$work/traps.log" \
  udp:162 udp6:162 > /dev/null 2>&1 &
pids+=($!)
eventually 30 sh -c "ip netns exec $ns-peer ss -lun | grep -q ':162 '" || fail "snmptrapd did not start"

PLATFORM_ROOT=$root ip netns exec "$ns" "$build/printserverd" > "$work/daemon.log" 2>&1 &
daemon_pid=$!
# agent_answers [COMMUNITY]: true once a GET is answered. Refused communities
# slow their sender for a few seconds, in which it gets no answer at all.
agent_answers() {
  eventually 30 sh -c "ip netns exec $ns-peer snmpget -v1 -On -m '' -t 1 -r 0 -c ${1:-public} $dev .1.3.6.1.2.1.1.7.0 > /dev/null 2>&1"
}
agent_answers || fail "the agent does not answer"

# Communities: each accepted form reads and, without a password, writes; the
# port suffix picks the printer port of the request.
for c in public public1 public.1 public_1 public._1 quodberg; do
  get "$c" .1.3.6.1.2.1.1.7.0 | grep -q 'INTEGER: 72' || fail "GET with community $c"
  getnext "$c" .1.3 | grep -q '^.1.3.6.1.2.1.1.1.0 = STRING' || fail "GETNEXT with community $c"
  set_var "$c" .1.3.6.1.2.1.1.6.0 s "room-$c" | grep -q "room-$c" || fail "SET with community $c"
done
for c in public9 public0 public33 public_x 12345678901234567 nobody; do
  refused snmpget "$c" .1.3.6.1.2.1.1.7.0 || fail "community $c was accepted"
done
if peer snmpget -v2c -On -m '' -t 0.5 -r 0 -c public "$dev" .1.3.6.1.2.1.1.7.0 > /dev/null 2>&1; then
  fail "an SNMPv2c request was answered"
fi
agent_answers || fail "the agent does not answer after refused communities"
# A GET with one name unknown is answered with the request's names:
# net-snmp drops the failed one from that answer and asks again for the
# rest, so the names after it are read too.
peer snmpget -v1 "${opts[@]}" -c public "$dev" .1.3.6.1.2.1.1.7.0 .1.3.6.1.2.1.1.99.0 .1.3.6.1.2.1.1.5.0 \
  > "$work/unknown.txt" 2>&1 || true
has "$work/unknown.txt" "Failed object: .1.3.6.1.2.1.1.99.0" || fail "the unknown name: $(cat "$work/unknown.txt")"
has "$work/unknown.txt" "^.1.3.6.1.2.1.1.5.0 = " || fail "the name after the unknown one: $(cat "$work/unknown.txt")"
# So with a GETNEXT past the end: asked again, the first name's next is
# sysDescr, not the object after it.
peer snmpgetnext -v1 "${opts[@]}" -c public "$dev" .1.3 .1.3.6.2 > "$work/past.txt" 2>&1 || true
has "$work/past.txt" "Failed object: .1.3.6.2$" || fail "GETNEXT past the end: $(cat "$work/past.txt")"
has "$work/past.txt" "^.1.3.6.1.2.1.1.1.0 = " || fail "GETNEXT beside one past the end: $(cat "$work/past.txt")"

# A full walk reaches the end without an OID going backwards.
peer snmpwalk -v1 "${opts[@]}" -c public "$dev" .1.3 > "$work/walk.txt" 2>&1 || fail "walk of .1.3 failed"
has "$work/walk.txt" "not increasing" && fail "the walk went backwards"
has "$work/walk.txt" "^.1.3.6.1.2.1.2.1.0 = INTEGER" || fail "the walk has no ifNumber"
has "$work/walk.txt" "^.1.3.6.1.2.1.11.1.0 = Counter32" || fail "the walk has no snmp group"
has "$work/walk.txt" "^$ent.4.1.0 = IpAddress: $dev" || fail "the walk has no ip_addr variable"
grep -v '^End of MIB' "$work/walk.txt" | tail -n 1 | grep -q '^.1.3.6.1.4.1' || fail "the walk did not reach the private subtree's end"

# The maker's subtree as managers address it: each OID answers the value
# of the setting or fact laid out there (the product facts from the record).
fact() { sed -n "s/^$1=//p" "$root/proc/product_params"; }
mac=$(fact ethaddr0 | tr ':' ' ' | tr a-f A-F)
while read -r oid answer; do
  got=$(get public "$ent.$oid" 2>&1 || true)
  case "$got" in *"= $answer" | *"= $answer ") ;; *) fail "$ent.$oid answers '$got', not '$answer'" ;; esac
done <<TABLE
1.1.0 STRING: "$(fact default_name)"
1.2.0 Hex-STRING: $mac
1.3.0 INTEGER: $(fact hw_project)
1.6.0 INTEGER: $(fact serial_no)
1.8.0 INTEGER: $(fact month)
1.14.0 STRING: "hall-info"
1.16.0 STRING: "en"
1.21.0 INTEGER: 4000
2.1.0 INTEGER: 1
2.2.1.1.1 INTEGER: 1
2.2.1.8.1 STRING: "ops@example.test"
2.2.1.10.1 INTEGER: 7
2.2.1.12.1 STRING: "desk@example.test"
3.1.0 INTEGER: 8
3.2.1.1.3 INTEGER: 3
3.2.1.2.2 STRING: "START2"
3.2.1.5.2 INTEGER: 9101
3.2.1.14.1 STRING: "REPL1"
4.1.0 IpAddress: $dev
4.2.0 IpAddress: 255.255.255.0
4.14.0 STRING: "example.test"
4.18.1.1.2 INTEGER: 2
4.18.1.2.1 STRING: "*"
6.21.1.10.1 STRING: "HallPrinter"
7.1.0 IpAddress: 192.0.2.1
7.5.0 STRING: "public"
7.9.1.1.2 INTEGER: 2
7.9.1.2.1 IpAddress: 192.0.2.1
7.9.1.6.1 INTEGER: 2
7.9.1.7.2 STRING: "v6traps"
8.1.0 INTEGER: 0
8.11.0 STRING: "http://up.test/"
22.1.0 INTEGER: 0
25.5.0 INTEGER: 1
25.2.1.3.2 STRING: "desk@example.test"
25.2.1.10.2 INTEGER: 12
25.6.1.1.1 INTEGER: 1
25.6.1.2.1 INTEGER: 7
25.8.5.0 STRING: "poller"
30.1.0 INTEGER: 8
30.2.1.2.1 STRING: "ThinHall"
30.2.1.4.3 STRING: "DriverThree"
TABLE
for absent in 3.101.1.1.1 3.2.0 2.2.1.1.2 7.11.0; do
  { get public "$ent.$absent" 2>&1 || true; } | grep -q noSuchName || fail "$ent.$absent answers"
done
# The vendor's print-server status group and its write-only subtree (on as
# shipped) show a manager nothing: GETNEXT of either goes on to the next
# subtree that is on (the interface counters, the device password).
while read -r from next; do
  getnext public "$from" | grep -q "^$next = " || fail "GETNEXT of $from: $(getnext public "$from" 2>&1)"
done <<TABLE
.1.3.6.1.4.1.11.2.3.9.1.1 .1.3.6.1.4.1.11.2.4.1.1.0
.1.3.6.1.4.1.11.2.13 .1.3.6.1.4.1.11.2.15.1.0
TABLE

# SET of parameters, read back with paramtool; a bad value answers badValue
# and changes nothing; index columns and status words are read-only.
set_var public .1.3.6.1.2.1.1.5.0 s printer-hall > /dev/null || fail "SET of sysName"
[ "$(param get sys_name)" = "printer-hall" ] || fail "sysName not stored: $(param get sys_name)"
get public .1.3.6.1.2.1.1.5.0 | grep -q '"printer-hall"' || fail "sysName not read back"
lp1_tcp=$ent.3.2.1.5.1
set_var public "$lp1_tcp" i 9200 > /dev/null || fail "SET of lp1_tcp_port"
stored_tcp_port() { [ "$(param get lp1_tcp_port)" = "$1" ]; }
eventually 30 stored_tcp_port 9200 || fail "lp1_tcp_port not stored: $(param get lp1_tcp_port)"
set_var public "$ent.4.1.0" a 192.0.2.10 > /dev/null || fail "SET of ip_addr to the same address"
set_var public "$lp1_tcp" s "not-a-number" > "$work/bad.txt" 2>&1 && fail "a bad value was taken"
has "$work/bad.txt" "badValue" || fail "a bad value did not answer badValue: $(cat "$work/bad.txt")"
[ "$(param get lp1_tcp_port)" = "9200" ] || fail "a bad value changed lp1_tcp_port"
set_var public "$ent.3.2.1.1.1" i 5 > "$work/ro.txt" 2>&1 && fail "an index column was written"
# Version 1 answers an object that cannot be set noSuchName, never readOnly.
has "$work/ro.txt" "Reason: (noSuchName)" || fail "an index column did not answer noSuchName: $(cat "$work/ro.txt")"
set_var public .1.3.6.1.2.1.2.1.0 i 5 > "$work/ro.txt" 2>&1 && fail "ifNumber was written"
has "$work/ro.txt" "Reason: (noSuchName)" || fail "ifNumber did not answer noSuchName: $(cat "$work/ro.txt")"

# The raw port set above is served at once, without a restart: a job to it
# prints and the old port refuses. A port set to 0 (lp1's raw port,
# ThinPrint's) listens no more, and set again listens at once.
takes() { peer nc -z -w 5 "$dev" "$1"; }
refuses() { ! takes "$1"; }
eventually 30 takes 9200 || fail "the raw port set to 9200 does not listen"
refuses 9100 || fail "the old raw port 9100 still takes connections"
printf 'to the raw port set by SNMP\n' > "$work/moved"
before=$(size_of "$capture")
peer timeout 30 nc -N "$dev" 9200 < "$work/moved" || fail "nc to the raw port set by SNMP"
printed_is "$before" "$work/moved" || fail "the raw port set by SNMP did not print: $(printed_since "$before")"
while read -r oid value port; do
  set_var public "$oid" i "$value" > /dev/null || fail "SET of $oid to $value"
  if [ "$value" = 0 ]; then
    eventually 30 refuses "$port" || fail "port $port still listens after SET of $oid to 0"
  else
    eventually 30 takes "$port" || fail "port $port does not listen after SET of $oid to $value"
  fi
done << TABLE
$lp1_tcp 0 9200
$ent.1.21.0 0 4000
$ent.1.21.0 4000 4000
$lp1_tcp 9200 9200
TABLE
kill -0 "$daemon_pid" || fail "the device restarted after SETs of its listening ports"
echo "ok: raw and ThinPrint ports set by SNMP listen at once, without a restart"

# With a password only the password community writes; "public" and the
# read community (quodberg) read only while access control is off and never
# write: their SET is answered noSuchName at its first binding (a community
# that may read is no failed authentication), and with access control on
# they get no answer at all. Before each row the password is answered, so a
# slowed sender (after a refused community) has waited its time.
set_var public "$ent.1.12.0" s secret7 > /dev/null || fail "SET of passwd"
get secret7 "$ent.1.12.0" | grep -q '"\*\*\*\*\*"' || fail "passwd is not shown masked"
while read -r control community operation want; do
  [ -n "$control" ] || continue
  agent_answers secret7 || fail "the password is not answered before '$community $operation'"
  set_var secret7 "$ent.1.13.0" i "$control" > /dev/null || fail "SET of access_control to $control"
  agent_answers secret7 || fail "the password is not answered after access_control $control"
  case $operation in
    get) args=(snmpget .1.3.6.1.2.1.1.7.0) ;;
    set) args=(snmpset .1.3.6.1.2.1.1.6.0 s "by-$community") ;;
  esac
  if [ "$want" = refused ]; then
    refused "${args[0]}" "$community" "${args[@]:1}" || fail "$community ${operation} with access_control $control answered"
    continue
  fi
  if [ "$want" = noSuchName ]; then
    peer "${args[0]}" -v1 "${opts[@]}" -c "$community" "$dev" "${args[@]:1}" .1.3.6.1.2.1.1.5.0 s "by-$community" \
      > "$work/row.txt" 2>&1 && fail "$community $operation with access_control $control was taken"
    has "$work/row.txt" "Reason: (noSuchName)" && has "$work/row.txt" "Failed object: .1.3.6.1.2.1.1.6.0$" ||
      fail "$community $operation with access_control $control: $(cat "$work/row.txt")"
    get secret7 .1.3.6.1.2.1.1.6.0 .1.3.6.1.2.1.1.5.0 | grep -q "by-$community" && fail "$community wrote"
    continue
  fi
  peer "${args[0]}" -v1 "${opts[@]}" -c "$community" "$dev" "${args[@]:1}" > "$work/row.txt" 2>&1 ||
    fail "$community $operation with access_control $control: $(cat "$work/row.txt")"
  [ "$operation" = get ] || get secret7 .1.3.6.1.2.1.1.6.0 | grep -q "by-$community" ||
    fail "$community did not write"
done <<'CASES'
2 public get answered
2 public set noSuchName
2 quodberg get answered
2 quodberg set noSuchName
2 secret72 set answered
1 public get refused
1 quodberg get refused
1 public set refused
1 secret7 get answered
1 secret7 set answered
CASES
agent_answers secret7 || fail "the password is not answered after the table"
# The refused rows named communities the device knows: bad uses, not names.
get secret7 .1.3.6.1.2.1.11.5.0 | grep -q 'Counter32: [1-9]' ||
  fail "no snmpInBadCommunityUses after the refused rows: $(get secret7 .1.3.6.1.2.1.11.5.0)"
set_var secret7 "$ent.1.13.0" i 2 > /dev/null
set_var secret7 "$ent.1.12.0" s "" > /dev/null 2>&1 || true

# Malformed datagrams: no answer, and the agent keeps serving. The last is
# a GETNEXT of ifIndex.2^35, a sub-identifier beyond 32 bits.
for hex in 31020100 3084 30850000000000 3003020100 300a0201000406707562 \
  302602010004067075626c6963a019020101020100020100300e300c06088f8f8f8f8f8f8f8f0500 \
  3029020100040670756626c6963a01c02010102010002010030113084000000000c06082b06010201010100050 \
  302d02010004067075626c6963a12002010102010002010030153013060f2b06010201020201018180808080000500; do
  printf '%s' "$hex" | xxd -r -p | peer timeout 0.5 nc -u -w 1 "$dev" 161 > "$work/odd.out" || true
  [ -s "$work/odd.out" ] && fail "a malformed datagram was answered ($hex)"
done
get public .1.3.6.1.2.1.1.7.0 | grep -q 'INTEGER: 72' || fail "the agent stopped after malformed datagrams"
get public .1.3.6.1.2.1.11.6.0 | grep -q 'Counter32: [1-9]' || fail "parse errors were not counted"

# MIB-II beside Debian's snmpd in the device's namespace. Differences the
# agent has by design: interfaces are numbered by their /proc/net/dev line,
# and the loopback address is not in ipAddrTable.
printf 'rocommunity public\n' > "$work/snmpd.conf"
device snmpd -f -Lo -m '' -C -c "$work/snmpd.conf" udp:1161 > "$work/snmpd.log" 2>&1 &
pids+=($!)
eventually 30 sh -c "ip netns exec $ns snmpget -v1 -On -m '' -t 1 -r 0 -c public 127.0.0.1:1161 .1.3.6.1.2.1.1.3.0 > /dev/null 2>&1" ||
  fail "snmpd did not start: $(cat "$work/snmpd.log")"
for oid in .1.3.6.1.2.1.4.1.0 .1.3.6.1.2.1.4.2.0 .1.3.6.1.2.1.4.13.0 .1.3.6.1.2.1.6.1.0 .1.3.6.1.2.1.6.2.0 \
  .1.3.6.1.2.1.6.3.0 .1.3.6.1.2.1.6.4.0 .1.3.6.1.2.1.4.20.1.1.$dev .1.3.6.1.2.1.4.20.1.3.$dev \
  .1.3.6.1.2.1.4.21.1.1.192.0.2.0 .1.3.6.1.2.1.4.21.1.11.192.0.2.0 .1.3.6.1.2.1.7.5.1.2.0.0.0.0.1161; do
  ours=$(local_get 161 "$oid" 2>&1 || true)
  theirs=$(local_get 1161 "$oid" 2>&1 || true)
  [ "$ours" = "$theirs" ] || fail "MIB-II differs at $oid: ours '$ours', snmpd '$theirs'"
done
# Every listener is dual-stack (it stands in /proc/net/tcp6 and udp6 only):
# the connection tables still list its IPv4 side.
get public .1.3.6.1.2.1.6.13.1.1.0.0.0.0.80.0.0.0.0.0 | grep -q 'INTEGER: 2' ||
  fail "tcpConnTable does not list the web server's listener"
get public .1.3.6.1.2.1.7.5.1.2.0.0.0.0.161 | grep -q 'INTEGER: 161' || fail "udpTable does not list the agent's socket"
eth=$(device snmpwalk -v1 "${opts[@]}" -c public 127.0.0.1:1161 .1.3.6.1.2.1.2.2.1.2 | grep '"eth0"' | sed 's/.*\.\([0-9]*\) = .*/\1/')
our_eth=$(get public .1.3.6.1.2.1.2.2.1.2.2 | grep -c '"eth0"' || true)
[ "$our_eth" = 1 ] || fail "ifDescr.2 is not eth0"
for column in 3 4 6; do
  [ "$(get public .1.3.6.1.2.1.2.2.1.$column.2 | cut -d= -f2)" = \
    "$(local_get 1161 .1.3.6.1.2.1.2.2.1.$column.$eth | cut -d= -f2)" ] ||
    fail "ifTable column $column of eth0 differs"
done
# With its link gone (the peer's end down) eth0 is still set up but no
# longer operational: ifAdminStatus up, ifOperStatus down.
status_of() { local_get 161 .1.3.6.1.2.1.2.2.1.7.2 .1.3.6.1.2.1.2.2.1.8.2 | sed 's/.*: //' | tr '\n' ' '; }
[ "$(status_of)" = "1 1 " ] || fail "eth0 with its link is not up: $(status_of)"
ip -n "$ns-peer" link set veth0 down
link_gone() { [ "$(status_of)" = "1 2 " ]; }
eventually 30 link_gone || fail "eth0 without its link reads admin and oper status $(status_of)"
ip -n "$ns-peer" link set veth0 up
ip -n "$ns-peer" addr replace fd00:5::1/64 dev veth0 nodad
agent_answers || fail "the agent does not answer once the link is back"
[ "$(status_of)" = "1 1 " ] || fail "eth0 with its link back is not up: $(status_of)"

# The Ethernet statistics of eth0: indexed by its ifIndex in our ifTable
# and laid out like snmpd's dot3StatsTable where snmpd serves one (the
# values of a veth differ, the columns we serve and their types must not).
dot3=.1.3.6.1.2.1.10.7.2.1
peer snmpwalk -v1 "${opts[@]}" -c public "$dev" "$dot3" > "$work/dot3.txt" 2>&1 || fail "walk of dot3StatsTable"
has "$work/dot3.txt" "^$dot3.1.2 = INTEGER: 2" || fail "dot3StatsIndex is not eth0's ifIndex: $(cat "$work/dot3.txt")"
[ "$(grep -c "^$dot3\." "$work/dot3.txt")" = 13 ] || fail "dot3StatsTable has not 13 columns"
layout() { grep "^$dot3\." "$1" | sed 's/^\([.0-9]*\)\.[0-9]* = \([A-Za-z0-9]*\):.*/\1 \2/'; }
device snmpwalk -v1 "${opts[@]}" -c public 127.0.0.1:1161 "$dot3" > "$work/dot3.snmpd" 2>&1 || true
if grep -q "^$dot3\." "$work/dot3.snmpd"; then
  snmpd_eth=$(grep "^$dot3\.1\.$eth = " "$work/dot3.snmpd" || true)
  [ -n "$snmpd_eth" ] || fail "snmpd has no dot3 row for eth0 ($eth)"
  grep "\.$eth = " "$work/dot3.snmpd" > "$work/dot3.snmpd.eth"
  layout "$work/dot3.snmpd.eth" > "$work/dot3.snmpd.layout"
  echo "snmpd's dot3StatsTable for eth0: $(tr '\n' ' ' < "$work/dot3.snmpd.layout")"
  layout "$work/dot3.txt" | while read -r column type; do
    theirs=$(grep "^$column " "$work/dot3.snmpd.layout" | cut -d' ' -f2 || true)
    [ -z "$theirs" ] || [ "$theirs" = "$type" ] || fail "dot3 column $column: ours $type, snmpd $theirs"
  done
  echo "ok: dot3StatsTable columns laid out as snmpd's"
else
  echo "note: this snmpd serves no dot3StatsTable; its layout was not compared"
fi
# The vendor interface counters are live: a GET in between raises the frames.
hp=.1.3.6.1.4.1.11.2.4.1
get public "$hp.7.0" | grep -q 'INTEGER: 2' || fail "the WLAN role variable is not 2 on a wired device"
get public "$hp.1.0" | grep -q 'Counter32:' || fail "no received-frames counter"
# The vendor configuration groups read the parameters; the label-printer
# emulation's status is 2 since SNMP changed settings above.
get public .1.3.6.1.4.1.11.2.4.3.1.0 | grep -q "IpAddress: $dev" || fail "the vendor address variable"
get public .1.3.6.1.4.1.683.6.3.0 | grep -q "IpAddress: 255.255.255.0" || fail "the label-printer mask variable"
get public .1.3.6.1.4.1.683.1.10.0 | grep -q 'INTEGER: 2' || fail "the print-server status is not 2 after SETs"

# Traps: the cold start went to both targets (IPv6 with its own community),
# a refused community to target 1, which asked for authentication traps.
refused snmpget wrong .1.3.6.1.2.1.1.7.0 || fail "community wrong was accepted"
agent_answers || fail "the agent does not answer after a refused community"
eventually 30 has "$work/traps.log" "UDP/IPv6: \[fd00:5::10\]" || fail "no trap over IPv6: $(cat "$work/traps.log")"
eventually 30 sh -c "grep -A3 'UDP: \[$dev\]' '$work/traps.log' | grep -q 'Cold Start'" ||
  fail "no cold start trap over IPv4: $(cat "$work/traps.log")"
eventually 30 has "$work/traps.log" "Authentication Failure" || fail "no authentication failure trap"

# The printer runs out of paper: target 1 gets the enterprise trap with the
# port's status word under its mask; target 2 did not ask for it.
"$build/printersim" ctl "$work/sim/ctl" status 0x38 > /dev/null
status_trap() { grep -A6 "UDP: \[$dev\]" "$work/traps.log" | grep -q "$ent.2.2.1.2.1 = INTEGER: 2"; }
eventually 30 status_trap || fail "no status change trap: $(cat "$work/traps.log")"
get public "$ent.2.2.1.2.1" | grep -q 'INTEGER: 2' || fail "the port status word is not paper empty"
grep -A2 "UDP/IPv6" "$work/traps.log" | grep -q "Enterprise Specific" && fail "target 2 got a status trap it did not ask for"

# A burst of SETs: each is answered with its value, and the last is on the
# parameter partition soon after (the burst is written together).
for i in $(seq 30); do
  set_var public .1.3.6.1.2.1.1.6.0 s "burst-$i" | grep -q "burst-$i" || fail "SET $i of a burst"
done
stored_is() { [ "$(param get "$1")" = "$2" ]; }
eventually 30 stored_is sys_location burst-30 ||
  fail "the last SET of a burst is not stored: $(param get sys_location)"

# A SET is answered with the value sent, whatever is stored or done, then
# the setting is stored (a status page asked for is printed, not stored).
while read -r oid type value name; do
  set_var public "$oid" "$type" "$value" > "$work/set.txt" || fail "SET of $oid to $value: $(cat "$work/set.txt")"
  case $type in s) want="STRING: \"$value\"" ;; i) want="INTEGER: $value" ;; a) want="IpAddress: $value" ;; esac
  [ "$(sed 's/^[^=]*= //' "$work/set.txt")" = "$want" ] || fail "SET of $oid to $value answered $(cat "$work/set.txt")"
  [ "$name" = - ] || eventually 30 stored_is "$name" "$value" || fail "$name not stored as $value: $(param get "$name")"
done << TABLE
.1.3.6.1.2.1.1.4.0 s desk-7 sys_contact
.1.3.6.1.2.1.1.5.0 s hall-printer sys_name
$ent.1.14.0 s lobby-info info_txt
$ent.2.2.1.8.1 s night@example.test nf_mail_addr1
$ent.3.2.1.5.2 i 9301 lp2_tcp_port
$ent.7.1.0 a 192.0.2.1 nf_trap_ip1
$ent.8.1.0 i 11 -
TABLE
echo "ok: SETs answered with their values and stored"

# Writing back what a variable reads changes nothing: unset hosts (the
# monitor host and the time server, read only at start) and an IPv6 trap
# target read 0.0.0.0, the vendor password state reads NOT_SET. Each SET is
# taken with its value, the setting stays as it was, and the device does
# not restart (the restart would follow the answer; the sweep below goes on
# asking the same device).
reads() { get public "$1" | grep -q "= [A-Za-z]*: \"\?$2\"\?$"; }
while read -r oid type value name; do
  want=$(param get "$name")
  reads "$oid" "$value" || fail "$oid does not read $value: $(get public "$oid" 2>&1)"
  set_var public "$oid" "$type" "$value" > "$work/back.txt" || fail "SET of $oid to $value: $(cat "$work/back.txt")"
  has "$work/back.txt" "$value" || fail "SET of $oid to $value answered $(cat "$work/back.txt")"
  reads "$oid" "$value" || fail "$oid reads $(get public "$oid" 2>&1) after $value was written back"
  [ "$(param get "$name")" = "$want" ] || fail "writing back $value stored $name as '$(param get "$name")', not '$want'"
done << TABLE
$ent.8.15.0 a 0.0.0.0 monitor_host
$ent.21.2.0 a 0.0.0.0 sntp_server
$ent.7.2.0 a 0.0.0.0 nf_trap_ip2
.1.3.6.1.4.1.11.2.15.1.0 s NOT_SET passwd
TABLE
agent_answers || fail "the agent does not answer after values written back"

# A SET takes effect whole or not at all. Each row's request sets settings,
# a trap target, a port number and the action variable to restart, then
# has a binding refused (read-only, a value of another type than the
# variable reads - even digits to a number or four letters to an address -,
# a bad value, a name the agent does not have), then one more setting: the
# answer names the refused binding, and no variable reads other than before
# (the restart is not done either). A text longer than the agent holds is
# a bad value as well, not one cut to fit. Then one request of the same kind
# is taken whole.
contact=.1.3.6.1.2.1.1.4.0
location=.1.3.6.1.2.1.1.6.0
taken_oids=("$contact" "$ent.1.14.0" "$ent.7.1.0" "$ent.3.2.1.5.2" "$ent.8.1.0" "$location")
readings() {
  local oid
  for oid in "${taken_oids[@]}"; do get public "$oid"; done
}
readings > "$work/whole.before" || fail "the variables of the whole SETs are not read"
long_text=$(printf 'x%.0s' $(seq 600))
while read -r reason oid type value; do
  set_var public "$contact" s "half-$reason" "$ent.1.14.0" s half-info "$ent.7.1.0" a 192.0.2.99 \
    "$ent.3.2.1.5.2" i 9399 "$ent.8.1.0" i 10 "$oid" "$type" "$value" "$location" s half-location \
    > "$work/half.txt" 2>&1 && fail "a SET with $oid refused was taken: $(cat "$work/half.txt")"
  has "$work/half.txt" "Reason: ($reason)" || fail "SET with $oid refused: $(cat "$work/half.txt")"
  has "$work/half.txt" "Failed object: $oid\$" || fail "SET with $oid refused names another: $(cat "$work/half.txt")"
  readings > "$work/whole.after" || fail "the variables are not read after a SET with $oid refused"
  diff "$work/whole.before" "$work/whole.after" > "$work/whole.diff" ||
    fail "a SET with $oid refused ($reason) changed: $(cat "$work/whole.diff")"
done << TABLE
noSuchName .1.3.6.1.2.1.2.1.0 i 5
noSuchName $ent.3.2.1.1.1 i 5
noSuchName .1.3.6.1.2.1.1.1.0 s read-only
badValue .1.3.6.1.2.1.1.5.0 o .1.3.6.1
badValue $ent.3.2.1.5.1 s not-a-number
badValue $ent.3.2.1.5.1 a 192.0.2.5
badValue $ent.3.2.1.5.1 s 9300
badValue $ent.3.2.1.5.1 u 9300
badValue .1.3.6.1.2.1.1.5.0 i 5
badValue .1.3.6.1.2.1.1.5.0 a 192.0.2.5
badValue $ent.4.1.0 s abcd
badValue .1.3.6.1.2.1.1.5.0 s $long_text
badValue .1.3.6.1.2.1.1.5.0 x 6E616D6500646F6F72
noSuchName .1.3.6.1.2.1.1.99.0 i 1
noSuchName $ent.3.101.1.1.1 i 1
TABLE
[ "$(param get sys_contact)" = desk-7 ] || fail "a refused SET stored sys_contact: $(param get sys_contact)"
agent_answers || fail "the agent does not answer after the refused SETs"
kill -0 "$daemon_pid" || fail "the device restarted after a refused SET"
set_var public "$contact" s whole-contact "$ent.1.14.0" s whole-info "$ent.7.1.0" a 192.0.2.99 \
  "$ent.3.2.1.5.2" i 9399 "$location" s whole-location > "$work/whole.txt" 2>&1 ||
  fail "a SET of five settings: $(cat "$work/whole.txt")"
trap_target() { [ "$(param get nf_trap_ip1 | awk -F. '{ printf "%d.%d.%d.%d", $1, $2, $3, $4 }')" = "$1" ]; }
for setting in sys_contact=whole-contact info_txt=whole-info lp2_tcp_port=9399 sys_location=whole-location; do
  eventually 30 stored_is "${setting%%=*}" "${setting#*=}" ||
    fail "${setting%%=*} not stored by a SET of five: $(param get "${setting%%=*}")"
done
eventually 30 trap_target 192.0.2.99 || fail "nf_trap_ip1 not stored by a SET of five: $(param get nf_trap_ip1)"
get public "$ent.7.1.0" | grep -q 'IpAddress: 192.0.2.99$' || fail "the trap target does not read its new address"
echo "ok: a SET with one binding refused changes nothing; one without is taken whole"

# 0.0.0.0, as an unset host reads, written to a host that is set clears it:
# the setting is empty again (not the text 000.000.000.000, which the pages,
# the mail sender's domain and DHCP's offered servers would take for a host).
set_var public "$ent.25.7.0" a 192.0.2.25 > /dev/null || fail "SET of the SMTP server"
eventually 30 sh -c "[ -n \"\$('$build/paramtool' -r '$root' get nf_smtp_srv)\" ]" || fail "nf_smtp_srv not stored"
set_var public "$ent.7.1.0" a 0.0.0.0 "$ent.25.7.0" a 0.0.0.0 > "$work/clear.txt" || fail "SET of 0.0.0.0: $(cat "$work/clear.txt")"
for name in nf_trap_ip1 nf_smtp_srv; do
  eventually 30 stored_is "$name" "" || fail "0.0.0.0 stored $name as '$(param get "$name")', not cleared"
done
for oid in "$ent.7.1.0" "$ent.25.7.0"; do
  get public "$oid" | grep -q 'IpAddress: 0.0.0.0$' || fail "$oid reads $(get public "$oid") once cleared"
done
set_var public "$ent.7.1.0" a 192.0.2.1 > /dev/null || fail "SET of the trap target back"
eventually 30 trap_target 192.0.2.1 || fail "nf_trap_ip1 not set back: $(param get nf_trap_ip1)"
echo "ok: 0.0.0.0 clears a host that was set"

# Every variable of a walk set to its own value: each reply carries the
# request's bindings byte for byte, and the device goes on running without
# a restart and without a password. Left out: the action variable, whose
# SETs act (it prints pages, restarts and resets).
peer python3 "$top/tests/system/snmp_sweep.py" "$dev" public --skip "$ent.8.1.0" --taken "$work/taken.txt" \
  > "$work/sweep.txt" 2>&1 || fail "sweep: $(cat "$work/sweep.txt")"
cat "$work/sweep.txt"
agent_answers || fail "the agent does not answer after the sweep"
kill -0 "$daemon_pid" || fail "the device ended during the sweep"
# What was written back is checked again here: a change is stored at most
# a second after it was made, and the sweep took longer.
for setting in passwd= monitor_host= sntp_server= nf_trap_ip2=fd00:5::1; do
  [ "$(param get "${setting%%=*}")" = "${setting#*=}" ] ||
    fail "${setting%%=*} is '$(param get "${setting%%=*}")' after values were written back"
done
echo "ok: every SET of a variable's own value answered with its own bindings; $(grep -c . "$work/taken.txt") taken"

# A setting read only at start: the SET is answered first (with the value
# sent), then the device restarts (exit status 1) with the new value stored,
# and with the value of the binding after it in the same request.
set_var public "$ent.4.1.0" a 192.0.2.11 "$contact" s with-address > "$work/address.txt" ||
  fail "SET of ip_addr was not answered: $(cat "$work/address.txt")"
has "$work/address.txt" "IpAddress: 192.0.2.11" || fail "SET of ip_addr answered $(cat "$work/address.txt")"
eventually 30 sh -c "! kill -0 $daemon_pid 2>/dev/null" || fail "the device did not restart after SET of ip_addr"
status=0
wait "$daemon_pid" || status=$?
daemon_pid=
[ "$status" = 1 ] || fail "exit status $status after SET of ip_addr, not 1 (restart)"
stored=$(param get ip_addr | awk -F. '{ printf "%d.%d.%d.%d", $1, $2, $3, $4 }')
[ "$stored" = "192.0.2.11" ] || fail "ip_addr not stored: $(param get ip_addr)"
[ "$(param get sys_contact)" = with-address ] || fail "sys_contact not stored with ip_addr: $(param get sys_contact)"

# Started again, as its platform does: sysUpTime, printer-up-time and the
# info page's alive time count from this start. Each is read first, then
# the time since the start is taken: none may exceed it.
# It starts without its IPv6 address (gone already when the device put its
# link down as it stopped), so the system refuses the start trap to the
# IPv6 target (no route): that trap goes out once the address is back,
# while the IPv4 target's went at once.
# grew FILE TEXT COUNT: more than COUNT lines of FILE hold TEXT.
lines() { grep -c -- "$2" "$1" || true; }
grew() { [ "$(lines "$1" "$2")" -gt "$3" ]; }
refused="snmp_send_udp: Network is unreachable" v4="UDP: \[192.0.2.11\]" v6="UDP/IPv6: \[fd00:5::10\]"
refused_before=$(lines "$work/daemon.log" "$refused")
v4_before=$(lines "$work/traps.log" "$v4")
v6_before=$(lines "$work/traps.log" "$v6")
ip -n "$ns" addr del fd00:5::10/64 dev eth0 2> /dev/null || true
dev=192.0.2.11
started=$(date +%s%N)
PLATFORM_ROOT=$root ip netns exec "$ns" "$build/printserverd" >> "$work/daemon.log" 2>&1 &
daemon_pid=$!
eventually 60 grew "$work/daemon.log" "$refused" "$refused_before" ||
  fail "the start trap to the IPv6 target was not refused without the address"
eventually 30 grew "$work/traps.log" "$v4" "$v4_before" ||
  fail "no start trap over IPv4 while the IPv6 one was refused: $(cat "$work/traps.log")"
ip -n "$ns" addr add fd00:5::10/64 dev eth0 nodad
eventually 30 grew "$work/traps.log" "$v6" "$v6_before" ||
  fail "the refused start trap never reached the IPv6 target: $(cat "$work/traps.log")"
agent_answers || fail "the agent does not answer after the restart"
eventually 30 listening 631 || fail "IPP does not listen after the restart"
eventually 30 listening 80 || fail "the web server does not listen after the restart"
up_ticks=$(get public .1.3.6.1.2.1.1.3.0 | sed -n 's/.*Timeticks: (\([0-9]*\)).*/\1/p')
peer python3 "$top/tests/system/ipp_client.py" "http://$dev:631/ipp/lp1" 11 printer-uri="ipp://$dev/ipp/lp1" \
  requested-attributes=printer-up-time > "$work/up.ipp" || fail "printer-up-time: $(cat "$work/up.ipp")"
up_ipp=$(sed -n 's/^printer-up-time=//p' "$work/up.ipp")
peer curl -s -m 20 "http://$dev/info" > "$work/info.html" || fail "the info page"
alive=$(sed -n 's/^<TR><TD>Alive time (Days:hh.mm.ss)<TD> \([0-9]*\):\([0-9]*\)\.\([0-9]*\)\.\([0-9]*\)$/\1 \2 \3 \4/p' "$work/info.html")
[ -n "$up_ticks" ] && [ -n "$up_ipp" ] && [ -n "$alive" ] ||
  fail "up-times: sysUpTime '$up_ticks', printer-up-time '$up_ipp', alive '$alive' ($(grep -i alive "$work/info.html"))"
up_alive=$(echo "$alive" | awk '{ print (($1 * 24 + $2) * 60 + $3) * 60 + $4 }')
since=$(( ($(date +%s%N) - started) / 10000000 ))  # ticks of 10 ms since the start
for up in "sysUpTime $up_ticks" "printer-up-time $((up_ipp * 100))" "alive-time $((up_alive * 100))"; do
  read -r name ticks <<< "$up"
  [ "$ticks" -le "$since" ] || fail "$name of $ticks ticks, but the device started $since ticks ago"
done
echo "ok: after a restart sysUpTime, printer-up-time and the alive time count from the new start"
echo "PASS"
