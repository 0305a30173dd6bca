#!/usr/bin/env bash
# The mDNS responder against a host on the link that asks without pause:
# however fast the same question comes, each record goes to the group at
# most once a second, while a plain resolver still gets a unicast reply to
# every query; a known answer of half the record's TTL still suppresses it,
# one with other data does not; known answers hold back additional records
# too, and a question nothing answers gets no response; changed data is
# announced again; the instances of a printer unplugged get goodbyes for
# all their records.
# usage: tests/system/test_mdns.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psmd "${1:-}"
dev=192.0.2.10
root="$work/root"
capture="$work/sim/usb0.prn"
. "$top/tests/system/printing.sh"
ok() { echo "ok ($SECONDS s): $*"; }
param() { "$build/paramtool" -r "$root" "$@" > /dev/null || fail "paramtool $*"; }
clients() { peer /usr/bin/python3 "$top/tests/system/discovery_clients.py" "$@"; }

start_printer PostScript,PCL
param set ip_addr "$dev"
param set ip_mask 255.255.255.0
"$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none
peer ip route add 224.0.0.0/4 dev veth0
: > "$work/watch.txt"
clients mdns-watch 120 "$work/watch.txt" & pids+=($!)
eventually 30 has "$work/watch.txt" listening || fail "mDNS watcher did not start"
PLATFORM_ROOT=$root ip netns exec "$ns" stdbuf -oL "$build/printserverd" > "$work/daemon.log" 2>&1 &
daemon_pid=$!
eventually 30 has "$work/watch.txt" "^1 PS-1U.local. 120" || fail "no announcement: $(cat "$work/watch.txt")"
# The names are announced twice, a second apart (nobody asks yet: every PTR
# record is an announcement's).
announced_twice() { [ "$(grep -c '^12 _ipp._tcp.local. 4500' "$work/watch.txt")" = 2 ]; }
eventually 30 announced_twice || fail "announcements: $(grep -c '^12 _ipp._tcp.local. 4500' "$work/watch.txt")"
# The announcement takes more than one message: the first, which names the
# host, carries its address, so a cache that took it alone does not resolve
# the instances to an address it held before.
first_message() {
  awk '/^--/ { if (seen) exit; n = 0; response = $2 == "response"; next }
       { line[++n] = $0 } /^33 / && response { seen = 1 }
       END { for (i = 1; i <= n; i++) print line[i] }' "$work/watch.txt"
}
[ "$(grep -c '^-- response' "$work/watch.txt")" -ge 4 ] ||
  fail "the announcements fit in one message each: $(cat "$work/watch.txt")"
first_message | grep -q '^1 PS-1U.local. 120' || fail "the first message of the announcement has no address: $(first_message)"
# Then, with nothing to send and nobody asking, the responder waits without
# a timeout (no EV_TIMEOUT bit in its Wait4 column of the task table): what
# wakes it is a message, a setting changed or the link.
bonjour_awaits() {
  peer curl -s -m 30 "http://$dev/info/tasks.html" | sed -n 's/.*<TD>Bonjour<TD>sleeping<TD>\([0-9a-f]*\)<TD>.*/\1/p'
}
waits_untimed() { local w; w=$(bonjour_awaits); [ -n "$w" ] && [ $((0x$w & 1)) = 0 ]; }
eventually 30 waits_untimed || fail "the idle responder waits with a timeout: events $(bonjour_awaits)"
ok "announced twice a second apart; idle, the responder waits for events alone"

