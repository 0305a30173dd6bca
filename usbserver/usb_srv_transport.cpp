// The transport the server runs over: empty operations until one is
// installed, and the send and receive helpers every command uses.
#include "usbserver/usb_srv_transport.h"

#include <unistd.h>

#include <ctime>

#include "usbserver/usb_srv_internal.h"

namespace {

// Holds the table of transport operations the server calls through, and builds the shared helpers
// on it: exact reads, sends of a head with optional data, replies, page output and a tick count.
// The table starts with stubs that do nothing or return 0 or null, so a call made before
// usb_srv_transport_set still has a function to land on. A failure reply runs from usb_srv_fail
// through usb_srv_reply to usb_srv_send.
int none_listen(UsbSrvHandler, int) { return 0; }
void none_conn(UsbSrvConn*) {}
void none_receiver(UsbSrvConn*, UsbSrvHandler) {}
void none_data(UsbSrvConn*, void*) {}
void* none_client() { return nullptr; }
int none_poll(UsbSrvConn*, int) { return 0; }
int none_recv(UsbSrvConn*, void*, size_t, int) { return 0; }
int none_sendv(UsbSrvConn*, const UsbSrvPiece*, int, int) { return 0; }
int none_peer(UsbSrvConn*, sockaddr*, size_t) { return 0; }
int none_hook(UsbSrvConn*) { return 0; }
void none_link(UsbSrvConn*, UsbSrvConn*) {}
UsbSrvConn* none_channel() { return nullptr; }
void none_start(UsbSrvConn*, UsbfsWatch) {}
void none_printf(void*, const char*, va_list) {}

// The entries are positional and must follow the field order of UsbSrvTransport. none_conn fills
// five of them: conn_begin, conn_prepare, conn_error, conn_end and channel_close.
constexpr UsbSrvTransport kNone = {
    none_listen, none_conn,  none_conn,    none_receiver, none_data, none_client, none_poll,
    none_recv,   none_sendv, none_peer,    none_conn,     none_conn, none_hook,   none_link,
    none_channel, none_start, none_conn,   none_printf,
};

UsbSrvTransport ops = kNone;

}  // namespace

// The table is copied, so the caller's struct need not outlive the call.
void usb_srv_transport_set(const UsbSrvTransport* t) { ops = t ? *t : kNone; }

const UsbSrvTransport& usb_srv_ops() { return ops; }

void usb_srv_web_printf(void* page, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ops.web_printf(page, format, args);
  va_end(args);
}

int64_t usb_srv_ticks() {
  static const long rate = sysconf(_SC_CLK_TCK);
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // At a rate of 100 a tick is 10000000 ns, so 2.35 s gives 200 + 35 = 235.
  return static_cast<int64_t>(ts.tv_sec) * rate + ts.tv_nsec / (1000000000 / rate);
}

bool usb_srv_read(const UsbSrvRequest& r, void* buf, size_t length) {
  // Asking the transport for nothing would be ambiguous, as a result of 0 also means the peer
  // closed.
  if (length == 0) return true;
  if (ops.conn_recv(r.conn, buf, length, kUsbSrvPayloadMs) == static_cast<int>(length)) return true;
  // After a short read the position in the request stream is unknown, so the client is marked.
  r.client->out_of_step = true;
  return false;
}

int usb_srv_send(UsbSrvConn* conn, const void* head, size_t head_length, const void* data,
                 size_t length) {
  UsbSrvPiece pieces[2] = {{head, head_length}, {data, length}};
  // Without payload the second piece is left out, so data may be null.
  int count = length ? 2 : 1;
  int sent = ops.conn_sendv(conn, pieces, count, kUsbSrvPayloadMs);
  return sent == static_cast<int>(head_length + length) ? 0 : -1;
}

int usb_srv_reply(const UsbSrvRequest& r, uint32_t status, uint32_t error, const void* payload,
                  size_t length) {
  // The code is 0x1000 plus the command: a direct reply to command 8 carries 0x1008, the same
  // value as kUsbSrvUrbDone.
  UsbSrvReply reply = {r.header.handle, kUsbSrvReplyCode + r.header.command, r.header.tag,
                       static_cast<uint32_t>(length), status, error};
  uint8_t head[kUsbSrvReplySize];
  usb_srv_encode_reply(reply, head);
  return usb_srv_send(r.conn, head, sizeof head, payload, length);
}

int usb_srv_fail(const UsbSrvRequest& r, uint32_t status, uint32_t error) {
  return usb_srv_reply(r, status, error, nullptr, 0);
}
