#!/usr/bin/env bash
# The allowed-hosts list holds in the daemon itself, without the kernel's
# filter rules (as on a device where installing them failed): with the
# rules flushed after the start, a host outside the list is refused on every
# print protocol, on the web and by SNMP SET, while the listed host prints.
# Both hosts are addresses of the peer namespace; the stock clients run
# unchanged, the peer's route picks the address they leave from. A list
# saved from a host it would shut out is refused. The services listen
# for IPv6 too: the hosts' IPv4 connections reach the same listeners as
# IPv4-mapped addresses and are judged by the rows, while a host on IPv6,
# by its global or its link-local address, matches no row and is refused;
# at the end a host listed by name is let in at its IPv6 address, and an
# IPv6 network row lets in the addresses within it.
# usage: tests/system/test_allowed_hosts.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psah "${1:-}" nc curl rlpr ipptool snmpget snmpset iptables-legacy ip6tables-legacy
dev=192.0.2.10
allowed=192.0.2.1
blocked=192.0.2.2
dev6=2001:db8::10
peer6=2001:db8::2
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

shipped_device_up --peer-addr "$allowed/24"
set_param ip1_sender ""
set_param ip2_sender "$allowed"
set_param ipv6_addr "$dev6"
peer ip addr add "$blocked/24" dev veth0
peer ip addr add "$peer6/64" dev veth0 nodad
start_daemon

# Take the kernel's rules away once the daemon has put them in.
rules_in() { device iptables-legacy -S INPUT | grep -q DROP; }
eventually 30 rules_in || fail "no filter rules: $(device iptables-legacy -S INPUT)"
device iptables-legacy -F INPUT
device ip6tables-legacy -F INPUT
wait_listening 9100 21
# ss shows a listener for both families as *:PORT.
listening_dual() { device ss -ltn | grep -q " \*:$1 "; }
eventually 30 listening_dual 9100 || fail "raw port 9100 not listening on IPv6: $(device ss -ltn)"
settled() { device ip -6 addr show dev eth0 | grep -q "$dev6" && [ -z "$(device ip -6 addr show dev eth0 tentative)" ]; }
eventually 30 settled || fail "IPv6 address $dev6 not ready: $(device ip -6 addr show dev eth0)"
dev_ll=$(device ip -6 -o addr show dev eth0 scope link | awk '{ sub("/.*", "", $4); print $4 }')
[ -n "$dev_ll" ] || fail "no link-local address: $(device ip -6 addr show dev eth0)"
snmp_up() { peer snmpget -v1 -On -m '' -t 1 -r 0 -c public "$dev" .1.3.6.1.2.1.1.7.0 > /dev/null 2>&1; }
eventually 30 snmp_up || fail "the agent does not answer"

# from ADDRESS: the peer's clients leave from that address.
from() { peer ip route replace 192.0.2.0/24 dev veth0 src "$1"; }
uri=ipp://$dev/ipp/lp1

# Each row prints (or writes) marker file $1; it succeeds when the device
# took the request. The same row is run from both hosts.
raw() { peer nc -N -w 5 "$dev" 9100 < "$1"; }
lpd() { (cd "$work" && peer timeout 30 rlpr -H "$dev" -P lp1 "$(basename "$1")" > /dev/null 2>&1); }
ipp() {
  peer ipptool -tv -f "$1" "$uri" "$top/tests/system/ipp/print-job.test" > "$work/ipp.out" 2>&1
}
ftp_stor() { peer curl -sS -m 30 -u user:user -T "$1" "ftp://$dev/lp1" 2> /dev/null; }
http_post() { peer curl -sSf -m 30 --data-binary @"$1" "http://$dev/printer/lp1" > /dev/null 2>&1; }
web_read() { peer curl -sSf -m 30 -o /dev/null "http://$dev/status/general.html" 2> /dev/null; }
snmp_set() {
  peer snmpset -v1 -On -m '' -t 1 -r 1 -c public "$dev" .1.3.6.1.2.1.1.6.0 s "$(basename "$1")" > /dev/null 2>&1
}
rows=(raw lpd ipp ftp_stor http_post web_read snmp_set)

# A blocked host: every request is refused, and nothing it sent is printed
# or stored. IPP tells it why; its SNMP reads are still answered.
from "$blocked"
for row in "${rows[@]}"; do
  echo "blocked $row" > "$work/blocked-$row"
  "$row" "$work/blocked-$row" && [ "$row" != raw ] && fail "$row from the blocked host was taken"
