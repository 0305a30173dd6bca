// What the USB server asks of a network transport: client connections (a
// client's control connection) and device channels (one per taken device,
// on which URB completions are reaped). Both are opaque handles of the
// transport. The system supplies no transport: the operations start out
// empty (each returns 0, null or nothing) until one is installed.
#pragma once
#include <sys/socket.h>

#include <cstdarg>
#include <cstddef>

#include "platform/usbfs.h"

struct UsbSrvConn;
using UsbSrvHandler = int (*)(UsbSrvConn* conn);

struct UsbSrvPiece {
  const void* data;
  size_t length;
};

struct UsbSrvTransport {
  // Call handler once per accepted client, each in a thread of its own.
  int (*listen)(UsbSrvHandler handler, int port);
  void (*conn_begin)(UsbSrvConn* conn);
  void (*conn_prepare)(UsbSrvConn* conn);
  // The callback runs when request bytes (connection) or completions
  // (channel) are ready; a negative result ends the connection.
  void (*conn_set_receiver)(UsbSrvConn* conn, UsbSrvHandler receiver);
  void (*conn_set_data)(UsbSrvConn* conn, void* record);
  // The record of the connection or channel being served, in a callback.
  void* (*client)();
  // > 0 requests handled, 0 timeout, < 0 the connection failed.
  int (*conn_poll)(UsbSrvConn* conn, int timeout_ms);
  // Bytes received (fewer only when the peer closed), 0 closed, < 0 error
  // or time limit; timeout 0 waits without limit.
  int (*conn_recv)(UsbSrvConn* conn, void* buf, size_t length, int timeout_ms);
  int (*conn_sendv)(UsbSrvConn* conn, const UsbSrvPiece* pieces, int count, int timeout_ms);
  // Non-zero with the peer's socket address in addr.
  int (*conn_peer)(UsbSrvConn* conn, sockaddr* addr, size_t size);
  void (*conn_error)(UsbSrvConn* conn);
  void (*conn_end)(UsbSrvConn* conn);
  // Non-zero when the connection may take an encrypted slot.
  int (*connect_hook)(UsbSrvConn* conn);
  void (*conn_link_channel)(UsbSrvConn* conn, UsbSrvConn* channel);
  UsbSrvConn* (*channel_new)();
  // Start serving the channel; watch is what signals the device's
  // completions (platform/usbfs usbfs_watch).
  void (*channel_start)(UsbSrvConn* channel, UsbfsWatch watch);
  void (*channel_close)(UsbSrvConn* channel);
  void (*web_printf)(void* page, const char* format, va_list args);
};

// Install a transport; null puts back the empty operations.
void usb_srv_transport_set(const UsbSrvTransport* ops);
const UsbSrvTransport& usb_srv_ops();

__attribute__((format(printf, 2, 3))) void usb_srv_web_printf(void* page, const char* format, ...);
