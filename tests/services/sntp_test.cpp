// The SNTP reply checks, the time base and local time in the zone table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/kernel_fixture.h"
#include "core/params.h"
#include "services/address/sntp.h"
#include "services/address/time_zones.h"

namespace {

// Both constants name the same instant, once in NTP seconds from 1900 and once in Unix seconds
// from 1970, so they differ by 2208988800. The NTP value is still below 2^32 and so lies in the
// first era.
constexpr uint32_t kNtp2026 = 3976214400u;  // 2026-01-01 00:00:00 UTC
constexpr int64_t kUnix2026 = 1767225600;

struct Reply {
  uint8_t b[kSntpPacketSize] = {};
  // Builds a reply that passes every check; a test then spoils one aspect of it. The client's
  // transmit timestamp goes back at offset 24 as the originate time, and the server's seconds
  // stand big-endian at offset 40 with a zero fraction.
  Reply(const uint8_t* sent, uint32_t seconds) {
    b[0] = 0x1C;  // LI 0, version 3, mode 4
    b[1] = 2;
    memcpy(b + 24, sent, 8);
    for (int i = 0; i < 4; ++i) b[40 + i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
  }
};

TEST(SntpReply, OnlyAServersAnswerToOurRequestSetsTheTime) {
  uint8_t request[kSntpPacketSize];
  sntp_build_request(request, timeval{1767225600, 500000});
  EXPECT_EQ(request[0], 0x1B);
  // The request's own transmit timestamp, the only thing that ties a reply to this request.
  const uint8_t* sent = request + 40;
  struct Case {
    const char* what;
    void (*spoil)(uint8_t*);
    // The length told to the check; the buffer behind it keeps its full size, so 47 tests the
    // length check alone.
    int length;
    // 1 sets the time, 0 means the packet is no answer to this request, and the two constants mark
    // a genuine answer without usable time or with a refusal. The order of checks matters: a DENY
    // with the alarm bits set must still count as a refusal, yet one with a foreign originate time
    // must yield 0.
    int accepted;
  } cases[] = {
      {"good", [](uint8_t*) {}, 48, 1},
      {"short", [](uint8_t*) {}, 47, 0},
      {"alarm leap indicator", [](uint8_t* b) { b[0] |= 0xC0; }, 48, kSntpNoTime},
      {"client mode", [](uint8_t* b) { b[0] = 0x1B; }, 48, 0},
      {"stratum 0", [](uint8_t* b) { b[1] = 0; }, 48, kSntpNoTime},
      {"stratum 16", [](uint8_t* b) { b[1] = 16; }, 48, kSntpNoTime},
      {"other originate time", [](uint8_t* b) { b[31] ^= 1; }, 48, 0},
      {"zero transmit time", [](uint8_t* b) { memset(b + 40, 0, 4); }, 48, kSntpNoTime},
      // Kiss-o'-death: stratum 0 with a code in the reference id.
      {"kiss DENY", [](uint8_t* b) { b[0] |= 0xC0, b[1] = 0, memcpy(b + 12, "DENY", 4); }, 48, kSntpRefused},
      {"kiss RSTR", [](uint8_t* b) { b[1] = 0, memcpy(b + 12, "RSTR", 4); }, 48, kSntpRefused},
      {"kiss RATE", [](uint8_t* b) { b[1] = 0, memcpy(b + 12, "RATE", 4); }, 48, kSntpNoTime},
      {"kiss DENY to another request", [](uint8_t* b) { b[1] = 0, memcpy(b + 12, "DENY", 4), b[31] ^= 1; }, 48, 0},
  };
  for (const Case& c : cases) {
    Reply r(sent, kNtp2026);
    c.spoil(r.b);
    SntpTime t = {};
    EXPECT_EQ(sntp_check_reply(r.b, c.length, sent, &t), c.accepted) << c.what;
    if (c.accepted == 1) {
      EXPECT_EQ(t.unix_seconds, kUnix2026);
    }
  }
}

TEST(SntpReply, TimestampsOfTheNextEraAreAfter2036) {
  // The 32-bit seconds wrap between these two values, yet Unix time must go on by one second, from
  // 2085978495 to 2085978496.
  EXPECT_EQ(sntp_unix_seconds(0xFFFFFFFFu), int64_t{0xFFFFFFFF} - kNtpUnixOffset);
  EXPECT_EQ(sntp_unix_seconds(0), (int64_t{1} << 32) - kNtpUnixOffset);  // 2036-02-07
}

class TimeBase : public KernelTest {};

TEST_F(TimeBase, TicksTurnIntoLocalTimeOnlyAfterTheFirstSynchronisation) {
  // Starts non-empty so that the check below proves the failing call clears the buffer.
  char out[64] = "x";
  // Tick 0 stands for no synchronisation yet; once one is recorded in this process, this part is
  // skipped.
  if (sntp_synced_tick() == 0) {
    EXPECT_EQ(tick_strftime(out, sizeof out, ticks_now(), "%H:%M:%S"), 0u);
    EXPECT_STREQ(out, "");
  }
  setenv("TZ", "UTC0", 1);
  tzset();
  sntp_record_sync({kNtp2026, 0, kUnix2026});
  Ticks at = sntp_synced_tick();
  // At 100 ticks a second, offsets must round down, also before the synchronisation: -50 is half a
  // second before midnight and gives 23:59:59, where rounding towards zero would give 00:00:00.
  // -100 is exactly one second before, and -101 already falls into 23:59:58.
  struct {
    Ticks offset;
    const char* text;
  } cases[] = {{0, "00:00:00"}, {150, "00:00:01"}, {-50, "23:59:59"}, {-100, "23:59:59"}, {-101, "23:59:58"}};
  for (const auto& c : cases) {
    tick_strftime(out, sizeof out, at + c.offset, "%H:%M:%S");
    EXPECT_STREQ(out, c.text) << c.offset;
  }
}

TEST(TimeZones, TableNamesAndTzStrings) {
  int headers = 0;
  for (const TimeZone& z : kTimeZones) headers += z.is_header();
  EXPECT_EQ(headers, 37);
  struct {
    const char* name;
    // POSIX counts these offsets westwards, so CET-1 is one hour ahead of UTC and HAST10 ten hours
    // behind.
    const char* tz;
  } cases[] = {
      {"CET/CEST (EU)", "CET-1CEST,M3.5.0,M10.5.0/3"},
      {"CST (South Australia)", "CST-9:30CST,M10.5.0,M3.5.0"},
      {"GMT", "GMT0"},
      {"HAST/HADT (US)", "HAST10HADT,M3.2.0,M11.1.0"},
      {"NPT", "NPT-5:45"},
  };
  for (const auto& c : cases) {
    const TimeZone* z = time_zone_find(c.name);
    ASSERT_NE(z, nullptr) << c.name;
    EXPECT_STREQ(z->tz_string(), c.tz);
  }
  EXPECT_EQ(time_zone_find("UTC+1:00"), nullptr);  // a header is no zone
  EXPECT_EQ(time_zone_find("Mars"), nullptr);
}

class ZoneChoice : public ::testing::Test {
protected:
  // The parameters are global, and a zone left set would keep a later test from starting with an
  // empty one.
  void TearDown() override {
    param_values.time_zone = "";
    param_values.sntp_tzone = 0;
  }
  static std::string chosen(const char* zone, int hours) {
    param_values.time_zone = zone;
    return chosen(hours);
  }
  // The live zone left as it is (as a change of sntp_tzone alone leaves it).
  static std::string chosen(int hours) {
    // Returns the zone parameter and the TZ variable joined by a bar, so one comparison covers
    // both the name written back and the rule put into effect.
    param_values.sntp_tzone = hours;
    sntp_set_time_zone();
    const char* tz = getenv("TZ");
    return std::string(param_values.time_zone) + "|" + (tz ? tz : "unset");
  }
  // Local wall time of a Unix second in the zone set.
  static std::string local(time_t t) {
    // localtime_r need not read TZ again, so the zone must have been applied by chosen() before.
    tm l;
    localtime_r(&t, &l);
    char out[32];
    strftime(out, sizeof out, "%H:%M %Z", &l);
    return out;
  }
};

TEST_F(ZoneChoice, AnEmptyZoneFollowsTheHoursFromDhcp) {
  EXPECT_EQ(chosen("", 0), "WET/WEST (EU)|WET0WEST,M3.5.0/1,M10.5.0");
  EXPECT_EQ(chosen("", 1), "CET/CEST (EU)|CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(chosen("", 5), "CET/CEST (EU)|CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(chosen("", -5), "EST/EDT (US)|EST5EDT,M3.2.0,M11.1.0");
  // An unknown name is kept as it is and leaves TZ unset; the hours do not step in for it.
  EXPECT_EQ(chosen("Atlantis", 1), "Atlantis|unset");
}

TEST_F(ZoneChoice, AZoneChosenFromTheHoursFollowsThemAndASetOneStays) {
  // This call fills in the zone parameter, so emptiness no longer tells a zone derived from the
  // hours from one that was set; the next calls must still follow the hours.
  EXPECT_EQ(chosen("", 1), "CET/CEST (EU)|CET-1CEST,M3.5.0,M10.5.0/3");
  // DHCP's time offset comes after the start, the chosen zone is live.
  EXPECT_EQ(chosen(-5), "EST/EDT (US)|EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(chosen(7), "CET/CEST (EU)|CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(chosen("JST", 7), "JST|JST-9");
  EXPECT_EQ(chosen(-5), "JST|JST-9");
}

TEST_F(ZoneChoice, LocalTimeFollowsTheZoneAndItsDaylightRule) {
  const time_t january = 1767268800;  // 2026-01-01 12:00 UTC
  const time_t july = 1782907200;     // 2026-07-01 12:00 UTC
  struct {
    const char* zone;
    // January and July by the northern seasons: New Zealand has daylight time in the first, where
    // 12:00 UTC plus 13 hours is 01:00 the next day. South Australia uses CST for both, so only
    // the hour shows its change.
    const char* winter;
    const char* summer;
  } cases[] = {
      {"CET/CEST (EU)", "13:00 CET", "14:00 CEST"},
      {"EST/EDT (US)", "07:00 EST", "08:00 EDT"},
      {"NZST/NZDT (New Zealand)", "01:00 NZDT", "00:00 NZST"},
      {"JST", "21:00 JST", "21:00 JST"},
      {"CST (South Australia)", "22:30 CST", "21:30 CST"},
  };
  for (const auto& c : cases) {
    chosen(c.zone, 0);
    EXPECT_EQ(local(january), c.winter) << c.zone;
    EXPECT_EQ(local(july), c.summer) << c.zone;
  }
}

TEST_F(ZoneChoice, EuropeanZonesChangeTogetherAtOneInTheMorningUtc) {
  // Half an hour before and after each change of 2026 (29 March and
  // 25 October, both at 01:00 UTC).
  const time_t moments[] = {1774744200, 1774747800, 1792888200, 1792891800};
  struct {
    const char* zone;
    // Local times at the four moments. In October the hour repeats: CET reads 02:30 both before
    // and after the change, and only the abbreviation tells them apart. WGT, three hours behind
    // UTC, changes at 22:00 on the evening before.
    const char* local[4];
  } cases[] = {
      {"WGT/WGST (EU)", {"21:30 WGT", "23:30 WGST", "22:30 WGST", "22:30 WGT"}},
      {"AZOT/AZOST (EU)", {"23:30 AZOT", "01:30 AZOST", "00:30 AZOST", "00:30 AZOT"}},
      {"GMT/BST (EU)", {"00:30 GMT", "02:30 BST", "01:30 BST", "01:30 GMT"}},
      {"WET/WEST (EU)", {"00:30 WET", "02:30 WEST", "01:30 WEST", "01:30 WET"}},
      {"CET/CEST (EU)", {"01:30 CET", "03:30 CEST", "02:30 CEST", "02:30 CET"}},
      {"EET/EEST (EU)", {"02:30 EET", "04:30 EEST", "03:30 EEST", "03:30 EET"}},
  };
  for (const auto& c : cases) {
    // Called for its effect on TZ; the hours do not count once a zone is named.
    chosen(c.zone, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(local(moments[i]), c.local[i]) << c.zone << " at " << moments[i];
  }
}

}  // namespace