done
has "$work/ipp.out" client-error-forbidden || fail "IPP refusal: $(cat "$work/ipp.out")"
# UDP passes the kernel's rules: the label-printer discovery's restart is
# the daemon's own to refuse.
peer python3 "$top/tests/system/discovery_clients.py" zebra-cmd "$dev" 4201 restart 000001
sleep 1
kill -0 "$daemon_pid" 2> /dev/null && listening 9100 ||
  fail "the blocked host restarted the device over label-printer discovery"
peer snmpget -v1 -On -m '' -t 2 -r 1 -c public "$dev" .1.3.6.1.2.1.1.7.0 > /dev/null ||
  fail "SNMP GET from the blocked host not answered"

# A host on IPv6, at the global and at the link-local address: it reaches
# the device (its web request is reset, not unanswered), and nothing it
# sends is taken.
# The kernel must first have found the device's address (neighbour
# discovery may take seconds on a busy machine): the check is of the daemon.
reachable6() { peer ping -6 -c 1 -W 1 "$1" > /dev/null 2>&1; }
for to in "$dev6" "$dev_ll%veth0"; do
  url=${to/\%/%25}
  eventually 30 reachable6 "$to" || fail "the device's IPv6 address $to does not answer: $(device ip -6 addr show dev eth0)"
  echo "ipv6 raw $to" | peer nc -N -w 5 "$to" 9100 || true
  rc=0
  peer curl -sSf -m 30 -o /dev/null -g "http://[$url]/status/general.html" 2> /dev/null || rc=$?
  case $rc in 52 | 56) ;; *) fail "the web server over IPv6 ($to): curl exit $rc, not a reset" ;; esac
  echo "ipv6 ftp $to" > "$work/ipv6-ftp"
  peer curl -sS -m 30 -u user:user -T "$work/ipv6-ftp" -g "ftp://[$url]/lp1" 2> /dev/null &&
    fail "FTP took a file from a host on IPv6 ($to)"
  echo "ipv6 ipp $to" > "$work/ipv6-ipp"
  peer ipptool -tv -f "$work/ipv6-ipp" "ipp://[$url]/ipp/lp1" "$top/tests/system/ipp/print-job.test" \
    > "$work/ipp6.out" 2>&1 && fail "IPP took a job from a host on IPv6 ($to)"
done

# The listed host: every request is taken; its jobs follow the refused ones
# on the port, so once they are printed a taken refused job would be too.
from "$allowed"
for row in "${rows[@]}"; do
  echo "allowed $row" > "$work/allowed-$row"
  "$row" "$work/allowed-$row" || fail "$row from the allowed host was refused"
done
printed() { grep -qa "allowed $1" "$capture"; }
for row in raw lpd ipp ftp_stor http_post; do
  eventually 30 printed "$row" || fail "$row job of the allowed host not printed"
done
grep -a "blocked " "$capture" && fail "a job of the blocked host was printed"
grep -a "ipv6 " "$capture" && fail "a job of a host on IPv6 was printed"
location=$(peer snmpget -v1 -On -m '' -t 2 -r 1 -c public "$dev" .1.3.6.1.2.1.1.6.0)
grep -q "allowed-snmp_set" <<< "$location" || fail "sysLocation after the SETs: $location"
echo "ok: the blocked host is refused on raw, LPD, IPP, FTP, HTTP POST, web pages and SNMP SET, a host on IPv6 on raw, IPP, FTP and the web; the listed host prints"

# A list saved from a host it leaves out would shut that host out from the
# next start: refused (409) with the reason, nothing of the form stored,
# the device running. A list that lets the host in (its address, its
# network, a star, a name it may resolve to) is stored.
stored() { "$build/paramtool" -r "$root" get "$1"; }
save() {  # save QUERY: the status of a kept save from the listed host
  peer curl -s -m 30 -o "$work/body" -w '%{http_code}' "http://$dev/cgibin/configure_en?page=24&$1&S_K_P=Save"
}
code=$(save "sys_contact=locked&ip1_sender=&ip2_sender=$blocked")
[ "$code" = 409 ] || fail "a list without the saving host: status $code"
has "$work/body" "would not include this computer ($allowed)" || fail "no reason given: $(head -c 600 "$work/body")"
sleep 1
[ "$(stored ip2_sender)" = "$allowed" ] && [ "$(stored sys_contact)" != locked ] ||
  fail "a refused list stored: ip2_sender $(stored ip2_sender), sys_contact $(stored sys_contact)"
