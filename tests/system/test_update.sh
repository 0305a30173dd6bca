#!/usr/bin/env bash
# The update client in the namespace test bed: at start-up task "update"
# fetches the image of dyn_update_url from a server in the peer namespace.
# A newer signed image is written and the device stops (HTTP directly,
# through an HTTP proxy, by anonymous FTP); an image no newer than the
# running firmware and a tampered one leave the device running and its
# image partition as it was. The web upload of an image goes the same way.
# usage: tests/system/test_update.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psu "${1:-}" python3
dev=192.0.2.10
host=192.0.2.1
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

image() {  # image VERSION OUT [-u]
  PLATFORM_ROOT=$root "$build/fwimage" -k "$root/.signing/fw_sign.pem" -V "$1" ${3:-} "$work/body.bin" "$2" ||
    fail "fwimage $1"
}
partition() { cmp -s "$root/dev/mtdblock1" "$work/partition.before"; }
# run_update URL: start the daemon with dyn_update on at URL.
run_update() {
  set_param dyn_update_url "$1"
  rm -f "$root/tmp/alive"
  : > "$work/daemon.log"
  start_daemon
}
# The daemon ends by itself with status 2 once the image is written.
expect_flashed() {
  local what=$1 status
  for _ in $(seq 200); do kill -0 "$daemon_pid" 2> /dev/null || break; sleep 0.1; done
  wait "$daemon_pid" 2> /dev/null && status=0 || status=$?
  daemon_pid=
  [ "$status" = 2 ] || fail "$what: the device did not stop after the image (status $status)"
  tail -c +5 "$root/dev/mtdblock1" | cmp -s - <(head -c $((128 + 50000)) "$work/new.img") ||
    fail "$what: the partition does not hold the image"
  cp "$work/partition.before" "$root/dev/mtdblock1"
}
stop_daemon() {
  kill -KILL "$daemon_pid"
  wait "$daemon_pid" 2> /dev/null || true
  daemon_pid=
}

start_printer PJL,PCL,POSTSCRIPT
set_param ip_addr "$dev"
set_param ip_mask 255.255.255.0
# A fixed address: the update task need not wait for a lease.
set_param ip_dhcp off
set_param ip_bootp off
set_param dyn_update on
head -c 50000 /dev/urandom > "$work/body.bin"
mkdir -p "$work/www"
image 10.9.1 "$work/new.img"
cp "$work/new.img" "$work/www/new.img"
image 10.4.31 "$work/www/same.img"
cp "$work/new.img" "$work/www/bad.img"
flip_byte "$work/www/bad.img" 5000
cp "$root/dev/mtdblock1" "$work/partition.before"
"$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none
(cd "$work/www" && exec ip netns exec "$ns-peer" python3 -m http.server --bind "$host" 8000) > "$work/http.log" 2>&1 &
pids+=($!)
eventually 30 sh -c "ip netns exec $ns-peer ss -ltn | grep -q ':8000 '" || fail "the HTTP server did not start"

run_update "http://$host:8000/same.img"
eventually 30 has "$work/daemon.log" "not newer than the running firmware" || fail "the same version was not skipped"
partition || fail "the same version changed the partition"
kill -0 "$daemon_pid" || fail "the daemon ended after the same version"
stop_daemon
echo "ok: an image no newer than the running firmware is skipped"

run_update "http://$host:8000/bad.img"
eventually 30 has "$work/daemon.log" "signature missing or not valid\|CRC error" || fail "the tampered image was not refused"
partition || fail "the tampered image changed the partition"
kill -0 "$daemon_pid" || fail "the daemon ended after a tampered image"
stop_daemon
echo "ok: a tampered image is refused"

# The web upload feeds the same receiver.
run_update "http://$host:8000/same.img"
eventually 30 has "$work/daemon.log" "not newer than the running firmware" || fail "the same version was not skipped"
eventually 30 listening 80 || fail "port 80 not listening"
code=$(peer curl -sS -m 30 -o "$work/page" -w '%{http_code}' -F "binfile=@$work/www/bad.img" "http://$dev/cgibin/update" 2>&1) || true
grep -q "Download error: 255" "$work/page" || fail "web upload of a tampered image: $(cat "$work/page")"
[ "$code" = 400 ] || fail "web upload of a tampered image answered HTTP $code"
partition || fail "the tampered web upload changed the partition"
peer curl -sS -m 30 -F "binfile=@$work/new.img" "http://$dev/cgibin/update" > "$work/page" 2>&1 || true
expect_flashed "web upload"
echo "ok: the web upload refuses a tampered image and writes a signed one"

# A write that fails (the partition cannot be opened): the update page the
# browser follows says so, and a script that polls it reads the failure
# from the status; the form is there to try again.
run_update "http://$host:8000/same.img"
eventually 30 has "$work/daemon.log" "not newer than the running firmware" || fail "the same version was not skipped"
eventually 30 listening 80 || fail "port 80 not listening"
mv "$root/dev/mtdblock1" "$work/mtdblock1.kept"
mkdir "$root/dev/mtdblock1"
peer curl -sS -m 30 -F "binfile=@$work/new.img" "http://$dev/cgibin/update" > /dev/null 2>&1 || true
update_failed() {
  [ "$(peer curl -sS -m 10 -o "$work/page" -w '%{http_code}' "http://$dev/action/update1_en.html")" = 500 ]
}
eventually 30 update_failed || fail "the update page after a failed write: $(cat "$work/page")"
grep -q "Firmware update failed" "$work/page" || fail "the update page does not say the write failed: $(cat "$work/page")"
grep -q 'NAME="binfile"' "$work/page" || fail "no form to try again: $(cat "$work/page")"
kill -0 "$daemon_pid" || fail "the daemon ended after a failed write"
stop_daemon
rmdir "$root/dev/mtdblock1"
mv "$work/mtdblock1.kept" "$root/dev/mtdblock1"
echo "ok: a failed write is told on the update page with status 500"

run_update "http://$host:8000/new.img"
expect_flashed "HTTP"
grep -q '"GET /new.img HTTP/1.0"' "$work/http.log" || fail "HTTP request: $(cat "$work/http.log")"
echo "ok: a newer signed image by HTTP is written and the device stops"

peer python3 "$top/tests/system/update_peer.py" proxy "$host" 3128 "$work/new.img" "$work/proxy.log" &
pids+=($!)
peer python3 "$top/tests/system/update_peer.py" ftp "$host" 2121 "$work/new.img" "$work/ftp.log" &
pids+=($!)
eventually 30 sh -c "ip netns exec $ns-peer ss -ltn | grep -q ':2121 '" || fail "the FTP peer did not start"
eventually 30 sh -c "ip netns exec $ns-peer ss -ltn | grep -q ':3128 '" || fail "the proxy did not start"

set_param dyn_proxy on
set_param dyn_proxy_url "http://$host:3128/"
run_update "http://192.0.2.200/fw/new.img"
expect_flashed "proxy"
grep -q "^GET http://192.0.2.200:80/fw/new.img HTTP/1.0$" "$work/proxy.log" || fail "proxy request: $(cat "$work/proxy.log")"
set_param dyn_proxy off
echo "ok: through an HTTP proxy"

run_update "ftp://$host:2121/pub/new.img"
expect_flashed "FTP"
for line in "USER anonymous" "PASS .*@update.example.net" "TYPE I" "PASV" "RETR pub/new.img" "QUIT"; do
  grep -q "^$line" "$work/ftp.log" || fail "FTP: no '$line' in $(cat "$work/ftp.log")"
done
echo "ok: by anonymous FTP, data from the control connection's peer"
