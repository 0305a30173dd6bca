// Product record: parsing of /proc/product_params and the edition flags.
#include <cstring>
#include <string>

#include "core/product.h"
#include "device_root.h"

namespace {

// Feeds record texts through the fixture and compares what arrives in the globals product_params,
// edition_flags, port_kinds and param_values. Tests that call product() stop at the parsed record,
// while those that call start() look at the flags, port kinds and parameters derived from it. A
// stored parameter file has to be written before start(), which takes its values in.
class Product : public DeviceRoot {};

TEST_F(Product, ReadsEveryKey) {
  // No printer_ports line is given, so the 3 expected below comes from the three letters of
  // device_types.
  product(
      "product_name=QVN PS-3\n"
      "default_name=PS-3\n"
      "hw_project=303\nhw_major=1\nhw_minor=2\n"
      "ethaddr0=02:11:22:33:44:55\n"
      "network_type=1\nphy0_addr=3\nphy1_addr=4\n"
      "device_types=UUS\n"
      "usb_ports_phy=2\nyear=2024\nmonth=5\nserial_no=123\ncreation_time=99");  // no final line feed
  const ProductParams& p = product_params;
  EXPECT_STREQ(p.product_name, "QVN PS-3");
  EXPECT_STREQ(p.default_name, "PS-3");
  EXPECT_EQ(p.hw_project, 303u);
  EXPECT_EQ(p.hw_major, 1u);
  EXPECT_EQ(p.hw_minor, 2u);
  // Eight bytes are compared although the text gives six: the last two must stay zero.
  const uint8_t mac[] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0};
  EXPECT_EQ(memcmp(p.ethaddr0, mac, sizeof mac), 0);
  EXPECT_EQ(p.network_type, 1u);
  EXPECT_EQ(p.phy1_addr, 4u);
  EXPECT_EQ(p.printer_ports, 3u);
  EXPECT_EQ(p.usb_ports, 2u);
  EXPECT_EQ(p.usb_ports_phy, 2u);
  EXPECT_EQ(p.serial_no, 123u);
  EXPECT_EQ(p.creation_time, 99u);
  char path[64];
  // The return value is the text's length without its terminator, here 30. Project 303, year and
  // month 2024.5, serial number 123 and hardware 1.2 come from the record above.
  EXPECT_EQ(version_path(path, sizeof path), static_cast<int>(strlen("/303/10/4/31/-/2024.5/123/1.2/")));
  EXPECT_STREQ(path, "/303/10/4/31/-/2024.5/123/1.2/");
}

TEST_F(Product, MissingRecordLeavesEverythingZero) {
  // A stale value, so that a read which merely leaves the structure alone fails the comparison.
  product_params.hw_project = 7;
  product_params_read(&product_params);
  ProductParams zero = {};
  EXPECT_EQ(memcmp(&product_params, &zero, sizeof zero), 0);
}

// A zero or an empty text stands for a key that is absent and for one whose value was refused.
// Port counts differ: 20, or ten device letters, are cut to kMaxPrinterPorts instead of refused.
struct LineCase {
  const char* text;
  uint32_t hw_project;
  uint32_t printer_ports;
  const char* product_name;
};

TEST_F(Product, MalformedLines) {
  const std::string longname(300, 'n');
  const LineCase cases[] = {
      {"hw_project 314\n", 0, 0, ""},                         // no '='
      {"hw_project=abc\n", 0, 0, ""},                         // not a number
      {"hw_project=-5\n", 0, 0, ""},
      {"hw_project=99999999999\n", 0, 0, ""},                 // beyond 32 bits
      {"hw_project=314\r\n", 314, 0, ""},                     // CR LF line end
      {"printer_ports=20\n", 0, kMaxPrinterPorts, ""},        // more than the device has
      {"device_types=UUUUUUUUUU\n", 0, kMaxPrinterPorts, ""},
      {"device_types=US\nprinter_ports=1\n", 0, 1, ""},       // a later count wins
      {"x_device_types=CC\n", 0, 2, ""},                      // found anywhere in the line
      {"colour=blue\n=\n\n", 0, 0, ""},                       // unknown keys, empty lines
  };
  // Each record must start from a cleared structure: the CR LF case leaves hw_project at 314 and
  // the next one expects 0.
  for (const LineCase& c : cases) {
    // Messages about bad lines are caught and dropped. Each capture must be ended before the next
    // begins, as googletest allows one at a time.
    testing::internal::CaptureStderr();
    product(c.text);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(product_params.hw_project, c.hw_project) << c.text;
    EXPECT_EQ(product_params.printer_ports, c.printer_ports) << c.text;
  }
  // The key after the overlong line shows that the rest of that line is skipped, not read as a
  // line of its own.
  product("product_name=" + longname + "\nhw_project=5\n");
  EXPECT_EQ(strlen(product_params.product_name), kProductTextMax);
  EXPECT_EQ(product_params.hw_project, 5u);
}

