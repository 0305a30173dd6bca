// TLS endpoints over OpenSSL: a context per session from the device's key
// and certificate, handshakes and data that wait through the poller.
#include "net/security/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <pthread.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/kernel.h"
#include "net/if.h"
#include "net/security/cert_files.h"
#include "net/security/tls_engine.h"
#include "net/socket.h"
#include "platform/paths.h"

struct TlsSession {
  SSL* ssl = nullptr;
  SSL_CTX* context = nullptr;
  Socket* socket = nullptr;
  int verified = 0;
};

namespace {

constexpr const char* kProfileCiphers = "DEFAULT:!3DES:!DES";
// What the device offers its clients (HTTPS, IPPS, FTPS): TLS 1.2 or later,
// and below 1.3 only forward-secret key exchange with an AEAD cipher. A
// recorded session stays closed even if the device's key is taken later,
// and no CBC padding or SHA-1 MAC is left to attack. TLS 1.3 has only such
// suites.
constexpr const char* kServerCiphers = "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20";
constexpr int kReadSize = 2048;  // a read's buffer when nothing is pending already
constexpr Ticks kBusyYieldTicks = 10;

// The library writes to the socket with plain write(), so a peer that has
// gone raises SIGPIPE. Around each library call the signal is held off and
// one it raised is taken away again: the call sees EPIPE instead.
class SigpipeHold {
public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeHold() {
    int saved = errno;
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      timespec zero = {};
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_;
};

pthread_t main_thread;
bool initialised;
Ticks last_busy_yield;

int load_identity(SSL_CTX* context) {
  return SSL_CTX_use_PrivateKey_file(context, PlatformPath(cert_files[kCertKey].path), SSL_FILETYPE_PEM) == 1 &&
         SSL_CTX_use_certificate_chain_file(context, PlatformPath(cert_files[kCertServer].path)) == 1 &&
         SSL_CTX_check_private_key(context) == 1;
}

// Both device files present: the client may show its certificate too.
bool identity_present() {
  return access(PlatformPath(cert_files[kCertKey].path), R_OK) == 0 &&
         access(PlatformPath(cert_files[kCertServer].path), R_OK) == 0;
}

// With CA certificates installed the client checks the server against
// them; 1 when it does.
int set_client_verify(SSL_CTX* context) {
  if (!cert_ca_installed()) {
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    return 0;
  }
  if (SSL_CTX_load_verify_locations(context, nullptr, PlatformPath(kCertDir)) != 1) return -1;
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  return 1;
}

bool server_suites(SSL_CTX* context) {
  // DHE needs parameters: the library picks them to match the key's size.
  return SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
         SSL_CTX_set_cipher_list(context, kServerCiphers) == 1 && SSL_CTX_set_dh_auto(context, 1) == 1;
}

SSL_CTX* context_new(bool server, int profile) {
  SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (!context) return nullptr;
  // A peer that closes without close_notify reads as closed, not as error.
  SSL_CTX_set_options(context, SSL_OP_ALL | SSL_OP_IGNORE_UNEXPECTED_EOF);
  bool ok = true;
  if (!server && profile == kTlsProfileDefault) ok = SSL_CTX_set_cipher_list(context, kProfileCiphers) == 1;
  if (server) ok = server_suites(context);
  if (ok && (server || identity_present())) ok = load_identity(context) == 1;
  if (!ok) {
    SSL_CTX_free(context);
    return nullptr;
  }
  SSL_CTX_clear_mode(context, SSL_MODE_AUTO_RETRY);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // No session is ever resumed: no cache, no tickets.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(context, 0);
  EnableHwEngineClientSSL(context);
  return context;
}

// Which version of a file a context was built from.
struct FileStamp {
  dev_t device;
  ino_t inode;
  timespec modified;
  off_t size;
  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && size == o.size;
  }
};

bool stamp_of(const char* path, FileStamp* out) {
  struct stat st;
  if (stat(PlatformPath(path), &st) != 0) return false;
  *out = {st.st_dev, st.st_ino, st.st_mtim, st.st_size};
  return true;
}

// The server side builds its context from the key files once for each
// version of them: a session holds a reference, and a replaced key or
// certificate is in force from the next handshake on.
struct ServerContext {
  SSL_CTX* context = nullptr;
  FileStamp key = {};
  FileStamp cert = {};
} server_context;

SSL_CTX* server_context_get() {
  FileStamp key, cert;
  bool present = stamp_of(cert_files[kCertKey].path, &key) && stamp_of(cert_files[kCertServer].path, &cert);
  ServerContext& cached = server_context;
  if (present && cached.context && cached.key == key && cached.cert == cert) {
    SSL_CTX_up_ref(cached.context);
    return cached.context;
  }
  SSL_CTX_free(cached.context);
  cached = {};
  SSL_CTX* fresh = context_new(true, 0);
  if (fresh && present) {
    SSL_CTX_up_ref(fresh);
    cached = {fresh, key, cert};
  }
  return fresh;
}

void session_free(TlsSession* session) {
  if (session->ssl) SSL_free(session->ssl);
  if (session->context) SSL_CTX_free(session->context);
  delete session;
}

TlsSession* session_new(bool server, int profile, Socket* socket) {
  ssl_init();
  auto* session = new TlsSession;
  session->socket = socket;
  session->context = server ? server_context_get() : context_new(false, profile);
  if (session->context && !server) session->verified = set_client_verify(session->context);
  if (session->context && session->verified >= 0) session->ssl = SSL_new(session->context);
  if (!session->ssl || !socket->set_nonblocking() || SSL_set_fd(session->ssl, socket->fd) != 1) {
    ERR_print_errors_fp(stderr);
    session_free(session);
    return nullptr;
  }
  return session;
}

// The name or address the server must prove; SNI only for a name.
int set_peer_name(SSL* ssl, const char* host) {
  if (!host || !*host) return 1;
  unsigned char address[sizeof(in6_addr)];
  if (inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1) {
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host);
  }
  if (SSL_set_tlsext_host_name(ssl, host) != 1) return 0;
  return SSL_set1_host(ssl, host);
}

