// Wrong passwords slow their own source, and only it.
#include "net/login_throttle.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

namespace {

sockaddr_storage source(const char* text) {
  sockaddr_storage s = {};
  if (strchr(text, ':')) {
    auto& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a.sin6_addr);
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(s);
    a.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.sin_addr);
  }
  return s;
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
};

TEST_F(LoginThrottle, DelayDoublesUpToItsCapAndASuccessClearsIt) {
  auto a = source("10.0.0.1");
  EXPECT_EQ(login_throttle_remaining(a), 0);
  Ticks want[] = {kThrottleFirstDelay, 2 * kThrottleFirstDelay, 4 * kThrottleFirstDelay, 8 * kThrottleFirstDelay,
                  kThrottleMaxDelay,   kThrottleMaxDelay};
  for (Ticks w : want) {
    login_throttle_failed(a);
    EXPECT_EQ(login_throttle_remaining(a), w);
  }
  ticks_advance_fake(kThrottleMaxDelay);
  EXPECT_EQ(login_throttle_remaining(a), 0);
  login_throttle_failed(a);  // the count goes on after the wait
  EXPECT_EQ(login_throttle_remaining(a), kThrottleMaxDelay);
  login_throttle_passed(a);
  EXPECT_EQ(login_throttle_remaining(a), 0);
  login_throttle_failed(a);
  EXPECT_EQ(login_throttle_remaining(a), kThrottleFirstDelay);
}

TEST_F(LoginThrottle, OtherSourcesAreNotSlowed) {
  for (int i = 0; i < 100; ++i) login_throttle_failed(source("10.0.0.1"));
  for (const char* other : {"10.0.0.2", "::ffff:10.0.0.3", "fe80::1"}) EXPECT_EQ(login_throttle_remaining(source(other)), 0) << other;
  // An IPv4 peer on an IPv6 socket is the same source.
  EXPECT_GT(login_throttle_remaining(source("::ffff:10.0.0.1")), 0);
  // A peer without an address (a local socket) is never slowed.
  sockaddr_storage local = {};
  local.ss_family = AF_UNIX;
  for (int i = 0; i < 10; ++i) login_throttle_failed(local);
  EXPECT_EQ(login_throttle_remaining(local), 0);
}

TEST_F(LoginThrottle, EachSlowedSourceIsLoggedOnce) {
  testing::internal::CaptureStdout();
  for (int i = 0; i < 10; ++i) {
    login_throttle_failed(source("10.0.0.1"));
    login_throttle_failed(source("2001:db8::7"));
  }
  login_throttle_failed(source("10.0.0.9"));  // one typo is not guessing
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Repeated wrong passwords from 10.0.0.1: its tries are slowed\n"
            "Repeated wrong passwords from 2001:db8::7: its tries are slowed\n");
}

TEST_F(LoginThrottle, CountLapsesAfterAQuietTime) {
  auto a = source("10.0.0.1");
  for (int i = 0; i < 6; ++i) login_throttle_failed(a);
  ticks_advance_fake(kThrottleForget);
  login_throttle_failed(a);
  EXPECT_EQ(login_throttle_remaining(a), kThrottleFirstDelay);
}

TEST_F(LoginThrottle, FullTableReusesTheOldestEntry) {
  auto first = source("10.0.1.0");
  login_throttle_failed(first);
  for (int i = 1; i <= kThrottleSources; ++i) {
    ticks_advance_fake(1);
    login_throttle_failed(source(("10.0.1." + std::to_string(i)).c_str()));
  }
  // The second source still has its count; the first starts afresh.
  login_throttle_failed(source("10.0.1.1"));
  EXPECT_EQ(login_throttle_remaining(source("10.0.1.1")), 2 * kThrottleFirstDelay);
  login_throttle_failed(first);
  EXPECT_EQ(login_throttle_remaining(first), kThrottleFirstDelay);
}

}  // namespace
