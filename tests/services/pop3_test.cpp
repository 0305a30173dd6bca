// The limits of a POP3 poll drawn from what the server says: the RETR
// budget grows with the listed size and stops at the largest budget, never
// wrapping; the time an answer may take lets a slow link through and cuts
// a trickle.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "services/mail/pop3.h"

namespace {

TEST(Pop3RetrBudget, GrowsWithTheSizeAndSaturatesAtTheEdge) {
  constexpr long kEdge = (LONG_MAX - 4096) / 2;  // the largest size with an exact budget
  const struct {
    long size;
    long budget;
  } cases[] = {
      {1, 4098},
      {3000000, 6004096},
      {kEdge, LONG_MAX - 1},
      {kEdge + 1, LONG_MAX},
      {LONG_MAX / 2 + 1, LONG_MAX},
      {LONG_MAX, LONG_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(pop3_retr_budget(c.size), c.budget) << c.size;
}

// An answer that has kept the client waiting `seconds` and brought `bytes`
// by then is still allowed to go on.
bool within(int64_t seconds, int64_t bytes) { return seconds * kTicksPerSecond < pop3_answer_allowance(bytes); }

TEST(Pop3AnswerAllowance, LetsSlowLinksThroughAndCutsATrickle) {
  // Whole mails at a steady pace, checked every second of their way: a
  // 10 MB mail over a 9600 baud modem and a 28.8k one, and the same after
  // a server that thought for almost two minutes first.
  const struct {
    int64_t size;
    int64_t bytes_per_second;
    int64_t silent_first;
  } honest[] = {
      {10 << 20, 960, 0},
      {10 << 20, 3600, 0},
      {10 << 20, 960, 110},
  };
  for (const auto& h : honest) {
    for (int64_t s = 0, sent = 0; sent < h.size; ++s) {
      sent = s < h.silent_first ? 0 : (s - h.silent_first) * h.bytes_per_second;
      if (sent > h.size) sent = h.size;
      ASSERT_TRUE(within(s, sent)) << h.bytes_per_second << " B/s after " << h.silent_first << " s, second " << s;
    }
  }
  // A byte every 59 s (each within one read's minute) is cut after the
  // floor, whatever it sent before at speed: at most its budget's worth.
  EXPECT_TRUE(within(119, 2));
  EXPECT_FALSE(within(177, 3));
  EXPECT_FALSE(within(4096 / 256 + 121, 4096));
  // The largest count a server could bring is no overflow.
  EXPECT_GT(pop3_answer_allowance(INT64_MAX), pop3_answer_allowance(INT64_MAX / 2));
}

}  // namespace