void report_handshake_failure(const char* side, TlsSession* session) {
  long verify = SSL_get_verify_result(session->ssl);
  if (verify != X509_V_OK) {
    fprintf(stderr, "%s(): server certificate not accepted: %s\n", side, X509_verify_cert_error_string(verify));
  }
  ERR_print_errors_fp(stderr);
}

// Drive the handshake, waiting on the poller while the library wants the
// peer, up to the handshake limit: 1 done, 0 failed.
int handshake(TlsSession* session, int (*step)(SSL*), const char* side) {
  Ticks start = ticks_now();
  for (;;) {
    ERR_clear_error();
    int r, e;
    {
      SigpipeHold hold;
      r = step(session->ssl);
      e = SSL_get_error(session->ssl, r);
    }
    if (r == 1) return 1;
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
      report_handshake_failure(side, session);
      return 0;
    }
    Ticks left = start + kTlsHandshakeLimit - ticks_now();
    int w = left > 0 ? session->socket->wait_fd(e == SSL_ERROR_WANT_WRITE, left, 0, nullptr) : kSockTimedOut;
    if (w == kSockTimedOut) fprintf(stderr, "%s(): handshake timed out\n", side);
    if (w != 1) return 0;
  }
}

TlsSession* session_start(TlsSession* session, int (*step)(SSL*), const char* side) {
  if (!session) return nullptr;
  if (handshake(session, step, side)) return session;
  session_free(session);
  return nullptr;
}

void buffer_empty(IoBuffer* buffer) {
  buffer->release();
  *buffer = IoBuffer{};
}

bool peer_gone(int err) { return err == EPIPE || err == ECONNRESET; }

}  // namespace

void ssl_init() {
  if (initialised) return;
  initialised = true;
  main_thread = pthread_self();
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  OPENSSL_init_ssl(0, nullptr);
  RAND_poll();
  // The tick count is no secret: it stirs the pool without credit.
  Ticks seed = ticks_now();
  RAND_add(&seed, sizeof seed, 0.0);
  InitHwEngineServerSSL();
}

TlsSession* ssl_accept(int, Socket* socket) {
  return session_start(session_new(true, 0, socket), SSL_accept, "ssl_accept");
}

TlsSession* ssl_connect(int profile, Socket* socket, const char* host) {
  TlsSession* session = session_new(false, profile, socket);
  if (session && session->verified && set_peer_name(session->ssl, host) != 1) {
    ERR_print_errors_fp(stderr);
    session_free(session);
    return nullptr;
  }
  return session_start(session, SSL_connect, "ssl_connect");
}

