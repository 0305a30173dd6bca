#!/usr/bin/env python3
"""A stand-in for the supplicant program on hosts without a WLAN radio.

Started by the daemon in place of wpa_supplicant (put it, or a link to it,
at <device root>/sbin/wpa_supplicant). It takes the same options (-i -D -C
-g), listens on the control socket <ctrl dir>/<interface> and answers the
control commands the daemon uses the way the supplicant does: networks and
their settings (values parsed as the supplicant parses them: a quoted
string up to the last quote, otherwise hexadecimal digits), STATUS, SCAN
with BSS events, BSS, WPS_PBC, SET and GET of global settings, a
Wi-Fi Direct group owner, TERMINATE. Unsolicited events go to
attached clients.

The surveyed networks, the WPS credential and the 802.1X account come from
<device root>/dev/wlan_sim.json when it exists:
  {"bss": [{"bssid": .., "ssid": .., "freq": .., "level": .., "flags": ..,
            "ie": "hex"}], "wps_cred": "hex", "eap_identity": ..,
   "eap_password": ..}
Every command is logged to <device root>/dev/wlan_sim.log, secret values
masked. While <device root>/dev/wlan_sim.refuse_scan exists, SCAN is
refused with FAIL-BUSY.
"""
import json
import os
import random
import socket
import string
import sys
import threading
import time

SECRETS = ("password", "psk", "wep_key0", "wep_key1", "wep_key2", "wep_key3")
PORT_PAE = "01:80:c2:00:00:03"


def parse_value(value):
    """A setting's text as the supplicant reads it, or None when invalid."""
    if value.startswith('"'):
        end = value.rfind('"')
        if end <= 0 or end != len(value) - 1:
            return None
        return value[1:end].encode()
    try:
        return bytes.fromhex(value) if len(value) % 2 == 0 else None
    except ValueError:
        return None


ESCAPES = {ord('"'): '\\"', ord("\\"): "\\\\", 0x1b: "\\e", ord("\n"): "\\n", ord("\r"): "\\r",
           ord("\t"): "\\t"}


def escaped(data):
    """An SSID's bytes as the supplicant writes them in its replies:
    printable ASCII as it is, a few escapes, any other byte as \\xHH."""
    return "".join(ESCAPES.get(c) or (chr(c) if 32 <= c < 127 else "\\x%02x" % c) for c in data)


