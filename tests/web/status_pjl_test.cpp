// The PJL rows of the printer port page, from a parser fed with a PJL
// printer's replies: which rows show, the texts, and a printer's table
// text escaped on its way into the page.
#include "web/status_pjl.h"

#include <gtest/gtest.h>

#include <string>

#include "print/port.h"
#include "print/ports/pjl_parser.h"
#include "print/test_port.h"
#include "web/page_writer.h"
#include "print/ports/port_stack.h"

namespace {

// Feeds a printer's PJL replies to a PJL_Parser on a test port, then lets pjl_status_rows write
// the rows and searches them. The parser listens on the device, and entry 0 of the global port
// tables points to that device while a test runs. Each reply names its INFO category and ends with
// a form feed. Nothing is shown until replies have been fed.
const char kReplies[] =
    "@PJL INFO CONFIG\r\nIN TRAYS [2 TABLE]\r\n\t\tNAME\tSIZE\r\n\t\t<b>T1\tA4\r\n"
    "OUT TRAYS [1 ENUMERATED]\r\n\tUPPER\r\nPAPERS [2 ENUMERATED]\r\n\tA4\r\n\tLETTER\r\n\f"
    "@PJL INFO KCONFIG\r\nBLACK TONER LEVEL=80\r\nWASTE TONER=NOTFULL\r\n\f"
    "@PJL INFO VARIABLES\r\nMEDIATYPE=PLAIN [2 ENUMERATED]\r\n\tPLAIN\r\n\tTHICK\r\n\f"
    "@PJL INFO KVARIABLES\r\nKTHICKWEIGHT=HEAVY\r\n\f";

class PjlRows : public ::testing::Test {
protected:
  void SetUp() override {
    device = new TestPort(0);
    // With kMakerNone instead, pjl_rows_apply says no.
    device->maker = kMakerUtax;
    port_dev[0] = port_top[0] = device;
    parser = new PJL_Parser(device, 1, false);
  }
  void TearDown() override {
    // The tables are cleared first so that they never point to a destroyed device. The parser must
    // not be deleted separately.
    port_dev[0] = port_top[0] = nullptr;
    device->detach();  // deletes its listeners, the parser among them
    PeripheralIO::destroy(device);
  }
  void feed(const char* replies) {
    IoBuffer view = IoBuffer::view(replies, static_cast<int32_t>(strlen(replies)));
    parser->input(&view);
  }
  std::string rows() {
    static char buffer[65536];
    PageWriter out(buffer, sizeof buffer);
    pjl_status_rows(out, ports, 1);
    // The text is copied out, so a later call may reuse the static buffer.
    return {out.data(), out.length()};
  }
  const int ports[1] = {0};
  TestPort* device = nullptr;
  PJL_Parser* parser = nullptr;
};

TEST_F(PjlRows, ThePrintersTraysTonerAndMediaAreShown) {
  EXPECT_TRUE(pjl_rows_apply(ports, 1));
  feed(kReplies);
  std::string page = rows();
  EXPECT_NE(page.find("In Tray Info"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;T1"), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>T1"), std::string::npos);
  EXPECT_NE(page.find("Out Tray Info<TD VALIGN=TOP>UPPER"), std::string::npos) << page;
  EXPECT_NE(page.find("Paper Info<TD VALIGN=TOP>A4,LETTER"), std::string::npos) << page;
  EXPECT_NE(page.find("Black Toner<TD VALIGN=TOP>80 %"), std::string::npos) << page;
  EXPECT_NE(page.find("Waste Toner<TD VALIGN=TOP>Not full"), std::string::npos) << page;
  // HEAVY comes from KTHICKWEIGHT in another reply than the media list; PLAIN has no such entry,
  // hence its empty brackets.
  EXPECT_NE(page.find("Media Types<TD VALIGN=TOP>PLAIN () THICK (HEAVY) "), std::string::npos) << page;
  EXPECT_EQ(page.find("In Tray Status"), std::string::npos);  // the printer sent none
}

TEST_F(PjlRows, RowsWithoutDataAreLeftOut) {
  EXPECT_EQ(rows(), "");
  device->maker = kMakerNone;
  EXPECT_FALSE(pjl_rows_apply(ports, 1));
}

}  // namespace