int ssl_recv(TlsSession* session, IoBuffer* buffer, Ticks timeout, uint32_t* extra) {
  buffer_empty(buffer);
  uint32_t mask = extra ? *extra : 0;
  uint32_t hit = mask ? task_poll(mask) : 0;
  if (hit) {
    *extra = hit;
    return 0;
  }
  // One deadline for the whole read: a peer trickling the bytes of one
  // record must not restart the wait with each of them.
  Ticks deadline = timeout > 0 ? ticks_now() + timeout : 0;
  for (;;) {
    int size = SSL_pending(session->ssl);
    if (size < kReadSize) size = kReadSize;
    if (!buffer->alloc(size)) return kSockIoError;
    ERR_clear_error();
    int n, e;
    {
      SigpipeHold hold;  // a read may answer the peer
      n = SSL_read(session->ssl, buffer->base, size);
      e = SSL_get_error(session->ssl, n);
    }
    if (n > 0) {
      net_activity_led();
      buffer->length = n;
      return n;
    }
    buffer_empty(buffer);
    // A reset is no end of the data, as on a plain connection: what came
    // may be part of what the peer meant to send.
    if (e == SSL_ERROR_ZERO_RETURN) return kSockClosed;
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return kSockIoError;
    Ticks left = timeout;
    if (deadline) {
      left = deadline - ticks_now();
      if (left <= 0) return kSockTimedOut;
    }
    int w = session->socket->wait_fd(e == SSL_ERROR_WANT_WRITE, left, mask, extra);
    if (w != 1) return w;
  }
}

int ssl_send(TlsSession* session, const void* data, int length, int no_wait, Ticks timeout, uint32_t* extra) {
  uint32_t mask = extra ? *extra : 0;
  if (extra) *extra = 0;
  const auto* p = static_cast<const uint8_t*>(data);
  Ticks deadline = timeout > 0 ? ticks_now() + timeout : 0;
  int sum = 0;
  while (sum < length) {
    ERR_clear_error();
    int n, e;
    {
      SigpipeHold hold;
      n = SSL_write(session->ssl, p + sum, length - sum);
      e = SSL_get_error(session->ssl, n);
    }
    if (n > 0) {
      sum += n;
      continue;
    }
    if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && peer_gone(errno))) return kSockClosed;
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return kSockIoError;
    if (no_wait) return sum;
    Ticks left = 0;
    if (deadline) {
      left = deadline - ticks_now();
      if (left <= 0) return kSockTimedOut;
    }
    int w = session->socket->wait_fd(e == SSL_ERROR_WANT_WRITE, left, mask, extra);
    if (w == 0) return sum;  // an extra event, or outside a task: what went out
    if (w < 0) return w;
  }
  return sum;
}

void ssl_close(TlsSession* session) {
  if (!session) return;
  {
    // One close_notify, without waiting for the peer's.
    SigpipeHold hold;
    SSL_shutdown(session->ssl);
  }
  ERR_clear_error();
  session_free(session);
}

int ssl_verified(const TlsSession* session) { return session && session->verified > 0 ? 1 : 0; }

size_t ssl_session_text(const TlsSession* session, char* out, size_t size) {
  if (size == 0) return 0;
  out[0] = '\0';
  if (!session || !session->ssl) return 0;
  const char* cipher = SSL_get_cipher_name(session->ssl);
  int n = snprintf(out, size, "%s %s", cipher ? cipher : "", SSL_get_version(session->ssl));
  if (n < 0) return 0;
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

int ssl_key_check() {
  ssl_init();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  int ok = context && load_identity(context);
  if (!ok) ERR_print_errors_fp(stderr);
  SSL_CTX_free(context);
  return ok ? 1 : 0;
}

int ssl_identity_usable(X509* cert, EVP_PKEY* key, STACK_OF(X509)* issuers) {
  ssl_init();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  bool ok = context && SSL_CTX_use_certificate(context, cert) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1 &&
            SSL_CTX_check_private_key(context) == 1;
  for (int i = 0; ok && i < sk_X509_num(issuers); ++i) ok = SSL_CTX_add1_chain_cert(context, sk_X509_value(issuers, i)) == 1;
  if (!ok) ERR_print_errors_fp(stderr);
  SSL_CTX_free(context);
  return ok ? 1 : 0;
}

void ssl_busy_yield() {
  if (!initialised || !pthread_equal(pthread_self(), main_thread) || task_self() < 0) return;
  if (ticks_now() - last_busy_yield <= kBusyYieldTicks) return;
  last_busy_yield = ticks_now();
  task_yield();
}
