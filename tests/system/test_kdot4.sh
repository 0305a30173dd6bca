#!/usr/bin/env bash
# Printing to a printer behind the kernel IEEE 1284.4 driver (profile
# dot4k), whose nodes the printer simulator plays: the device ID comes from
# the printer's SNMP agent (a real snmpd behind the simulator's SNMP node),
# the queue-limit requests reach the driver, a raw job (the direct path into
# the print node) and an LPD job (through the port's print queue) land byte
# for byte, the printer's web server answers through the HTTP node (the
# device's relay /peripheral1/; the connection ends with its answer), losing the control
# node takes the port down until it comes back,
# and a mail that says "velm stream" reaches the printer's stream channel.
# usage: tests/system/test_kdot4.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init pskd "${1:-}" nc rlpr curl snmpd snmpget python3
dev=192.0.2.10
root=$work/root
capture=$work/sim/pavu.prn
. "$top/tests/system/printing.sh"
kdot4() { "$build/printersim" ctl "$work/sim/ctl" kdot4 "$@"; }
page() { peer curl -s -m 30 "http://$dev/status/pport_en.html"; }
shows() { page | grep -q -- "$1"; }
model="Agent 9"

test_root "$root" dot4k
set_param pp1_pjl off
set_param dch2p_qlimit 4000
set_param cch2p_qlimit 800
set_param nf_pop3 on
set_param nf_pop3_srv 192.0.2.1
set_param nf_pop3_user printer
set_param nf_pop3_passwd s3cret
device_up
mkdir -p "$work/pop/mail"
peer python3 "$top/tests/system/pop3_peer.py" --addr 192.0.2.1 --dir "$work/pop" --user printer --password s3cret \
  > "$work/pop3.out" 2>&1 &
pids+=($!)
eventually 30 test -s "$work/pop/ready" || fail "POP3 server did not start: $(cat "$work/pop3.out")"

# The printer's own agent and web server, on the loopback of the peer
# namespace, where the simulator runs too.
cat > "$work/snmpd.conf" <<EOF
rocommunity public 127.0.0.1
override .1.3.6.1.4.1.3000.3.2.1.1 octet_str "MFG:Bridged;MDL:$model;CMD:PJL,PCL;CLS:PRINTER;"
EOF
peer snmpd -f -Lo -m '' -C -c "$work/snmpd.conf" udp:127.0.0.1:1161 > "$work/snmpd.log" 2>&1 &
pids+=($!)
eventually 30 sh -c "ip netns exec $ns-peer snmpget -v1 -m '' -t 1 -r 0 -c public 127.0.0.1:1161 .1.3.6.1.2.1.1.3.0 > /dev/null 2>&1" ||
  fail "snmpd did not start: $(cat "$work/snmpd.log")"
# The relay passes the target on as the client sent it. The printer's web
# server keeps a connection open after its answer unless asked to close.
mkdir -p "$work/www/peripheral1" "$work/sim"
echo "printer home page" > "$work/www/peripheral1/index.html"
peer python3 -m http.server 8080 --bind 127.0.0.1 --directory "$work/www" -p HTTP/1.1 > "$work/http.log" 2>&1 &
pids+=($!)
(cd "$work/sim" && exec ip netns exec "$ns-peer" "$build/printersim" run --root "$root" --control "$work/sim/ctl" \
  --kdot4 pavu --snmp 127.0.0.1:1161 --http 127.0.0.1:8080) > "$work/sim.log" 2>&1 &
pids+=($!)
eventually 30 test -S "$work/sim/ctl" || fail "printer simulator did not start: $(cat "$work/sim.log")"

start_daemon
eventually 60 listening 9100 || fail "raw port 9100 not listening"
eventually 60 shows "$model" || fail "the printer's model from snmpd is not shown: $(kdot4 info)"
echo "ok: the device ID comes from the printer's agent (snmpd) over the SNMP node"

head -c 300000 /dev/urandom > "$work/raw"
before=$(size_of "$capture")
peer timeout 30 nc -N "$dev" 9100 < "$work/raw" || fail "nc to 9100: $(kdot4 info)"
printed_is "$before" "$work/raw" || fail "the raw job did not land byte for byte: $(kdot4 info)"
echo "ok: a raw job lands byte for byte in the print capture"

# A printer that holds (out of paper): the job on the direct path waits as
# processing-stopped for as long as it holds and prints whole once the
# printer takes data again.
head -c 1000000 /dev/urandom > "$work/held"
before=$(size_of "$capture")
kdot4 hold on > /dev/null
peer timeout 120 nc -N "$dev" 9100 < "$work/held" > /dev/null &
held_pid=$!
pids+=("$held_pid")
eventually 60 job_state_is 6 || fail "the held job is not processing-stopped: $(cat "$work/active")"
kill -0 "$held_pid" 2> /dev/null || fail "the held job's client ended while the printer held"
kdot4 hold off > /dev/null
wait "$held_pid" || fail "the held job's client failed"
printed_is "$before" "$work/held" || fail "the held job did not land byte for byte: $(kdot4 info)"
echo "ok: a job held by the printer shows processing-stopped and lands byte for byte once it takes data"

grep -qx "print 0x40044409 16384" "$root/dev/dot4/pavu/ioctl.log" ||
  fail "no print queue limit request: $(cat "$root/dev/dot4/pavu/ioctl.log" 2>/dev/null)"
