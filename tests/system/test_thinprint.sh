#!/usr/bin/env bash
# The ThinPrint client against our own small ThinPrint server in the peer
# namespace: the version and printer lists byte for byte, a job of zlib
# blocks with its attributes printed byte for byte and listed in the
# history, two jobs at once, a job cut short or reset listed aborted, the
# printer list over TLS after command 16 (and no TLS over clear bytes
# sent behind it), malformed attribute blocks and
# oversized blocks refused (the connection reset), and a job
# canceled with IPP Cancel-Job while its sender is silent ends at once,
# one whose printer is unplugged before it took the end is reset, and one
# host's silent or trickling connections, its connections that asked for
# TLS and never answer the handshake, or its jobs waiting for the
# buffers behind a held printer, leave room for another host; waiting
# jobs whose clients went leave the buffers' line at once.
# usage: tests/system/test_thinprint.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init pstp "${1:-}"
dev=192.0.2.10
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

# The peer runs its actions ("+" between them) one connection each, one
# output line each.
tp() { peer python3 "$top/tests/system/thinprint_peer.py" "$dev" 4000 "$@"; }
lines() { printf '%s\n' "$@"; }
expect_out() {
  local want=$1; shift
  local got
  got=$(tp "$@" 2>&1) || true
  [ "$got" = "$want" ] || fail "$*: got
$got
not
$want"
}

start_printer PJL,PCL,POSTSCRIPT
set_param lp3_prt_name Lab
set_param lp3_prt_class PCL
set_param lp3_prt_driver Drv
set_param lp5_prt_name Q
device_up
start_daemon
eventually 30 listening 4000 || fail "ThinPrint port not listening"

# 1, length, count 2, two zeros; "3", 11 zeros, class, L=9, Lab Drv; "5", L=3, Q.
lab="33$(printf '00%.0s' $(seq 11))50434c0000000000""0900""4c616200""44727600""00"
q="35$(printf '00%.0s' $(seq 19))""0300""510000"
list="01""3c000000""0200""0000""$lab$q"
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=tpserver -days 1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" > /dev/null 2>&1
tp version + bandwidth + other + list + tls-list "$work/cert.pem" "$work/key.pem" + wide > "$work/answers" 2>&1
[ "$(head -n 5 "$work/answers")" = "$(lines 01787d0000 0100000000 03 "$list" "$list")" ] ||
  fail "answers: $(cat "$work/answers")"
case "$(sed -n 6p "$work/answers")" in 01??000000020000000300500043004c*) ;; *) fail "wide list: $(cat "$work/answers")" ;; esac
echo "ok: version, bandwidth, refusal and printer lists, the list over TLS after command 16"

# A command sent in the clear behind command 16 is not taken as one that
# came over TLS: no session starts over it.
expect_out "no session" tls-after-clear "$work/cert.pem" "$work/key.pem"
echo "ok: no TLS session over clear bytes sent behind command 16"

head -c 100000 /dev/urandom > "$work/job1"
offset=$(size_of "$capture")
expect_out "sent 100000" print 1 "$work/job1" alice report.doc
printed_is "$offset" "$work/job1" || fail "the job was not printed byte for byte"
eventually 30 has_job "report.doc" || fail "job not in history: $(job_list)"
job_list | grep "report.doc" | grep -q "ThinPrint" || fail "history row: $(job_list | grep report.doc)"
echo "ok: a job of zlib blocks printed byte for byte, named in the history"

# Two jobs at once: the second waits for the pool, both print whole.
head -c 70000 /dev/urandom > "$work/jobA"
printf 'line %05d of the second job\n' $(seq 3000) > "$work/jobB"
offset=$(size_of "$capture")
tp print 1 "$work/jobA" > "$work/outA" 2>&1 &
tp print 6 "$work/jobB" > "$work/outB" 2>&1 || fail "second job: $(cat "$work/outB")"
wait $! || fail "first job: $(cat "$work/outA")"
cat "$work/jobA" "$work/jobB" > "$work/AB"
cat "$work/jobB" "$work/jobA" > "$work/BA"
eventually 30 sh -c "[ \$(stat -c %s '$capture') -ge $((offset + $(size_of "$work/AB"))) ]" || fail "two jobs: not all printed"
printed_since "$offset" | cmp -s - "$work/AB" || printed_since "$offset" | cmp -s - "$work/BA" ||
  fail "two jobs: the capture is neither A then B nor B then A"
echo "ok: two clients at once"

