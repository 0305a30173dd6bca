#!/usr/bin/env bash
# Printing from real clients to the daemon in its namespace, with a
# simulated USB printer: nc to every raw port prints byte for byte and the
# job list shows the job completed over TCP/IP from the sender; a second
# client of a busy raw port waits, and so does a job for another raw port
# of the busy printer whose client ends after its data was read; a raw
# client is let go once the printer
# has its data, before the job's end block is acknowledged; rlpr with the
# control file first and with the data file first, with two files, and
# from a host with a long name, and behind a host's connections that took
# jobs and wait between subcommands or in a control file; queue state
# with rlpq;
# an unknown queue is refused; banner pages in text and PostScript with a
# hostile job name, which the job list shows in printable characters; the
# receive timeout aborts an idle connection; the
# first connection confirms the boot; finished jobs are counted for the
# accounting mails; remove jobs (rlprm) is answered with a line of text
# that says nothing was removed, and ends the connection;
# a data file to the end of the connection that is reset is aborted.
# usage: tests/system/test_print.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psp "${1:-}" nc rlpr rlpq unshare
dev=192.0.2.10
root=$work/root
capture=$work/sim/usb0.prn
# Long enough that a client the test holds between its pieces on a busy
# machine is not taken for idle.
idle_timeout=15
. "$top/tests/system/printing.sh"

# The device: a USB printer played by the simulator, settings made before
# the start.
start_printer PJL,PCL,POSTSCRIPT
# Plain pass-through on lp1..lp5; lp6 prints text banners, lp7 PostScript ones.
set_param lp2_crlf off
set_param lp3_ascii_ps off
set_param lp4_banner off
set_param lp5_hexdump off
set_param lp6_banner on
set_param lp7_banner on
set_param lp7_mode PostScript
# lp8 (raw port 9107) ends each job with a string of its own.
set_param lp8_job_end 'JOB END'
set_param job_rcvtmout "$idle_timeout"
# Job-history mails to one recipient after every six jobs. No mail sender
# exists yet, so a due mail shows as one that was not sent.
set_param nf_mail_pr1 on
set_param nf_mail_addr1 accounting@example.org
set_param nf_mAccHist1 on
set_param nf_mAccHistCnt1 6
set_param ip_addr "$dev"
set_param ip_mask 255.255.255.0
# The first run of a new firmware: the first accepted connection confirms
# it (system word BS_FAIL -> BS_OK) and keeps the old image as the backup
# (image word BS_OK -> BS_BACKUP).
printf '\xa0\xff\xff\x00' | dd of="$root/dev/mtdblock0" conv=notrunc status=none
printf '\xa0\xff\xf0\x00' | dd of="$root/dev/mtdblock1" conv=notrunc status=none
boot_word() { head -c 4 "$root/dev/$1" | od -An -tx1 | tr -d ' \n'; }

"$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none
start_daemon
eventually 30 listening 515 || fail "LPD port 515 not listening"
for p in 9100 9101 9102 9103 9104 9105 9106 9107; do listening "$p" || fail "raw port $p not listening"; done
echo "ok: LPD and the eight raw ports listen"
[ "$(boot_word mtdblock0)" = a0ffff00 ] || fail "boot confirmed before any connection"

# A port check (connected and closed, no byte sent) is no job: of the
# raw jobs below only the six are listed.
peer nc -z "$dev" 9100 || fail "nc -z 9100"
peer nc -z "$dev" 9101 || fail "nc -z 9101"
# Every raw port prints the file byte for byte (lp8 adds its job-end string).
for p in 9100 9101 9102 9103 9104 9107; do
  head -c $((200000 + p)) /dev/urandom > "$work/raw$p"
  cp "$work/raw$p" "$work/expected$p"
  [ "$p" = 9107 ] && printf 'JOB END' >> "$work/expected$p"
  before=$(size_of "$capture")
  peer timeout 30 nc -N "$dev" "$p" < "$work/raw$p" || fail "nc to $p"
  printed_is "$before" "$work/expected$p" || fail "port $p: the printer did not get the file byte for byte"
done
# A job is recorded just after its client is told the printer has it.
raw_jobs_listed() { [ "$(job_list | grep -c 'completed; TCP/IP; ; anonymous@192.0.2.1')" -eq "$1" ]; }
eventually 30 raw_jobs_listed 6 || fail "six raw jobs expected: $(job_list)"
echo "ok: raw ports print byte for byte; the jobs are completed over TCP/IP from 192.0.2.1; a port check is no job"
eventually 30 has "$work/daemon.log" "Accounting: job history mail for recipient 0 not sent" ||
  fail "six finished jobs were not counted for the accounting mail"
