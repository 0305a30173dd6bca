// TLS endpoints over a socketpair: both ends are tasks of the kernel, so
// every handshake and read waits through the poller as in the daemon.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "net/security/tls.h"
#include "net/stream.h"
#include "net_fixture.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;

// Keys and self-signed certificates for "printer.test" and "other.test"
// (both also for 127.0.0.1), made once.
class TlsTest : public NetTest {
protected:
  static void SetUpTestSuite() {
    char templ[] = "/tmp/tlskeys.XXXXXX";
    keys_ = mkdtemp(templ);
    for (std::string name : {"printer", "other"}) {
      std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=" + name + ".test" +
                        " -addext subjectAltName=DNS:" + name + ".test,IP:127.0.0.1 -keyout " + keys_ + "/" + name +
                        "_key.pem -out " + keys_ + "/" + name + "_cert.pem 2>/dev/null";
      ASSERT_EQ(system(cmd.c_str()), 0);
    }
  }
  static void TearDownTestSuite() { fs::remove_all(keys_); }

  void SetUp() override {
    NetTest::SetUp();
    root_.emplace(std::initializer_list<const char*>{"etc/certs"});
    install_pair("printer");
  }
  void TearDown() override {
    NetTest::TearDown();
    root_.reset();
  }
  std::string certs() const { return *root_ / "/etc/certs/"; }
  // The device's key and certificate, replaced as an upload does it.
  void install_pair(const std::string& name) {
    fs::copy_file(keys_ + "/" + name + "_key.pem", certs() + "new", fs::copy_options::overwrite_existing);
    fs::rename(certs() + "new", certs() + "cert_pkey.pem");
    fs::copy_file(keys_ + "/" + name + "_cert.pem", certs() + "new", fs::copy_options::overwrite_existing);
    fs::rename(certs() + "new", certs() + "cert_srv.pem");
  }
  // A self-signed certificate installed as a CA, under its hash name.
  void install_ca(const std::string& name = "printer") {
    std::string pem = keys_ + "/" + name + "_cert.pem";
    std::string cmd = "cp " + pem + " " + certs() + "$(openssl x509 -subject_hash -noout -in " + pem + ").0";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // One handshake with the device as server: whether the client took it,
  // and whether it verified the server.
  bool client_accepts(const char* host, int* verified = nullptr) {
    TlsSession* client_session = nullptr;
    pair_run(
        [&](Socket*& s) {
          TlsSession* t = ssl_accept(kTlsProfileDefault, s);
          if (t) ssl_close(t);
        },
        [&](Socket*& s) {
          client_session = ssl_connect(kTlsProfileDefault, s, host);
          if (verified) *verified = ssl_verified(client_session);
          if (client_session) ssl_close(client_session);
        });
    return client_session != nullptr;
  }

  // The other end of a pair as a socket of the kernel's.
  static Socket* peer_socket(int fd) {
    auto* s = new TcpSocket;
    s->fd = fd;
    s->family = AF_UNIX;
    socket_manager.link(s);
    return s;
  }
  // Server and client tasks over one pair; each body gets its socket,
  // which is freed after it unless the body took it (set it to null).
  void pair_run(std::function<void(Socket*&)> server, std::function<void(Socket*&)> client) {
    int peer = -1;
    Socket* a = paired_socket(&peer);
    Socket* b = peer_socket(peer);
    std::function<void()> st = [&] {
      Socket* held = a;
      server(held);
      if (held) socket_free(held);
    };
    std::function<void()> ct = [&] {
      Socket* held = b;
      client(held);
      if (held) socket_free(held);
    };
    a->owner = spawn(&st, "server");
    b->owner = spawn(&ct, "client");
    run();
  }

  static inline std::string keys_;
  std::optional<TempRoot> root_;
};

std::string recv_text(TlsSession* s) {
  IoBuffer b;
  int n = ssl_recv(s, &b, 100, nullptr);
  std::string out = n > 0 ? std::string(reinterpret_cast<char*>(b.cursor), static_cast<size_t>(n)) : "";
  b.release();
  return out;
}

}  // namespace

