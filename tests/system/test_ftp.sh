#!/usr/bin/env bash
# The FTP server driven with curl and Python's ftplib in the namespace test
# bed: listing and retrieving the virtual files, printing by STOR (passive
# and active, byte for byte), RETR and LIST in active mode, explicit TLS
# (AUTH TLS, PROT P) on 21 and implicit TLS on 990, a wrong password
# refused, a busy printer refused at once as a transient failure (450), the command table and the data
# connection rules (ftp_client.py; EPSV ALL; AUTH on TLS refused; over IPv6 EPSV and EPRT, PASV
# refused; EPSV of the family other than the control connection's refused
# with 522 naming its own; a STOR whose data connection is reset is answered 426, a print
# listed aborted, as is one whose client went away part way; ABOR during a
# print, also behind other commands, answered 426 and 226, the print
# cancelled (by its user, as IPP lists it); sessions of one host that only
# wait give a slot up to another client), a
# parameter file applied after QUIT (its last line without a line end too, a
# value holding '='), one too large to store answered 451 with nothing
# stored and no restart, a firmware image to binfile: a
# tampered and an unsigned one refused (curl fails), a signed one written and
# the device stopped.
# usage: tests/system/test_ftp.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psf "${1:-}" nc curl python3
dev=192.0.2.10
other=192.0.2.2
dev6=2001:db8::10
peer6=2001:db8::1
root=$work/root
capture=$work/sim/usb0.prn
. "$top/tests/system/printing.sh"

# ftp [curl options] URL-PATH: curl as the peer with the password; the body
# lands in $work/body, curl's exit status is the result.
ftp() {
  local path=${*: -1}
  peer curl -sS -m 30 -u "user:secret" -o "$work/body" "${@:1:$#-1}" "ftp://$dev/$path" 2> "$work/curl.err"
}
ftps_implicit() {
  local path=${*: -1}
  peer curl -sS -m 30 -k -u "user:secret" -o "$work/body" "${@:1:$#-1}" "ftps://$dev/$path" 2> "$work/curl.err"
}
printed_after() {  # printed_after OFFSET FILE WHAT
  printed_is "$1" "$2" || fail "$3: the printer took $(($(size_of "$capture") - $1)) bytes, not $(size_of "$2")"
}

start_printer PJL,PCL,POSTSCRIPT
set_param passwd secret
set_param ipv6_addr "$dev6"
device_up
ip -n "$ns-peer" addr add "$other/24" dev veth0
peer ip addr add "$peer6/64" dev veth0 nodad
start_daemon
eventually 30 listening 21 || fail "port 21 not listening"
eventually 30 listening 990 || fail "port 990 not listening"
ipv6_ready() { device ip -6 addr show dev eth0 | grep -q "$dev6" && [ -z "$(device ip -6 addr show dev eth0 tentative)" ]; }
eventually 30 ipv6_ready || fail "IPv6 address $dev6 not ready: $(device ip -6 addr show dev eth0)"

# Listing and the files.
ftp --list-only "" || fail "NLST: $(cat "$work/curl.err")"
printf 'aix.sh\nbsd.sh\nsys5.sh\nlpn (n=1,..,8)\nparameters\nbinfile\nstatuspage\nservicepage\nprinterport\n' > "$work/want"
tr -d '\r' < "$work/body" | cmp -s - "$work/want" || fail "NLST: $(cat "$work/body")"
ftp "" || fail "LIST: $(cat "$work/curl.err")"
grep -q '^-r--r--r--   1 root     root     .* Jul  3  1998 aix.sh' "$work/body" || fail "LIST: $(cat "$work/body")"
grep -q '^-rw-rw-rw-   1 root     root     .* parameters' "$work/body" || fail "LIST: $(cat "$work/body")"
ftp parameters || fail "RETR parameters: $(cat "$work/curl.err")"
grep -q '^passwd' "$work/body" || fail "parameters: no passwd row"
grep -q 'secret' "$work/body" && fail "parameters show the password"
ftp statuspage || fail "RETR statuspage: $(cat "$work/curl.err")"
[ -s "$work/body" ] || fail "statuspage is empty"
ftp servicepage || fail "RETR servicepage: $(cat "$work/curl.err")"
[ -s "$work/body" ] || fail "servicepage is empty"
ftp aix.sh || fail "RETR aix.sh"
sh -n "$work/body" || fail "aix.sh is no shell script"
echo "ok: NLST and LIST in order, parameters without the password, status and service pages, scripts"

# A wrong password gets nothing.
peer curl -sS -m 10 -u "user:wrong" --list-only "ftp://$dev/" > /dev/null 2>&1 && fail "a wrong password logged in"
ftp_judged "$dev" user:secret || fail "the login after a wrong password was never judged"
grep -q "secret" "$work/daemon.log" && fail "a password is in the daemon's output"
echo "ok: a wrong password refused; no password in the output"

