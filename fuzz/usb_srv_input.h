// The USB server's transport for the fuzz targets: a client connection
// that reads its requests from the input and throws the replies away, and
// device channels whose completions are reaped before each request. Every
// request is handled until the input runs out, which ends the client.
#pragma once
#include <cstring>
#include <vector>

#include "usbserver/usb_srv.h"

struct UsbSrvConn {
  void* data = nullptr;
  UsbSrvHandler receiver = nullptr;
  bool started = false;  // a channel being served
};

namespace usb_srv_input {

inline const uint8_t* input;
inline size_t left;
inline UsbSrvConn* serving;
inline std::vector<UsbSrvConn*> channels;

inline void nothing(UsbSrvConn*) {}
inline void set_receiver(UsbSrvConn* c, UsbSrvHandler receiver) { c->receiver = receiver; }
inline void set_data(UsbSrvConn* c, void* data) { c->data = data; }
inline void* client() { return serving ? serving->data : nullptr; }

inline void reap_channels() {
  for (size_t i = 0; i < channels.size(); ++i) {
    UsbSrvConn* ch = channels[i];
    if (!ch->started || !ch->receiver) continue;
    serving = ch;
    ch->receiver(ch);
  }
}

inline int poll_input(UsbSrvConn* c, int) {
  reap_channels();
  if (left == 0) return -1;
  serving = c;
  return c->receiver(c) < 0 ? -1 : 1;
}

inline int recv_input(UsbSrvConn*, void* buf, size_t length, int) {
  size_t n = length < left ? length : left;
  memcpy(buf, input, n);
  input += n;
  left -= n;
  return static_cast<int>(n);
}

inline int send_nowhere(UsbSrvConn*, const UsbSrvPiece* pieces, int count, int) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += pieces[i].length;
  return static_cast<int>(total);
}

inline int no_peer(UsbSrvConn*, sockaddr*, size_t) { return 0; }
inline int no_hook(UsbSrvConn*) { return 0; }
inline int no_listen(UsbSrvHandler, int) { return 0; }
inline void no_link(UsbSrvConn*, UsbSrvConn*) {}
inline UsbSrvConn* channel_new() {
  channels.push_back(new UsbSrvConn);
  return channels.back();
}
inline void channel_start(UsbSrvConn* ch, UsbfsWatch) { ch->started = true; }
inline void channel_close(UsbSrvConn* ch) {
  std::erase(channels, ch);
  if (serving == ch) serving = nullptr;
  delete ch;
}
inline void no_printf(void*, const char*, va_list) {}

inline const UsbSrvTransport kTransport = {
    no_listen,  nothing,      nothing,     set_receiver,  set_data,      client,    poll_input,
    recv_input, send_nowhere, no_peer,     nothing,       nothing,       no_hook,   no_link,
    channel_new, channel_start, channel_close, no_printf,
};

}  // namespace usb_srv_input

// One client connection that sends the input as its request stream.
inline void usb_srv_serve_input(const uint8_t* data, size_t size) {
  usb_srv_transport_set(&usb_srv_input::kTransport);
  usb_srv_input::input = data;
  usb_srv_input::left = size;
  UsbSrvConn conn;
  usb_srv_connection(&conn);
  usb_srv_input::serving = nullptr;
}
