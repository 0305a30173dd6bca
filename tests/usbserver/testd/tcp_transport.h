// A TCP transport for the USB server on loopback, for tests only: a thread
// per client, which polls the client's socket and the completion watches of
// its device channels and calls the server's callbacks.
#pragma once
#include "usbserver/usb_srv_transport.h"

// Install the transport; listen() then serves on 127.0.0.1:port (0: any
// free port) and prints "listening on PORT".
void tcp_transport_install(int port);
// Stop taking clients and wait up to limit_ms for the running ones to end:
// true when all did.
bool tcp_transport_stop(int limit_ms);
