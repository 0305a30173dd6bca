#!/usr/bin/env bash
# A VELM printer (played by the printer simulator over IEEE 1284.4) with an
# SNMP agent of its own (Debian's snmpd, which the simulator relays its
# management channel to): a GET of the Printer MIB against the device is
# answered by the printer's agent; the device mirrors the printer's alert
# table and writes its selection back; an alert trap from the printer goes
# on to snmptrapd and becomes a mail that aiosmtpd takes; the status page
# shows the printer's active alerts and the notification pages offer its
# alert codes and page counters (curl); the accounting leaves the page-count
# mails of such a printer to its traps; a request from the printer's panel
# gets a bare GetResponse on the printer's channel.
# usage: tests/system/test_velm.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/system/lib.sh"
system_test_init psvl "${1:-}" snmpget snmpd snmptrapd curl
/usr/bin/python3 -c 'import aiosmtpd' 2> /dev/null || { echo "FAIL: python3-aiosmtpd is missing (scripts/install-deps.sh)"; exit 1; }
dev=192.0.2.10
peer_ip=192.0.2.1
agent=127.0.0.1:1161
root=$work/root
. "$top/tests/system/printing.sh"
dot4() { "$build/printersim" ctl "$work/sim/ctl" dot4 usb0 "$@"; }
dot4_field() { dot4 info | tr ' ' '\n' | sed -n "s/^$1=//p"; }
get() { peer snmpget -v1 -On -m '' -t 3 -r 1 -c public "$dev" "$@"; }
# The printer's own agent, asked directly.
agent_get() { peer snmpget -v1 -On -m '' -t 2 -r 1 -c public "$agent" "$@"; }
# A page of the device into $work/page.
page() { peer curl -s -m 30 -o "$work/page" "http://$dev/$1" || fail "no answer for $1"; }
page_has() { grep -qF -- "$1" "$work/page"; }
alerts=.1.3.6.1.4.1.1040.4.1.1.1
counters=.1.3.6.1.4.1.1040.4.2.1.1

test_root "$root"
set_param pp1_pjl off
set_param nf_trap_ip1 "$peer_ip"
set_param nf_trap_pr1 on
set_param nf1_trap_list1 "1,7"
set_param nf_smtp_srv "$peer_ip"
set_param nf_mail_pr1 on
set_param nf_mail_addr1 ops@example.test
set_param nf1_mail_list1 1
set_param nf1_mAccPCnt1 on
set_param nf1_mAccPCntIdx1 1
set_param nf1_mAccPCntCnt1 50
device_up

# The printer's agent: a Printer MIB value of its own and two alert rows,
# row 2 marked selected although no list names it.
cat > "$work/snmpd.conf" <<CONF
agentAddress udp:$agent
rwcommunity public 127.0.0.1
override .1.3.6.1.2.1.43.5.1.1.17.1 octet_str "AGENT-SERIAL-42"
override $alerts.1.1 integer 1
override $alerts.2.1 integer 0
override -rw $alerts.3.1 integer 0
override $alerts.4.1 octet_str "Paper jam"
override $alerts.5.1 integer 3
override $alerts.1.2 integer 2
override -rw $alerts.2.2 integer 1
override -rw $alerts.3.2 integer 1
override $alerts.4.2 octet_str "Toner low"
override $counters.1.1 integer 1
override $counters.2.1 integer 1000
override -rw $counters.3.1 integer 0
override $counters.4.1 octet_str "Pages"
override $counters.5.1 octet_str "sheets"
CONF
peer snmpd -f -C -c "$work/snmpd.conf" -Lf "$work/snmpd.log" -p "$work/snmpd.pid" &
pids+=($!)
eventually 30 agent_get "$alerts.4.1" > /dev/null || fail "the printer's agent did not start"

printf 'disableAuthorization yes\n' > "$work/snmptrapd.conf"
peer snmptrapd -f -n -On -m '' -C -c "$work/snmptrapd.conf" -Lf "$work/traps.log" udp:162 > /dev/null 2>&1 &
pids+=($!)
peer /usr/bin/python3 -m aiosmtpd -n -l "$peer_ip:25" -c aiosmtpd.handlers.Mailbox "$work/maildir" \
  > "$work/smtp.log" 2>&1 &
pids+=($!)
eventually 30 sh -c "ip netns exec $ns-peer ss -lun | grep -q ':162 '" || fail "snmptrapd did not start"
eventually 30 sh -c "ip netns exec $ns-peer ss -ltn | grep -q ':25 '" || fail "aiosmtpd did not start"

# The simulator beside the printer's agent, which it relays to.
sim_netns=$ns-peer run_printer_sim --printer 1:0 --manufacturer TALDRIX --product "Sim B" --serial SIM000B \
  --id "MFG:TALDRIX;MDL:Sim B;CMD:VELM,PJL;CLS:PRINTER;" --protocols 2,3 --dot4 velm --agent "$agent"
