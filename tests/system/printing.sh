# Shared by the system tests that print to a daemon with a simulated USB
# printer on port 1, after lib.sh: the printer, settings, the daemon, what
# was printed and the job history. The test sets `build`, `top`, `root`,
# `work` and `capture` ($work/sim/usb0.prn) first.
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
# The bytes the printer took since offset.
printed_since() { tail -c +$(($1 + 1)) "$capture"; }
# Wait until the printer took exactly the file since offset.
printed_is() {
  local offset=$1 file=$2
  eventually 30 sh -c "[ \$(stat -c %s '$capture') -ge $((offset + $(size_of "$file"))) ]" || return 1
  printed_since "$offset" | cmp -s - "$file"
}
# Wait until the printer took a whole job framed in PJL since offset (a port
# with a PJL parser wraps each job in @PJL JOB and @PJL EOJ), and compare
# what lies inside the frame with the file.
pjl_job_is() {
  local offset=$1 file=$2
  eventually 30 sh -c "tail -c +$((offset + 1)) '$capture' | grep -qa '@PJL EOJ'" || return 1
  "$top/sim/capture_job.py" "$capture" --from "$offset" -n 1 | cmp -s - "$file"
}
# The job history as the device lists it (read from a copy of its file).
job_list() {
  mkdir -p "$work/jl/var"
  cp "$root/var/JobList.1" "$work/jl/var/JobList.1"
  PLATFORM_ROOT=$work/jl "$build/tests/joblist_text"
}
has_job() { job_list | grep -q -- "$1"; }
# An IPP request to lp1 (tests/system/ipp_client.py): ipp_request OPERATION [name=value ...]
ipp_request() {
  peer python3 "$top/tests/system/ipp_client.py" "http://$dev:631/ipp/lp1" "$1" printer-uri="ipp://$dev/ipp/lp1" "${@:2}"
}
# The job that is printing or waiting at the printer: "ID USER STATE".
active_job() {
  ipp_request 10 requested-attributes=job-id requested-attributes=job-state \
    requested-attributes=job-originating-user-name > "$work/active"
  local id state user
  id=$(sed -n 's/^job-id=//p' "$work/active" | head -n 1)
  state=$(sed -n 's/^job-state=//p' "$work/active" | head -n 1)
  user=$(sed -n 's/^job-originating-user-name=//p' "$work/active" | head -n 1)
  [ -n "$id" ] && [ "$id" != 0 ] && [ -n "$state" ] || return 1
  echo "$id $user $state"
}
job_state_is() { active_job > "$work/job" && [ "$(cut -d' ' -f3 "$work/job")" = "$1" ]; }
# send_raw FILE: send the file to port 9100 and tell how the device ended
# the connection: "closed" (printed) or "reset" (it did not print).
send_raw() {
  peer timeout 180 python3 - "$dev" "$1" << 'EOF'
import socket, sys
s = socket.create_connection((sys.argv[1], 9100), timeout=50)
try:
    s.sendall(open(sys.argv[2], "rb").read())
    s.shutdown(socket.SHUT_WR)
    while s.recv(4096):  # the printer's own reports come back first
        pass
    print("closed")
except (ConnectionResetError, BrokenPipeError):
    print("reset")
EOF
}
# rlpr_job FILE OPTIONS...: the file to lp1 by rlpr from the work directory.
rlpr_job() {
  local file=$1
  shift
  (cd "$work" && peer timeout 60 rlpr -H "$dev" -P lp1 "$@" "$file") || fail "rlpr $* $file"
}
# The alert table of the device's agent, one word per row: the columns
# given by number joined by "/" (see alert_rows.py); "-" for no row.
alert_rows() {
  peer snmpwalk -v1 -On -m '' -t 2 -r 1 -c public "$dev" .1.3.6.1.2.1.43.18.1.1 2>&1 |
    python3 "$top/tests/system/alert_rows.py" "$@"
}
set_param() { "$build/paramtool" -r "$root" set "$1" "$2" > /dev/null || fail "paramtool set $1 $2"; }
# A command to the printer simulator (see sim/printersim.cpp).
ctl() { "$build/printersim" ctl "$work/sim/ctl" "$@" > /dev/null || fail "printer control $*"; }

