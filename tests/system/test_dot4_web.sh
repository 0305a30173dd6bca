#!/usr/bin/env bash
# The printer web relay: a simulated printer with a web server of its own on
# its IEEE 1284.4 HTTP channel is reached through /peripheral1/ on the
# device, once and again, with its query and a head sent in pieces, and by
# HEAD; the navigation frame links to it; a port without such a printer and
# a relay that would wait for another one still open get the unknown page, a
# target too long to pass on whole 414. With a password and access control on, the
# relay asks for the password before anything reaches the printer.
# usage: tests/system/test_dot4_web.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psd4w "${1:-}" nc curl
dev=192.0.2.10
root=$work/root
. "$top/tests/system/printing.sh"
page='Simulated printer web page'

test_root "$root"
set_param pp1_pjl off
run_printer_sim --printer 1:0 --manufacturer TALDRIX --product "Sim B" --serial SIM000B \
  --id "MFG:TALDRIX;MDL:Sim B;CMD:VELM,PJL;CLS:PRINTER;" --protocols 2,3 --dot4 velm
device_up
start_daemon
eventually 30 listening 80 || fail "the web server is not listening"
relayed() { peer curl -s --max-time 30 "http://$dev/peripheral1/" | grep -q "$page"; }
eventually 30 relayed || fail "no printer page through the relay: $(peer curl -s -i --max-time 5 "http://$dev/peripheral1/")"
echo "ok: /peripheral1/ serves the printer's own page"
for n in 1 2; do
  relayed || fail "relayed request $n after the first failed"
done
echo "ok: later relayed requests work too"

peer curl -s --max-time 30 "http://$dev/peripheral1/status.html?lang=de" > "$work/query" || true
has "$work/query" "GET /peripheral1/status.html?lang=de HTTP/1.1" ||
  fail "the printer did not get the target with its query: $(cat "$work/query")"
{ printf 'GET /peripheral1/pieces HTTP/1.0\r\nHost: %s\r\n' "$dev"; sleep 1; printf 'Accept: */*\r\n\r\n'; sleep 3; } |
  peer timeout 60 nc -n "$dev" 80 > "$work/pieces" || true
has "$work/pieces" "GET /peripheral1/pieces HTTP/1.0" || fail "a head sent in pieces was not relayed: $(cat "$work/pieces")"
echo "ok: the printer gets the request line with its query, and a head sent in pieces"

# HEAD reaches the printer as HEAD: its head comes back, with the length of
# the page it would send, and no page (a GET passed on would bring one).
{ printf 'HEAD /peripheral1/ HTTP/1.0\r\nHost: %s\r\n\r\n' "$dev"; sleep 3; } |
  peer timeout 30 nc -n "$dev" 80 > "$work/head" || true
head -n 1 "$work/head" | grep -q "^HTTP/1.0 200 OK" || fail "HEAD through the relay: $(cat "$work/head")"
grep -q $'^Content-Length: [1-9][0-9]*\r$' "$work/head" || fail "HEAD through the relay: no length: $(cat "$work/head")"
[ "$(sed -n '/^\r$/,$p' "$work/head" | wc -c)" = 2 ] || fail "HEAD through the relay brought a body: $(cat "$work/head")"
echo "ok: HEAD is passed on to the printer as HEAD and answered with its head alone"

peer curl -s --max-time 30 "http://$dev/links.html" | grep -q 'HREF=/peripheral/ TARGET="_blank"' ||
  fail "the navigation frame has no link to the printer's pages"
echo "ok: the navigation frame links to the printer's pages"

# A target longer than the server reads is refused whole (414), never
# passed on cut.
long=$(printf 'a%.0s' $(seq 130))
while read -r target want; do
  code=$(peer curl -s -o /dev/null -w '%{http_code}' --max-time 30 "http://$dev/$target")
  [ "$code" = "$want" ] || fail "/$target answered $code, not $want"
done << EOF
peripheral2/ 404
peripheral1/$long 414
EOF
echo "ok: a port without a printer web server answers 404, a target too long to pass on 414"
# A target that fits is passed on whatever the method: the request line to
# the printer has room for the longest one.
fits="peripheral1/$(printf 'b%.0s' $(seq 110))"
for method in GET POST OPTIONS; do
  peer curl -s --max-time 5 -X "$method" "http://$dev/$fits" > "$work/fits" || true
  has "$work/fits" "$method /$fits HTTP/1.1" || fail "$method /$fits was not passed on: $(cat "$work/fits")"
done
echo "ok: a target of 122 characters reaches the printer by GET, POST and OPTIONS alike"

# A client that keeps its relay open holds the printer's channel; another
# relay waits a bounded time for it and gets the unknown page.
mkfifo "$work/hold"
peer nc -N "$dev" 80 < "$work/hold" > "$work/held" &
holder=$!
pids+=($holder)
exec 3> "$work/hold"
printf 'GET /peripheral1/ HTTP/1.0\r\nHost: %s\r\n\r\n' "$dev" >&3
eventually 30 has "$work/held" "$page" || fail "the held relay got no page"
code=$(peer curl -s -o /dev/null -w '%{http_code}' --max-time 30 "http://$dev/peripheral1/")
[ "$code" = 404 ] || fail "a relay while another holds the channel answered $code, not 404"
exec 3>&-
wait "$holder" || true
echo "ok: a second relay waits a bounded time for a held one and gets 404"
eventually 30 relayed || fail "the relay failed after refused requests"
echo "ok: the relay works again once the holder has gone"

# The printer unplugged and plugged in again: the link comes up anew and
# the relay serves the printer's page again. The cancel the takedown left
# for the port monitor ended the new link's first exchange at once.
"$build/printersim" ctl "$work/sim/ctl" unplug > /dev/null || fail "unplug"
sleep 1  # any pause: the link must come back however long the printer was away
"$build/printersim" ctl "$work/sim/ctl" plug > /dev/null || fail "plug"
eventually 60 relayed || fail "no printer page through the relay after the printer was plugged in again"
echo "ok: a printer plugged in again is reached through the relay again"
kill -0 "$daemon_pid" || fail "the daemon died"

# A password with access control on: the relay asks for it like a default
# page, after the whole header has been read.
kill -KILL "$daemon_pid"
wait "$daemon_pid" 2>/dev/null || true
rm -f "$root/tmp/alive"
set_param passwd secret
set_param access_control on
start_daemon
eventually 30 listening 80 || fail "the web server is not listening after the restart"
relayed_with() { peer curl -s --max-time 30 "$@" "http://$dev/peripheral1/asked" > "$work/asked"; }
eventually 30 relayed_with -u x:secret && has "$work/asked" "$page" ||
  fail "no printer page with the password: $(cat "$work/asked")"
code=$(peer curl -s -o "$work/asked" -w '%{http_code}' --max-time 30 "http://$dev/peripheral1/asked")
[ "$code" = 401 ] || fail "relay without the password answered $code"
has "$work/asked" "$page" && fail "the printer's page went out without the password"
code=$(peer curl -s -o /dev/null -w '%{http_code}' --max-time 30 -u x:wrong "http://$dev/peripheral1/asked")
[ "$code" = 401 ] || fail "relay with a wrong password answered $code"
echo "ok: with access control on the relay asks for the password first"
kill -0 "$daemon_pid" || fail "the daemon died after the password checks"
