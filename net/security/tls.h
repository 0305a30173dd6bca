// TLS endpoints over connected sockets. Every session builds its own
// context from the device's key and certificate; a session exists only
// after a successful handshake. Reads and writes wait through the poller
// and report like the socket operations: a count, or -2 timed out, -3
// closed by the peer, -4 error.
#pragma once
#include <cstddef>
#include <cstdint>

#include <openssl/types.h>

#include "core/buffer.h"
#include "core/timer.h"

class Socket;
struct TlsSession;

// The caller's profile: only the client side looks at it.
constexpr int kTlsProfileP1 = 1;
constexpr int kTlsProfileDefault = 2;  // client: no DES or 3DES suites
constexpr int kTlsProfileAny = 3;
// A handshake that has not finished by then is abandoned.
constexpr Ticks kTlsHandshakeLimit = 2000;

// Library, random pool and crypto device engine, once, before the first
// session or key: a daemon that never sees TLS leaves the library's pages
// and tables untouched.
void ssl_init();
// Server handshake on a connected socket; null on failure.
TlsSession* ssl_accept(int profile, Socket* socket);
// Client handshake. When CA certificates are installed the server's chain
// is checked against them and, when host is given, its name too; a failed
// check fails the handshake. Without a CA the session goes on unverified
// (ssl_verified says so).
TlsSession* ssl_connect(int profile, Socket* socket, const char* host);
// Bytes read (> 0) into a fresh buffer of the caller's record, 0 when one
// of the extra events (in *extra on entry) arrived first (stored back).
int ssl_recv(TlsSession* session, IoBuffer* buffer, Ticks timeout, uint32_t* extra);
// Bytes written; with no_wait what went out at once. With extra, a wait
// ends at one of its events as Socket::write's does.
int ssl_send(TlsSession* session, const void* data, int length, int no_wait, Ticks timeout,
             uint32_t* extra = nullptr);
void ssl_close(TlsSession* session);
// 1 when the client session's server was verified against an installed CA.
int ssl_verified(const TlsSession* session);
// "cipher version" of the session as OpenSSL names them (for status
// pages); the length written, at most size - 1, terminated.
size_t ssl_session_text(const TlsSession* session, char* out, size_t size);
// 1 when the key and certificate files load and belong together.
int ssl_key_check();
// 1 when the server side can use the certificate with the key and its
// issuers: they belong together and the library takes their strength
// (a key too short or an issuer's weak digest would fail every handshake).
int ssl_identity_usable(X509* cert, EVP_PKEY* key, STACK_OF(X509)* issuers);
// In the main thread, yield the task when 10 ticks passed since the last.
void ssl_busy_yield();