echo "ok: finished jobs are counted for the accounting mail"
[ "$(boot_word mtdblock0)" = a0fff000 ] || fail "system boot word $(boot_word mtdblock0) after the first connection"
[ "$(boot_word mtdblock1)" = a0ff0000 ] || fail "image boot word $(boot_word mtdblock1) after the first connection"
echo "ok: the first accepted connection confirms the boot"

# A second client of a busy raw port waits until the first has finished.
printf 'first client, ' > "$work/a1"
printf 'second part\n' > "$work/a2"
printf 'second client\n' > "$work/b"
mkfifo "$work/a.in"
peer nc -N "$dev" 9100 < "$work/a.in" > /dev/null &
pids+=($!)
exec {afd}> "$work/a.in"
before=$(size_of "$capture")
cat "$work/a1" >&"$afd"
# Not holding the first client's input open: its end would wait for ours.
peer timeout 120 nc -N "$dev" 9100 < "$work/b" > /dev/null {afd}>&- &
b_pid=$!
pids+=("$b_pid")
sleep 1.5
printed_since "$before" | grep -q "second client" && fail "the second client printed while the first held the port"
cat "$work/a2" >&"$afd"
exec {afd}>&-
wait "$b_pid" || fail "second client failed"
cat "$work/a1" "$work/a2" "$work/b" > "$work/ab"
printed_is "$before" "$work/ab" || fail "busy port: got '$(printed_since "$before")'"
echo "ok: a second client of a busy raw port waits and prints after the first"

# A raw job to another logical printer of the busy printer waits for it and
# prints after, its client's end coming only once the job waits: the job's
# data was read by then, and behind it the client's socket holds only its end.
before=$(size_of "$capture")
hold_port "$dev" "$capture"
printf 'waiting job\n' > "$work/w"
peer timeout 120 python3 - "$dev" "$work/w" "$work/w.go" > "$work/w.end" {hold_fd}>&- << 'EOF' &
import os, socket, sys, time
s = socket.create_connection((sys.argv[1], 9101), timeout=100)
try:
    s.sendall(open(sys.argv[2], "rb").read())
    while not os.path.exists(sys.argv[3]):  # until the job waits for the printer
        time.sleep(0.05)
    s.shutdown(socket.SHUT_WR)
    while s.recv(4096):
        pass
    print("closed")
except (ConnectionResetError, BrokenPipeError):
    print("reset")
EOF
w_pid=$!
pids+=("$w_pid")
# Each look first sends the holding job a byte, so that on a slow machine
# its receive timeout (idle_timeout) cannot end it and free the printer.
: > "$work/held.bytes"
lp2_job_pending() {
  printf . >&"$hold_fd"
  printf . >> "$work/held.bytes"
  peer python3 "$top/tests/system/ipp_client.py" "http://$dev:631/ipp/lp2" 10 printer-uri="ipp://$dev/ipp/lp2" \
    requested-attributes=job-state | grep -q '^job-state=3$'
}
eventually 30 lp2_job_pending || fail "the job to 9101 does not wait"
: > "$work/w.go"
# The waiting job looks at its client again within a tenth of a second.
sleep 1
lp2_job_pending || fail "the job to 9101 stopped waiting once its client's end came"
release_port
wait "$w_pid" || fail "the waiting client failed"
[ "$(cat "$work/w.end")" = closed ] || fail "the waiting client was $(cat "$work/w.end")"
{ printf 'holding'; cat "$work/held.bytes" "$work/w"; } > "$work/hw"
printed_is "$before" "$work/hw" || fail "busy printer: got '$(printed_since "$before")'"
echo "ok: a raw job for a busy printer waits, its client's end after its data, and prints after the job that holds it"

# The printer holds back its acknowledgements. A raw client whose data went
# out before its end is let go when the printer acknowledges that data,
# while the job-end string that followed is still unacknowledged; the job
# completes once the printer lets go.
ctl() { "$build/printersim" ctl "$work/sim/ctl" "$@"; }
held_urbs() { ctl info | grep -q " held=$1 "; }
printf 'held data\n' > "$work/held"
mkfifo "$work/held.in"
before=$(size_of "$capture")
ctl hold on > /dev/null
peer timeout 120 nc -N "$dev" 9107 < "$work/held.in" > /dev/null &
held_pid=$!
pids+=("$held_pid")
exec {hfd}> "$work/held.in"
cat "$work/held" >&"$hfd"
eventually 30 held_urbs 1 || fail "the data did not reach the holding printer: $(ctl info)"
exec {hfd}>&-
sleep 1
kill -0 "$held_pid" 2> /dev/null || fail "the client was let go before the printer acknowledged its data"
ctl release 1 > /dev/null
client_gone() { ! kill -0 "$held_pid" 2> /dev/null; }
eventually 30 client_gone || fail "the client was not let go once the printer acknowledged its data"
wait "$held_pid" || fail "the held client failed"
held_urbs 1 || fail "the job-end string is not the one transfer still held: $(ctl info)"
ctl hold off > /dev/null
{ cat "$work/held"; printf 'JOB END'; } > "$work/held_end"
printed_is "$before" "$work/held_end" || fail "held job: got '$(printed_since "$before")'"
eventually 30 raw_jobs_listed 11 || fail "the held job is not listed completed: $(job_list)"
echo "ok: a raw client is let go once the printer has its data; the job-end string follows"