TEST_F(TlsTest, HandshakeAndDataBothWaysThroughTheStream) {
  std::string server_got, client_got, client_plain;
  int closed = 0;
  int second_start = -1;
  int verified = -1;
  std::string described;
  pair_run(
      [&](Socket*& s) {
        ConnectionStream cs;
        cs.attach(s, nullptr);
        ASSERT_EQ(cs.start_tls(0), 1);
        second_start = cs.start_tls(0);  // over the session that stands
        char line[64];
        if (cs.read_line(line, sizeof line, 0)) server_got = line;
        cs.printf("echo %s\n", line);
        cs.drop_tls();
        cs.printf("plain again\n");
        cs.close();
        s = nullptr;
      },
      [&](Socket*& s) {
        TlsSession* t = ssl_connect(kTlsProfileDefault, s, "printer.test");
        ASSERT_NE(t, nullptr);
        verified = ssl_verified(t);
        char text[128];
        ssl_session_text(t, text, sizeof text);
        described = text;
        ASSERT_EQ(ssl_send(t, "hello\n", 6, 0, 100), 6);
        client_got = recv_text(t);
        IoBuffer b;
        closed = ssl_recv(t, &b, 100, nullptr);  // the server's close_notify
        ssl_close(t);
        char plain[32] = "";
        client_plain = s->read(plain, sizeof plain - 1, 100, nullptr) > 0 ? plain : "";
      });
  EXPECT_EQ(second_start, 0) << "a second start leaves the session as it is";
  EXPECT_EQ(server_got, "hello");
  EXPECT_EQ(client_got, "echo hello\n");
  EXPECT_EQ(closed, kSockClosed);
  EXPECT_EQ(client_plain, "plain again\n") << "after drop_tls the stream goes on in the clear";
  EXPECT_EQ(verified, 0) << "no CA installed: the session is marked unverified";
  EXPECT_TRUE(std::regex_match(described, std::regex("[A-Z0-9_-]+ TLSv1\\.[23]"))) << "cipher, protocol: " << described;
}

TEST_F(TlsTest, ClientChecksServerAgainstInstalledCa) {
  install_ca();
  struct Case {
    const char* host;
    bool accepted;
  } cases[] = {{"printer.test", true}, {"other.test", false}, {"127.0.0.1", true}, {"127.0.0.2", false}};
  for (const Case& c : cases) {
    int verified = -1;
    EXPECT_EQ(client_accepts(c.host, &verified), c.accepted) << c.host;
    EXPECT_EQ(verified, c.accepted ? 1 : 0) << c.host;
  }
}

TEST_F(TlsTest, ReplacedCertificateServesTheNextHandshake) {
  install_ca("printer");
  install_ca("other");
  EXPECT_TRUE(client_accepts("printer.test"));
  EXPECT_FALSE(client_accepts("other.test"));
  install_pair("other");
  EXPECT_TRUE(client_accepts("other.test"));
  EXPECT_FALSE(client_accepts("printer.test"));
}

TEST_F(TlsTest, MissingKeyRefusedAtOnce) {
  fs::remove(certs() + "cert_pkey.pem");
  EXPECT_EQ(ssl_key_check(), 0);
  bool done = false;
  TlsSession* t = reinterpret_cast<TlsSession*>(1);
  pair_run([&](Socket*& s) {
        t = ssl_accept(kTlsProfileDefault, s);
        done = true;
      },
      [](Socket*&) {});
  EXPECT_TRUE(done) << "refused without a wait on the peer";
  EXPECT_EQ(t, nullptr);
}

TEST_F(TlsTest, SilentClientDroppedAfterHandshakeLimit) {
  EXPECT_EQ(ssl_key_check(), 1);
  int peer = -1;
  Socket* s = paired_socket(&peer);
  bool done = false;
  TlsSession* t = nullptr;
  std::function<void()> task = [&] {
    t = ssl_accept(kTlsProfileDefault, s);
    done = true;
    socket_free(s);
  };
  s->owner = spawn(&task);
  run();
  advance(kTlsHandshakeLimit - 10);
  EXPECT_FALSE(done) << "still waiting within the limit";
  advance(20);
  EXPECT_TRUE(done);
  EXPECT_EQ(t, nullptr);
  ::close(peer);
}

