#!/usr/bin/env python3
"""The USB device server driven through its protocol by our own client,
over the loopback test transport, with the printer simulator as the device.
  test_protocol.py USBSRV_TESTD PRINTERSIM"""
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from usbsrv_client import DEVICE_DROPPED, DEVICE_GONE, Closed, UsbSrvClient  # noqa: E402

TESTD = PRINTERSIM = None
BULK_OUT, BULK_IN = 0x01, 0x82
BULK, INTERRUPT, CONTROL = 3, 1, 2
EPIPE, EBUSY, EINVAL = 32, 16, 22
NO_DEVICE, BAD_REQUEST, NO_MEMORY = 0x13, 0x47, 0x0C
WAIT_S = 15  # how long a process gets to come up or end


class Bed:
    """A device root with the printer simulator and the server in it."""

    def start(self):
        self.root = tempfile.mkdtemp(prefix="usbsrv-")
        self.ctl_path = os.path.join(self.root, "ctl")
        self.sim = subprocess.Popen(
            [PRINTERSIM, "run", "--root", self.root, "--control", self.ctl_path,
             "--printer", "1:0", "--manufacturer", "Sim<&>", "--serial", "S1"],
            cwd=self.root, stdout=subprocess.DEVNULL)
        self.until(lambda: self.ctl("info").startswith("ok"), "printer simulator")
        env = dict(os.environ, PLATFORM_ROOT=self.root)
        self.log = open(os.path.join(self.root, "testd.log"), "w+")
        self.server = subprocess.Popen([TESTD, "0"], stdin=subprocess.PIPE, stdout=self.log,
                                       stderr=subprocess.STDOUT, env=env)
        self.until(self.read_port, "server")

    def until(self, ready, what):
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            if ready():
                return
            time.sleep(0.05)
        raise RuntimeError(f"{what} did not come up")

    def read_port(self):
        self.log.seek(0)
        for line in self.log:
            if line.startswith("listening on "):
                self.port = int(line.split()[2])
                return True
        return False

    def ctl(self, line):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(self.ctl_path)
            s.sendall(line.encode() + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
            return answer.decode().strip()
        except OSError:
            return ""
        finally:
            s.close()

    def info(self, key):
        for word in self.ctl("info").split():
            if word.startswith(key + "="):
                return int(word.split("=")[1])
        raise KeyError(key)

    def server_says(self, line):
        self.server.stdin.write(line.encode() + b"\n")
        self.server.stdin.flush()

    def reads_pending(self, n):
        """Wait until the printer holds n IN transfers of ours, so what it is
        told next meets them (its control and USB sockets are served in no
        fixed order)."""
        self.until(lambda: self.info("reads") == n, f"{n} pending reads in the printer")

    def capture(self):
        with open(os.path.join(self.root, "usb0.prn"), "rb") as f:
            return f.read()

    def stop(self):
        """The server's exit status once its clients are gone (non-zero on a
        sanitizer report)."""
        self.server.stdin.close()
        status = self.server.wait(WAIT_S)
        self.ctl("quit")
        self.sim.wait(WAIT_S)
        self.log.seek(0)
        log = self.log.read()
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)
        return status, log


bed = Bed()


def setUpModule():
    try:
        bed.start()
    except Exception:
        for p in (getattr(bed, "server", None), getattr(bed, "sim", None)):
            if p:
                p.kill()
                p.wait()
        shutil.rmtree(bed.root, ignore_errors=True)
        raise


def tearDownModule():
    status, log = bed.stop()
    if status != 0:
        raise AssertionError(f"server ended with {status}:\n{log}")


class ServerTest(unittest.TestCase):
    def setUp(self):
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        # The server lets go of a closed client's devices on its own thread.
        probe = UsbSrvClient(bed.port)
        bed.until(lambda: probe.slots_in_use() == 0, "release of the devices")
        probe.close()

    def client(self):
        c = UsbSrvClient(bed.port)
        self.clients.append(c)
        return c

    def device(self, c):
        _, entries = c.list()
        self.assertEqual(len(entries), 1)
        return entries[0][0:2]

    def taken(self):
        c = self.client()
        dev = self.device(c)
        self.assertEqual(c.connect(dev, 1, [(0, 0)]).status, 0)
        return c, dev

    def assertStatus(self, m, status, error=0):
        self.assertEqual((m.status, m.error), (status, error), m)


