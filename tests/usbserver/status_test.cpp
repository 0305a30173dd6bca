// The USB server's status texts and the device filter it sets, against a
// simulated printer whose strings carry markup.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "printersim_fixture.h"
#include "usbserver/usb_srv.h"

namespace {

// Checks the slot fields, the HTML ports page and the device filter of the USB server with one
// simulated printer. SetUp swaps the transport's page output for one that appends to page_text and
// starts the simulator; each test then builds the USB tree with scan(). The filter must be set
// before scan(), because it decides which devices get a slot. TearDown undoes the process-wide
// state: filter, tree and transport.
constexpr unsigned kProjectMapA = 297;  // slot 0: bus 1 root port 0

std::string page_text;

void to_page(void*, const char* format, va_list args) {
  char line[512];
  vsnprintf(line, sizeof line, format, args);
  page_text += line;
}

class UsbSrvStatusTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Copy the whole table and change one entry, so that the other operations stay as they were.
    UsbSrvTransport t = usb_srv_ops();
    t.web_printf = to_page;
    usb_srv_transport_set(&t);
    page_text.clear();
    ASSERT_TRUE(sim.start({"--printer", "1:0", "--manufacturer", "<b>Sim&Co</b>", "--serial", ""}));
  }
  void TearDown() override {
    usb_srv_device_filter_set(-1, -1, 0);
    usb_tree_free();
    usb_srv_transport_set(nullptr);
    sim.stop();
  }
  void scan() {
    ASSERT_EQ(usb_init(usb_port_map_for(kProjectMapA, 0)), 0);
    usb_rescan();
  }
  std::string field(int slot, int which) {
    char buf[64];
    int n = usb_srv_port_info(slot, which, buf, sizeof buf);
    // "(none)" keeps a slot without a device apart from a field whose text is empty, such as
    // kUsbFieldTaken here.
    return n < 0 ? "(none)" : std::string(buf, static_cast<size_t>(n));
  }
  PrinterSimRoot sim;
};

TEST_F(UsbSrvStatusTest, PortInfoFields) {
  scan();
  const struct {
    int field;
    const char* text;
  } cases[] = {
      {kUsbFieldManufacturer, "<b>Sim&Co</b>"},
      {kUsbFieldProduct, "Printer"},
      {kUsbFieldOwner, "----"},
      {kUsbFieldTaken, ""},
      {kUsbFieldProductId, "0x5678"},
      {kUsbFieldVendorId, "0x1234"},
      {99, "id err !!"},
  };
  for (const auto& c : cases) EXPECT_EQ(field(0, c.field), c.text) << c.field;
  EXPECT_EQ(field(1, kUsbFieldProduct), "(none)");  // empty slot
  EXPECT_EQ(field(8, kUsbFieldProduct), "(none)");
}

TEST_F(UsbSrvStatusTest, PortsPageEscapesDeviceStrings) {
  scan();
  usb_srv_html_ports(nullptr);
  EXPECT_NE(page_text.find("<TABLE BORDER=\"0\" WIDTH=\"100%\" CELLPADDING=\"2\">"), std::string::npos);
  EXPECT_NE(page_text.find("USB Port 1"), std::string::npos);
  EXPECT_NE(page_text.find("&lt;b&gt;Sim&amp;Co&lt;/b&gt;"), std::string::npos) << page_text;
  // Holds for the whole page, so the page's own markup must not use a lower-case <b> either.
  EXPECT_EQ(page_text.find("<b>"), std::string::npos);
  EXPECT_NE(page_text.find("unused"), std::string::npos);
}

TEST_F(UsbSrvStatusTest, DeviceFilterKeepsPrintersOutOfSlotsWhileOn) {
  usb_srv_device_filter_set(7, 1, 1);
  scan();
  EXPECT_EQ(usb_slot_device(0), nullptr);
  // Drop the tree, so that the next scan fills the slots afresh with the filter off.
  usb_tree_free();
  usb_srv_device_filter_set(7, 1, 0);
  scan();
  UsbDevice* d = usb_slot_device(0);
  ASSERT_NE(d, nullptr);
  usb_dev_ref(-1, d);
}

}  // namespace