# Attribute blocks: size 14 with a text offset one past the end; size 14
# with its last text unterminated; a size beyond the bound. Data blocks: a
# length of 32,633; data that is not zlib. Each refused job is listed
# aborted, none completed. Then a job still prints.
thinprint_jobs() { job_list | grep -c "$1; ThinPrint" || true; }
completed=$(thinprint_jobs completed)
aborted=$(thinprint_jobs aborted)
offset=$(size_of "$capture")
expect_out "$(lines "attributes: 0" "attributes: 0" "attributes: 0" "block: reset" "block: 0" "sent 100000")" \
  attrs 0e0000000c000c000c000e006100 + attrs 0e0000000c000c000c000c006161 + attrs ffff0000 + \
  block 0000797f000000000000 + block 0000050000000000000068656c6c6f + print 1 "$work/job1"
kill -0 "$daemon_pid" || fail "the daemon ended"
printed_is "$offset" "$work/job1" || fail "a job after the refusals"
refused_listed() { [ "$(thinprint_jobs aborted)" = $((aborted + 5)) ] && [ "$(thinprint_jobs completed)" = $((completed + 1)) ]; }
eventually 30 refused_listed || fail "refused jobs: $(job_list)"
echo "ok: malformed attribute blocks and oversized or broken blocks refused, their jobs aborted"

# A sender that closes in the middle of a block, and one that resets its
# connection mid-job, did not send their jobs whole: each job is listed
# aborted, not completed, and the next job prints.
tp cut 1 "$work/job1" alice cut.doc + reset 1 "$work/job1" alice reset.doc > "$work/broken" 2>&1
[ "$(sed -n 2p "$work/broken")" = "reset sent" ] || fail "broken senders: $(cat "$work/broken")"
for name in cut.doc reset.doc; do
  eventually 30 has_job "aborted; ThinPrint; $name" || fail "$name is not listed aborted: $(job_list | grep "$name")"
done
offset=$(size_of "$capture")
expect_out "sent 100000" print 1 "$work/job1"
printed_is "$offset" "$work/job1" || fail "a job after the broken ones"
echo "ok: a job cut short in a block or by a reset is listed aborted"

# A job canceled while its sender is silent mid-job (its first block sent,
# the connection kept open): the sender's connection is reset long before
# the read timeout, the job is listed canceled, and the next job prints.
stalled_job() {
  ipp_request 10 requested-attributes=job-id requested-attributes=job-name > "$work/active"
  has "$work/active" '^job-name=stalled.doc$' && sed -n 's/^job-id=//p' "$work/active" | head -n 1
}
tp stall 1 "$work/job1" alice stalled.doc > "$work/stall" 2>&1 &
pids+=($!)
eventually 30 stalled_job > /dev/null || fail "the stalled job is not listed: $(cat "$work/active")"
id=$(stalled_job)
ipp_request 8 job-id="$id" requesting-user-name=alice > "$work/cancel"
has "$work/cancel" "status=0x0000" || fail "Cancel-Job of job $id: $(cat "$work/cancel")"
eventually 30 test -s "$work/stall" || fail "the canceled job's connection stayed open"
[ "$(cat "$work/stall")" = reset ] || fail "the sender of the canceled job: $(cat "$work/stall")"
ipp_request 9 job-id="$id" > "$work/state"
has "$work/state" "job-state=7" || fail "job $id is not canceled: $(cat "$work/state")"
offset=$(size_of "$capture")
expect_out "sent 100000" print 1 "$work/job1"
printed_is "$offset" "$work/job1" || fail "a job after the canceled one"
echo "ok: a job canceled while its sender is silent ends its connection at once"

# A printer that fails while it holds the end of a job (unplugged before
# it took the last data it was sent): the job is listed aborted and its
# sender, done sending and waiting for the device's close, sees a reset.
# Plugged in again, the next job prints.
sim_bytes() { "$build/printersim" ctl "$work/sim/ctl" info | sed -n 's/.* bytes=\([0-9]*\) .*/\1/p'; }
head -c 30000 /dev/urandom > "$work/held"
before=$(sim_bytes)
ctl hold on
tp print 1 "$work/held" alice held.doc > "$work/heldout" 2>&1 &
held_pid=$!
holds_all() { [ "$(sim_bytes)" -ge $((before + 30000)) ]; }
eventually 30 holds_all || fail "the printer does not hold the job: $("$build/printersim" ctl "$work/sim/ctl" info)"
ctl unplug
wait "$held_pid" || true
[ "$(cat "$work/heldout")" = "reset after 30000" ] || fail "the sender of a job its printer lost: $(cat "$work/heldout")"
eventually 30 has_job "aborted; ThinPrint; held.doc" || fail "held.doc is not listed aborted: $(job_list | grep held.doc)"
ctl hold off
ctl plug
offset=$(size_of "$capture")
expect_out "sent 100000" print 1 "$work/job1"
printed_is "$offset" "$work/job1" || fail "a job after the printer came back"
echo "ok: a job its printer lost before taking all of it is listed aborted, its sender sees a reset"

