// The retry queue of the SMTP sender on a fake clock: the pauses between
// tries, the end after about half an hour, and the bounds on count and
// bytes (the oldest mail gives way).
#include "services/mail/smtp_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr Ticks kMinute = 60 * kTicksPerSecond;

class SmtpQueueTest : public ::testing::Test {
protected:
  void SetUp() override { ticks_set_fake(true, 1000); }
  void TearDown() override {
    ticks_advance_fake(24 * 60 * kMinute);
    for (SmtpMail m; smtp_queue_take_due(&m);) free(m.text);
    EXPECT_EQ(smtp_queue_wait(), -1);
    ticks_set_fake(false);
  }

  // A mail to `to` with a text of `size` bytes, after its first failed try.
  static SmtpMail mail(const char* to, size_t size = 100) {
    SmtpMail m;
    snprintf(m.to, sizeof m.to, "%s", to);
    snprintf(m.from, sizeof m.from, "printer@example.test");
    m.text = static_cast<char*>(malloc(size));
    memset(m.text, 'x', size);
    m.length = size;
    return m;
  }
  static int keep(SmtpMail m) { return smtp_queue_keep(&m); }
  // The recipients of every waiting mail, taking them all out.
  static std::vector<std::string> take_all() {
    ticks_advance_fake(24 * 60 * kMinute);
    std::vector<std::string> to;
    for (SmtpMail m; smtp_queue_take_due(&m); free(m.text)) to.push_back(m.to);
    return to;
  }
};

// Each failed try waits longer (1, 2, 5, 10, 10 minutes); the sixth is the
// last, 28 minutes after the first.
TEST_F(SmtpQueueTest, PausesGrowThenTheMailIsGivenUp) {
  SmtpMail m = mail("ops@example.test");
  Ticks first = ticks_now();
  for (int pause : {1, 2, 5, 10, 10}) {
    ASSERT_EQ(smtp_queue_keep(&m), 1) << "pause " << pause;
    EXPECT_EQ(m.text, nullptr) << "the queue took the text";
    EXPECT_EQ(smtp_queue_count(), 1);
    EXPECT_EQ(smtp_queue_wait(), pause * kMinute);
    ticks_advance_fake(pause * kMinute - 1);
    EXPECT_EQ(smtp_queue_take_due(&m), 0) << "due a tick early after " << pause << " min";
    ticks_advance_fake(1);
    ASSERT_EQ(smtp_queue_take_due(&m), 1) << "not due after " << pause << " min";
    EXPECT_STREQ(m.to, "ops@example.test");
    EXPECT_EQ(m.length, 100u);
    EXPECT_EQ(smtp_queue_count(), 0);
  }
  EXPECT_EQ(ticks_now() - first, 28 * kMinute);
  EXPECT_EQ(m.tries, 5);
  EXPECT_EQ(smtp_queue_keep(&m), 0) << "a sixth failed try is the last";
  EXPECT_EQ(m.text, nullptr) << "a mail given up is freed";
  EXPECT_EQ(smtp_queue_wait(), -1);
}

// The mail due first comes out first, whatever the order it was kept in.
TEST_F(SmtpQueueTest, TheMailDueFirstComesFirst) {
  SmtpMail late = mail("late@example.test");
  ASSERT_EQ(smtp_queue_keep(&late), 1);
  ASSERT_EQ(smtp_queue_take_due(&late), 0);
  ticks_advance_fake(kMinute);
  ASSERT_EQ(smtp_queue_take_due(&late), 1);
  ASSERT_EQ(smtp_queue_keep(&late), 1);  // second try failed: due in 2 min
  ticks_advance_fake(30 * kTicksPerSecond);
  ASSERT_EQ(keep(mail("early@example.test")), 1);  // due in 1 min
  EXPECT_EQ(smtp_queue_wait(), kMinute);
  ticks_advance_fake(kMinute);
  SmtpMail m;
  ASSERT_EQ(smtp_queue_take_due(&m), 1);
  EXPECT_STREQ(m.to, "early@example.test");
  free(m.text);
  EXPECT_EQ(smtp_queue_take_due(&m), 0);
  EXPECT_EQ(smtp_queue_wait(), 30 * kTicksPerSecond);
}

// A full queue, by count or by bytes, drops its oldest mail, and a mail
// back from another try stays as old as it was: when it is the oldest, it
// is the one dropped. A mail larger than the whole queue is not kept and
// drops nothing.
TEST_F(SmtpQueueTest, TheOldestGivesWayWhenFull) {
  SmtpMail first = mail("0@example.test");
  ASSERT_EQ(smtp_queue_keep(&first), 1);
  for (int i = 1; i < kSmtpQueueMails; ++i) ASSERT_EQ(keep(mail((std::to_string(i) + "@x.test").c_str())), 1);
  EXPECT_EQ(smtp_queue_count(), kSmtpQueueMails);
  ticks_advance_fake(kMinute);
  ASSERT_EQ(smtp_queue_take_due(&first), 1);  // the oldest, out for its second try
  ASSERT_STREQ(first.to, "0@example.test");
  ASSERT_EQ(keep(mail("new@x.test")), 1);      // takes its place meanwhile
  EXPECT_EQ(smtp_queue_keep(&first), 0);       // back: the oldest, so dropped
  EXPECT_EQ(first.text, nullptr);
  EXPECT_EQ(smtp_queue_count(), kSmtpQueueMails);
  ASSERT_EQ(keep(mail("newer@x.test")), 1);    // drops 1@x.test, now the oldest
  std::vector<std::string> left = take_all();
  EXPECT_EQ(left.size(), static_cast<size_t>(kSmtpQueueMails));
  EXPECT_EQ(left.front(), "2@x.test");
  EXPECT_EQ(std::find(left.begin(), left.end(), "0@example.test"), left.end());
  EXPECT_EQ(std::find(left.begin(), left.end(), "1@x.test"), left.end());
  EXPECT_EQ(left.back(), "newer@x.test");

  const size_t quarter = kSmtpQueueBytes / 4;
  for (const char* to : {"a@x.test", "b@x.test", "c@x.test", "d@x.test"}) ASSERT_EQ(keep(mail(to, quarter)), 1);
  EXPECT_EQ(keep(mail("huge@x.test", kSmtpQueueBytes + 1)), 0);
  EXPECT_EQ(smtp_queue_count(), 4) << "a mail too large for the queue dropped others";
  ASSERT_EQ(keep(mail("e@x.test", 10)), 1);
  EXPECT_EQ(take_all(), (std::vector<std::string>{"b@x.test", "c@x.test", "d@x.test", "e@x.test"}));
}

}  // namespace
