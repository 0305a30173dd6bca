// Parameter table: name lookup, validation per row type, setting, export.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "core/param_internal.h"
#include "core/kernel.h"
#include "core/param_types.h"
#include "core/params.h"
#include "device_root.h"

namespace {

// The fixture adds nothing of its own. The tests reach the parameter code through DeviceRoot:
// start() brings up a device, optionally from a text describing the product, then a test sets,
// exports or looks up rows and reads the result through get(), log(), the partition file or
// param_values. Calling params_init() again after start() stands for the next start, because it
// replays the stored log.
class Params : public DeviceRoot {};

// One lookup and the row it must land on. Members of a family share a table row, so the position
// is what is compared.
struct LookupCase {
  const char* name;
  const char* same_as;  // null: not found
};

TEST_F(Params, LookupByFamilyMember) {
  start();
  params_unhide("_src");  // the forwarded ports are hidden rows
  const LookupCase cases[] = {
      {"lp1_mode", "lp1_mode"}, {"lp9_mode", "lp1_mode"}, {"lp0_mode", nullptr},
      {"nat12_src", "nat12_src"}, {"nat25_src", nullptr}, {"nat0_src", nullptr},
      {"ip_addr", "ip_addr"},   {"ipsec", nullptr},       {"lrs_port", nullptr},
      {"nat1_dst", nullptr},    {"# TCP/IP Parameters", nullptr}, {"lp1_nope", nullptr},
  };
  for (const LookupCase& c : cases) {
    uint32_t pos = 0;
    const ParamRow* row = params_lookup(c.name, &pos);
    if (!c.same_as) {
      EXPECT_EQ(row, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(row, nullptr) << c.name;
    // The expected position comes from the same lookup, so this loop proves only that two names
    // agree. That is why nat1_src and nat12_src are checked apart below, by stored value and by
    // differing position.
    uint32_t expected = 0;
    params_lookup(c.same_as, &expected);
    EXPECT_EQ(pos, expected) << c.name;
  }
  uint32_t p1 = 0, p12 = 0;
  params_lookup("nat1_src", &p1);
  params_lookup("nat12_src", &p12);
  EXPECT_EQ(*static_cast<uint16_t*>(param_value_at(p12)), 49124);
  EXPECT_NE(p1, p12);
}

// One call of params_set and its result: 0 when the text is taken, -3 when it is refused.
struct SetCase {
  const char* name;
  const char* text;
  int rc;
};

// Validation by row type, on a two-port product (USB and serial).
TEST_F(Params, ValidationPerRowType) {
  start("device_types=US\nusb_ports_phy=1\ndefault_name=PS\n");
  // The cases run in order on one device and earlier values stay in force. A text equal to the
  // value already held is also refused with -3, so each case expecting 0 must differ from the
  // present value. For example, lp3_prt_port "1" gives -3 because that printer already sits on
  // port 1.
  const SetCase cases[] = {
      // texts: length range, language codes, secrets, line breaks
      {"language", "de", 0},           {"language", "ja", -3},        {"language", "d", -3},
      {"language", "deu", -3},         {"passwd", "*****", -3},       {"passwd", "0123456789abcdefX", -3},
      {"passwd", "pw\r\nip_addr = 1.2.3.4", -3},                       {"dns_domain", "a\nb", -3},
      {"sys_location", "tab\there", -3}, {"sys_location", "Room 4", 0}, {"info_txt", "Grüße", 0},
      // switches
      {"ip_dhcp", "off", 0},           {"ip_dhcp", "yes", -3},        {"ip_dhcp", "On", -3},
      // numbers: decimal only, within the row's range and 16 bits
      {"tcp_mss", "1461", -3},         {"tcp_mss", "100", 0},         {"tcp_mss", "-1", -3},
      {"tcp_mss", "12a", -3},          {"tcp_mss", "", -3},           {"idelay", "70000", -3},
      {"idelay", "65535", 0},          {"zebra_port", "4200", -3},    {"zebra_port", "4242", 0},
      // signed numbers
      {"tp_bandwidthval", "1599", -3}, {"tp_bandwidthval", "1600", 0}, {"sntp_tzone", "-12", 0},
      {"sntp_tzone", "-13", -3},       {"pp2_baudrate", "115201", -3}, {"pp2_baudrate", "19200", 0},
      // hexadecimal
      {"hp_ens", "ffffffff", 0},       {"hp_ens", "1ffffffff", -3},   {"hp_ens", "xyz", -3},
      {"sntp_update", "3f", -3},       {"sntp_update", "40", 0},
      // IPv4 addresses
      {"ip_addr", "010.001.002.003", 0}, {"ip_mask", "256.0.0.0", -3}, {"ip_mask", "1.2.3", -3},
      {"ip_mask", "1.2.3.4.5", -3},    {"ip_gate", "", -3},           {"ip_gate", "10.0.0.254", 0},
      // print modes
      {"lp2_mode", "PostScript", 0},   {"lp3_mode", "DATAMAX", 0},    {"lp4_mode", "Postscript", -3},
      // printer port digits: 0 and digits past the port count change nothing
      {"lp3_prt_port", "1", -3},       {"lp3_prt_port", "0", -3},     {"lp3_prt_port", "9", -3},
      {"lp1_prt_port", "2", 0},        {"lp1_prt_port", "12", -3},
      // names
      {"nope", "1", -3},               {"ipsec", "on", -3},           {"nat1_src", "1", -3},
  };
  for (const SetCase& c : cases) {
    EXPECT_EQ(params_set(c.name, c.text, 0), c.rc) << c.name << " = " << c.text;
  }
  // Ports are counted from 1 in the text and from 0 in the value, so "2" is stored as 1. The later
  // "12" has left it there.
  EXPECT_EQ(param_values.lp[0].prt_port, 1);
  EXPECT_EQ(param_values.lp[1].mode, kModePostScript);
  // The refused texts "ja", "d" and "deu" came after "de" and must not have touched it.
  EXPECT_STREQ(param_values.language, "de");
}

// Every row type takes the text it writes and writes it back unchanged; a
// type added to the table without a case here fails.
TEST_F(Params, EveryTypeFormatsWhatItParses) {
  // Three ports are needed because the port case uses "3", and a digit past the port count would
  // not be taken.
  start("device_types=UUS\n");
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {PT_TEXT, "Room 2, floor 3"}, {PT_PORT, "3"},       {PT_SWITCH, "off"},
      {PT_NUMBER, "65535"},         {PT_MODE, "Tolmarine"}, {PT_HEX, "00c0ffee"},
      {PT_IPV4, "192.168.010.001"}, {PT_SIGNED, "-2147483648"},
  };
  for (const ParamTypeInfo& type : kParamTypes) {
    const auto* c =
        std::find_if(std::begin(cases), std::end(cases), [&](const auto& k) { return k.code == type.code; });
    ASSERT_NE(c, std::end(cases)) << "no case for type " << type.code;
    // A made-up row with the widest limits, so that the range check does not get in the way of the
    // extremes: -2147483648 is exactly INT32_MIN.
    ParamRow row = {};
    row.name = "row";
    row.type = type.code;
    row.min = INT32_MIN;
    row.max = UINT32_MAX;
    // Types write values of different widths through this pointer, hence the alignment and the
    // spare room.
    alignas(8) uint8_t value[16] = {};
    // An assertion rather than an expectation, since format would otherwise work on a value that
    // was never parsed.
    ASSERT_EQ(row.parse(value, c->text), 0) << c->text;
    EXPECT_EQ(param_value_size(&row), type.size);
    char text[kParamValueTextSize];
    type.format(row, value, text);
    EXPECT_STREQ(text, c->text);
    // param_text_max has to be a true upper bound for what format writes, or space reckoned with
    // it would be too small.
    EXPECT_LE(strlen(text), param_text_max(type.code, 0, ParamQuirk::NONE, 64)) << c->text;
  }
}

// The same row takes "DATAMAX" on the product used in ValidationPerRowType. Here "Tolmarine" is
// still accepted, which shows that single modes are refused and not the whole row.
TEST_F(Params, LabelModesOnlyInTheStandardEdition) {
  start("hw_project=314\ndevice_types=U\nusb_ports_phy=1\n");
  EXPECT_EQ(is_standard_edition(), 0);
  EXPECT_EQ(params_set("lp2_mode", "DATAMAX", 0), -3);
  EXPECT_EQ(params_set("lp2_mode", "Taldrix-Z", 0), -3);
  EXPECT_EQ(params_set("lp2_mode", "Tolmarine", 0), 0);
}

TEST_F(Params, ImmediateRowChangesLiveValueAndLogsEntry) {
  start();
  EXPECT_EQ(params_set("lp2_mode", "PostScript", 0), 0);
  EXPECT_EQ(param_values.lp[1].mode, kModePostScript);
  std::string image = read_file("etc/params.dat");
  // The size is asserted first because the checks below index into the image.
  ASSERT_EQ(image.size(), static_cast<size_t>(kParamPartitionSize));
  // An entry is the name and the value, each closed by a NUL: 8 + 1 + 10 + 1 = 20 bytes. The
  // explicit length keeps the string from ending at the first NUL. Byte 20 is then still in the
  // erased state, 0xFF.
  EXPECT_EQ(image.substr(0, 20), std::string("lp2_mode\0PostScript\0", 20));
  EXPECT_EQ(static_cast<unsigned char>(image[20]), 0xFF);

  // The same value again is refused and the log does not grow.
  EXPECT_EQ(params_set("lp2_mode", "PostScript", 0), -3);
  EXPECT_EQ(log().size(), 1u);
}

TEST_F(Params, DeferredRowIsLoggedButLiveAtNextStart) {
  start();
  EXPECT_EQ(params_set("ip_addr", "192.168.7.9", 0), 0);
  // The setting was accepted and logged, but get() shows the live value, which changes only when
  // params_init() replays the log.
  EXPECT_EQ(get("ip_addr"), "000.000.000.000");
  params_init();
  EXPECT_EQ(get("ip_addr"), "192.168.007.009");
}

// Every live value changed, by one setting or a batch, is counted and
// wakes the tasks waiting for the notice; a value that waits for the next
// start, or one held already, changes nothing live and tells nothing.
TEST_F(Params, LiveChangesAreCountedAndWakeTheTasksWaitingForThem) {
  start();
  task_init();
  // Static because the watcher is a lambda without captures, as it is passed as a plain task
  // function, and can reach only static data.
  static uint32_t woke;
  woke = 0;
  // The watcher waits once and exits, leaving the event it received in woke. It can therefore
  // witness only the first live change.
  auto watcher = [](intptr_t, intptr_t) {
    woke = task_wait(EV_SETTINGS_CHANGED, 0);
    task_exit();
  };
  ASSERT_GE(task_create(watcher, 256, 0, 0, "watcher"), 0);
  auto run = [] {
    while (task_any_ready()) task_dispatch();
  };
  // Lets the watcher reach its wait before the first step. Without this a notice could be sent
  // while no task was waiting for it.
  run();
  uint32_t count = params_changes();
  // One store and the rise it must cause in params_changes(). The steps that change nothing live
  // come first, while the watcher is still waiting, so a false wake-up would show.
  struct Step {
    const char* what;
    void (*store)();
    uint32_t changes;
  } steps[] = {
      {"a value for the next start", [] { EXPECT_EQ(params_set("ip_addr", "10.0.0.9", 0), 0); }, 0},
      {"a value held", [] { EXPECT_EQ(params_set("sys_contact", "", 0), -3); }, 0},
      {"a batch for the next start", [] {
         ParamBatch b;
         EXPECT_EQ(b.add("idelay", "60"), 0);
         // commit() returns the number of rows stored, not of live changes: 1 here with a rise of
         // 0, and 2 with a rise of 2 in the last step.
         EXPECT_EQ(b.commit(), 1);
       }, 0},
      {"a live value", [] { EXPECT_EQ(params_set("sys_contact", "Ann", 0), 0); }, 1},
      {"a batch of live values", [] {
         ParamBatch b;
         EXPECT_EQ(b.add("sys_location", "Hall"), 0);
         EXPECT_EQ(b.add("lp2_mode", "PostScript"), 0);
         EXPECT_EQ(b.commit(), 2);
       }, 2},
  };
  for (const Step& s : steps) {
    // Sampled before the store. Once the watcher has gone, woke keeps its old value and says
    // nothing about later steps, which are judged by the count alone.
    bool waiting = woke == 0;
    s.store();
    run();
    EXPECT_EQ(params_changes() - count, s.changes) << s.what;
    if (waiting) {
      EXPECT_EQ(woke, s.changes ? EV_SETTINGS_CHANGED : 0u) << s.what;
    }
    count = params_changes();
  }
  EXPECT_EQ(woke, EV_SETTINGS_CHANGED);
  // A live value written outside the store is told the same way.
  params_changed();
  EXPECT_EQ(params_changes() - count, 1u);
}

// The third argument of params_set forces a store. It lifts the comparison with the live value but
// not the one with the log: "on" is live by default and not logged, so the first forced call
// writes an entry and the second is refused.
TEST_F(Params, ForceStoresAValueEqualToTheLiveOne) {
  start();
  EXPECT_EQ(params_set("ip_dhcp", "on", 0), -3);
  EXPECT_EQ(params_set("ip_dhcp", "on", 1), 0);
  EXPECT_EQ(params_set("ip_dhcp", "on", 1), -3);  // the log already says so
  EXPECT_EQ(log().size(), 1u);
}

TEST_F(Params, SecretRowsAreMaskedAndKeepTheirValueOnReimport) {
  start();
  char text[kParamsExportSize];
  params_export(text, sizeof text, 0, 0, nullptr);
  // The line break before the name ties the match to the start of a line. An empty secret is
  // exported as empty, so a reader can tell whether one is set.
  EXPECT_NE(strstr(text, "\npasswd = \n"), nullptr);
  ASSERT_EQ(params_set("passwd", "s3cret", 0), 0);
  params_export(text, sizeof text, 0, 0, nullptr);
  EXPECT_NE(strstr(text, "\npasswd = *****\n"), nullptr);
  EXPECT_EQ(strstr(text, "s3cret"), nullptr);
  // The mask is five stars whatever the length of the secret, here six characters. Refusing it as
  // a value lets an exported text be loaded again without overwriting the password.
  EXPECT_EQ(params_set("passwd", "*****", 0), -3);
  EXPECT_STREQ(param_values.passwd, "s3cret");
}

TEST_F(Params, WirelessRowsFollowTheInterface) {
  start();
  EXPECT_EQ(params_set("wifi_psk", "abcdefgh", 0), -3);  // no WLAN: hidden
  param_hooks.wlan_active = [] { return 1; };
  // The hook alone changes nothing. This call asks it and then unhides the rows, so the hook must
  // be set first.
  params_show_wlan();
  EXPECT_EQ(params_set("wifi_psk", "*****", 0), -3);
  EXPECT_EQ(params_set("wifi_psk", "abcdefgh", 0), 0);
  EXPECT_EQ(params_set("wifi_roamivalshort", "10", 0), -3);  // stays hidden
}

// At start the interface is not known yet, so the replay skips the WLAN
// rows; they come back from the log once a WLAN interface is active.
TEST_F(Params, StoredWirelessSettingsReturnWithTheInterface) {
  start();
  param_hooks.wlan_active = [] { return 1; };
  params_show_wlan();
  ASSERT_EQ(params_set("wifi_name", "Home", 0), 0);
  ASSERT_EQ(params_set("wifi_encrypt", "8", 0), 0);
  param_hooks.wlan_active = [] { return 0; };
  // Brings the live values back to their defaults before the replay, so the name stored above is
  // gone from memory and remains only in the log.
  params_init();
  EXPECT_STREQ(param_values.wifi_name, "");
  params_show_wlan();  // still no WLAN: nothing comes back
  EXPECT_STREQ(param_values.wifi_name, "");
  param_hooks.wlan_active = [] { return 1; };
  params_show_wlan();
  EXPECT_STREQ(param_values.wifi_name, "Home");
  EXPECT_EQ(param_values.wifi_encrypt, 8);
  param_hooks.wlan_active = nullptr;
}

TEST_F(Params, SignatureKeepsItsEscapes) {
  start();
  // The text holds a backslash and an n, two characters. The live value holds a real line feed,
  // and formatting turns it back into the escape.
  EXPECT_EQ(params_set("nf_smtp_sign", "Desk 4\\nFloor 2", 0), 0);
  EXPECT_STREQ(param_values.nf_smtp_sign, "Desk 4\nFloor 2");
  EXPECT_EQ(get("nf_smtp_sign"), "Desk 4\\nFloor 2");
  // The same signature with CR LF line ends changes nothing and stores nothing.
  size_t entries = log().size();
  // Unlike an equal text in the other rows tested here, this one returns 0 although no entry is
  // written.
  EXPECT_EQ(params_set("nf_smtp_sign", "Desk 4\\r\\nFloor 2", 0), 0);
  EXPECT_EQ(log().size(), entries);
  EXPECT_EQ(params_set("nf_smtp_sign", "Desk 4\nFloor 2", 0), -3);  // a raw line break
  // The log is parsed again at the start, so the escapes must survive storage as well.
  params_init();
  EXPECT_STREQ(param_values.nf_smtp_sign, "Desk 4\nFloor 2");
}

TEST_F(Params, HooksSeeStringAndAddressChanges) {
  start();
  static std::string bound;
  static int encoded;
  bound.clear();
  encoded = 0;
  param_hooks.snmp_bind_param = [](const char* name, const char* value) { bound = std::string(name) + "=" + value; };
  param_hooks.snmp_encode_ip_oid = [] { ++encoded; };
  EXPECT_EQ(params_set("sys_contact", "Ann", 0), 0);
  EXPECT_EQ(bound, "sys_contact=Ann");
  // The address takes effect only at the next start, yet the hook is called as soon as it is set.
  EXPECT_EQ(params_set("ip_addr", "10.1.2.3", 0), 0);
  EXPECT_EQ(encoded, 1);
}

TEST_F(Params, BusyPartitionRefusesSettings) {
  start();
  // The hold does not nest: a second one fails with -1 until the release. params_set reports the
  // same -1, which keeps a busy partition apart from a refused value, -3.
  ASSERT_EQ(params_partition_hold(), 0);
  EXPECT_EQ(params_set("sys_contact", "Ann", 0), -1);
  EXPECT_EQ(params_partition_hold(), -1);
  params_partition_release();
  EXPECT_EQ(params_set("sys_contact", "Ann", 0), 0);

  param_hooks.flash_claim = [] { return -1; };  // an image upload holds the flash
  EXPECT_EQ(params_set("sys_contact", "Bob", 0), -1);
}

TEST_F(Params, FactoryResetErasesThePartition) {
  start();
  ASSERT_EQ(params_set("sys_contact", "Ann", 0), 0);
  ASSERT_EQ(params_partition_erase(), 0);
  EXPECT_EQ(read_file("etc/params.dat"), std::string(kParamPartitionSize, '\xff'));
  // An erased partition has no entries to replay, so the contact falls back to its empty default.
  params_init();
  EXPECT_EQ(get("sys_contact"), "");
}

TEST_F(Params, PartitionIsPrivate) {
  start();
  struct stat st;
  ASSERT_EQ(params_set("passwd", "pw", 0), 0);
  ASSERT_EQ(stat(path("etc/params.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  chmod(path("etc/params.dat").c_str(), 0644);  // an older device's partition
  // The password must differ from the one before, since an equal value would be refused without
  // writing the file, and it is the write that restores the mode.
  ASSERT_EQ(params_set("passwd", "pw2", 0), 0);
  ASSERT_EQ(stat(path("etc/params.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Params, ResolverFileFollowsTheDnsRows) {
  // Written before start(), so the two rows come from the replay and not from params_set. The
  // resolver file gets the address without the zero padding used in an export.
  write_file("etc/params.dat", image_of({{"dns_domain", "example.org"}, {"dns_primary", "10.0.0.53"}}));
  start();
  EXPECT_EQ(read_file("var/resolv.conf"), "domain example.org\nnameserver 10.0.0.53\n");
}

TEST_F(Params, ExportOfATwoPortDevice) {
  start("device_types=US\nusb_ports_phy=1\ndefault_name=PS\n");
  char text[kParamsExportSize];
  int n = params_export(text, sizeof text, 0, 0, nullptr);
  ASSERT_GT(n, 0);
  std::string s(text, static_cast<size_t>(n));
  // rfind with position 0 tests only the beginning of the text, so the export must open with this
  // heading.
  EXPECT_EQ(s.rfind("# General Parameters\ninfo_txt = \n", 0), 0u);
  EXPECT_NE(s.find("\n\n# TCP/IP Parameters\nip_addr = 000.000.000.000\n"), std::string::npos);
  // The defaults follow from the member number: printer 2 listens on 9101, so printer 8 gets 9107.
  // With two ports the printers alternate between them, which puts printer 3 back on port 1.
  for (const char* line : {"pp1_pjl = on\n", "pp2_pjl = on\n", "pp2_baudrate = 9600\n", "lp8_tcp_port = 9107\n",
                           "nf2_trap_list2 = \n", "lp2_prt_port = 2\n", "lp3_prt_port = 1\n"}) {
    EXPECT_NE(s.find(line), std::string::npos) << line;
  }
  // Port 1 is USB and has no baud rate, and there is no third port. hp_ens is missing only because
  // it belongs to the second set, checked below.
  for (const char* absent : {"pp1_baudrate", "pp3_", "nf3_", "ipsec", "nat1_", "http_port", "hp_ens"}) {
    EXPECT_EQ(s.find(absent), std::string::npos) << absent;
  }
  // The second set holds the rows of the "hidden" file.
  n = params_export(text, sizeof text, 1, 0, nullptr);
  EXPECT_NE(std::string(text, n).find("hp_ens = 00000003\n"), std::string::npos);
}

TEST_F(Params, ExportForMailEndsLinesWithCrLf) {
  start();
  param_hooks.export_crlf = [] { return 1; };
  char text[kParamsExportSize];
  params_export(text, sizeof text, 0, 0, nullptr);
  EXPECT_EQ(std::string(text).rfind("# General Parameters\r\ninfo_txt = \r\n", 0), 0u);
  EXPECT_NE(strstr(text, "\r\n\r\n# TCP/IP Parameters\r\n"), nullptr);
}

TEST_F(Params, ExportOfALogicalPrinterCopy) {
  start();
  LogicalPrinter copy = param_values.lp[2];
  copy.tcp_port = 4242;
  char text[kParamsExportSize];
  // The index counts from 0, so 2 stands for lp3. Its lines are taken from the copy, while the
  // other printers still show their live values.
  params_export(text, sizeof text, 0, 2, &copy);
  EXPECT_NE(strstr(text, "lp3_tcp_port = 4242\n"), nullptr);
  EXPECT_NE(strstr(text, "lp2_tcp_port = 9101\n"), nullptr);
}

TEST_F(Params, ExportIsCutAfterTheLastWholeLine) {
  start();
  char text[100];
  // The filler makes sure that the closing NUL found below was written by the export.
  memset(text, 'Z', sizeof text);
  int n = params_export(text, sizeof text, 0, 0, nullptr);
  ASSERT_GT(n, 0);
  EXPECT_LT(n, 100);
  EXPECT_EQ(text[n], '\0');
  EXPECT_EQ(text[n - 1], '\n');
  // A buffer of one byte has room for the NUL alone. The returned length does not count it, so the
  // result is 0.
  EXPECT_EQ(params_export(text, 1, 0, 0, nullptr), 0);
  EXPECT_EQ(text[0], '\0');
}

// Every row shown, every text at its longest, eight ports, mail line ends:
// each export set still fits the export buffer whole.
TEST_F(Params, LongestExportFitsTheBuffer) {
  start("device_types=UUUUUUUU\nusb_ports_phy=1\n");
  for (ParamRow* row = param_table; row->name; ++row) row->flags &= ~PF_HIDDEN;
  for (const ParamRow* row = param_table; row->name; ++row) {
    if (row->type != PT_TEXT) continue;
    std::string value(static_cast<size_t>(row->max), 'x');
    const ParamFamilyInfo& family = param_family_info(row->family);
    for (int m = 0; m < family.members; ++m) {
      // Member m of a family lies m strides past the row's offset, the same kind of position that
      // params_lookup returns.
      uint32_t pos = row->offset + static_cast<uint32_t>(m) * family.stride;
      // Written straight into the string store, because params_set also judges content: a language
      // code made of x's, for one, need not be accepted.
      ASSERT_NE(param_strings.set(pos, value.c_str()), nullptr) << row->name;
    }
  }
  param_hooks.export_crlf = [] { return 1; };
  static char text[kParamsExportSize];
  for (int set = 0; set < 2; ++set) {
    int n = params_export(text, sizeof text, set, 0, nullptr);
    ASSERT_GT(n, 0);
    std::string s(text, static_cast<size_t>(n));
    // An export that is too long is cut at a line end and still returns a positive length, so only
    // the presence of the set's last row proves it whole. A row added at the end of a set needs
    // its line here.
    const char* last = set ? "mcr_setup = 00000000\r\n" : "lrs_printer_port = 0\r\n";
    EXPECT_EQ(s.substr(s.size() - strlen(last)), last) << "set " << set;
  }
}

}  // namespace
