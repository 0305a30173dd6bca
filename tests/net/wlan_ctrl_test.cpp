// The supplicant's control queries when no supplicant runs: no reply, and
// nothing left in the reply that a caller could still read.
#include <gtest/gtest.h>

#include <cstring>

#include "core/buffer.h"
#include "net/wlan.h"

TEST(WlanControl, QueryWithoutSupplicantLeavesAnEmptyReply) {
  wlan_state.if_name[0] = '\0';
  IoBuffer reply;
  EXPECT_EQ(wlan_ctrl_query("STATUS", &reply), 0);
  EXPECT_EQ(reply.cursor, nullptr);
  EXPECT_EQ(reply.length, 0);
  char page[16384];
  ASSERT_GT(wvlan_html_stats(page, sizeof page, 2), 0);
  EXPECT_NE(strstr(page, "<PRE></PRE>"), nullptr) << page;
}
