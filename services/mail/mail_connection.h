// A connection to a mail server, shared by the SMTP sender and the POP3
// client: a TCP socket of the calling task, TLS on it when started, and
// the reads and writes that go through whichever is on. Every wait has a
// time limit.
#pragma once
#include <cstddef>

#include "core/kernel.h"

class Socket;
struct HostParam;
struct IoBuffer;
struct TlsSession;

constexpr Ticks kMailConnectTimeout = 3000;
constexpr Ticks kMailSendTimeout = 3000;  // a command line
// The negotiated cipher and protocol of the last TLS session, for the status.
constexpr size_t kMailTlsInfoSize = 128;

struct MailConnection {
  Socket* socket = nullptr;
  TlsSession* tls = nullptr;
};

// Connect to the server's address and port: 1, or 0 with nothing open.
int mail_connect(MailConnection* c, HostParam* server, int port);
// TLS as a client on the open connection, checked against the server's
// name as the TLS layer decides: 1 with the session's cipher and protocol
// in info, or 0.
int mail_start_tls(MailConnection* c, const char* server_name, char (&info)[kMailTlsInfoSize]);
// 1 when a password may go over this connection: whenever a CA is
// installed, only to a server that it verified over TLS.
int mail_may_send_secret(const MailConnection* c);
// All of data within timeout, or 0.
int mail_send(MailConnection* c, const char* data, size_t length, Ticks timeout = kMailSendTimeout);
// The next bytes from the server, waiting up to timeout: their count, 0 or
// less when none came.
int mail_receive(MailConnection* c, IoBuffer* in, Ticks timeout);
// End TLS, close and free the socket.
void mail_disconnect(MailConnection* c);