class InfoAndList(ServerTest):
    def test_info_answers_level_and_limit(self):
        c = self.client()
        c.send(1, tag=7)
        raw = c._read(30)
        self.assertEqual(raw, struct.pack(">IIIIII", 1, 0x1001, 7, 6, 0, 0) + bytes.fromhex("00030000 00AF"))

    def test_list_gives_the_device_descriptor(self):
        c = self.client()
        m, entries = c.list()
        self.assertEqual(m.payload[:3], bytes([1, 0, 20]))
        entry = entries[0]
        self.assertEqual(entry[1], 0)  # bus index of bus 1
        self.assertEqual(entry[2:4], bytes([18, 1]))
        self.assertEqual(entry[10:14], bytes.fromhex("1234 5678"))  # idVendor, idProduct big-endian

    def filter_block(self, key):
        return b"QVN" + bytes([1]) + bytes([1]) + key

    def test_key_filter_lists_only_with_the_right_key(self):
        c = self.client()
        tag = 0x5A
        c.info(tag=tag)
        good = bytes((16 + i) ^ tag for i in range(2, 13))  # the test server's key for slot 1
        cases = [(good, 1), (bytes(11), 0)]
        for key, count in cases:
            _, entries = c.list(self.filter_block(key))
            self.assertEqual(len(entries), count, key)
        _, entries = c.list(b"QVN\x00")
        self.assertEqual(entries, [])  # no entry, not listed

    def test_malformed_filter_ends_the_connection(self):
        for block in [b"QVN\x01" + bytes(5), b"QVN\x09" + bytes(108), b"XYZ\x00", b"Q" * 181]:
            c = self.client()
            c.send(2, block)
            self.assertTrue(c.is_closed(), block[:4])


class Taking(ServerTest):
    def test_owner_and_second_client(self):
        a, dev = self.taken()
        m = a.owner(dev)
        self.assertStatus(m, 0)
        self.assertEqual(m.payload, struct.pack(">I", 1) + bytes([3, 4, 0, 0, 0, 127, 0, 0, 1]))
        b = self.client()
        self.assertStatus(b.connect_whole(dev), 3, EBUSY)
        self.assertEqual(b.slots_in_use(), 1)
        self.assertEqual(b.slot(dev).payload, struct.pack(">I", 1))
        self.assertStatus(a.release_device(dev), 0)
        self.assertEqual(b.owner(dev).payload, struct.pack(">I", 0))
        self.assertStatus(b.connect_whole(dev), 0)

    def test_claim_and_release_interface(self):
        c = self.client()
        dev = self.device(c)
        self.assertStatus(c.claim(dev, 0), 3, BAD_REQUEST)  # not taken
        self.assertStatus(c.connect(dev, 1), 0)
        self.assertStatus(c.release_interface(dev, 0), 0)
        self.assertStatus(c.release_interface(dev, 0), 3, EINVAL)
        self.assertStatus(c.claim(dev, 0), 0)

    def test_unknown_device(self):
        c = self.client()
        for m in [c.connect_whole(b"\x7f\x00"), c.slot(b"\x7f\x00"), c.owner(b"\x7f\x00")]:
            self.assertStatus(m, 3, NO_DEVICE)

    def test_client_that_ends_gives_the_device_back(self):
        a, dev = self.taken()
        a.close()
        b = self.client()
        bed.until(lambda: b.slots_in_use() == 0, "release")
        self.assertStatus(b.connect_whole(dev), 0)


class Control(ServerTest):
    def test_get_descriptor_and_device_id(self):
        c, dev = self.taken()
        m = c.control(dev, 0x80, 6, 0x0100, 0, 18)
        self.assertStatus(m, 0)
        self.assertEqual(m.payload[:2], bytes([18, 1]))
        m = c.control(dev, 0xA1, 0, 0, 0, 1024)
        self.assertIn(b"MFG:Simulated", m.payload)
        m = c.control(dev, 0xA1, 0, 0, 0, 1024, in_length=4)
        self.assertEqual(len(m.payload), 4)  # wLength cut to the IN length

    def test_device_not_held_gets_descriptors_only(self):
        c = self.client()
        dev = self.device(c)
        m = c.control(dev, 0x80, 6, 0x0100, 0, 18)
        self.assertStatus(m, 0)
        self.assertEqual(m.payload[8:12], bytes.fromhex("1234 5678"))
        m = c.control(dev, 0x80, 6, 0x0200, 0, 9)
        self.assertEqual(m.payload[:2], bytes([9, 2]))
        self.assertStatus(c.control(dev, 0x80, 6, 0x03EE, 0, 18), 5, 3)  # no MS OS string
        self.assertStatus(c.control(dev, 0xA1, 0, 0, 0, 1024), 5, NO_MEMORY)

    def test_out_length_checked(self):
        c, dev = self.taken()
        c.submit(dev, 0, CONTROL, 0, b"\x21\x02\x00")  # shorter than a setup packet
        self.assertStatus(c.wait(lambda m: m.code == 0x1008 + 0), 3, BAD_REQUEST)
        m = c.control(dev, 0x21, 2, 0, 0, 16, data=b"12345678")  # wLength beyond the data
        self.assertStatus(m, 3, BAD_REQUEST)
        self.assertStatus(c.control(dev, 0x21, 2, 0, 0, 8, data=b"12345678"), 0)

    def test_stalled_request_resets_device(self):
        c, dev = self.taken()
        resets = bed.info("resets")
        self.assertStatus(c.control(dev, 0xC0, 0x55, 0, 0, 4), 3, EPIPE)
        self.assertEqual(bed.info("resets"), resets + 1)