# Printing: passive, active, explicit TLS with protected data.
head -c 300000 /dev/urandom > "$work/job.bin"
off=$(size_of "$capture")
ftp -T "$work/job.bin" lp1 || fail "STOR lp1: $(cat "$work/curl.err")"
printed_after "$off" "$work/job.bin" "passive STOR"
off=$(size_of "$capture")
ftp -P - -T "$work/job.bin" lp1 || fail "active STOR lp1: $(cat "$work/curl.err")"
printed_after "$off" "$work/job.bin" "active STOR"
off=$(size_of "$capture")
ftp --ssl-reqd -k -T "$work/job.bin" lp1 || fail "STOR over AUTH TLS: $(cat "$work/curl.err")"
printed_after "$off" "$work/job.bin" "STOR over TLS"
has_job "FTP" || fail "no FTP job in the history: $(job_list)"
echo "ok: STOR to lp1 printed byte for byte in passive, active and TLS modes"

# Active mode (PORT from curl, the server connects back) for RETR and LIST.
ftp aix.sh || fail "RETR aix.sh: $(cat "$work/curl.err")"
mv "$work/body" "$work/passive.sh"
ftp -P - aix.sh || fail "active RETR aix.sh: $(cat "$work/curl.err")"
cmp -s "$work/body" "$work/passive.sh" || fail "active RETR differs from passive"
ftp -P - "" || fail "active LIST: $(cat "$work/curl.err")"
grep -q ' Jul  3  1998 printerport' "$work/body" || fail "active LIST: $(cat "$work/body")"
echo "ok: RETR and LIST in active mode"

ftps_implicit --list-only "" || fail "implicit TLS NLST: $(cat "$work/curl.err")"
tr -d '\r' < "$work/body" | cmp -s - "$work/want" || fail "implicit TLS NLST: $(cat "$work/body")"
ftp --ssl-reqd -k parameters || fail "RETR over AUTH TLS: $(cat "$work/curl.err")"
grep -q '^sys_name' "$work/body" || fail "parameters over TLS"
echo "ok: implicit TLS on 990 and AUTH TLS with PROT P"

# A busy port answers at once, and as a transient failure (450): a client
# may send the file again later. ftplib tells the two kinds apart as the
# clients that retry do. A raw connection holds the port.
hold_port "$dev" "$capture"
ftp -T "$work/job.bin" lp1 && fail "STOR to a busy port was taken"
grep -q "450" "$work/curl.err" || fail "busy port: $(cat "$work/curl.err")"
peer python3 - "$dev" "$work/job.bin" > "$work/ftplib.out" 2>&1 << 'PY' || fail "busy port, ftplib: $(cat "$work/ftplib.out")"
import ftplib, sys
ftp = ftplib.FTP(sys.argv[1], timeout=30)
ftp.login("user", "secret")
try:
    ftp.storbinary("STOR lp1", open(sys.argv[2], "rb"))
    sys.exit("STOR to a busy port was taken")
except ftplib.error_temp as e:
    print("transient:", e)
except ftplib.error_perm as e:
    sys.exit("a busy port refused for good: %s" % e)
ftp.quit()
PY
release_port
echo "ok: a busy printer answers 450 at once"

peer python3 "$top/tests/system/ftp_client.py" "$dev" secret "$other" "$dev6" || fail "ftp_client.py"
has_job "aborted; FTP" || fail "a STOR with its data connection reset is not listed aborted: $(job_list)"
has_job "aborted; FTP; ; vanished@" || fail "a print whose client went away part way is not listed aborted: $(job_list)"
has_job "cancelled; FTP; ; aborter@" || fail "a print whose client sent ABOR is not listed cancelled: $(job_list)"
has_job "completed; FTP; ; aborter@" && fail "a print whose client sent ABOR is listed completed: $(job_list)"
has_job "cancelled; FTP; ; aborter2@" || fail "a print whose client sent ABOR behind other commands is not listed cancelled: $(job_list)"
has_job "completed; FTP; ; aborter2@" && fail "a print whose client sent ABOR behind other commands is listed completed: $(job_list)"
# Its sender canceled it, as an IPP client reads it.
ipp_request 10 which-jobs=completed my-jobs=true requesting-user-name=aborter requested-attributes=job-state \
  requested-attributes=job-state-reasons > "$work/aborter"
has "$work/aborter" "^job-state=7$" && has "$work/aborter" "^job-state-reasons=job-canceled-by-user$" ||
  fail "the print canceled by ABOR over IPP: $(cat "$work/aborter")"

