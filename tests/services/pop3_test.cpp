// The RETR budget drawn from a LIST size: it grows with the size and stops
// at the largest budget for the sizes a server may claim, never wrapping.
#include <gtest/gtest.h>

#include <climits>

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

}  // namespace