# LPD: control file first, then data file first.
head -c 30000 /dev/urandom > "$work/report.bin"
before=$(size_of "$capture")
(cd "$work" && peer timeout 30 rlpr -H "$dev" -P lp1 report.bin) || fail "rlpr (control file first)"
printed_is "$before" "$work/report.bin" || fail "rlpr control first: not byte for byte"
head -c 25000 /dev/urandom > "$work/late.bin"
before=$(size_of "$capture")
(cd "$work" && peer timeout 30 rlpr --send-data-first -H "$dev" -P lp1 late.bin) || fail "rlpr (data file first)"
printed_is "$before" "$work/late.bin" || fail "rlpr data first: not byte for byte"
eventually 30 has_job "completed; LPR; late.bin; root@" || fail "data-first job not renamed: $(job_list)"
has_job "completed; LPR; report.bin; root@" || fail "control-first job not listed: $(job_list)"
echo "ok: rlpr prints with the control file first and with the data file first"

# Two files in one job: each prints as a job of its own, the sender's that
# the control file names, with its file's name.
head -c 2000 /dev/urandom > "$work/first.bin"
head -c 3000 /dev/urandom > "$work/second.bin"
cat "$work/first.bin" "$work/second.bin" > "$work/both.bin"
senders_jobs() { job_list | grep -c "completed; LPR; .*; root@" || true; }
jobs_before=$(senders_jobs)
before=$(size_of "$capture")
(cd "$work" && peer timeout 30 rlpr -H "$dev" -P lp1 first.bin second.bin) || fail "rlpr with two files"
printed_is "$before" "$work/both.bin" || fail "rlpr with two files: not byte for byte"
senders_jobs_are() { [ "$(senders_jobs)" = "$1" ]; }
eventually 30 senders_jobs_are $((jobs_before + 2)) || fail "two files: not both jobs the sender's: $(job_list)"
for f in first.bin second.bin; do
  has_job "completed; LPR; $f; root@" || fail "two files: no job named $f: $(job_list)"
done
echo "ok: rlpr with two files prints both, each a job of the sender named by its file"

