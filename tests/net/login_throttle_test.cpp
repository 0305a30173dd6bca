// Wrong passwords slow their own source on their own protocol, and many
// sources together no faster than the device-wide budget; nobody who has
// not got the password wrong waits while the table has room.
#include "net/login_throttle.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

namespace {

sockaddr_storage source(const std::string& text) {
  sockaddr_storage s = {};
  if (text.find(':') != std::string::npos) {
    auto& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &a.sin6_addr), 1) << text;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(s);
    a.sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &a.sin_addr), 1) << text;
  }
  return s;
}

// The n-th address of a guessing crowd (10.1.0.0 upwards).
sockaddr_storage crowd(int n) {
  return source("10.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1));
}

class LoginThrottle : public ::testing::Test {
protected:
  void SetUp() override {
    ticks_set_fake(true, 5000);
    login_throttle_clear();
  }
  void TearDown() override {
    login_throttle_clear();
    ticks_set_fake(false);
  }
  // Every source tries again as soon as it is judged, with a wrong password,
  // for the given time: the tries judged.
  static int guess(const std::vector<sockaddr_storage>& sources, Ticks duration, LoginProtocol p = kLoginHttp) {
    int judged = 0;
    for (Ticks t = 0; t < duration; ++t, ticks_advance_fake(1)) {
      for (const auto& s : sources) {
        if (login_throttle_remaining(p, s) > 0) continue;
        login_throttle_failed(p, s);
        ++judged;
      }
    }
    return judged;
  }
};

TEST_F(LoginThrottle, DelayDoublesUpToItsCapAndASuccessClearsIt) {
  auto a = source("10.0.0.1");
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, a), 0);
  Ticks want[] = {kThrottleFirstDelay, 2 * kThrottleFirstDelay, 4 * kThrottleFirstDelay, 8 * kThrottleFirstDelay,
                  kThrottleMaxDelay,   kThrottleMaxDelay};
  for (Ticks w : want) {
    login_throttle_failed(kLoginHttp, a);
    EXPECT_EQ(login_throttle_remaining(kLoginHttp, a), w);
  }
  ticks_advance_fake(kThrottleMaxDelay);
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, a), 0);
  login_throttle_failed(kLoginHttp, a);  // the count goes on after the wait
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, a), kThrottleMaxDelay);
  login_throttle_passed(kLoginHttp, a);
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, a), 0);
  ticks_advance_fake(kThrottleMaxDebt);  // the budget is paid again
  login_throttle_failed(kLoginHttp, a);
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, a), kThrottleFirstDelay);
}

TEST_F(LoginThrottle, OnlyTheFailingSourceOnItsOwnProtocolIsSlowed) {
  for (int i = 0; i < 100; ++i) login_throttle_failed(kLoginSnmp, source("10.0.0.1"));
  for (const char* other : {"10.0.0.2", "::ffff:10.0.0.3", "fe80::1"})
    EXPECT_EQ(login_throttle_remaining(kLoginSnmp, source(other)), 0) << other;
  // An IPv4 peer on an IPv6 socket is the same source.
  EXPECT_GT(login_throttle_remaining(kLoginSnmp, source("::ffff:10.0.0.1")), 0);
  // Forged SNMP failures do not slow the address's web or FTP login.
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, source("10.0.0.1")), 0);
  EXPECT_EQ(login_throttle_remaining(kLoginFtp, source("10.0.0.1")), 0);
  // A peer without an address (a local socket) is never slowed.
  sockaddr_storage local = {};
  local.ss_family = AF_UNIX;
  for (int i = 0; i < 10; ++i) login_throttle_failed(kLoginHttp, local);
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, local), 0);
}

// The budget: while it is spent, sources that failed recently wait for it
// too, however short their own delay; new addresses and those whose
// password was right do not; the wait never exceeds the capped debt.
TEST_F(LoginThrottle, WhileTheBudgetIsSpentOnlyRecentFailuresWait) {
  for (int i = 0; i < 200; ++i) login_throttle_failed(kLoginHttp, crowd(i));
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, crowd(0)), kThrottleMaxDebt) << "the debt is capped";
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, source("192.0.2.2")), 0) << "a new address";
  EXPECT_EQ(login_throttle_remaining(kLoginFtp, crowd(0)), 0) << "another protocol's budget";
  login_throttle_passed(kLoginHttp, crowd(1));
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, crowd(1)), 0) << "a source whose password was right";
  ticks_advance_fake(kThrottleMaxDebt - 1);
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, crowd(0)), 1);
  ticks_advance_fake(1);
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, crowd(0)), 0);
  // One wrong try spends a tenth of a second of the budget for everyone
  // that failed recently, past its own delay.
  login_throttle_failed(kLoginHttp, crowd(0));
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, crowd(2)), kThrottleTryCost);
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, crowd(0)), 2 * kThrottleFirstDelay);
}

// Any number of addresses guessing as fast as they are let: the tries
// judged in a minute stay near ten a second, plus each address's first try
// while the table has room. Rows: sources, the most judged in the minute.
TEST_F(LoginThrottle, ManySourcesTogetherGuessNoFasterThanTheBudget) {
  constexpr Ticks kMinute = 60 * kTicksPerSecond;
  const int per_budget = static_cast<int>(kMinute / kThrottleTryCost);
  struct Row {
    int sources;
    int most;
  } rows[] = {
      {1, 20},  // the own delay alone: 0.25 + 0.5 + 1 + 2 s, then one each 4 s
      {20, 20 * 20},
      {40, 40 + per_budget + 1},
      {300, 300 + per_budget + 1},
      {3000, kThrottleSources + per_budget + 1},  // more than the table holds
  };
  for (const Row& r : rows) {
    login_throttle_clear();
    std::vector<sockaddr_storage> sources;
    for (int i = 0; i < r.sources; ++i) sources.push_back(crowd(i));
    int judged = guess(sources, kMinute);
    EXPECT_LE(judged, r.most) << r.sources << " sources";
    EXPECT_GE(judged, r.sources < kThrottleSources ? r.sources : kThrottleSources) << r.sources << " sources";
    // Meanwhile a host that never failed is judged at once while the
    // table has room; with it full, it waits for the budget, at most its cap.
    Ticks other = login_throttle_remaining(kLoginHttp, source("192.0.2.2"));
    if (r.sources <= kThrottleSources) {
      EXPECT_EQ(other, 0) << r.sources << " sources";
    }
    EXPECT_LE(other, kThrottleMaxDebt) << r.sources << " sources";
  }
}