class Bulk(ServerTest):
    def test_bulk_out_lands_in_capture(self):
        data = random.Random(1).randbytes(200000)
        c, dev = self.taken()
        before = len(bed.capture())
        c.submit(dev, BULK_OUT, BULK, 0, data, tag=11)
        self.assertStatus(c.completion(11), 0)
        self.assertEqual(bed.capture()[before:], data)

    def test_bulk_in_in_pieces_and_short(self):
        data = random.Random(2).randbytes(200000)
        path = os.path.join(bed.root, "in.bin")
        with open(path, "wb") as f:
            f.write(data + b"tail")
        c, dev = self.taken()
        c.submit(dev, BULK_IN, BULK, 200000, tag=21)
        bed.ctl("in-file " + path)
        m = c.completion(21)
        self.assertStatus(m, 0)
        self.assertEqual(m.payload, data)
        c.submit(dev, BULK_IN, INTERRUPT, 5000, tag=22)
        m = c.completion(22)
        self.assertEqual(m.payload, b"tail")

    def test_discard_gives_no_completion(self):
        c, dev = self.taken()
        c.submit(dev, BULK_IN, BULK, 64, tag=31)
        bed.reads_pending(1)
        self.assertStatus(c.discard(31), 0)
        bed.reads_pending(0)  # else the printer may still hand the bytes to 31
        c.submit(dev, BULK_IN, BULK, 64, tag=32)
        bed.ctl("in later")
        self.assertEqual(c.completion(32).payload, b"later")
        self.assertFalse([m for m in c.unsolicited if m.tag == 31])

    def test_cancel_endpoint(self):
        c, dev = self.taken()
        for tag in (41, 42):
            c.submit(dev, BULK_IN, BULK, 64, tag=tag)
        self.assertStatus(c.cancel(dev, BULK_IN), 0)
        for tag in (41, 42):
            self.assertStatus(c.completion(tag), 2, 0x20)

    def test_transfers_a_device_holds_are_bounded(self):
        # Four of the largest transfers wait behind a printer that sends
        # nothing; the next is refused, not held in memory.
        c, dev = self.taken()
        for tag in range(43, 47):
            c.submit(dev, BULK_IN, BULK, 4 << 20, tag=tag)
        c.submit(dev, BULK_IN, BULK, 64, tag=47)
        self.assertStatus(c.completion(47), 3, NO_MEMORY)
        self.assertStatus(c.cancel(dev, BULK_IN), 0)
        for tag in range(43, 47):
            self.assertStatus(c.completion(tag), 2, 0x20)

    def test_clear_halt(self):
        c, dev = self.taken()
        bed.ctl("stall")
        c.submit(dev, BULK_OUT, BULK, 0, b"x", tag=51)
        self.assertStatus(c.completion(51), 3, EPIPE)
        halts = bed.info("halts")
        self.assertStatus(c.clear_halt(dev, BULK_OUT), 0)
        self.assertEqual(bed.info("halts"), halts + 1)
        c.submit(dev, BULK_OUT, BULK, 0, b"y", tag=52)
        self.assertStatus(c.completion(52), 0)

    def test_transfers_need_a_taken_device(self):
        c = self.client()
        dev = self.device(c)
        c.submit(dev, BULK_OUT, BULK, 0, b"x", tag=61)
        self.assertStatus(c.wait(lambda m: m.code == 0x1008 and m.tag == 61), 3, NO_DEVICE)


class Reset(ServerTest):
    def test_reset_needs_an_open_node(self):
        c = self.client()
        dev = self.device(c)
        self.assertStatus(c.reset(dev), 3, NO_DEVICE)
        self.assertStatus(c.connect_whole(dev), 0)
        resets = bed.info("resets")
        self.assertStatus(c.reset(dev), 0)
        self.assertEqual(bed.info("resets"), resets + 1)


