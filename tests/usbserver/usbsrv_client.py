"""A client of the USB device server's protocol, for the tests: requests
with their 16-byte header, replies with their 24-byte header, URB
completions and the device notices the server sends on its own."""
import socket
import struct

REPLY = 0x1000
URB_DONE = 0x1008
DEVICE_GONE = 17
DEVICE_DROPPED = 19


class Closed(Exception):
    """The server ended the connection."""


class Message:
    def __init__(self, handle, code, tag, status=None, error=None, payload=b""):
        self.handle, self.code, self.tag = handle, code, tag
        self.status, self.error, self.payload = status, error, payload

    def __repr__(self):
        return (f"Message(code={self.code:#x}, tag={self.tag}, status={self.status}, "
                f"error={self.error}, {len(self.payload)} bytes)")


class UsbSrvClient:
    def __init__(self, port, timeout=15):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.unsolicited = []  # completions and notices read while waiting for a reply

    def close(self):
        self.sock.close()

    def send_raw(self, data):
        self.sock.sendall(data)

    def send(self, command, payload=b"", tag=0, handle=1, length=None):
        if length is None:
            length = len(payload)
        self.send_raw(struct.pack(">IIII", handle, command, tag, length) + payload)

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise Closed()
            data += chunk
        return data

    def read_message(self):
        handle, code, tag, length = struct.unpack(">IIII", self._read(16))
        if code < REPLY:
            return Message(handle, code, tag, payload=self._read(length))
        status, error = struct.unpack(">II", self._read(8))
        return Message(handle, code, tag, status, error, self._read(length))

    def wait(self, match):
        """The first message (seen before or read now) that match accepts."""
        for m in self.unsolicited:
            if match(m):
                self.unsolicited.remove(m)
                return m
        while True:
            m = self.read_message()
            if match(m):
                return m
            self.unsolicited.append(m)

    def request(self, command, payload=b"", tag=0, length=None):
        self.send(command, payload, tag, length=length)
        return self.wait(lambda m: m.code == REPLY + command)

    def completion(self, tag):
        return self.wait(lambda m: m.code == URB_DONE and m.tag == tag)

    def notice(self, kind):
        return self.wait(lambda m: m.code == kind)

    def is_closed(self):
        """True when the server closed the connection (no more bytes come)."""
        try:
            while True:
                if not self.sock.recv(4096):
                    return True
        except ConnectionResetError:
            return True  # closed with our request still unread
        except socket.timeout:
            return False

    # Commands
    def info(self, tag=0):
        return self.request(1, tag=tag)

    def list(self, filter_block=b""):
        m = self.request(2, filter_block)
        count = m.payload[0]
        entries = [m.payload[3 + 20 * i:23 + 20 * i] for i in range(count)]
        return m, entries

    def connect(self, dev, config=1, pairs=()):
        body = bytes(dev) + bytes([config, len(pairs)])
        for interface, alternate in pairs:
            body += bytes([interface, alternate])
        return self.request(3, body)

    def connect_whole(self, dev):
        return self.request(20, bytes(dev))

    def claim(self, dev, interface):
        return self.request(4, bytes(dev) + bytes([interface]))

    def release_interface(self, dev, interface):
        return self.request(5, bytes(dev) + bytes([interface]))

    def release_device(self, dev):
        return self.request(6, bytes(dev))

    def owner(self, dev):
        return self.request(7, bytes(dev))

    def submit(self, dev, endpoint, kind, in_length, out=b"", tag=0):
        head = bytes(dev) + bytes([endpoint, kind]) + struct.pack(">II", in_length, len(out))
        self.send(8, head + out, tag)

    def control(self, dev, request_type, request, value, index, length, data=b"", in_length=None):
        setup = struct.pack(">BBHHH", request_type, request, value, index, length)
        if in_length is None:
            in_length = length if request_type & 0x80 else 0
        self.submit(dev, 0, 2, in_length, setup + data)
        return self.wait(lambda m: m.code == REPLY + 8)

    def discard(self, tag):
        return self.request(9, struct.pack(">I", tag))

    def cancel(self, dev, endpoint):
        return self.request(11, bytes(dev) + bytes([endpoint]))

    def clear_halt(self, dev, endpoint):
        return self.request(12, bytes(dev) + bytes([endpoint]))

    def reset(self, dev):
        return self.request(13, bytes(dev))

    def keep_alive(self, value):
        return self.request(16, struct.pack(">I", value))

    def slot(self, dev):
        return self.request(18, bytes(dev))

    def slots_in_use(self):
        return struct.unpack(">I", self.request(23).payload)[0]
