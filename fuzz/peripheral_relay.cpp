// The printer's web answers relayed to a client: a request for
// /peripheral1/ goes through the web server to a printer with a web server
// of its own on a node of its own (as the kernel driver gives one), whose
// answer is the input. The client must get the printer's answer byte for
// byte and nothing else, and the printer the client's request line.
//   byte 0: which request the client sends (of kRequests);
//   the rest: the printer's answer, after which it hangs up.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/params.h"
#include "harness.h"
#include "net/socket.h"
#include "net/stream.h"
#include "print/port.h"
#include "print/ports/ieee1284_dot4.h"
#include "print/ports/port_stack.h"
#include "services/service_table.h"
#include "web/web_session.h"

namespace {

const char* const kRequests[] = {
    "GET /peripheral1/ HTTP/1.0\r\n\r\n",
    "GET /peripheral1/status.html?lang=de HTTP/1.1\r\nHost: printer\r\nAccept: */*\r\n\r\n",
    "POST /peripheral/form HTTP/1.1\r\nHost: printer\r\nContent-Length: 7\r\n\r\nx=1&y=2",
    "OPTIONS /peripheral1/x HTTP/1.1\r\nHost: printer\r\n\r\n",
};

// A printer whose web server answers on a socket of its own: the far end
// sends the answer and hangs up, and keeps what the relay passes on.
class WebPrinter : public TestPort {
public:
  std::string answer;
  std::string heard;  // what reached the printer's node from the client

  int has_http() override { return 1; }
  Socket* channel_socket(int) override { return channel_; }
  int open(int mode, int service) override {
    int handle = TestPort::open(mode, service);
    if (handle > 0 && service == kServiceHttp) {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) abort();
      channel_ = new TcpSocket;
      channel_->fd = sv[0];
      channel_->family = AF_UNIX;
      channel_->type = SOCK_STREAM;
      far_ = sv[1];
      if (::write(far_, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) abort();
      shutdown(far_, SHUT_WR);
    }
    return handle;
  }
  void close(int handle) override {
    if (channel_) {
      fuzz_drain(far_, &heard);
      ::close(far_);
      socket_free(channel_);
      channel_ = nullptr;
    }
    TestPort::close(handle);
  }

private:
  Socket* channel_ = nullptr;
  int far_ = -1;
};

ConnectionEnd serve(ConnectionStream& stream, TcpSocket& client, int) {
  http_serve(stream, client, 0);
  return ConnectionEnd::kClose;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  static bool once = (httpd_init(), true);
  (void)once;
  if (size < 1) return 0;
  static WebPrinter* printer = [] {
    auto* p = new WebPrinter;
    p->attach(nullptr);
    p->complete_at_once = true;
    return p;
  }();
  const std::string request = kRequests[data[0] % (sizeof kRequests / sizeof kRequests[0])];
  printer->answer.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  printer->heard.clear();
  printer->printed.clear();
  PeripheralIO* before = port_top[0];
  port_top[0] = printer;
  static const ServiceRow row = {.task_name = "httpd", .on_connection = serve};
  std::string got = fuzz_serve(row, 4096, "", reinterpret_cast<const uint8_t*>(request.data()), request.size());
  port_top[0] = before;
  std::string line = request.substr(0, request.find("\r\n"));
  line = line.substr(0, line.rfind(' '));  // the version is the printer's to read from the head
  if (printer->printed.compare(0, line.size(), line) != 0) {
    fprintf(stderr, "fuzz: the printer got \"%s\", not the request line \"%s\"\n", printer->printed.c_str(),
            line.c_str());
    abort();
  }
  if (got != printer->answer) {
    fprintf(stderr, "fuzz: the client got %zu bytes, the printer answered %zu\n", got.size(), printer->answer.size());
    abort();
  }
  return 0;
}
