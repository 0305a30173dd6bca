#!/usr/bin/env bash
# LPD copies on the shipped set-up (the USB printer speaks PJL, the port
# wraps each job in a PJL frame), with rlpr: -#3 with the control file first
# asks the printer for three copies of the job and sends the data once, a
# file of any size alike; with the data file first the job prints as it
# came and the other two copies follow as a job that asks for two; a job
# without copies asks for none.
# usage: tests/system/test_lpd_pjl.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init pslpdp "${1:-}" rlpr python3
dev=192.0.2.12
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

shipped_device_up
start_daemon
wait_listening 515

# asked FILE N: FILE with the PJL line that asks for N copies before it,
# into FILE.qN.
asked() { { printf '@PJL SET QTY=%d\r\n' "$2"; cat "$1"; } > "$1.q$2"; }
# framed_is OFFSET N FILE WHAT: the Nth whole framed job since offset is the file.
framed_is() {
  eventually 60 sh -c "[ \$(tail -c +$(($1 + 1)) '$capture' | grep -ac '@PJL EOJ') -ge $2 ]" ||
    fail "$4: no job $2 reached the printer"
  "$top/sim/capture_job.py" "$capture" --from "$1" -n "$2" | cmp -s - "$3" ||
    fail "$4: job $2 is not what was expected"
}

head -c 20000 /dev/urandom > "$work/small.bin"
head -c 300000 /dev/urandom > "$work/large.bin"
asked "$work/small.bin" 3
asked "$work/large.bin" 3
asked "$work/small.bin" 2
for file in small.bin large.bin; do
  before=$(size_of "$capture")
  rlpr_job "$file" -#3
  framed_is "$before" 1 "$work/$file.q3" "rlpr -#3 $file"
done
before=$(size_of "$capture")
rlpr_job small.bin -#3 --send-data-first
framed_is "$before" 1 "$work/small.bin" "rlpr -#3 --send-data-first: the job as it came"
framed_is "$before" 2 "$work/small.bin.q2" "rlpr -#3 --send-data-first: the copies that follow"
before=$(size_of "$capture")
rlpr_job small.bin
framed_is "$before" 1 "$work/small.bin" "rlpr without copies"
echo "ok: rlpr -#3 asks the PJL printer for the copies; a job without copies asks for none"
echo "system test lpd_pjl: all passed"