start_daemon
eventually 30 sh -c "ip netns exec $ns-peer snmpget -v1 -On -m '' -t 1 -r 0 -c public $dev .1.3.6.1.2.1.1.7.0 > /dev/null 2>&1" ||
  fail "the agent does not answer"

channels_open() { [ "$(dot4_field p2h)" = "snmp,trap" ] || [ "$(dot4_field p2h)" = "trap,snmp" ]; }
eventually 40 channels_open || fail "the device did not open the printer's SNMP and trap channels: $(dot4 info)"
echo "ok: the device opens the VELM printer's SNMP and trap channels"

get .1.3.6.1.2.1.43.5.1.1.17.1 | grep -q 'STRING: "AGENT-SERIAL-42"' ||
  fail "prtGeneralSerialNumber.1 did not come from the printer's agent: $(get .1.3.6.1.2.1.43.5.1.1.17.1 2>&1)"
echo "ok: a Printer MIB GET is answered by the printer's own agent"

# The printer's agent answers beyond the subtrees it stands in for (its
# .2021 and .8072); the device's walk keeps to its own subtrees, in order
# (snmpwalk stops at an OID that does not increase).
peer snmpwalk -v1 -On -m '' -t 3 -r 1 -c public "$dev" .1.3.6.1.4.1 > "$work/walk" 2> "$work/walk.err" ||
  fail "the walk did not end: $(tail -3 "$work/walk.err")"
grep -q "^$alerts.4.1 = STRING: \"Paper jam\"" "$work/walk" || fail "the walk lacks the printer's alert table"
grep -q '^.1.3.6.1.4.1.1040.2.1' "$work/walk" || fail "the walk lacks the device's own subtree"
grep -Eq '^.1.3.6.1.4.1.(2021|8072)' "$work/walk" && fail "the walk shows the printer agent's own subtrees"
echo "ok: a walk takes the printer's answers only within the subtrees it stands in for"

agent_get "$alerts.3.1" | grep -q 'INTEGER: 1' || fail "alert 1 (listed) was not marked selected at the printer"
agent_get "$alerts.3.2" | grep -q 'INTEGER: 0' || fail "alert 2 (not listed) was not marked unselected at the printer"
agent_get "$counters.3.1" | grep -q 'INTEGER: 1' || fail "the chosen page counter was not marked selected at the printer"
echo "ok: the device walks the printer's alert table and writes its selection back"

dot4 trap alert 1 1 Paper jam > /dev/null
eventually 30 grep -q 'Paper jam' "$work/traps.log" || fail "no alert trap reached snmptrapd: $(cat "$work/traps.log")"
grep -q '1.3.6.1.4.1.1040.4' "$work/traps.log" || fail "the trap lost the printer's enterprise"
echo "ok: the printer's alert trap goes on to the trap target"

mail_has() { grep -rqs -- "$1" "$work/maildir/new"; }
eventually 30 mail_has 'Subject: Sim B, Printer Port: Paper jam' ||
  fail "no alert mail with the alert in its subject: $(cat "$work/maildir"/new/* 2>/dev/null; tail -5 "$work/smtp.log")"
mail_has '(X) Paper jam' || fail "the alert mail does not show the alert active"
echo "ok: the alert becomes a mail to the recipient that listed it"

# The status page: alert 1 (listed, so the trap keeps it) is active and
# severe; alert 2, which no list names, is asked of the printer, whose
# agent has it active. A printer's text is escaped.
dot4 trap alert 7 1 'Fuser <b>hot</b> & co' > /dev/null
eventually 30 grep -q 'Fuser' "$work/traps.log" || fail "alert 7 was not forwarded"
page status/pport_en.html
page_has '<font color="red"> Paper jam </font><br>' || fail "the status page lacks the active alert in red: $(cat "$work/page")"
page_has 'Toner low<br>' || fail "the status page lacks the alert the printer's agent has active"
page_has 'Fuser &lt;b&gt;hot&lt;/b&gt; &amp; co<br>' || fail "the status page does not escape the printer's alert text"
page_has '<b>hot</b>' && fail "a printer's text reached the status page unescaped"
page_has 'Paper empty' && fail "the status page shows status bits for a printer with its own services"
peer snmpset -v1 -On -m '' -t 2 -r 1 -c public "$agent" "$alerts.2.2" i 0 > /dev/null || fail "the agent took no SET"
page status/pport_en.html
page_has 'Toner low' && fail "the status page did not ask the printer for the state of an alert no list names"
page_has 'Paper jam' || fail "the status page lost the alert the trap keeps"
echo "ok: the status page shows the printer's active alerts, severe ones in red, its texts escaped"