kill -0 "$daemon_pid" || fail "a refused list restarted the device"
while IFS='|' read -r query field want; do
  code=$(save "$query")
  [ "$code" = 200 ] || fail "'$query' from the listed host: status $code ($(head -c 300 "$work/body"))"
  stored_is "$root" "$field" "$want" || fail "'$query': $field is $(stored "$field")"
done << CASES
ip2_sender=192.0.2.*&ip3_sender=$blocked|ip3_sender|$blocked
ip2_sender=admin.example|ip2_sender|admin.example
ip1_sender=*&ip2_sender=10.0.0.1|ip1_sender|*
CASES
echo "ok: a list that leaves out the host saving it is refused and says why; lists that let it in are stored"

# Every way of saving a list judges it alike: the saved list with the
# change applied (a row not named keeps its saved value, not the one still
# running; ip9_sender is another name of the first row). Saved now: *,
# 10.0.0.1, $blocked; running: the listed host only. Each change below
# would leave $blocked, 10.0.0.1, $blocked: refused by the form (409), an
# uploaded parameter file (409), the FTP parameter file (550) and SNMP SET
# (badValue), and nothing of it stored.
eventually 30 test -s "$root/etc/certs/cert_srv.pem" || fail "no device certificate"
printf 'sys_contact = locked\nip1_sender = %s\n' "$blocked" > "$work/params.txt"
ent=.1.3.6.1.4.1.1040.2.4.18.1.2  # the allowed-hosts column, by row
# Each way of saving writes what the device answered into $work/answer.
form() {
  save "$1" > "$work/answer"
  cat "$work/body" >> "$work/answer"
}
upload() {
  peer curl -sk -m 30 -o "$work/body" -w '%{http_code}' -F "parameters=@$work/params.txt" \
    "https://$dev/cgibin/load_params_en" > "$work/answer"
  cat "$work/body" >> "$work/answer"
}
ftp_file() {
  peer curl -sS -m 30 -u user:user -T "$work/params.txt" "ftp://$dev/parameters" -v > "$work/answer" 2>&1 || true
}
snmp() { peer snmpset -v1 -On -m '' -t 2 -r 1 -c public "$dev" "$ent.$1" s "$blocked" > "$work/answer" 2>&1 || true; }
reason="would not include this computer ($allowed)"
while IFS='|' read -r how arg status because; do
  "$how" "$arg"
  has "$work/answer" "$status" && has "$work/answer" "$because" || fail "$how $arg: $(head -c 600 "$work/answer")"
  [ "$(stored ip1_sender)" = "*" ] && [ "$(stored sys_contact)" != locked ] ||
    fail "$how $arg stored: ip1_sender $(stored ip1_sender), sys_contact $(stored sys_contact)"
  kill -0 "$daemon_pid" || fail "$how $arg restarted the device"
done << CASES
form|ip9_sender=$blocked|^409|$reason
form|ip1_sender=$blocked&sys_contact=locked|^409|$reason
upload||^409|$reason
ftp_file||550 Parameter file not stored: the allowed hosts|$reason
snmp|1|Reason: (badValue)|Failed object: $ent.1
CASES
# The bindings of one SET are judged together: the row the second adds
# keeps the manager in. Taken, the device restarts to put it in force.
peer snmpset -v1 -On -m '' -t 2 -r 1 -c public "$dev" "$ent.1" s "$blocked" "$ent.3" s "$allowed" > "$work/body" 2>&1 ||
  fail "a SET that keeps the manager in: $(cat "$work/body")"
wait "$daemon_pid" 2> /dev/null && status=0 || status=$?
daemon_pid=
[ "$status" = 1 ] || fail "the device did not restart after the SET (status $status)"
[ "$(stored ip1_sender)" = "$blocked" ] && [ "$(stored ip3_sender)" = "$allowed" ] ||
  fail "the SET stored ip1_sender $(stored ip1_sender), ip3_sender $(stored ip3_sender)"
echo "ok: every way of saving refuses a list that shuts out the sender; a SET whose bindings keep it in is taken"