class Life(ServerTest):
    def test_keep_alive_echoes(self):
        c = self.client()
        m = c.keep_alive(0xDEADBEEF)
        self.assertEqual(m.payload, struct.pack(">I", 0xDEADBEEF))

    def test_idle_client_is_dropped_and_its_device_freed(self):
        bed.server_says("heartbeat 1")
        try:
            a, dev = self.taken()
            a.sock.settimeout(WAIT_S)
            self.assertTrue(a.is_closed())
        finally:
            bed.server_says("heartbeat 0")
        b = self.client()
        self.assertStatus(b.connect_whole(dev), 0)

    def test_client_that_trickles_a_request_is_dropped_and_its_device_freed(self):
        # A byte a second: never a whole header within the payload limit,
        # yet the connection always has something for the server to read.
        bed.server_says("heartbeat 1")
        try:
            a, dev = self.taken()
            a.sock.settimeout(1)
            for _ in range(60):
                try:
                    if a.is_closed():
                        break
                    a.send_raw(b"\x00")
                except OSError:
                    break  # closed as the byte went
            else:
                self.fail("the trickling client kept its connection")
        finally:
            bed.server_says("heartbeat 0")
        b = self.client()
        self.assertStatus(b.connect_whole(dev), 0)

    def test_request_cut_off_ends_the_connection(self):
        # What comes of a request after the time limit would be read as a
        # request of its own: a cut payload is answered, then the
        # connection ends, as it does after a cut header.
        cases = [
            (struct.pack(">IIII", 1, 16, 0, 4) + b"\x00\x01", (3, BAD_REQUEST)),
            (struct.pack(">II", 1, 16), None),
        ]
        clients = []
        for raw, _ in cases:  # both cut at once: one wait for the limit
            clients.append(self.client())
            clients[-1].send_raw(raw)
        for c, (raw, answer) in zip(clients, cases):
            if answer:
                m = c.read_message()
                self.assertEqual((m.code, m.status, m.error), (0x1010,) + answer)
            self.assertTrue(c.is_closed(), raw)

    def test_dropped_slot_is_released_at_keep_alive_pass(self):
        c, dev = self.taken()
        c.submit(dev, BULK_IN, BULK, 64, tag=81)
        bed.reads_pending(1)
        bed.server_says("drop 1")
        deadline = time.monotonic() + WAIT_S
        while not [m for m in c.unsolicited if m.code == DEVICE_DROPPED] and time.monotonic() < deadline:
            c.keep_alive(0)  # each request wakes the client's loop for its pass
            time.sleep(0.2)
        dropped = c.notice(DEVICE_DROPPED)
        self.assertEqual(dropped.payload, bytes(dev))
        self.assertEqual(c.slots_in_use(), 0)
        self.assertFalse([m for m in c.unsolicited if m.tag == 81])  # dropped without completion

    def test_unplug_during_transfer(self):
        c, dev = self.taken()
        c.submit(dev, BULK_IN, BULK, 64, tag=71)
        bed.reads_pending(1)  # the unplug meets the transfer under way
        bed.ctl("unplug")
        try:
            self.assertStatus(c.completion(71), 3, NO_DEVICE)
            gone = c.notice(DEVICE_GONE)
            self.assertEqual((gone.handle, gone.tag, gone.payload), (1, 0, bytes(dev)))
        finally:
            bed.ctl("plug")


class Malformed(ServerTest):
    def test_requests_that_end_the_connection(self):
        cases = [
            struct.pack(">IIII", 1, 10, 0, 0),                      # not a command
            struct.pack(">IIII", 1, 99, 0, 0),
            struct.pack(">IIII", 1, 8, 0, 12) + bytes(4) + struct.pack(">II", 0, 0xFFFFFFFF),
        ]
        for raw in cases:
            c = self.client()
            c.send_raw(raw)
            self.assertTrue(c.is_closed(), raw)

    def test_huge_in_length_refused(self):
        c = self.client()
        dev = self.device(c)
        c.submit(dev, BULK_IN, BULK, 0xFFFFFFFF)
        self.assertStatus(c.wait(lambda m: m.code == 0x1008), 3, NO_MEMORY)

    def test_short_payloads(self):
        for command in (3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 16, 18, 20, 21, 25, 26):
            c = self.client()
            c.send(command, b"\x01")
            c.sock.shutdown(socket.SHUT_WR)
            try:
                m = c.read_message()
                self.assertEqual((m.code, m.status, m.error), (0x1000 + command, 3, BAD_REQUEST))
            except Closed:
                pass

    def test_random_requests(self):
        rng = random.Random(3)
        for _ in range(150):
            c = self.client()
            command = rng.choice([1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 16, 18, 20, 21, 22, 23, 24, 25, 26])
            payload = bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
            try:
                c.send(command, payload, length=rng.choice([len(payload), rng.randrange(300)]))
                c.sock.shutdown(socket.SHUT_WR)
                while c.read_message():
                    pass
            except (Closed, OSError):
                pass
            c.close()
            self.clients.remove(c)
        self.assertEqual(self.client().keep_alive(1).payload, struct.pack(">I", 1))


if __name__ == "__main__":
    TESTD, PRINTERSIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=1)