# A sender with a long host name, which its file names carry.
before=$(size_of "$capture")
(cd "$work" && peer unshare -u sh -c 'hostname workstation-42.lab.cs.example.edu &&
  timeout 30 rlpr -H "$1" -P lp1 report.bin' _ "$dev") || fail "rlpr from a host with a long name"
printed_is "$before" "$work/report.bin" || fail "rlpr from a host with a long name: not byte for byte"
echo "ok: rlpr prints from a host with a long name"

# A host whose connections each took a job (receive job, lp1) and only wait
# between subcommands, or each stop in the middle of a control file, holds
# no slot from an rlpr job, of another host or of its own: eight of them,
# each kept from the command deadline by an abort subcommand now and then
# (in a control file, a line), and the job prints while they stay.
peer ip addr add 192.0.2.3/24 dev veth0
for source in 192.0.2.3 192.0.2.1; do
  while IFS='|' read -r what request acks; do
    before=$(size_of "$capture")
    (cd "$work" && peer python3 "$top/tests/system/stalled_clients.py" "$dev" 515 8 "$request" --acks "$acks" \
      --keep '\x01\n' --source "$source" -- timeout 60 rlpr -H "$dev" -P lp1 report.bin) > "$work/stalled" ||
      fail "rlpr behind connections from $source waiting $what: $(cat "$work/stalled")"
    grep -Eq 'stalled-open=[1-9]' "$work/stalled" ||
      fail "rlpr behind connections from $source waiting $what: printed only once they were closed: $(cat "$work/stalled")"
    printed_is "$before" "$work/report.bin" || fail "rlpr behind connections from $source waiting $what: not byte for byte"
  done << 'EOF'
between subcommands|\x02lp1\n|1
in a control file|\x02lp1\n\x02500 cfA001stall\nHstall\n|2
EOF
done
echo "ok: connections that took a job and wait between subcommands or in a control file give their slots to an rlpr job"

peer timeout 60 rlpq -H "$dev" -P lp1 > "$work/lpq" || fail "rlpq"
grep -q "^PS-1U: lp1 no entries" "$work/lpq" || fail "queue state: $(cat "$work/lpq")"
(cd "$work" && peer timeout 30 rlpr -H "$dev" -P lp9 report.bin 2> /dev/null) && fail "queue lp9 accepted"
# rlprm shows the answer to remove jobs, read until the connection ends.
peer timeout 60 rlprm -H "$dev" -P lp1 12 > "$work/lprm" || fail "rlprm"
[ "$(cat "$work/lprm")" = "PS-1U: lp1 no jobs removed" ] || fail "rlprm showed: $(od -c "$work/lprm")"
# Requests and the answer bytes until the device ends the connection.
while IFS='|' read -r request want what; do
  reply=$(printf "$request" | peer timeout 60 nc -N -w 30 "$dev" 515 | od -An -tx1 | tr -d ' \n')
  [ "$reply" = "$want" ] || fail "$what: answered '$reply', not '$want'"
done << 'EOF'
\002lp9\n|ff|an unknown queue
\002lp9\n\002lp1\n|ff00|an unknown queue, then a known one on the same connection
\005lp1 root 12\n\002lp1\n|50532d31553a206c7031206e6f206a6f62732072656d6f7665640a|remove jobs (nothing removed), and the connection ends
EOF
echo "ok: rlpq shows the queue state; an unknown queue is refused; rlprm is answered and let go"

# A data file sent to the end of the connection (count 0) whose connection
# is reset has not come whole: the job is aborted, not completed.
peer python3 - "$dev" << 'EOF' || fail "LPD data file with count 0, then a reset"
import socket, struct, sys, time
s = socket.create_connection((sys.argv[1], 515), timeout=30)
for request in (b"\x02lp1\n", b"\x030 dfReset\n"):
    s.sendall(request)
    if s.recv(1) != b"\0":
        sys.exit("not acknowledged: %r" % request)
s.sendall(b"part of a job " * 100)
time.sleep(0.5)  # the part arrives before the reset
s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
s.close()
EOF
eventually 30 has_job "aborted; LPR; dfReset" || fail "a reset data file is not listed aborted: $(job_list)"
echo "ok: a data file to the end of the connection that is reset is aborted"

# Banner pages: a job name from the client that tries to break out of the
# PostScript string and to send printer commands.
lpd_job() {  # queue data-file-name data
  { printf '\002%s\n' "$1"; printf '\003%d %s\n' "${#3}" "$2"; printf '%s\0' "$3"; } |
    peer timeout 60 nc -N -w 30 "$dev" 515 > /dev/null
}
before=$(size_of "$capture")
lpd_job lp7 '(x)showpage(\' 'POSTSCRIPT JOB'
eventually 30 sh -c "tail -c 14 '$capture' | grep -q 'POSTSCRIPT JOB'" || fail "PostScript banner job not printed"
printed_since "$before" > "$work/ps_banner"
grep -q '^%!PS-Adobe-2.0 EPSF-1.2$' "$work/ps_banner" || fail "no PostScript banner: $(head -c 300 "$work/ps_banner")"
grep -qF '(#####   Job: \(x\)showpage\(\\) show' "$work/ps_banner" || fail "job name not escaped: $(cat "$work/ps_banner")"
grep -q '^showpage$' "$work/ps_banner" || fail "banner page not finished"
before=$(size_of "$capture")
lpd_job lp6 "$(printf 'name\x7f\x9b2J')" 'TEXT JOB'
eventually 30 sh -c "tail -c 8 '$capture' | grep -q 'TEXT JOB'" || fail "text banner job not printed"
printed_since "$before" > "$work/text_banner"
grep -qF "#####   Job: name..2J" "$work/text_banner" || fail "text banner: $(od -c "$work/text_banner" | head)"
grep -q "Size: 8 bytes" "$work/text_banner" || fail "text banner without size"
eventually 30 has_job 'completed; LPR; name\.\.2J;' || fail "data file name not cleaned in the job list: $(job_list | od -c | tail)"
echo "ok: banner pages in text and PostScript keep a hostile job name inside its text, the job list its printable characters"

# The receive timeout aborts a client that goes silent.
mkfifo "$work/idle.in"
peer nc -N "$dev" 9100 < "$work/idle.in" > /dev/null &
idle_pid=$!
pids+=("$idle_pid")
exec {ifd}> "$work/idle.in"
printf 'half a job' >&"$ifd"
# The history lists a job as aborted from its start (so a crash leaves it
# so): the device's end of the connection going is what shows the timeout.
idle_ended() { [ "$(device ss -tnH state established '( sport = :9100 )' | wc -l)" = 0 ]; }
eventually $((idle_timeout * 4)) idle_ended || fail "the idle connection was not ended"
has_job "aborted; TCP/IP" || fail "idle job not aborted: $(job_list)"
exec {ifd}>&-
echo "ok: the receive timeout aborts an idle connection"
echo "system test print: all passed"
