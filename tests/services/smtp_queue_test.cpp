// The queue of the SMTP sender on a fake clock: the pauses between tries,
// the end after about half an hour, the bounds on count and bytes (the
// oldest mail gives way), and its file: read back whole after a restart,
// the mail out for a try with it, a corrupt one ignored.
#include "services/mail/smtp_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_root.h"

namespace {

constexpr Ticks kMinute = 60 * kTicksPerSecond;

class SmtpQueueTest : public ::testing::Test {
protected:
  TempRoot root{"var"};  // the queue's file, once opened

  void SetUp() override { ticks_set_fake(true, 1000); }
  void TearDown() override {
    ticks_advance_fake(24 * 60 * kMinute);
    for (SmtpMail m; smtp_queue_take_due(&m);) smtp_queue_done(&m);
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
    if (size >= 5) memcpy(m.text + size - 5, "\r\n.\r\n", 5);
    m.length = size;
    return m;
  }
  std::string file() const { return root / kSmtpQueuePath; }
  std::string read_file() const {
    std::ifstream f(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  void write_file(const std::string& bytes) const { std::ofstream(file(), std::ios::binary) << bytes; }
  static int keep(SmtpMail m) { return smtp_queue_keep(&m); }
  // The recipients of every waiting mail, taking them all out.
  static std::vector<std::string> take_all() {
    ticks_advance_fake(24 * 60 * kMinute);
    std::vector<std::string> to;
    for (SmtpMail m; smtp_queue_take_due(&m); smtp_queue_done(&m)) to.push_back(m.to);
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
  smtp_queue_done(&m);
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

// A new mail is due at once and does not count as one waiting for
// another try until a try failed.
TEST_F(SmtpQueueTest, ANewMailIsDueAtOnce) {
  SmtpMail fresh = mail("ops@example.test");
  ASSERT_EQ(smtp_queue_add(&fresh), 1);
  EXPECT_EQ(fresh.text, nullptr) << "the queue took the text";
  EXPECT_EQ(smtp_queue_wait(), 0);
  EXPECT_EQ(smtp_queue_count(), 0);
  SmtpMail m;
  ASSERT_EQ(smtp_queue_take_due(&m), 1);
  EXPECT_EQ(m.tries, 0);
  ASSERT_EQ(smtp_queue_keep(&m), 1);
  EXPECT_EQ(smtp_queue_count(), 1);
  SmtpMail huge = mail("huge@x.test", kSmtpQueueBytes + 1);
  EXPECT_EQ(smtp_queue_add(&huge), 0);
  EXPECT_NE(huge.text, nullptr) << "a mail the queue refuses stays the caller's";
  free(huge.text);
}

// The file follows the queue: read back after a restart it gives every
// mail again, with its text, envelope and tries, and the one out for a
// try when the daemon ended too, beside the mails the new run made
// before it read the file. No mail left, no file.
TEST_F(SmtpQueueTest, TheFileBringsTheQueueBack) {
  EXPECT_EQ(smtp_queue_open(), 0);
  SmtpMail a = mail("a@example.test", 300);
  SmtpMail b = mail("b@example.test", 200);
  SmtpMail c = mail("c@example.test", 100);
  ASSERT_EQ(smtp_queue_add(&b), 1);
  ASSERT_EQ(smtp_queue_take_due(&b), 1);
  ASSERT_EQ(smtp_queue_keep(&b), 1);  // failed once
  ASSERT_EQ(smtp_queue_add(&a), 1);
  SmtpMail out;
  ASSERT_EQ(smtp_queue_take_due(&out), 1);
  ASSERT_STREQ(out.to, "a@example.test");
  ASSERT_EQ(smtp_queue_add(&c), 1);
  const std::string saved = read_file();  // a out for its try: the daemon ends here
  ASSERT_FALSE(saved.empty());

  const Ticks ended = ticks_now();
  smtp_queue_done(&out);
  take_all();
  EXPECT_FALSE(std::filesystem::exists(file())) << "an empty queue left its file";
  ticks_set_fake(true, ended);  // the ticks go on from the system's start
  SmtpMail early = mail("early@example.test", 50);
  ASSERT_EQ(smtp_queue_add(&early), 1);  // made by the new run before the file is read
  write_file(saved);
  EXPECT_EQ(smtp_queue_open(), 3);
  EXPECT_EQ(smtp_queue_count(), 1);
  std::vector<std::string> got;
  for (SmtpMail m; smtp_queue_take_due(&m); smtp_queue_done(&m)) {
    got.push_back(std::string(m.to) + " " + std::to_string(m.tries) + " " + std::to_string(m.length));
    EXPECT_STREQ(m.from, "printer@example.test");
    EXPECT_EQ(std::string(m.text, m.length), std::string(m.length - 5, 'x') + "\r\n.\r\n");
  }
  EXPECT_EQ(got, (std::vector<std::string>{"early@example.test 0 50", "a@example.test 0 300", "c@example.test 0 100"}))
      << "the due ones";
  ticks_advance_fake(kMinute);
  EXPECT_EQ(take_all(), std::vector<std::string>{"b@example.test"}) << "its pause kept";
}

// A file that is not the queue's whole is ignored (and removed), never
// half read.
TEST_F(SmtpQueueTest, ACorruptFileIsIgnored) {
  EXPECT_EQ(smtp_queue_open(), 0);
  SmtpMail a = mail("a@example.test");
  SmtpMail b = mail("b@example.test");
  ASSERT_EQ(smtp_queue_add(&a), 1);
  ASSERT_EQ(smtp_queue_add(&b), 1);
  const std::string good = read_file();
  take_all();
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string no_end = good;
  no_end[no_end.size() - 3] = 'x';  // the last mail's final dot
  std::string bad_to = good;
  bad_to[bad_to.find("a@example.test")] = ' ';
  std::string count = good;
  count[8] = 17;
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() - 1)},
      {"a byte more", good + "x"},
      {"header only", good.substr(0, 12)},
      {"not ours", "MAIL\r\n" + good},
      {"no final dot", no_end},
      {"a blank in the address", bad_to},
      {"17 mails", count},
  };
  for (const Case& c : cases) {
    write_file(c.bytes);
    testing::internal::CaptureStdout();
    EXPECT_EQ(smtp_queue_open(), 0) << c.what;
    fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ignored"), std::string::npos) << c.what;
    EXPECT_EQ(smtp_queue_wait(), -1) << c.what;
    EXPECT_FALSE(std::filesystem::exists(file())) << c.what;
  }
  write_file(good);
  EXPECT_EQ(smtp_queue_open(), 2) << "the good file itself";
}

}  // namespace
