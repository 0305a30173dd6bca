// TLS endpoints over a socketpair: both ends are tasks of the kernel, so
// every handshake and read waits through the poller as in the daemon.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/security/tls.h"
#include "net/stream.h"
#include "net_fixture.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;

// A key and a self-signed certificate for "printer.test", made once.
class TlsTest : public NetTest {
protected:
  static void SetUpTestSuite() {
    signal(SIGPIPE, SIG_IGN);  // the daemon counts it; here it must not end the test
    char templ[] = "/tmp/tlskeys.XXXXXX";
    keys_ = mkdtemp(templ);
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=printer.test"
                      " -addext subjectAltName=DNS:printer.test -keyout " +
                      keys_ + "/cert_pkey.pem -out " + keys_ + "/cert_srv.pem 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() { fs::remove_all(keys_); }

  void SetUp() override {
    NetTest::SetUp();
    root_.emplace(std::initializer_list<const char*>{"etc/certs"});
    for (const char* f : {"cert_pkey.pem", "cert_srv.pem"}) fs::copy_file(keys_ + "/" + f, certs() + f);
  }
  void TearDown() override {
    NetTest::TearDown();
    root_.reset();
  }
  std::string certs() const { return *root_ / "/etc/certs/"; }
  // The device's own certificate installed as the CA, under its hash name.
  void install_ca() {
    std::string cmd = "cp " + certs() + "cert_srv.pem " + certs() +
                      "$(openssl x509 -subject_hash -noout -in " + certs() + "cert_srv.pem).0";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // Server and client tasks over one pair; each body gets its socket.
  void pair_run(std::function<void(Socket*)> server, std::function<void(Socket*)> client) {
    int peer = -1;
    Socket* a = paired_socket(&peer);
    auto* b = new TcpSocket;
    b->fd = peer;
    b->family = AF_UNIX;
    socket_manager.link(b);
    std::function<void()> st = [&] {
      server(a);
      socket_free(a);
    };
    std::function<void()> ct = [&] {
      client(b);
      socket_free(b);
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
  std::string server_got, client_got;
  int verified = -1;
  pair_run(
      [&](Socket* s) {
        ConnectionStream cs;
        cs.attach(s, nullptr);
        ASSERT_EQ(cs.start_tls(0), 1);
        char line[64];
        if (cs.read_line(line, sizeof line, 0)) server_got = line;
        cs.printf("echo %s\n", line);
        cs.drop_tls();
        cs.socket = nullptr;  // the pair helper frees it
      },
      [&](Socket* s) {
        TlsSession* t = ssl_connect(kTlsProfileDefault, s, "printer.test");
        ASSERT_NE(t, nullptr);
        verified = ssl_verified(t);
        ASSERT_EQ(ssl_send(t, "hello\n", 6, 0, 100), 6);
        client_got = recv_text(t);
        ssl_close(t);
      });
  EXPECT_EQ(server_got, "hello");
  EXPECT_EQ(client_got, "echo hello\n");
  EXPECT_EQ(verified, 0) << "no CA installed: the session is marked unverified";
}

TEST_F(TlsTest, ClientChecksServerAgainstInstalledCa) {
  install_ca();
  struct Case {
    const char* host;
    bool accepted;
  } cases[] = {{"printer.test", true}, {"other.test", false}};
  for (const Case& c : cases) {
    TlsSession* client_session = nullptr;
    int verified = -1;
    pair_run(
        [&](Socket* s) {
          TlsSession* t = ssl_accept(kTlsProfileDefault, s);
          if (t) ssl_close(t);
        },
        [&](Socket* s) {
          client_session = ssl_connect(kTlsProfileDefault, s, c.host);
          verified = ssl_verified(client_session);
          if (client_session) ssl_close(client_session);
        });
    EXPECT_EQ(client_session != nullptr, c.accepted) << c.host;
    EXPECT_EQ(verified, c.accepted ? 1 : 0) << c.host;
  }
}

TEST_F(TlsTest, MissingKeyRefusedAtOnce) {
  fs::remove(certs() + "cert_pkey.pem");
  EXPECT_EQ(ssl_key_check(), 0);
  bool done = false;
  TlsSession* t = reinterpret_cast<TlsSession*>(1);
  pair_run([&](Socket* s) {
        t = ssl_accept(kTlsProfileDefault, s);
        done = true;
      },
      [](Socket*) {});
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

TEST_F(TlsTest, ReadEndsOnPendingExtraEventAndPeerClose) {
  uint32_t extra_seen = 0;
  int read_after_close = 0, send_after_close = 0;
  pair_run(
      [&](Socket* s) {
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
      [&](Socket* s) {
        TlsSession* t = ssl_connect(kTlsProfileAny, s, nullptr);
        ASSERT_NE(t, nullptr);
        ssl_close(t);
        s->close(0, 0);
      });
  EXPECT_EQ(extra_seen, EV_SOCK_WRITABLE);
  EXPECT_EQ(read_after_close, kSockClosed);
  EXPECT_EQ(send_after_close, kSockClosed);
}