// A full table: a new source is judged only when the budget allows and
// takes no entry; a lapsed entry is room again.
TEST_F(LoginThrottle, AFullTableHoldsNewSourcesToTheBudget) {
  for (int i = 0; i < kThrottleSources; ++i) login_throttle_failed(kLoginSnmp, crowd(i));
  auto late = source("192.0.2.77");
  EXPECT_EQ(login_throttle_remaining(kLoginSnmp, late), kThrottleMaxDebt);
  ticks_advance_fake(kThrottleMaxDebt);
  EXPECT_EQ(login_throttle_remaining(kLoginSnmp, late), 0);
  login_throttle_failed(kLoginSnmp, late);
  EXPECT_EQ(login_throttle_remaining(kLoginSnmp, late), kThrottleTryCost) << "no entry: the budget alone";
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, late), 0);
  ticks_advance_fake(kThrottleForget);
  EXPECT_EQ(login_throttle_remaining(kLoginSnmp, late), 0);
  login_throttle_failed(kLoginSnmp, late);
  EXPECT_EQ(login_throttle_remaining(kLoginSnmp, late), kThrottleFirstDelay) << "an entry once one lapsed";
  EXPECT_EQ(login_throttle_remaining(kLoginSnmp, crowd(5)), 0) << "lapsed: no longer a recent failure";
  login_throttle_failed(kLoginSnmp, crowd(5));
  EXPECT_EQ(login_throttle_remaining(kLoginSnmp, crowd(5)), kThrottleFirstDelay) << "lapsed: a count afresh";
}

// Guessers from more addresses than the table holds keep the budget spent;
// a host whose password was right is judged at once all the same, until
// it gets one wrong. Only the latest hosts are remembered.
TEST_F(LoginThrottle, AHostWhosePasswordWasRightIsNotKeptOutByAFullTable) {
  auto admin = source("2001:db8::1"), other = source("192.0.2.2");
  login_throttle_passed(kLoginHttp, admin);
  for (int i = 0; i < kThrottleSources; ++i) login_throttle_failed(kLoginHttp, crowd(i));
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, other), kThrottleMaxDebt);
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, admin), 0);
  EXPECT_EQ(login_throttle_remaining(kLoginFtp, admin), 0);
  EXPECT_EQ(login_throttle_remaining(kLoginSnmp, admin), 0) << "no protocol's table is full";
  for (int i = 0; i < kThrottleSources; ++i) login_throttle_failed(kLoginSnmp, crowd(i));
  EXPECT_EQ(login_throttle_remaining(kLoginSnmp, admin), kThrottleMaxDebt) << "right on another protocol only";
  login_throttle_failed(kLoginHttp, admin);
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, admin), kThrottleMaxDebt) << "a wrong one ends it";
  login_throttle_passed(kLoginHttp, admin);
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, admin), 0);
  for (int i = 0; i < kThrottleTrusted; ++i) login_throttle_passed(kLoginHttp, source("192.0.2." + std::to_string(100 + i)));
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, admin), kThrottleMaxDebt) << "the oldest made room";
  EXPECT_EQ(login_throttle_remaining(kLoginHttp, source("192.0.2.100")), 0);
}

TEST_F(LoginThrottle, EachSlowedSourceIsLoggedOncePerProtocol) {
  testing::internal::CaptureStdout();
  for (int i = 0; i < 10; ++i) {
    login_throttle_failed(kLoginHttp, source("10.0.0.1"));
    login_throttle_failed(kLoginSnmp, source("2001:db8::7"));
    login_throttle_failed(kLoginFtp, source("10.0.0.1"));
  }
  login_throttle_failed(kLoginHttp, source("10.0.0.9"));  // one typo is not guessing
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Repeated wrong passwords from 10.0.0.1 over HTTP: its tries are slowed\n"
            "Repeated wrong passwords from 2001:db8::7 over SNMP: its tries are slowed\n"
            "Repeated wrong passwords from 10.0.0.1 over FTP: its tries are slowed\n");
}

TEST_F(LoginThrottle, CountLapsesAfterAQuietTime) {
  auto a = source("10.0.0.1");
  for (int i = 0; i < 6; ++i) login_throttle_failed(kLoginFtp, a);
  ticks_advance_fake(kThrottleForget);
  EXPECT_EQ(login_throttle_remaining(kLoginFtp, a), 0);
  login_throttle_failed(kLoginFtp, a);
  EXPECT_EQ(login_throttle_remaining(kLoginFtp, a), kThrottleFirstDelay);
}

TEST(LoginThrottleSeconds, AWaitIsAnnouncedInWholeSecondsRoundedUp) {
  struct {
    Ticks wait;
    int seconds;
  } cases[] = {{1, 1}, {kThrottleFirstDelay, 1}, {kTicksPerSecond, 1}, {kTicksPerSecond + 1, 2}, {kThrottleMaxDelay, 4}};
  for (const auto& c : cases) EXPECT_EQ(login_throttle_seconds(c.wait), c.seconds) << c.wait;
}

}  // namespace