# Each row: the name, the type asked for, where from (port 5353 to the
# group, or "legacy": another port to the device), queries a second and
# for how many seconds. While asked, and half a second after, the device
# multicasts the answer about once a second: at least once, at most twice
# for every second it took (and one more); a legacy querier gets its
# unicast reply to every query, which it sends 8 at most unanswered. The
# client waits for the replies of a busy daemon; the seconds it took are
# the measure, not the seconds asked for.
instance='Laser 1@PS-1U._ipp._tcp.local'
rows=(
  "PS-1U.local|1|multicast|1000|3"
  "$instance|33|multicast|1000|3"
  "_ipp._tcp.local|12|multicast|1000|3"
  "PS-1U.local|1|legacy|200|3"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name type source rate seconds <<< "$row"
  read -r multicast sent replied took <<< "$(clients mdns-flood "$name" "$type" "$dev" "$seconds" "$rate" "$source")"
  most=$(awk -v t="$took" 'BEGIN { m = int(2 * t); if (m < 2 * t) m++; print m + 1 }')
  [ "$multicast" -ge 1 ] && [ "$multicast" -le "$most" ] ||
    fail "$name type $type asked $rate times a second ($source) for $seconds s: $multicast multicast answers in $took s"
  if [ "$source" = legacy ]; then
    [ "$sent" -ge 10 ] && [ "$replied" = "$sent" ] || fail "$replied unicast replies to $sent legacy queries"
  fi
done
ok "the host, SRV and PTR records asked 1000 times a second are multicast about once a second; legacy queries each get their unicast reply"

# A querier holding the address for exactly half its TTL (60 of 120 s)
# gets no answer with it; asked again without it, it does.
[ "$(clients mdns-known PS-1U $dev 60)" = "0 1" ] || fail "known answer of half the TTL: $(clients mdns-known PS-1U $dev 60)"
[ "$(clients mdns-known PS-1U $dev 59)" = "1 1" ] || fail "known answer of less than half the TTL: $(clients mdns-known PS-1U $dev 59)"
ok "a known answer with half the TTL suppresses the answer, one with less does not"

# A known TXT record suppresses the device's only when it is the same: one
# a byte off (a querier's old copy) is answered.
[ "$(clients mdns-known-txt "$instance" $dev)" = "0 1" ] || fail "known TXT records: $(clients mdns-known-txt "$instance" $dev)"
ok "a known TXT record equal to the device's suppresses it, an old one does not"

# Known answers leave out additional records as they do answers: a querier
# that holds the instance's SRV and TXT and the host's address gets the PTR
# alone; without them it gets all three as additional records.
extra=$(clients mdns-known-extra "$instance" PS-1U $dev)
[ "$extra" = "1 0 0 0 / 1 1 1 1" ] || fail "PTR, additional SRV, TXT and A with and without known answers: $extra"
ok "known answers suppress the additional records they hold"

# A response carries an answer: the question for an instance's address
# (an instance has none) gets one, its NSEC record, as does the host's
# address; a service type is a shared name that nobody denies a type of:
# a question for its address gets no message.
[ "$(clients mdns-unanswered "$instance" 1 $dev)" = "1 0" ] ||
  fail "an instance's address: $(clients mdns-unanswered "$instance" 1 $dev)"
[ "$(clients mdns-unanswered PS-1U.local 1 $dev)" = "1 0" ] || fail "the host's address: $(clients mdns-unanswered PS-1U.local 1 $dev)"
[ "$(clients mdns-unanswered _ipp._tcp.local 1 $dev)" = "0 0" ] ||
  fail "a service type's address was answered: $(clients mdns-unanswered _ipp._tcp.local 1 $dev)"
ok "a question nothing answers gets no response, not one of additional records alone"

# What the records carry changes without a restart. A new description (the
# TXT's note) is announced twice with the cache-flush bit, so no cache
# keeps the old TXT for its 75 minutes, and a plain resolver asking then
# gets the new one. (A printer unplugged and plugged again: see
# test_discovery.sh.)
: > "$work/watch2.txt"
clients mdns-watch 120 "$work/watch2.txt" & pids+=($!)
eventually 30 has "$work/watch2.txt" listening || fail "the second mDNS watcher did not start"
saved=$(peer curl -s -m 30 -o /dev/null -w '%{http_code}' \
  "http://$dev/cgibin/configure_en?page=24&sys_descr=Second+floor&S_K_P=Save")
[ "$saved" = 200 ] || fail "the description was not saved: $saved"
new_txt() { [ "$(grep -c "^16 $instance. 4500 flush .*|note=Second floor|" "$work/watch2.txt")" -ge 2 ]; }
eventually 60 new_txt || fail "the new TXT was not announced twice: $(grep '^16 ' "$work/watch2.txt")"
peer dig -p 5353 @"$dev" "${instance/ /\\032}" TXT +short +time=5 +tries=3 > "$work/dig.txt" || true
has "$work/dig.txt" '"note=Second floor"' || fail "a resolver gets the old TXT: $(cat "$work/dig.txt")"
ok "a changed description is announced twice with the cache-flush bit and answered at once"

# A printer unplugged takes its instances away: each record of them gets a
# goodbye (TTL 0) with the data the caches hold, so they drop the SRV and
# TXT records at once too, not only the listing; the TXT is the old
# printer's though nothing of it is left to build it from.
mark=$(wc -l < "$work/watch2.txt")
ctl unplug
since_unplug() { tail -n +$((mark + 1)) "$work/watch2.txt"; }
goodbyes() {
  since_unplug | grep -q "^33 $instance. 0$" &&
    since_unplug | grep -q "^16 $instance. 0 .*|usb_MDL=Laser 1|.*|note=Second floor|" &&
    since_unplug | grep -q "^12 _ipp._tcp.local. 0 $instance.$"
}
eventually 30 goodbyes || fail "no SRV, TXT and PTR goodbyes with the old data: $(since_unplug)"
ok "an unplugged printer's instances get PTR, SRV and TXT goodbyes with their old data"

kill -0 "$daemon_pid" || fail "the daemon ended"
