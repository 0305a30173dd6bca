#!/usr/bin/env bash
# LPD copies and answers, with real clients, on a simulated USB printer
# that takes no PJL: rlpr -#3 prints its file three times, with the
# control file first and with the data file first; a job without copies
# prints once, byte for byte; a file too large to keep prints once and the
# log says why. The answers a client reads (acknowledgements, queue state
# short and long, of an unknown queue too, remove jobs, print waiting jobs)
# are the bytes they must be: an abort has no answer. rlpq lists the jobs
# of every protocol that print or wait on the queue; rlprm removes its
# user's own jobs only. lpr sends job after job from its eleven reserved
# ports.
# usage: tests/system/test_lpd.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init pslpd "${1:-}" rlpr rlpq nc python3
dev=192.0.2.11
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

start_printer PJL,PCL,POSTSCRIPT
device_up
start_daemon
wait_listening 515

# times N FILE: the file N times over, into FILE.N.
times() {
  local i
  : > "$2.$1"
  for i in $(seq "$1"); do cat "$2" >> "$2.$1"; done
}

head -c 20000 /dev/urandom > "$work/copies.bin"
times 3 "$work/copies.bin"
for order in control-first data-first; do
  flags=()
  [ "$order" = data-first ] && flags=(--send-data-first)
  before=$(size_of "$capture")
  rlpr_job copies.bin -#3 "${flags[@]}"
  printed_is "$before" "$work/copies.bin.3" || fail "rlpr -#3, $order: not three copies ($(($(size_of "$capture") - before)) bytes)"
done
# The copies of the data file that came first are a job of their own.
copies_jobs_are() { [ "$(job_list | grep -c 'completed; LPR; copies.bin; root@')" = "$1" ]; }
eventually 30 copies_jobs_are 3 || fail "three jobs of copies.bin expected: $(job_list)"
before=$(size_of "$capture")
rlpr_job copies.bin
printed_is "$before" "$work/copies.bin" || fail "rlpr without copies: not byte for byte"
echo "ok: rlpr -#3 prints three copies with either file first; without copies one, byte for byte"

head -c $((64 * 1024 + 1)) /dev/urandom > "$work/large.bin"
before=$(size_of "$capture")
rlpr_job large.bin -#2
printed_is "$before" "$work/large.bin" || fail "a large file with copies: not once, byte for byte"
eventually 30 has "$work/daemon.log" "LPD: dfA.*: 2 copies asked, one printed" ||
  fail "the log does not say a large file printed once"
echo "ok: a file too large to keep prints once, and the log says so"

# lpr sends from one of the eleven reserved ports 721-731, and a port its
# end of a connection left in TIME_WAIT stays taken for a minute: so the
# device, not the sender, ends each job's connection for good, and job
# after job prints. Closed in turn, the twelfth job within a minute found
# no port ("privileged bind failed").
head -c 3000 /dev/urandom > "$work/quick.bin"
times 14 "$work/quick.bin"
before=$(size_of "$capture")
for n in $(seq 14); do
  (cd "$work" && peer timeout 60 rlpr -H "$dev" -P lp1 quick.bin > "$work/rlpr.out" 2>&1) ||
    fail "job $n of a quick series: $(cat "$work/rlpr.out")"
done
printed_is "$before" "$work/quick.bin.14" || fail "a quick series of jobs: not each job once"
echo "ok: lpr sends job after job from its reserved ports"

# Requests and the answer bytes until the device ends the connection.
hex() { printf "$1" | od -An -tx1 | tr -d ' \n'; }
while IFS='|' read -r request want what; do
  reply=$(printf "$request" | peer timeout 60 nc -N -w 30 "$dev" 515 | od -An -tx1 | tr -d ' \n')
  [ "$reply" = "$(hex "$want")" ] || fail "$what: answered '$reply', not '$(hex "$want")'"
done << 'EOF'
\002lp1\n|\000|receive job: acknowledged
\002lp9\n|\377|receive job for an unknown queue: refused
\002lp1\n\00212 cfA001host\nNname\nPuser\n\000|\000\000\000|a control file: its subcommand and its end acknowledged
\002lp1\n\0035 dfA001host\nhello\000|\000\000\000|a data file: its subcommand and its end acknowledged
\002lp1\n\001\n\00212 cfA001host\nNname\nPuser\n\000|\000\000\000|abort: unanswered, the control file after it answered
\003lp1\n|PS-1U: lp1 no entries\n|queue state, short
\004lp1 root 12\n|PS-1U: lp1 no entries\n|queue state, long, with a list
\003lp9\n|PS-1U: lp9 unknown queue\n|queue state of an unknown queue
\005lp1 root 12\n|PS-1U: lp1 no jobs removed\n|remove jobs: nothing removed
\001lp1\n||print waiting jobs: no answer
EOF
echo "ok: every answer a client reads has the bytes it must"