# The notification pages offer the printer's alert codes and counters.
page config/mailnf_en.html
page_has '<input type=checkbox name="nf1_mail_list1" checked value=1>Paper jam <BR>' ||
  fail "the mail page lacks the listed alert checked: $(grep -i 'list' "$work/page")"
page_has '<input type=checkbox name="nf1_mail_list2"  value=2>Toner low <BR>' || fail "the mail page lacks alert 2 for recipient 2"
page_has 'name="nf1_mail_list_begin"' && page_has 'name="nf1_mail_list_end"' || fail "the alert boxes lack their begin and end"
page_has 'nf1_mail_mask1' && fail "the mail page shows status boxes for a printer with its own services"
page_has '<select name="nf1_mAccPCntIdx1"size=1>' || fail "the mail page lacks the page-counter choice"
page_has '<option value=1 selected>Pages' || fail "the page-counter choice lacks the chosen counter"
page_has 'MAXLENGTH=4> sheets' || fail "the count interval is not in the chosen counter's unit"
page config/snmp_en.html
page_has '<input type=checkbox name="nf1_trap_list1" checked value=7>Fuser &lt;b&gt;' ||
  fail "the trap page lacks the listed alert 7: $(grep -i 'list' "$work/page")"
page_has 'nf1_trap_mask1' && fail "the trap page shows status boxes for a printer with its own services"
echo "ok: the notification pages list the printer's alert codes and page counters"

# An alert that no list names goes to no one.
traps=$(grep -c 'Toner' "$work/traps.log" || true)
dot4 trap alert 2 1 Toner low > /dev/null
dot4 trap alert 1 0 Paper jam > /dev/null
eventually 30 sh -c "[ \$(grep -c 'Paper jam' '$work/traps.log') -ge 2 ]" || fail "the second alert 1 trap did not arrive"
[ "$(grep -c 'Toner' "$work/traps.log" || true)" = "$traps" ] || fail "an alert no list names was forwarded"
echo "ok: an alert that no list names is not forwarded"
page status/pport_en.html
page_has 'Paper jam' && fail "the status page still shows alert 1 after the printer cleared it"
echo "ok: an alert the printer clears leaves the status page"

# The page counter mirrored at 1000 mails once it has grown by 50.
dot4 trap counter 1 1040 Pages > /dev/null
dot4 trap counter 1 1050 Pages > /dev/null
eventually 30 mail_has 'Subject: Sim B, Pages: 1050 sheets' ||
  fail "no page-counter mail at 1050: $(cat "$work/maildir"/new/* 2>/dev/null)"
mail_has 'Pages: 1040' && fail "a page-counter mail went out before the counter had grown by 50"
dot4 trap counter 1 1090 Pages > /dev/null
dot4 trap counter 1 1100 Pages > /dev/null
eventually 30 mail_has 'Subject: Sim B, Pages: 1100 sheets' || fail "no page-counter mail at 1100"
mail_has 'Pages: 1090' && fail "the next page-counter mail did not wait for another 50"
echo "ok: page-counter mails go out each time the counter has grown by the count asked for"
mail_has 'Subject: Page counter' && fail "the accounting sent a page-count mail of its own for a VELM printer"
echo "ok: the accounting leaves a VELM printer's page-count mails to its traps"

# Ticking alert 2 for recipient 1 on the mail page (kept running) stores it.
peer curl -s -m 30 -o /dev/null "http://$dev/cgibin/configure_en?page=64&S_K_P=Save&nf1_mail_list_begin=on&nf1_mail_list1=1&nf1_mail_list1=2&nf1_mail_list2=2&nf1_mail_list_end=on" ||
  fail "the mail page's form was not taken"
page config/mailnf_en.html
page_has '<input type=checkbox name="nf1_mail_list1" checked value=2>Toner low' || fail "the alert ticked on the form was not stored"
page_has '<input type=checkbox name="nf1_mail_list2" checked value=2>' || fail "recipient 2's alert was not stored"
echo "ok: the alert boxes of the mail page store the recipients' alert lists"

dot4 ask get .1.3.6.1.2.1.1.5.0 > /dev/null
answered() { [ "$(dot4_field panel_answer)" != - ]; }
eventually 30 answered || fail "the printer's panel request got no answer"
# A bare GetResponse (a2), request id 1, error status noSuchName: the
# printer's panel reaches only the maker's .3 subtree.
dot4_field panel_answer | grep -q '^a2..020101020102' || fail "panel answer: $(dot4_field panel_answer)"
echo "ok: a panel request outside the panel's subtree gets a bare noSuchName answer on the printer's channel"
kill -0 "$daemon_pid" || fail "the daemon died"