echo "ok: the print queue limit reaches the driver ($(sort -u "$root/dev/dot4/pavu/ioctl.log" | tr '\n' ' '))"

head -c 120000 /dev/urandom > "$work/lpd"
before=$(size_of "$capture")
peer timeout 30 rlpr -H "$dev" -P lp1 "$work/lpd" || fail "rlpr"
printed_is "$before" "$work/lpd" || fail "the LPD job did not land byte for byte: $(kdot4 info)"
echo "ok: an LPD job goes through the print queue byte for byte"

peer curl -s -m 30 "http://$dev/peripheral1/index.html" | grep -q "printer home page" ||
  fail "the printer's web server does not answer through the HTTP node"
echo "ok: the printer's web server answers through the HTTP node"

# The relay joins the client to the printer until either side closes: the
# printer is asked to close after its answer, so a client that keeps the
# connection for its next request, one for the device's own page, does
# not get the printer's answer to it.
peer python3 - "$dev" > "$work/reuse" << 'EOF' || fail "relay reuse client: $(cat "$work/reuse")"
import socket, sys
dev = sys.argv[1]
s = socket.create_connection((dev, 80), timeout=30)
def answer(path):
    try:
        s.sendall(b"GET /%s HTTP/1.1\r\nHost: %s\r\n\r\n" % (path.encode(), dev.encode()))
        data = b""
        while b"\r\n\r\n" not in data:
            piece = s.recv(4096)
            if not piece:
                return "closed"
            data += piece
    except OSError:
        return "closed"
    head, _, body = data.partition(b"\r\n\r\n")
    length = [int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
    while length and len(body) < length[0]:
        piece = s.recv(4096)
        if not piece:
            break
        body += piece
    return (head.split(b"\r\n")[0] + b" " + body.strip()).decode("latin-1")
print("first:", answer("peripheral1/index.html"))
print("second:", answer("status/general_en.html"))
EOF
has "$work/reuse" "^first: HTTP/1.1 200 OK printer home page$" || fail "the relayed page: $(cat "$work/reuse")"
has "$work/reuse" "^second: closed$" || fail "a second request on the relayed connection: $(cat "$work/reuse")"
echo "ok: a relayed connection ends with the printer's answer: the next request goes to a new one"

kdot4 drop-control > /dev/null
eventually 60 sh -c "! ip netns exec $ns-peer curl -s -m 10 http://$dev/status/pport_en.html | grep -q '$model'" ||
  fail "the port stayed up without its control node"
echo "ok: losing the control node detaches the port"
kdot4 restore-control > /dev/null
eventually 60 shows "$model" || fail "the port did not come back with its control node"
head -c 5000 /dev/urandom > "$work/after"
before=$(size_of "$capture")
peer timeout 30 nc -N "$dev" 9100 < "$work/after" || fail "nc after the control node came back"
printed_is "$before" "$work/after" || fail "no job after the control node came back"
echo "ok: the port comes back with its control node and prints"

# A mail that says "velm stream" passes its text to the printer's stream
# channel, not to a print job.
printf 'From: alice@example.test\r\nSubject: cmd: velm stream\r\n\r\nstreamed to the panel\r\n' > "$work/pop/mail/1"
before=$(size_of "$capture")
streamed() {
  peer curl -s -m 2 -o /dev/null "http://$dev/cgibin/pop3now" || true
  grep -q "streamed to the panel" "$work/sim/pavu.stream" 2> /dev/null
}
eventually 30 streamed || fail "the mail did not reach the stream channel: $(cat "$work/pop/pop3.log" 2> /dev/null)"
[ "$(size_of "$capture")" = "$before" ] || fail "the streamed mail was printed too"
eventually 30 sh -c "[ -z \"\$(ls -A '$work/pop/mail')\" ]" || fail "the streamed mail was not deleted"
echo "ok: a 'velm stream' mail reaches the printer's stream channel"
kill -0 "$daemon_pid" || fail "the daemon died"

# The printer unplugged while it holds a job (every node of the driver
# goes): the job ends unprinted, never completed, and its sender is told,
# over LPD (through the print queue) and raw (the direct path).
head -c 3000000 /dev/urandom > "$work/lost"
for row in "lpd|^rlpr: failed$" "raw|^reset$"; do
  IFS='|' read -r proto told <<< "$row"
  kdot4 hold on > /dev/null
  send_job "$proto" "$work/lost" > "$work/lost.out" 2>&1 &
  sender=$!
  pids+=("$sender")
  eventually 60 job_state_is 6 || fail "$proto: the held job is not processing-stopped: $(cat "$work/active")"
  kdot4 unplug > /dev/null
  wait "$sender" || true
  grep -q -- "$told" "$work/lost.out" ||
    fail "$proto: the sender of a job whose printer was unplugged was told: $(cat "$work/lost.out")"
  case $(newest_finished_state) in
    7 | 8) ;;
    *) fail "$proto: the unplugged printer's job is not canceled or aborted: $(cat "$work/finished")" ;;
  esac
  kdot4 hold off > /dev/null
  kdot4 plug > /dev/null
  eventually 60 shows "$model" || fail "$proto: the printer plugged in again is not seen"
done
kill -0 "$daemon_pid" || fail "the daemon died"
echo "ok: a printer unplugged mid-job ends the job unprinted; its LPD and raw senders are told"
