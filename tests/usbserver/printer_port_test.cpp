// The USB printer port and the USB server share the devices of the USB
// tree: whichever side holds a printer keeps it from the other. A client
// connection is played from a script of requests.
#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/product.h"
#include "print/port_sim_fixture.h"
#include "print/ports/port_instance.h"
#include "print/ports/usb_printer.h"
#include "print/usb_tree.h"
#include "usbserver/usb_srv.h"

struct UsbSrvConn {
  int unused;
};

namespace {

constexpr unsigned kProjectMapA = 297;  // slot 0: bus 1 root port 0
constexpr uint32_t kConnectWhole = 20;
constexpr size_t kReplySize = 24;

// The client: each step gives the bytes of one request (empty: the step
// only ran); the server's replies are kept in order.
struct Script {
  std::vector<std::function<std::string()>> steps;
  size_t next = 0;
  std::string unread;
  std::string replies;
  UsbSrvHandler receiver = nullptr;
  void* client = nullptr;
};

Script* script;
UsbSrvConn control, channel;

int poll_script(UsbSrvConn* conn, int) {
  if (script->next == script->steps.size()) return -1;
  script->unread = script->steps[script->next++]();
  if (script->unread.empty()) return 1;
  return script->receiver(conn) < 0 ? -1 : 1;
}

int recv_script(UsbSrvConn*, void* buf, size_t length, int) {
  size_t n = std::min(length, script->unread.size());
  if (n == 0) return -1;
  memcpy(buf, script->unread.data(), n);
  script->unread.erase(0, n);
  return static_cast<int>(n);
}

int send_script(UsbSrvConn*, const UsbSrvPiece* pieces, int count, int) {
  int sent = 0;
  for (int i = 0; i < count; ++i) {
    script->replies.append(static_cast<const char*>(pieces[i].data), pieces[i].length);
    sent += static_cast<int>(pieces[i].length);
  }
  return sent;
}

std::string request(uint32_t command, const std::string& payload) {
  uint8_t head[16];
  const uint32_t words[] = {1, command, 0, static_cast<uint32_t>(payload.size())};
  for (int i = 0; i < 4; ++i) put_be32(head + 4 * i, words[i]);
  return std::string(reinterpret_cast<char*>(head), sizeof head) + payload;
}

class UsbPrinterPortTest : public PortSimTest {
protected:
  void SetUp() override {
    PortSimTest::SetUp();
    product_params.hw_project = kProjectMapA;
    UsbSrvTransport t = usb_srv_ops();
    t.conn_set_receiver = [](UsbSrvConn* conn, UsbSrvHandler r) {
      if (conn == &control) script->receiver = r;
    };
    t.conn_set_data = [](UsbSrvConn* conn, void* record) {
      if (conn == &control) script->client = record;
    };
    t.client = [] { return script->client; };
    t.conn_poll = poll_script;
    t.conn_recv = recv_script;
    t.conn_sendv = send_script;
    t.channel_new = [] { return &channel; };
    usb_srv_transport_set(&t);
    script = &script_;
    ASSERT_TRUE(start_sim({"--printer", "1:0"}));
    ASSERT_EQ(usb_init(usb_port_map_for(kProjectMapA, 0)), 0);
    ASSERT_GE(usb_rescan(), 0);
    UsbDevice* d = usb_slot_device(0);
    ASSERT_NE(d, nullptr);
    device_ = d;
    take_ = request(kConnectWhole, {static_cast<char>(d->devnum), static_cast<char>(d->bus->index)});
    usb_dev_ref(-1, d);
  }
  void TearDown() override {
    if (port_) {
      port_->detach();
      PeripheralIO::destroy(port_);
    }
    usb_srv_transport_set(nullptr);
    PortSimTest::TearDown();
    usb_tree_free();
    product_params = ProductParams{};
  }

  Usb_Printer* make_port() {
    port_ = new Usb_Printer(0, kSimPort);
    port_dev[kSimPort] = port_top[kSimPort] = port_;
    port_->attach(nullptr);
    return port_;
  }
  // Status and error of the n-th reply.
  std::pair<uint32_t, uint32_t> reply(size_t n) const {
    if (script_.replies.size() < (n + 1) * kReplySize) return {~0u, ~0u};
    auto* r = reinterpret_cast<const uint8_t*>(script_.replies.data()) + n * kReplySize;
    return {get_be32(r + 16), get_be32(r + 20)};
  }

  Script script_;
  UsbDevice* device_ = nullptr;
  std::string take_;
  Usb_Printer* port_ = nullptr;
};

// A client's take would reset the printer under its job and take over its
// device's callbacks.
TEST_F(UsbPrinterPortTest, APrinterThePortHoldsIsNotTakenByAClient) {
  Usb_Printer* p = make_port();
  ASSERT_TRUE(p->attached);
  long resets = info("usb0", "resets");
  script_.steps = {[&] { return take_; }};
  usb_srv_connection(&control);
  EXPECT_EQ(reply(0), std::make_pair(3u, static_cast<uint32_t>(EBUSY)));
  EXPECT_EQ(info("usb0", "resets"), resets);
  EXPECT_TRUE(p->attached);
  EXPECT_EQ(device_->disconnect_arg, p);

  JobRun job;
  job.chunks = {"printed after the client's try"};
  spawn([&] { print_job(&job); }, "rcv");
  ASSERT_TRUE(pump([&] { return job.done; }));
  EXPECT_EQ(job.state, JOB_COMPLETED);
  EXPECT_EQ(sim.capture("usb0"), "printed after the client's try");
}

// While a client holds the printer the port leaves it alone, and takes it
// once the client has given it back.
TEST_F(UsbPrinterPortTest, APrinterAClientHoldsIsNotTakenByThePort) {
  bool attached_while_held = true;
  script_.steps = {[&] { return take_; },
                   [&] {
                     attached_while_held = make_port()->attached;
                     return std::string();
                   }};
  usb_srv_connection(&control);
  EXPECT_EQ(reply(0), std::make_pair(0u, 0u));
  EXPECT_FALSE(attached_while_held);
  port_->attach(nullptr);
  EXPECT_TRUE(port_->attached);
}

}  // namespace
