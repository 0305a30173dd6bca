// A USB server client's request stream: headers, fixed payloads, filter
// blocks and transfer requests, fed through the server's receive path over
// a transport that reads the input and throws the replies away. No device
// is present, so every device command takes its failure path.
#include <cstring>

#include "usbserver/usb_srv.h"

struct UsbSrvConn {
  void* data = nullptr;
  UsbSrvHandler receiver = nullptr;
};

namespace {

const uint8_t* input;
size_t left;
UsbSrvConn* serving;

void nothing(UsbSrvConn*) {}
void set_receiver(UsbSrvConn* c, UsbSrvHandler receiver) { c->receiver = receiver; }
void set_data(UsbSrvConn* c, void* data) { c->data = data; }
void* client() { return serving ? serving->data : nullptr; }

// Every request is handled until the input runs out, which ends the client.
int poll_input(UsbSrvConn* c, int) {
  if (left == 0) return -1;
  serving = c;
  return c->receiver(c) < 0 ? -1 : 1;
}

int recv_input(UsbSrvConn*, void* buf, size_t length, int) {
  size_t n = length < left ? length : left;
  memcpy(buf, input, n);
  input += n;
  left -= n;
  return static_cast<int>(n);
}

int send_nowhere(UsbSrvConn*, const UsbSrvPiece* pieces, int count, int) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += pieces[i].length;
  return static_cast<int>(total);
}

int no_peer(UsbSrvConn*, sockaddr*, size_t) { return 0; }
int no_hook(UsbSrvConn*) { return 0; }
int no_listen(UsbSrvHandler, int) { return 0; }
void no_link(UsbSrvConn*, UsbSrvConn*) {}
UsbSrvConn* no_channel() { return nullptr; }
void no_start(UsbSrvConn*, UsbfsWatch) {}
void no_printf(void*, const char*, va_list) {}

const UsbSrvTransport kInput = {
    no_listen,  nothing,      nothing,      set_receiver, set_data, client,  poll_input,
    recv_input, send_nowhere, no_peer,      nothing,      nothing,  no_hook, no_link,
    no_channel, no_start,     nothing,      no_printf,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  usb_srv_transport_set(&kInput);
  input = data;
  left = size;
  UsbSrvConn conn;
  usb_srv_connection(&conn);
  serving = nullptr;
  return 0;
}
