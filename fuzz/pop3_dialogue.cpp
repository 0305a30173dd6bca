// One poll of the POP3 mailbox against a server that plays the input:
// greeting, login, STAT, LIST, each RETR's mail with the command of its
// subject, DELE and QUIT answers, as one stream the client reads in order.
// Mails that ask for an answer get it through a mail server on loopback
// that accepts everything, so the replies are composed and sent too. Each
// input starts from the factory settings with a device password ("fuzz"),
// so a mail that gives it may change them.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/params.h"
#include "harness.h"
#include "services/mail/mail_client.h"

namespace {

constexpr const char kPassword[] = "fuzz";

void point_at(const char* server, const char* port_name, int port) {
  char text[8];
  snprintf(text, sizeof text, "%d", port);
  if (params_set(server, "127.0.0.1", 0) != 0 || params_set(port_name, text, 0) != 0) abort();
}

// A mail server that takes every mail: one reply for each command line the
// client sent, none for the lines of a message until its closing dot.
class Relay {
public:
  void accept(int fd) {
    peer_.start(fd, "220 relay\r\n", true);
    heard_.clear();
    in_message_ = false;
  }
  void pump() {
    peer_.pump(&heard_);
    for (size_t nl; (nl = heard_.find('\n')) != std::string::npos; heard_.erase(0, nl + 1)) {
      std::string line = heard_.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      answer(line);
    }
  }
  void close() { peer_.close(); }

private:
  void answer(const std::string& line) {
    if (in_message_) {
      in_message_ = line != ".";
      if (!in_message_) peer_.send_more("250 queued\r\n");
      return;
    }
    in_message_ = strncasecmp(line.c_str(), "DATA", 4) == 0;
    bool quit = strncasecmp(line.c_str(), "QUIT", 4) == 0;
    peer_.send_more(in_message_ ? "354 go on\r\n" : quit ? "221 bye\r\n" : "250 ok\r\n");
    if (quit) peer_.end();
  }

  FuzzScriptPeer peer_;
  std::string heard_;
  bool in_message_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  static const FuzzListener pop3 = fuzz_listen();
  static const FuzzListener smtp = fuzz_listen();
  fuzz_reset_params();
  point_at("nf_pop3_srv", "nf_pop3_port", pop3.port);
  point_at("nf_smtp_srv", "nf_smtp_port", smtp.port);
  // Changes by mail need the device password in the mail.
  if (params_set("passwd", kPassword, 0) != 0) abort();
  mail_client = MailClient{};
  std::string script(reinterpret_cast<const char*>(data), size);
  FuzzScriptPeer mailbox;
  Relay relay;
  int task = fuzz_spawn([] { pop3_session(); }, "EMail");
  fuzz_run_until_gone(task, [&] {
    int fd = fuzz_accept(pop3);
    if (fd >= 0) mailbox.start(fd, script);
    fd = fuzz_accept(smtp);
    if (fd >= 0) relay.accept(fd);
    mailbox.pump();
    relay.pump();
  });
  mailbox.close();
  relay.close();
  fuzz_run();
  fuzz_port()->printed.clear();
  return 0;
}
