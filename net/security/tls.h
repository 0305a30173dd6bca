// TLS endpoints over connected sockets. A session exists only after a
// successful handshake; every operation on it reports like the socket
// operations (count, or -2 timed out, -3 closed, -4 error).
#pragma once
#include <cstdint>

#include "core/buffer.h"
#include "core/timer.h"

class Socket;
struct TlsSession;

TlsSession* ssl_accept(int profile, Socket* socket);
TlsSession* ssl_connect(int profile, Socket* socket, void* ignored);
int ssl_recv(TlsSession* session, IoBuffer* buffer, Ticks timeout, uint32_t* extra);
int ssl_send(TlsSession* session, const void* data, int length, int no_wait, Ticks timeout);
void ssl_close(TlsSession* session);