# A new device root with its USB printer played by the simulator; the
# printer's command set is the argument. The port has no PJL parser, so jobs
# reach the printer without a PJL job frame and can be compared byte for byte.
start_printer() {
  test_root "$root"
  set_param pp1_pjl off
  run_printer_sim --printer 1:0 --manufacturer Simulated --product "Laser 1" --serial SIM0001 \
    --id "MFG:Simulated;MDL:Laser 1;CMD:$1;CLS:PRINTER;"
}

# A new device root with the USB printer of the shipped profile, played
# with the options run.sh gives it (sim/profiles/usb.printers): it speaks
# PJL, and the port wraps each job in a PJL frame (pjl_job_is).
start_shipped_printer() {
  test_root "$root"
  local opt value args=()
  while read -r opt value; do
    case $opt in '' | '#'*) continue ;; esac
    args+=("$opt" "$value")
  done < "$top/sim/profiles/usb.printers"
  run_printer_sim "${args[@]}"
}

# The device root gets the address $dev/24 and the namespaces $ns and
# $ns-peer come up (netns.sh up options may follow); the daemon is started
# apart, so settings can be added first.
device_up() {
  set_param ip_addr "$dev"
  set_param ip_mask 255.255.255.0
  "$top/sim/netns.sh" up "$ns" --root "$root" --dev-addr none "$@" > /dev/null
}
# The same with the shipped printer.
shipped_device_up() {
  start_shipped_printer
  device_up "$@"
}

# wait_listening PORT...: every port open in the device's namespace.
wait_listening() {
  local p
  for p in "$@"; do eventually 30 listening "$p" || fail "port $p not listening"; done
}

# run_printer_sim PRINTER-OPTIONS...: the printer simulator on the device
# root (within namespace $sim_netns when it is set), controlled through
# $work/sim/ctl, its pid in sim_pid.
run_printer_sim() {
  local within=()
  [ -n "${sim_netns:-}" ] && within=(ip netns exec "$sim_netns")
  mkdir -p "$work/sim"
  rm -f "$work/sim/ctl"
  (cd "$work/sim" && exec "${within[@]}" "$build/printersim" run --root "$root" --control "$work/sim/ctl" "$@") \
    >> "$work/sim.log" 2>&1 &
  sim_pid=$!
  pids+=("$sim_pid")
  eventually 30 test -S "$work/sim/ctl" || fail "printer simulator did not start"
}

# The daemon in the device's namespace, its output in daemon.log.
start_daemon() {
  PLATFORM_ROOT=$root ip netns exec "$ns" "$build/printserverd" > "$work/daemon.log" 2>&1 &
  daemon_pid=$!
}

# send_job PROTO FILE: the file as a job to lp1 over raw, lpd or ipp, and
# what its sender was told: raw "closed" or "reset", LPD "rlpr: done" or
# "rlpr: failed", IPP the reply's lines (status=0x...).
send_job() {
  case $1 in
    raw) send_raw "$2" ;;
    lpd) (cd "$(dirname "$2")" && peer timeout 180 rlpr -H "$dev" -P lp1 "$(basename "$2")" 2>&1) &&
      echo "rlpr: done" || echo "rlpr: failed" ;;
    ipp) ipp_request 2 requesting-user-name=lost job-name=lost --file "$2" --wait 120 ;;
  esac
}
# The job-state of the newest finished job (IPP Get-Jobs).
newest_finished_state() {
  ipp_request 10 which-jobs=completed requested-attributes=job-id requested-attributes=job-state > "$work/finished"
  awk -F= '$1 == "job-id" { id = $2 } $1 == "job-state" && id + 0 >= top { top = id + 0; state = $2 }
    END { print state }' "$work/finished"
}
