// The built-in time zones: one table of group headers and zones, each zone
// giving the POSIX TZ string that local time is computed with.
#pragma once
#include <cstddef>

struct TimeZone {
  const char* offset;    // header row: the group label; zone row: POSIX offset
  const char* standard;  // null in header rows
  const char* daylight;  // may be null
  const char* rule;      // DST rule "start,end"; may be null
  const char* region;    // present exactly when a rule is

  bool is_header() const { return standard == nullptr; }
  // "CET/CEST (EU)"; both results share one static buffer, valid until the
  // next call.
  const char* display_name() const;
  // "CET-1CEST,M3.5.0,M10.5.0"
  const char* tz_string() const;
};

constexpr size_t kTimeZoneRows = 225;
extern const TimeZone kTimeZones[kTimeZoneRows];

// The first zone row whose display name is name; null for none.
const TimeZone* time_zone_find(const char* name);
// The zone name chosen from whole hours off UTC when none is set (DHCP's
// time offset); null for an hour without a zone of its own.
const char* time_zone_for_hours(int hours);