# A host listed by name is let in at its IPv6 address as well, by the
# kernel's rules and by the daemon's own check, while another host on IPv6
# stays out. The name's A and AAAA records come from a DNS server on the
# peer; each client leaves from the address given to it.
named6=2001:db8::3
set_param dns_primary "$allowed"
set_param ip1_sender v6host.test
for i in 2 3 4 5 6 7 8; do set_param "ip${i}_sender" ""; done
peer ip addr add "$named6/64" dev veth0 nodad
peer python3 "$top/tests/system/dns_peer.py" "$allowed" "$work/dns.log" &
pids+=($!)
eventually 30 has "$work/dns.log" listening || fail "the DNS server did not start"
start_daemon
rules6() { device ip6tables-legacy -S INPUT; }
named_in() { rules6 | grep -q -- "-A INPUT -s $named6/128 -j ACCEPT"; }
eventually 30 named_in || fail "no IPv6 rule for v6host.test: $(rules6)"
wait_listening 9100 80
eventually 30 settled || fail "IPv6 address $dev6 not ready: $(device ip -6 addr show dev eth0)"
# web6 SOURCE SECONDS: a status page over IPv6; raw6 SOURCE TEXT: a raw job.
web6() { peer curl -sSf -m "$2" --interface "$1" -o /dev/null -g "http://[$dev6]/status/general.html" 2> /dev/null; }
raw6() { echo "$2" | peer nc -N -w 5 -s "$1" "$dev6" 9100; }
web6 "$named6" 30 || fail "the named host's web request over IPv6 was not answered"
raw6 "$named6" "named6 raw by the rules" || fail "the named host's raw job over IPv6 was refused"
web6 "$peer6" 5 && fail "the kernel let an unlisted host on IPv6 reach the web server"
raw6 "$peer6" "unlisted6 raw by the rules" && fail "the kernel let an unlisted host on IPv6 reach the raw port"
device ip6tables-legacy -F INPUT
web6 "$named6" 30 || fail "the web server refused the named host over IPv6"
rc=0
web6 "$peer6" 30 || rc=$?
case $rc in 52 | 56) ;; *) fail "the web server and an unlisted host on IPv6: curl exit $rc, not a reset" ;; esac
raw6 "$named6" "named6 raw by the daemon" || fail "the raw port refused the named host over IPv6"
raw6 "$peer6" "unlisted6 raw by the daemon" || true
for by in rules daemon; do
  eventually 30 grep -qa "named6 raw by the $by" "$capture" || fail "the named host's raw job ($by) not printed"
done
grep -a "unlisted6 " "$capture" && fail "a job of an unlisted host on IPv6 was printed"
echo "ok: a host listed by name is let in over IPv6 by the rules and the daemon; an unlisted host on IPv6 is not"

# An IPv6 network row lets in every address of a host within it (a host's
# temporary addresses change, its prefix does not); a host outside stays
# out, by the rules and by the daemon's own check.
outside6=2001:db8::4
peer ip addr add "$outside6/64" dev veth0 nodad
kill -KILL "$daemon_pid"
wait "$daemon_pid" 2> /dev/null || true
set_param ip1_sender "2001:db8::2/127"
start_daemon
network_in() { rules6 | grep -q -- "-A INPUT -s 2001:db8::2/127 -j ACCEPT"; }
eventually 30 network_in || fail "no IPv6 rule for the network row: $(rules6)"
wait_listening 9100 80
eventually 30 settled || fail "IPv6 address $dev6 not ready: $(device ip -6 addr show dev eth0)"
for source in "$peer6" "$named6"; do
  web6 "$source" 30 || fail "the web request of $source in the network row was not answered"
  raw6 "$source" "network6 raw from $source" || fail "the raw job of $source in the network row was refused"
done
web6 "$outside6" 5 && fail "the kernel let a host outside the network row reach the web server"
device ip6tables-legacy -F INPUT
raw6 "$outside6" "outside6 raw by the daemon" || true
for source in "$peer6" "$named6"; do
  eventually 30 grep -qa "network6 raw from $source" "$capture" || fail "the raw job of $source in the network row not printed"
done
web6 "$peer6" 30 || fail "the web server refused a host in the network row"
rc=0
web6 "$outside6" 30 || rc=$?
case $rc in 52 | 56) ;; *) fail "the web server and a host outside the network row: curl exit $rc, not a reset" ;; esac
grep -a "outside6 " "$capture" && fail "a job of a host outside the network row was printed"
echo "ok: an IPv6 network row lets in the addresses within it by the rules and the daemon, and no other"
echo "system test allowed_hosts: all passed"
