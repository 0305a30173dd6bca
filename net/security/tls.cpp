// TLS endpoints. The library binding is not in this build yet: no handshake
// succeeds, so no session ever exists and the stream stays in the clear.
#include "net/security/tls.h"

#include "net/socket.h"

TlsSession* ssl_accept(int, Socket*) { return nullptr; }

TlsSession* ssl_connect(int, Socket*, void*) { return nullptr; }

int ssl_recv(TlsSession*, IoBuffer*, Ticks, uint32_t*) { return kSockIoError; }

int ssl_send(TlsSession*, const void*, int, int, Ticks) { return kSockIoError; }

void ssl_close(TlsSession*) {}
