// The FTP server's reply table and virtual file names: every reply is one
// or more whole lines with its conversions filled, also when an argument
// is too long for the buffer; only names of the table are files.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "net/socket.h"
#include "net/stream.h"
#include "services/servers/ftp.h"

namespace {

class FtpReplyTest : public testing::Test {
protected:
  FtpReplyTest() : session(stream, client) {}
  ConnectionStream stream;
  TcpSocket client;
  FtpSession session;
};

TEST_F(FtpReplyTest, EveryReplyIsFilledAndEndsItsLine) {
  snprintf(session.words[0], kFtpWordSize, "NOOP");
  snprintf(session.words[1], kFtpWordSize, "arg");
  for (int i = 0; i < kFtpReplyCount; ++i) {
    std::string text = ftp_reply_text(session, i, 0x1234);
    ASSERT_GE(text.size(), 6u) << i;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << i;
    EXPECT_TRUE(isdigit(text[0]) && isdigit(text[1]) && isdigit(text[2])) << i << ": " << text;
    // Reply 42 carries a '%' as text, never as a conversion.
    if (i == kFtpFlashError) EXPECT_EQ(text, "451 Flash programming error. Error Code %.\r\n");
    else EXPECT_EQ(text.find('%'), std::string::npos) << i << ": " << text;
  }
  EXPECT_STREQ(ftp_reply_text(session, kFtpExtPassive, 0x1234), "229 Entering extended passive mode(|||4660|).\r\n");
  EXPECT_NE(std::string(ftp_reply_text(session, kFtpPassive, 0x1234)).find(",18,52).\r\n"), std::string::npos);
  EXPECT_STREQ(ftp_reply_text(session, kFtpUnknown), "500 'NOOP': command not understood.\r\n");
  // A 522 names what to use instead: both protocols, one, or EPSV for PASV.
  struct {
    int use;
    const char* text;
  } refusals[] = {
      {kFtpUseIpv4OrIpv6, "522 Network protocol not supported, use (1,2).\r\n"},
      {kFtpUseIpv4, "522 Network protocol not supported, use (1).\r\n"},
      {kFtpUseIpv6, "522 Network protocol not supported, use (2).\r\n"},
      {kFtpUseEpsv, "522 Network protocol not supported, use EPSV.\r\n"},
  };
  for (const auto& r : refusals) EXPECT_STREQ(ftp_reply_text(session, kFtpBadProtocol, r.use), r.text) << r.use;
}

TEST_F(FtpReplyTest, LongArgumentIsCutWithinTheBuffer) {
  memset(session.words[0], 'X', kFtpWordSize - 1);
  std::string text = ftp_reply_text(session, kFtpUnknown);
  EXPECT_EQ(text.size(), kFtpReplySize - 1);
  EXPECT_EQ(text.substr(0, 10), "500 'XXXXX");
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(FtpFiles, OnlyNamesOfTheTableExist) {
  struct {
    const char* name;
    int exists;
  } cases[] = {
      {"parameters", 1}, {"hidden", 1},         {"statuspage", 1},      {"netstat", 1},
      {"aix.sh", 1},     {"lpn (n=1,..,8)", 0}, {"lp1", 0},             {"/parameters", 0},
      {"../hidden", 0},  {"PARAMETERS", 0},     {"parameters/../x", 0}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(vfs_exists(c.name), c.exists) << c.name;
  for (const char* name : {"aix.sh", "bsd.sh", "sys5.sh"}) {
    const char* script = ftp_script(name);
    ASSERT_NE(script, nullptr) << name;
    EXPECT_EQ(strncmp(script, "#!/bin/sh\n", 10), 0) << name;
    EXPECT_NE(strstr(script, "put "), nullptr) << name;
  }
}

TEST(FtpFiles, TrimRemovesOuterBlanksOnly) {
  char text[] = " \t name = value \r\n";
  EXPECT_STREQ(trim(text), "name = value");
}

}  // namespace
