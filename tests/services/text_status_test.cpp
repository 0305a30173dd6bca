// The plain-text status page as the printer, FTP and the mail task get it:
// line ends and the form feed by caller, the narrow layout of label printers,
// the contact block, the service page sections, the address formatters.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "core/params.h"
#include "core/product.h"
#include "print/print_fixture.h"
#include "services/status/text_status.h"

namespace {

// Puts the real status functions into print_hooks and names the product PS-1, the name the tests
// look for in the page headings. Pages are built inside spawned tasks, because the text depends on
// the task that asks for it.
class TextStatusTest : public PrintTest {
protected:
  // The base class is set up first, so the name and the hooks assigned here are the ones that hold
  // when a test starts.
  void SetUp() override {
    PrintTest::SetUp();
    snprintf(product_params.product_name, sizeof product_params.product_name, "PS-1");
    print_hooks.port_printer_language = detect_printer_language;
    print_hooks.status_page_text = status_page_text;
    print_hooks.service_page_text = service_page_text;
  }

  // The status page written by a task of this name.
  static std::string status_in_task(const char* task, int language) {
    // The task writes into this local through a reference, so run() has to finish the task before
    // the page is returned.
    std::string page;
    spawn(
        [&] {
          char buf[8192];
          // The returned length decides how much is copied out of buf; the copy does not look for
          // a NUL.
          page.assign(buf, spage_status(buf, sizeof buf, language));
        },
        task);
    run();
    return page;
  }
};

// The column of the colon on the line that starts with "  <label>".
size_t colon_column(const std::string& page, const std::string& label) {
  // The two blanks belong to the search, so the label is found only where it is indented. A
  // missing label gives npos, which matches no expected column.
  size_t at = page.find("  " + label);
  if (at == std::string::npos) return std::string::npos;
  size_t line = page.rfind('\n', at);
  // Counts from the line's first character: with the line break at 10 and the colon at 34, the
  // column is 34 - 11 = 23. The first line has no break before it and counts from 0.
  return page.find(':', at) - (line == std::string::npos ? 0 : line + 1);
}

// The task name alone makes the difference: ftpd gets bare line feeds and a closing form feed,
// EMail gets CR LF and no form feed.
TEST_F(TextStatusTest, LineEndsAndPageEndFollowTheCaller) {
  std::string ftp = status_in_task("ftpd", kLanguageText);
  EXPECT_EQ(ftp.substr(ftp.size() - 2), "\n\f");
  EXPECT_EQ(ftp.find("\r\n"), std::string::npos);
  // rfind with position 0 can match only at the very start, so this is a prefix test; the mail
  // page's heading is merely searched for.
  EXPECT_EQ(ftp.rfind("Status Page PS-1\n", 0), 0u) << ftp;

  std::string mail = status_in_task("EMail", kLanguageText);
  EXPECT_EQ(mail.find('\f'), std::string::npos);
  EXPECT_EQ(mail.substr(mail.size() - 2), "\r\n");
  EXPECT_NE(mail.find("  Serial number"), std::string::npos);
  EXPECT_NE(mail.find("Status Page PS-1\r\n"), std::string::npos);
}

TEST_F(TextStatusTest, AddressLineShowsItsOriginOnlyWhenKnown) {
  // inet_addr returns network byte order, so the copy puts 10, 1, 2, 3 into b in reading order.
  uint32_t a = inet_addr("10.1.2.3");
  memcpy(param_values.ip_addr.b, &a, 4);
  param_values.ip_set_by = 0;
  std::string page = status_in_task("t", kLanguageText);
  // Each part is padded to three digits, and the blank after the address is there even when no
  // origin follows it.
  EXPECT_NE(page.find(":     010.001.002.003 \n"), std::string::npos) << page;
  param_values.ip_set_by = 2;
  page = status_in_task("t", kLanguageText);
  EXPECT_NE(page.find(":     010.001.002.003 ("), std::string::npos) << page;
}

TEST_F(TextStatusTest, LabelPrinterGetsTheNarrowPageWithoutBonjour) {
  param_values.sp_mode = kModeAuto;
  port->command_set.assign("CMD:ZPL");
  // Asserted, not expected: the checks on the printed page mean nothing unless the port counts as
  // a ZPL printer.
  ASSERT_EQ(detect_printer_language(0), kLanguageZpl);
  spawn([] { print_status_page(0); });
  run();
  const std::string& printed = port->printed;
  // Finding 47 dashes but not 48 pins the longest rule to exactly 47 characters.
  EXPECT_NE(printed.find(std::string(47, '-')), std::string::npos) << printed;
  EXPECT_EQ(printed.find(std::string(48, '-')), std::string::npos);
  EXPECT_EQ(printed.find("Bonjour"), std::string::npos);
  std::string narrow = status_in_task("t", kLanguageZpl);
  EXPECT_EQ(colon_column(narrow, "Serial number"), 23u);  // two blanks and column 21

  std::string wide = status_in_task("t", kLanguageText);
  EXPECT_EQ(colon_column(wide, "Serial number"), 27u);
  EXPECT_NE(wide.find("Bonjour"), std::string::npos);
}

// A list that kept the addresses of the page before would make the second page longer than the
// first.
TEST_F(TextStatusTest, IpAddressesAreListedOncePerPage) {
  param_values.ipv6 = 1;
  std::string first = status_in_task("t", kLanguageText);
  std::string again = status_in_task("t", kLanguageText);
  EXPECT_EQ(first, again);  // every page loads the addresses afresh
}

TEST_F(TextStatusTest, PrinterLanguageFromSettingOrCommandSet) {
  // A fixed mode wins over the command set: PostScript mode stays PostScript although the printer
  // reports ZPL. In automatic mode the names also match in lower case and inside a longer word, as
  // in ESCPAGES-03. The last E2 rows give plain text: lower case with a label maker, upper case
  // without one.
  struct Case {
    int mode;
    const char* command_set;
    int maker;
    int language;
  } cases[] = {
      {kModePostScript, "ZPL", kMakerNone, kLanguagePostScript},
      {kModeAuto, "PCL,postscript", kMakerNone, kLanguagePostScript},
      {kModeAuto, "dpl", kMakerNone, kLanguageDpl},
      {kModeAuto, "ESCPAGES-03", kMakerNone, kLanguageEscPage},
      {kModeAuto, "EPL2,E2", kMakerLabel, kLanguageEpl},
      {kModeAuto, "e2", kMakerLabel, kLanguageText},
      {kModeAuto, "E2", kMakerNone, kLanguageText},
      {kModeAuto, "PCL", kMakerNone, kLanguageText},
  };
  for (const Case& c : cases) {
    param_values.sp_mode = static_cast<uint8_t>(c.mode);
    port->command_set.assign(c.command_set);
    port->maker = c.maker;
    EXPECT_EQ(detect_printer_language(0), c.language) << c.command_set;
  }
}

TEST_F(TextStatusTest, ContactBlockByEditionAndLanguage) {
  char buf[2048];
  // The call is an argument of the string's constructor, so buf is filled before the text is
  // copied from it.
  std::string maker(buf, spage_contact_block(buf, sizeof buf, kLanguageText, 0, 0));
  EXPECT_NE(maker.find("Hestrel Corporation"), std::string::npos);
  EXPECT_NE(maker.find("Phone   : "), std::string::npos) << maker;
  EXPECT_NE(maker.find("Support : "), std::string::npos);
  EXPECT_EQ(spage_contact_block(buf, sizeof buf, kLanguageText, 1, 0), 0u);
  std::string zpl(buf, spage_contact_block(buf, sizeof buf, kLanguageZpl, 0, 0));
  EXPECT_EQ(zpl.find("Phone"), std::string::npos);
  // With the OEM flag set, the block opens with the device's own address, here without the zero
  // padding of the status page.
  edition_flags[kEditionOem] = 1;
  uint32_t a = inet_addr("192.168.7.9");
  memcpy(param_values.ip_addr.b, &a, 4);
  std::string oem(buf, spage_contact_block(buf, sizeof buf, kLanguageText, 0, 0));
  EXPECT_EQ(oem.rfind("192.168.7.9\n", 0), 0u) << oem;
}

TEST_F(TextStatusTest, ServiceSectionsAppendAndStayCapped) {
  char buf[4096];
  std::string first(buf, spage_section(buf, sizeof buf, 0));
  EXPECT_NE(first.find("Service Page PS-1"), std::string::npos);
  EXPECT_NE(first.find("General Status"), std::string::npos);
  // The limit is the section's own, since the buffer would hold four times as much.
  EXPECT_LE(first.size(), 1024u);
  EXPECT_EQ(spage_section(buf, sizeof buf, 5), 0u);
  EXPECT_EQ(spage_section(buf, sizeof buf, 1), 0u);  // no active WLAN interface
  std::string mail(buf, spage_section(buf, sizeof buf, 2));
  EXPECT_EQ(mail.rfind("Mail\n", 0), 0u) << mail;
  // The flag silences the mail section that was just written; it is cleared again before the whole
  // service page is printed.
  edition_flags[kEditionBaseline] = 1;
  EXPECT_EQ(spage_section(buf, sizeof buf, 2), 0u);
  edition_flags[kEditionBaseline] = 0;
  spawn([] { print_service_page(0); });
  run();
  EXPECT_NE(port->printed.find("Service Page PS-1"), std::string::npos);
}

TEST(TextStatusFormat, AddressesAndRotatingMacBuffers) {
  char out[16];
  uint32_t a = inet_addr("10.0.20.255");
  EXPECT_EQ(ipv4_ntop(a, out, 1), 15u);
  EXPECT_STREQ(out, "010.000.020.255");
  ipv4_ntop(a, out, 0);
  EXPECT_STREQ(out, "10.0.20.255");
  uint8_t mac[5][6] = {{0, 1, 2, 3, 4, 5}, {1}, {2}, {3}, {0xab, 0xcd, 0xef, 0, 0, 0x10}};
  const char* r[5];
  // Only the pointers are kept. Four results can be held at once; the fifth call overwrites the
  // first, so r[0] then reads as the last address while r[1] is intact.
  for (int i = 0; i < 5; ++i) r[i] = mac_ntop(mac[i]);
  EXPECT_STREQ(r[1], "01:00:00:00:00:00");
  EXPECT_EQ(r[0], r[4]);  // the fifth result reuses the first buffer
  EXPECT_STREQ(r[0], "ab:cd:ef:00:00:10");
}

}  // namespace