// A peer that sends one record a byte at a time, each byte within the
// read's timeout, is still left when the timeout has passed in all.
TEST_F(TlsTest, ATrickledRecordEndsTheReadAtItsTimeout) {
  int peer = -1;
  Socket* a = paired_socket(&peer);
  Socket* b = peer_socket(peer);
  int result = 1;
  bool done = false;
  TlsSession* client = nullptr;
  std::function<void()> server = [&] {
    TlsSession* t = ssl_accept(kTlsProfileDefault, a);
    if (t) {
      IoBuffer buffer;
      result = ssl_recv(t, &buffer, 100, nullptr);
      buffer.release();
      ssl_close(t);
    }
    done = true;
    socket_free(a);
  };
  std::function<void()> connect = [&] { client = ssl_connect(kTlsProfileAny, b, nullptr); };
  a->owner = spawn(&server, "server");
  b->owner = spawn(&connect, "client");
  run();
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(::write(peer, "\x17\x03\x03\x00\x40", 5), 5);  // a 64-byte record begins
  for (int i = 0; i < 4; ++i) {
    advance(60);
    if (done) break;
    ASSERT_EQ(::write(peer, "x", 1), 1);
  }
  EXPECT_TRUE(done) << "the read outlived its timeout";
  EXPECT_EQ(result, kSockTimedOut);
  advance(200);
  ssl_close(client);
  socket_free(b);
}

TEST_F(TlsTest, ReadEndsOnPendingExtraEventAndPeerClose) {
  uint32_t extra_seen = 0;
  int read_after_close = 0, send_after_close = 0;
  pair_run(
      [&](Socket*& s) {
        TlsSession* t = ssl_accept(kTlsProfileDefault, s);
        ASSERT_NE(t, nullptr);
        task_post(task_self(), EV_SOCK_WRITABLE);
        IoBuffer b;
        uint32_t extra = EV_SOCK_WRITABLE;
        EXPECT_EQ(ssl_recv(t, &b, 100, &extra), 0);
        extra_seen = extra;
        read_after_close = ssl_recv(t, &b, 100, nullptr);  // the client closes
        std::string big(65536, 'x');
        send_after_close = ssl_send(t, big.data(), static_cast<int>(big.size()), 0, 100);
        ssl_close(t);
      },
      [&](Socket*& s) {
        TlsSession* t = ssl_connect(kTlsProfileAny, s, nullptr);
        ASSERT_NE(t, nullptr);
        ssl_close(t);
        s->close(0, 0);
      });
  EXPECT_EQ(extra_seen, EV_SOCK_WRITABLE);
  EXPECT_EQ(read_after_close, kSockClosed);
  EXPECT_EQ(send_after_close, kSockClosed);
}

// A request for TLS with more bytes behind it in the clear: read after the
// handshake they would pass for bytes sent over TLS, so neither side starts
// a session over them. The request alone starts it.
TEST_F(TlsTest, NoSessionOverClearBytesBehindTheRequest) {
  struct Case {
    const char* sent;  // in the clear, in one write
    int started;
    std::string read_after;
  } cases[] = {
      {"STARTTLS\n", 1, "hello"},
      {"STARTTLS\nQUIT\n", 0, ""},
  };
  for (const Case& c : cases) {
    int started = -1;
    std::string read_after;
    pair_run(
        [&](Socket*& s) {
          ConnectionStream cs;
          cs.attach(s, nullptr);
          char line[64];
          ASSERT_NE(cs.read_line(line, sizeof line, 0), nullptr);
          cs.printf("GO\n");
          started = cs.start_tls(0);
          if (started && cs.read_line(line, sizeof line, 0)) read_after = line;
          cs.close();
          s = nullptr;
        },
        [&](Socket*& s) {
          int n = static_cast<int>(strlen(c.sent));
          ASSERT_EQ(s->write(c.sent, n, 0, 100), n);
          char go[4] = "";
          ASSERT_EQ(s->read(go, 3, 100, nullptr), 3);  // a client waits for the go-ahead
          TlsSession* t = ssl_connect(kTlsProfileDefault, s, nullptr);
          if (t) ssl_send(t, "hello\n", 6, 0, 100);
          if (t) ssl_close(t);
        });
    EXPECT_EQ(started, c.started) << c.sent;
    EXPECT_EQ(read_after, c.read_after) << c.sent;
  }
}
