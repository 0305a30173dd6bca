// Printer MIB lookups: "unknown" until the agent links in; then the OID
// goes out as an OBJECT IDENTIFIER value, with the device index of a local
// OID set to the port.
#include "web/mib_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<unsigned char> asked;
int asked_port = -1;
bool local = false;

int fake_get(int port, const unsigned char* oid_value, int length, MibAnswer* answer) {
  asked.assign(oid_value, oid_value + length);
  asked_port = port;
  answer->integer = 4096 * 3;
  return 1;
}

int fake_is_local(const unsigned char*, int) { return local ? 1 : 0; }

class MibReaderTest : public ::testing::Test {
protected:
  void TearDown() override { mib_link = {}; }
};

}  // namespace

TEST_F(MibReaderTest, UnknownWithoutTheAgent) {
  long value = 7;
  EXPECT_EQ(mib_get_pagecount(0, &value), 0);
  EXPECT_EQ(mib_get_memory(0, &value), 0);
  EXPECT_EQ(value, 7);
}

TEST_F(MibReaderTest, OidValueAndDeviceIndex) {
  mib_link = {fake_get, fake_is_local};
  long value = 0;
  local = false;
  ASSERT_EQ(mib_get_pagecount(2, &value), 1);
  EXPECT_EQ(value, 12288);
  EXPECT_EQ(asked_port, 2);
  const std::vector<unsigned char> printer_oid = {6, 12, 0x2b, 6, 1, 2, 1, 43, 10, 2, 1, 4, 1, 1};
  EXPECT_EQ(asked, printer_oid);
  local = true;
  ASSERT_EQ(mib_get_pagecount(2, &value), 1);
  EXPECT_EQ(asked[12], 3);  // the device index names port 3
  ASSERT_EQ(mib_get_memory(2, &value), 1);
  EXPECT_EQ(value, 12);  // KByte
  const std::vector<unsigned char> memory_oid = {6, 11, 0x2b, 6, 1, 2, 1, 25, 2, 3, 1, 5, 3};
  EXPECT_EQ(asked, memory_oid);
}

// The vendor's memory variable is a 13-byte OID of its own MIB, already in
// KByte, asked without the device index change of a local OID.
TEST_F(MibReaderTest, VendorMemoryIsAskedAsItStands) {
  mib_link = {fake_get, fake_is_local};
  local = true;
  long value = 0;
  ASSERT_EQ(mib_get_memory_vendor(2, &value), 1);
  EXPECT_EQ(value, 12288);
  ASSERT_EQ(asked.size(), 15u);
  EXPECT_EQ(asked[1], 13);
  EXPECT_EQ(asked.back(), 1);  // printer 1, whatever the port
}
