// Mail server connections.
#include "services/mail/mail_connection.h"

#include <netinet/in.h>

#include "core/host_param.h"
#include "net/security/cert_files.h"
#include "net/security/tls.h"
#include "net/socket.h"

int mail_connect(MailConnection* c, HostParam* server, int port) {
  Socket* s = task_socket_open(server->ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM);
  if (!s) return 0;
  // The struct is written only once the connect succeeds; on failure the new socket is freed here
  // and the caller's fields stay as they were.
  if (!s->set_peer(server, port) || !s->connect(kMailConnectTimeout)) {
    socket_free(s);
    return 0;
  }
  c->socket = s;
  c->tls = nullptr;
  return 1;
}

int mail_start_tls(MailConnection* c, const char* server_name, char (&info)[kMailTlsInfoSize]) {
  c->tls = ssl_connect(kTlsProfileDefault, c->socket, server_name);
  // On failure the socket stays set, so the caller still has to call mail_disconnect.
  if (!c->tls) return 0;
  ssl_session_text(c->tls, info, sizeof info);
  return 1;
}

int mail_may_send_secret(const MailConnection* c) {
  // With no CA installed this gives 1 even without TLS; with one, a plain connection gives 0.
  return !cert_ca_installed() || (c->tls && ssl_verified(c->tls));
}

int mail_send(MailConnection* c, const char* data, size_t length, Ticks timeout) {
  int n = static_cast<int>(length);
  int sent = c->tls ? ssl_send(c->tls, data, n, 0, timeout) : c->socket->write(data, n, 0, timeout);
  // A short write fails too: 40 of 100 bytes sent gives 0.
  return sent == n ? 1 : 0;
}

int mail_receive(MailConnection* c, IoBuffer* in, Ticks timeout) {
  return c->tls ? ssl_recv(c->tls, in, timeout, nullptr) : c->socket->receive(in, timeout, nullptr);
}

void mail_disconnect(MailConnection* c) {
  // TLS ends first because it runs over the socket; the nulled pointers make a second call
  // harmless.
  if (c->tls) ssl_close(c->tls);
  c->tls = nullptr;
  if (c->socket) socket_free(c->socket);
  c->socket = nullptr;
}