class Standin:
    def __init__(self, ifname, driver, ctrl_dir):
        self.ifname, self.driver = ifname, driver
        root = self.root = os.environ.get("PLATFORM_ROOT", "")
        self.log = open(os.path.join(root, "dev/wlan_sim.log"), "a", buffering=1) if root else None
        try:
            with open(os.path.join(root, "dev/wlan_sim.json")) as f:
                self.conf = json.load(f)
        except (OSError, ValueError):
            self.conf = {}
        self.networks, self.enabled, self.attached = {}, None, set()
        self.globals = {}
        self.authorized = False
        os.makedirs(ctrl_dir, exist_ok=True)
        self.path = os.path.join(ctrl_dir, ifname)
        if os.path.exists(self.path):
            os.unlink(self.path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)

    def note(self, text):
        if self.log:
            self.log.write(text + "\n")

    def event(self, text):
        for peer in list(self.attached):
            try:
                self.sock.sendto(("<3>" + text).encode(), peer)
            except OSError:
                self.attached.discard(peer)

    def later(self, delay, *texts):
        def run():
            time.sleep(delay)
            for t in texts:
                self.event(t)
        threading.Thread(target=run, daemon=True).start()

    def bss(self, bssid):
        for b in self.conf.get("bss", []):
            if b["bssid"] == bssid:
                lines = ["id=%d" % self.conf["bss"].index(b)]
                for key in ("bssid", "freq", "level", "noise", "snr", "flags", "ssid", "ie"):
                    if key in b:
                        value = escaped(b[key].encode()) if key == "ssid" else b[key]
                        lines.append("%s=%s" % (key, value))
                lines.append("capabilities=0x0411")
                return "\n".join(lines) + "\n"
        return ""

    def eap_ok(self, net):
        want_id = self.conf.get("eap_identity")
        if want_id is None:
            return True
        return (net.get("identity") == want_id.encode()
                and net.get("password") == self.conf.get("eap_password", "").encode())

    def enable(self, nid):
        net = self.networks.get(nid)
        if net is None:
            return "FAIL\n"
        self.enabled = nid
        if self.driver == "wired":
            self.authorized = self.eap_ok(net)
            if self.authorized:
                self.later(0.2, "CTRL-EVENT-EAP-SUCCESS EAP authentication completed successfully",
                           "CTRL-EVENT-CONNECTED - Connection to %s completed [id=%s id_str=]" % (PORT_PAE, nid))
            else:
                self.later(0.2, "CTRL-EVENT-EAP-FAILURE EAP authentication failed")
        return "OK\n"

    def status(self):
        net = self.networks.get(self.enabled, {}) if self.enabled is not None else {}
        ssid = net.get("ssid", b"")
        lines = []
        if self.driver == "wired" and self.enabled is not None:
            method = net.get("eap", b"").decode(errors="replace")
            lines += ["bssid=" + PORT_PAE, "id=" + self.enabled, "key_mgmt=IEEE 802.1X (no WPA)",
                      "wpa_state=" + ("COMPLETED" if self.authorized else "ASSOCIATED"),
                      "Supplicant PAE state=" + ("AUTHENTICATED" if self.authorized else "HELD"),
                      "suppPortStatus=" + ("Authorized" if self.authorized else "Unauthorized"),
                      "EAP state=" + ("SUCCESS" if self.authorized else "FAILURE"),
                      "selectedMethod=" + method]
        else:
            match = [b for b in self.conf.get("bss", []) if ssid and b.get("ssid", "").encode() == ssid]
            if match:
                lines += ["bssid=" + match[0]["bssid"], "freq=%s" % match[0].get("freq", 0),
                          "ssid=" + escaped(ssid), "wpa_state=COMPLETED"]
            else:
                lines += ["wpa_state=SCANNING" if ssid else "wpa_state=DISCONNECTED"]
        lines += ["p2p_device_address=02:00:00:00:00:10", "address=02:00:00:00:00:10",
                  "uuid=12345678-9abc-def0-1234-56789abcdef0"]
        return "\n".join(lines) + "\n"

    def scan(self):
        if os.path.exists(os.path.join(self.root, "dev/wlan_sim.refuse_scan")):
            return "FAIL-BUSY\n"
        texts = ["CTRL-EVENT-BSS-ADDED %d %s" % (i, b["bssid"]) for i, b in enumerate(self.conf.get("bss", []))]
        self.later(0.3, *(texts + ["CTRL-EVENT-SCAN-RESULTS "]))
        return "OK\n"

    def wps(self):
        cred = self.conf.get("wps_cred")
        if cred:
            self.later(0.3, "WPS-CRED-RECEIVED " + cred, "WPS-SUCCESS ")
        return "OK\n"

    def group_add(self, args):
        """A group owner: on a persistent group network (persistent=ID) with its
        SSID and passphrase, otherwise named as the supplicant names it, with a
        random passphrase."""
        if args.startswith("persistent="):
            net = self.networks.get(args[len("persistent="):], {})
            if net.get("mode") != b"3" or net.get("disabled") != b"2" or "ssid" not in net:
                return "FAIL\n"
            ssid, passphrase = net["ssid"].decode(errors="replace"), net.get("psk", b"").decode()
            if not 8 <= len(passphrase) <= 63:
                return "FAIL\n"
        else:
            ssid = "DIRECT-" + "".join(random.choice(string.ascii_letters) for _ in range(2))
            ssid += self.globals.get("p2p_ssid_postfix", "")
            length = int(self.globals.get("p2p_passphrase_len", "8"))
            passphrase = "".join(random.choice(string.ascii_letters + string.digits) for _ in range(length))
        self.note('P2P-GROUP-STARTED ssid="%s" passphrase=<masked>' % ssid)
        self.later(0.2, 'P2P-GROUP-STARTED p2p-%s-0 GO ssid="%s" freq=2412 passphrase="%s" go_dev_addr=%s'
                   % (self.ifname, ssid, passphrase, "02:00:00:00:00:10"))
        return "OK\n"

    def set_network(self, args):
        parts = args.split(" ", 2)
        if len(parts) != 3 or parts[0] not in self.networks:
            return "FAIL\n"
        nid, name, value = parts
        self.note("SET_NETWORK %s %s %s" % (nid, name, "<masked>" if name in SECRETS else value))
        if name in ("priority", "scan_ssid", "mode", "disabled", "eapol_flags", "wep_tx_keyidx"):
            if not value.isdigit():
                return "FAIL\n"
            parsed = value.encode()
        elif name in ("key_mgmt", "eap", "group", "pairwise", "proto", "auth_alg"):
            if not all(w.isalnum() or w == "-" for w in value.replace("-", "").split(" ")):
                return "FAIL\n"
            parsed = value.encode()
        elif name == "psk" and not value.startswith('"'):
            parsed = value.encode() if len(value) == 64 else None
        else:
            parsed = parse_value(value)
        if parsed is None:
            return "FAIL\n"
        self.networks[nid][name] = parsed
        return "OK\n"

    def get_network(self, args):
        parts = args.split(" ")
        if len(parts) != 2 or parts[0] not in self.networks or parts[1] not in self.networks[parts[0]]:
            return "FAIL\n"
        if parts[1] in SECRETS:
            return "*"
        value = self.networks[parts[0]][parts[1]]
        if all(32 <= c < 127 and c != 0x22 for c in value):
            return '"%s"' % value.decode()
        return value.hex()

    def answer(self, text, peer):
        cmd, _, args = text.partition(" ")
        if cmd != "SET_NETWORK":
            self.note(text)
        if cmd == "PING":
            return "PONG\n"
        if cmd == "ATTACH":
            self.attached.add(peer)
            return "OK\n"
        if cmd == "DETACH":
            self.attached.discard(peer)
            return "OK\n"
        if cmd == "ADD_NETWORK":
            nid = str(len(self.networks))
            self.networks[nid] = {}
            return nid + "\n"
        if cmd == "SET_NETWORK":
            return self.set_network(args)
        if cmd == "GET_NETWORK":
            return self.get_network(args)
        if cmd == "ENABLE_NETWORK":
            return self.enable(args)
        if cmd == "STATUS":
            return self.status()
        if cmd == "SCAN":
            return self.scan()
        if cmd == "BSS":
            return self.bss(args)
        if cmd == "WPS_PBC":
            return self.wps()
        if cmd == "SET":
            name, _, value = args.partition(" ")
            self.globals[name] = value
            return "OK\n"
        if cmd == "GET":
            return self.globals.get(args, "FAIL\n")
        if cmd == "P2P_GROUP_ADD":
            return self.group_add(args)
        if cmd in ("AP_SCAN", "P2P_GROUP_REMOVE"):
            return "OK\n"
        if cmd == "TERMINATE":
            return "OK\n"
        return "UNKNOWN COMMAND\n"

    def run(self):
        while True:
            data, peer = self.sock.recvfrom(4096)
            text = data.decode(errors="replace").rstrip("\n")
            reply = self.answer(text, peer)
            if peer:
                try:
                    self.sock.sendto(reply.encode(), peer)
                except OSError:
                    pass
            if text == "TERMINATE":
                os.unlink(self.path)
                return


def main(argv):
    opts = {"-i": None, "-D": "nl80211", "-C": "/var/run/wpa_supplicant"}
    it = iter(argv)
    for a in it:
        if a in ("-i", "-D", "-C", "-g"):
            opts[a] = next(it, None)
    if not opts["-i"]:
        print("usage: wpa_standin.py -i IFNAME [-D driver] [-C ctrl_dir]", file=sys.stderr)
        return 1
    Standin(opts["-i"], opts["-D"], opts["-C"]).run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