# The queue state lists every job of the queue, whatever protocol brought
# it: while a raw job holds the printer, an IPP job and then an LPD data
# file wait behind it. rlpq shows them ranked as they print, short and
# long, and narrowed to a user or a job number.
queue() { peer timeout 30 rlpq -H "$dev" -P lp1 "$@" 2>&1; }
# The short listing's rows, blanks squeezed, the job numbers as "#".
rows() { queue "$@" | sed -nE '/^(active|[0-9]+(st|nd|rd|th)) /{s/ +/ /g; s/^([^ ]+ [^ ]+) [0-9]+ /\1 # /; p}'; }
rows_are() { [ "$(rows | paste -sd '|')" = "$1" ]; }
queue_empty() { [ "$(queue "$@")" = "PS-1U: lp1 no entries" ]; }
hold_port "$dev" "$capture"
# waiting_job PROTOCOL ROWS: a job of the protocol waits for the held port
# until the queue shows the rows (its client does not inherit the hold's
# descriptor, which would keep the held job open).
waiting_job() {
  ip netns exec "$ns-peer" python3 "$top/tests/system/waiting_jobs.py" "$1" "$dev" 192.0.2.1 1 "$work/waiting.$1" \
    2> "$work/waiting.err" {hold_fd}>&- &
  waiting+=($!)
  pids+=($!)
  eventually 60 rows_are "$2" || fail "the $1 job waiting: $(queue)"
}
holding='active anonymous # (no name) 7 bytes'
waiter='1st waiter # (no name) 0 bytes'
waiting_job ipp "$holding|$waiter"
waiting_job lpd "$holding|$waiter|2nd anonymous # dfA000busy 100 bytes"
queue > "$work/queue"
head -n 2 "$work/queue" | paste -sd '|' | grep -qx "PS-1U: lp1 printing|Rank *Owner *Job *Files *Total Size" ||
  fail "the queue state's head: $(cat "$work/queue")"
raw_job=$(awk '$1 == "active" { print $3 }' "$work/queue")
[ "$(rows waiter)" = "$waiter" ] || fail "rlpq waiter: $(queue waiter)"
[ "$(rows "$raw_job" nobody)" = "$holding" ] || fail "rlpq $raw_job nobody: $(queue "$raw_job" nobody)"
queue -l waiter > "$work/queue"
grep -q "^waiter: 1st  *\[job [0-9]* 192.0.2.1\]$" "$work/queue" && grep -q "^  *(no name)  *0 bytes$" "$work/queue" ||
  fail "rlpq -l waiter: $(cat "$work/queue")"
queue_empty nobody || fail "rlpq nobody: $(queue nobody)"

# Remove jobs: rlprm takes its user's own waiting job off the queue (its
# rlpr is refused the data file), but not another user's job, nor its own
# user's job when asked from another host.
echo "not to print" > "$work/doomed.txt"
(cd "$work" && exec ip netns exec "$ns-peer" timeout 120 rlpr -H "$dev" -P lp1 doomed.txt {hold_fd}>&-) \
  > "$work/doomed.out" 2>&1 &
doomed_pid=$!
pids+=("$doomed_pid")
job_of() { queue | awk -v user="$1" '$2 == user { print $3 }'; }
eventually 60 eval '[ -n "$(job_of root)" ]' || fail "the rlpr job did not wait: $(queue)"
doomed=$(job_of root)
waiter_id=$(job_of waiter)
remove() { peer timeout 30 rlprm -H "$dev" -P lp1 "$@" 2>&1; }
peer ip addr add 192.0.2.3/24 dev veth0
from_other=$(printf '\005lp1 root %s\n' "$doomed" | peer timeout 30 nc -N -s 192.0.2.3 "$dev" 515)
[ "$from_other" = "PS-1U: lp1 no jobs removed" ] || fail "root's job removed from another host: $from_other"
[ "$(remove "$waiter_id")" = "PS-1U: lp1 no jobs removed" ] || fail "rlprm of another user's job: $(remove "$waiter_id")"
[ "$(job_of waiter)" = "$waiter_id" ] && [ "$(job_of root)" = "$doomed" ] || fail "a job went: $(queue)"
removed=$(remove "$doomed")
[ "$removed" = "PS-1U: lp1 job $doomed removed" ] || fail "rlprm $doomed: $removed"
wait "$doomed_pid" && fail "rlpr of the removed job succeeded: $(cat "$work/doomed.out")"
[ -z "$(job_of root)" ] && [ "$(job_of waiter)" = "$waiter_id" ] || fail "after rlprm $doomed: $(queue)"
echo "ok: rlprm removes its user's own job, not another user's, nor from another host"
kill "${waiting[@]}"
release_port
eventually 60 queue_empty || fail "the queue after the jobs ended: $(queue)"
echo "ok: the queue state lists the raw, IPP and LPD jobs of the queue, as lpq does"
echo "system test lpd: all passed"