# binfile: a tampered image is refused, the device goes on.
head -c 100000 /dev/urandom > "$work/body.bin"
PLATFORM_ROOT=$root "$build/fwimage" -k "$root/.signing/fw_sign.pem" -V 10.9.0 "$work/body.bin" "$work/fw.img" ||
  fail "fwimage"
cp "$work/fw.img" "$work/bad.img"
flip_byte "$work/bad.img" 1000
# curl's exit status is what a script goes by: a refused image is a failed
# upload.
peer curl -sS -m 30 -u user:secret -T "$work/bad.img" "ftp://$dev/binfile" -v > "$work/v.log" 2>&1 &&
  fail "a tampered image was an upload done for curl: $(grep '^<' "$work/v.log" | tail -1)"
grep -q "553 Invalid download file" "$work/v.log" || fail "tampered image: $(grep '^<' "$work/v.log" | tail -3)"
PLATFORM_ROOT=$root "$build/fwimage" -k "$root/.signing/fw_sign.pem" -V 10.9.0 -u "$work/body.bin" "$work/unsigned.img" ||
  fail "fwimage -u"
peer curl -sS -m 30 -u user:secret -T "$work/unsigned.img" "ftp://$dev/binfile" -v > "$work/v.log" 2>&1 &&
  fail "an unsigned image was an upload done for curl: $(grep '^<' "$work/v.log" | tail -1)"
grep -q "553 Invalid download file" "$work/v.log" || fail "unsigned image: $(grep '^<' "$work/v.log" | tail -3)"
kill -0 "$daemon_pid" || fail "the daemon ended after a refused image"
echo "ok: a tampered and an unsigned image to binfile are refused (553 Invalid download file), curl fails"

# A parameter file the partition cannot hold is stored not at all: 451, and
# no restart.
oversized_param_file "sys_name = too-big" " = " > "$work/big.txt"
peer curl -sS -m 30 -u user:secret -T "$work/big.txt" "ftp://$dev/parameters" -v > "$work/v.log" 2>&1 &&
  fail "a parameter file too large to store was an upload done for curl"
grep -q "^< 451 Parameter file not stored" "$work/v.log" || fail "a file too large to store: $(grep '^<' "$work/v.log" | tail -3)"
peer curl -sS -m 30 -u user:secret "ftp://$dev/" -Q NOOP -o /dev/null || fail "the session after a file not stored"
kill -0 "$daemon_pid" || fail "the device restarted after a parameter file it did not store"
echo "ok: a parameter file too large to store is answered 451, nothing stored, no restart"

# A parameter file: applied, its last line without a line end too, and the
# device restarts after QUIT. A value holds everything after the first '='.
printf '# a comment\nsys_name = ftp-named\ninfo_txt = sys_location=Annex\nno_such_row = 1\nsys_contact = last line' > "$work/params.txt"
ftp -T "$work/params.txt" parameters || fail "STOR parameters: $(cat "$work/curl.err")"
wait "$daemon_pid" 2>/dev/null && status=0 || status=$?
daemon_pid=
[ "$status" = 1 ] || fail "the device did not restart after the parameter file (status $status)"
stored_is "$root" sys_name "ftp-named" || fail "sys_name: $("$build/paramtool" -r "$root" get sys_name)"
stored_is "$root" sys_contact "last line" || fail "the last line: $("$build/paramtool" -r "$root" get sys_contact)"
stored_is "$root" sys_location "" || fail "a file cut by a reset, or a value with '=': $("$build/paramtool" -r "$root" get sys_location)"
stored_is "$root" info_txt "sys_location=Annex" || fail "a value with '=': $("$build/paramtool" -r "$root" get info_txt)"
stored_is "$root" lp1_job_start "" || fail "a file too large to store set a line"
echo "ok: a parameter file is applied, its last line without a line end too, and the device restarts"

# A signed image: written to the image partition, the device stops.
rm -f "$root/tmp/alive"
start_daemon
eventually 30 listening 21 || fail "port 21 not listening after the restart"
peer curl -sS -m 30 -u user:secret -T "$work/fw.img" "ftp://$dev/binfile" -v > "$work/v.log" 2>&1 ||
  fail "a signed image failed for curl: $(grep '^<' "$work/v.log" | tail -3)"
grep -q "226 Download done, please quit." "$work/v.log" || fail "signed image: $(grep '^<' "$work/v.log" | tail -3)"
wait "$daemon_pid" 2>/dev/null && status=0 || status=$?
daemon_pid=
[ "$status" = 2 ] || fail "the device did not stop after the image (status $status)"
tail -c +5 "$root/dev/mtdblock1" | cmp -s - <(head -c $((128 + 100000)) "$work/fw.img") || fail "the partition does not hold the image"
echo "ok: a signed image to binfile is written and the device stops"