TEST_F(Product, ShortHardwareAddress) {
  product("ethaddr0=02:aa:bb\n");
  // Three octets are given; they are kept and the others stay zero.
  const uint8_t mac[] = {0x02, 0xaa, 0xbb, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(product_params.ethaddr0, mac, sizeof mac), 0);
}

struct EditionCase {
  const char* record;
  // Index into edition_flags that must be 1, or -1 to check no flag in the loop.
  int flag;
  int standard;
};

TEST_F(Product, EditionFlagsFromTheHardwareProject) {
  const EditionCase cases[] = {
      {"hw_project=314\ndevice_types=U\n", 2, 0},
      {"hw_project=298\ndevice_types=U\n", 9, 0},
      {"hw_project=303\ndevice_types=U\n", -1, 1},
  };
  for (const EditionCase& c : cases) {
    start(c.record);
    EXPECT_EQ(is_standard_edition(), c.standard) << c.record;
    if (c.flag >= 0) {
      EXPECT_EQ(edition_flags[c.flag], 1) << c.record;
    }
  }
  // Read after the loop, so it sees the state left by the last record, project 303.
  EXPECT_EQ(edition_flags[3], 1);
}

TEST_F(Product, ZyvEditionShowsTheShortProductName) {
  start("hw_project=314\nproduct_name=Zyv-Box\ndevice_types=U\nusb_ports_phy=1\n");
  EXPECT_STREQ(param_values.product_name, "Box");
  EXPECT_EQ(param_values.pp[0].ecp, 1);
  EXPECT_EQ(param_values.pp[0].critical_error & 1, 0u);
}

TEST_F(Product, PortKindsAndPortRows) {
  start("device_types=UCSBRE\nusb_ports_phy=1\n");
  // Letter i of device_types decides entry i. The "E" takes the sixth place but gives PORT_NONE.
  const int kinds[] = {PORT_USB, PORT_PARALLEL, PORT_SERIAL, PORT_SLOT, PORT_DOT4, PORT_NONE};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(port_kinds[i], kinds[i]) << i;
  // Parameter names count ports from 1: the "S" is port_kinds[2] but pp3 here.
  EXPECT_NE(params_lookup("pp3_baudrate", nullptr), nullptr);  // shown for the serial port
  EXPECT_NE(params_lookup("hp_httpd", nullptr), nullptr);      // "E"
  EXPECT_EQ(param_values.epson_monitor, 1);                    // "B"
  EXPECT_EQ(param_values.lp[4].prt_port, 4);                   // lp5 on port 5
  EXPECT_EQ(param_values.lp[7].prt_port, 0);                   // lp8 on port 1
}

TEST_F(Product, SinglePortKeepsTheDemonstrationQueues) {
  start("device_types=U\nusb_ports_phy=1\n");
  EXPECT_EQ(param_values.lp[1].crlf, 1);
  EXPECT_EQ(param_values.lp[2].ascii_ps, 1);
  EXPECT_EQ(param_values.lp[3].banner, 1);
  EXPECT_EQ(param_values.lp[4].hexdump, 1);
  EXPECT_EQ(params_lookup("lp1_prt_port", nullptr), nullptr);
}

TEST_F(Product, MailServersFillEachOther) {
  // Only the POP3 server and the sender are stored; the SMTP server and the POP3 user must be
  // filled from them.
  write_file("etc/params.dat", image_of({{"nf_pop3_srv", "10.0.0.25"}, {"nf_smtp_sndr", "ps@example.org"}}));
  start("device_types=U\n");
  EXPECT_STREQ(param_values.nf_smtp_srv.name, "10.0.0.25");
  EXPECT_NE(param_values.nf_smtp_srv.name, param_values.nf_pop3_srv.name);  // its own copy
  // Changing one server later must not reach the other, since the filling happened at the start.
  ASSERT_EQ(params_set("nf_pop3_srv", "10.0.0.26", 0), 0);
  EXPECT_STREQ(param_values.nf_smtp_srv.name, "10.0.0.25");
  EXPECT_STREQ(param_values.nf_pop3_user, "ps@example.org");  // no default name in this record
  EXPECT_NE(param_values.nf_pop3_user, param_values.nf_smtp_sndr);
}

}  // namespace