# version_behind WHAT: another host's version query is answered, whatever
# holds the other slots (WHAT names it in the failure).
version_behind() {
  peer timeout 150 python3 - "$dev" > "$work/behind" 2>&1 << 'PY' || fail "no answer behind $1: $(cat "$work/behind")"
import socket, struct, sys
s = socket.create_connection((sys.argv[1], 4000), timeout=150)
assert s.recv(1) == b"\x94", "no greeting"
s.sendall(b"1".ljust(24, b"\0") + struct.pack("<I", 8) + bytes(8))
answer = b""
while len(answer) < 5:
    part = s.recv(5 - len(answer))
    assert part, "closed after %r" % answer
    answer += part
print(answer.hex())
PY
  [ "$(cat "$work/behind")" = 01787d0000 ] || fail "the version behind $1: $(cat "$work/behind")"
}

# version_behind_busy_host WHAT CONN: another host's version query is
# answered while one host keeps busy_host.py's connections CONN on the
# port, all of them held (WHAT names them in the failure).
version_behind_busy_host() {
  busy_host_start "$dev" "$other" "$2"
  version_behind "$1"
  busy_host_alive
  busy_host_stop
}

# One host's connections that say nothing, or drip a command record a
# byte at a time, opened again as soon as they are closed, do not keep
# another host from the ThinPrint port: its version query is answered.
other=192.0.2.2
peer ip addr add "$other/24" dev veth0
version_behind_busy_host "the busy host" "4000:50:1\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
echo "ok: silent and trickling connections of one host do not keep another host from the port"

# Nor do its connections that ask for TLS (command 16) and then never
# answer the handshake, so many that most wait in the port's backlog:
# until a command comes over TLS each holds its slot as an idle one does.
# Counted as busy, each kept its slot for the handshake's whole limit, and
# the backlog drained by eight at a time.
version_behind_busy_host "handshakes never answered" \
  "4000:200!:1$(printf '\\x00%.0s' $(seq 23))\\x10$(printf '\\x00%.0s' $(seq 11))"
echo "ok: connections waiting in a TLS handshake they asked for do not keep another host from the port"

# Jobs of one host that wait for the shared buffers behind a job its
# printer holds, in every other ThinPrint slot, do not keep another host
# from the port either: a connection that printed nothing yet gives its
# slot up as an idle one does. Each waiting client has been told it waits.
ctl hold on
tp print 1 "$work/held" alice pool.doc > "$work/poolout" 2>&1 &
pool_pid=$!
holds_some() { "$build/printersim" ctl "$work/sim/ctl" info | grep -q ' held=[1-9]'; }
eventually 30 holds_some || fail "the printer does not hold the job: $("$build/printersim" ctl "$work/sim/ctl" info)"
ip netns exec "$ns-peer" python3 - "$dev" "$other" "$work/poolwait" 2> "$work/poolwait.err" << 'PY' &
import socket, struct, sys, time
clients = []
for _ in range(7):  # every slot but the held job's
    s = socket.socket()
    s.bind((sys.argv[2], 0))
    s.connect((sys.argv[1], 4000))
    assert s.recv(1) == b"\x94", "no greeting"
    s.sendall(b"1".ljust(24, b"\0") + struct.pack("<I", 7) + bytes(8))
    clients.append(s)
for s in clients:
    assert s.recv(1) == b"\x02", "not told to wait"
open(sys.argv[3], "w").write("waiting\n")
time.sleep(600)
PY
pool_waiters=$!
pids+=("$pool_waiters")
eventually 90 test -s "$work/poolwait" || fail "jobs waiting for the buffers: $(cat "$work/poolwait.err")"
version_behind "the waiting jobs"
kill "$pool_waiters"
ctl hold off
wait "$pool_pid" || true  # its sender gave up while the printer held
offset=$(size_of "$capture")
expect_out "sent 100000" print 1 "$work/job1"
printed_is "$offset" "$work/job1" || fail "a job after the waiting ones"
# They left the line as they went (or as their slots went to another
# client): the buffers were not handed to a job nobody sends.
job_list | grep -F "$other; " && fail "a client gone while it waited for the buffers got a job"
echo "ok: jobs of one host waiting for the buffers do not keep another host from the port, and leave the line once gone"
