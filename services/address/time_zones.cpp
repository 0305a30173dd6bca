// The time-zone table and its names.
#include "services/address/time_zones.h"

#include <cstdio>
#include <cstring>

namespace {

// Builds, on demand, a display name and a POSIX TZ string from a row of the constant zone table. A
// lookup by name builds the display name of one row after another and compares it, so the display
// format is also the lookup key. Whole hours off UTC go through a second, small table that gives
// such a display name, which the lookup can then resolve to a row. Both texts are written into one
// static buffer, the only state here that changes, so a lookup also overwrites the text of an
// earlier call.
constexpr size_t kZoneTextSize = 96;
// Rewritten by display_name, by tz_string and for each zone row that time_zone_find tries, so a
// text must be used or copied before one of them runs again, in another task too. The longest text
// the table gives is CHAST-12:45CHADT,M10.1.0,M3.3.0 with 31 characters, well within the 96 bytes.
// A row too long for the buffer would be cut short by snprintf, not written past its end.
char zone_text[kZoneTextSize];

// Ties an hour to a zone row through the row's display name instead of a pointer or index, so rows
// can be inserted or moved in the zone table without touching these pairs.
struct HourZone {
  // Counted positive east of UTC, the opposite sign to TimeZone::offset: 1 here goes with a row
  // whose offset is "-1", and -5 with a row whose offset is "5".
  int hours;
  // Must equal, character for character, what display_name builds for the wanted row, region
  // included, or time_zone_find gives null for it. When a standard, daylight or region text in the
  // zone table changes, the name here has to change with it.
  const char* name;
};
// The region is needed to single out a row: at UTC-6, CST/CDT stands for Canada, Mexico, the US
// and others, each with its own rule. The zones named here all have a daylight-saving rule, so
// choosing by hours brings summer time with it. No hour appears twice, so the order of the entries
// does not matter. There is no entry for -2, for hours below -10 or for hours above 2.
constexpr HourZone kHourZones[] = {
    {0, "WET/WEST (EU)"},   {1, "CET/CEST (EU)"},   {2, "EET/EEST (EU)"},   {-10, "HAST/HADT (US)"},
    {-9, "AKST/AKDT (US)"}, {-8, "PST/PDT (US)"},   {-7, "MST/MDT (US)"},   {-6, "CST/CDT (US)"},
    {-5, "EST/EDT (US)"},   {-4, "AST/ADT (US)"},   {-3, "WGT/WGST (EU)"},  {-1, "EGT/EGST (EU)"},
};

}  // namespace

// Group headers carry only their label; zone rows their offset with the
// group's sign inverted, as TZ strings want it. The EU rows change at
// 01:00 UTC, so each names its local hour of change (the default is 02:00).
const TimeZone kTimeZones[kTimeZoneRows] = {
    {"UTC-11:00", nullptr, nullptr, nullptr, nullptr},
    {"11", "NUT", nullptr, nullptr, nullptr},
    {"11", "SST", nullptr, nullptr, nullptr},
    {"11", "WST", nullptr, nullptr, nullptr},
    {"UTC-10:00", nullptr, nullptr, nullptr, nullptr},
    {"10", "CKT", nullptr, nullptr, nullptr},
    {"10", "HAST", "HADT", "M3.2.0,M11.1.0", "US"},
    {"10", "HST", nullptr, nullptr, nullptr},
    {"10", "TAHT", nullptr, nullptr, nullptr},
    {"10", "TKT", nullptr, nullptr, nullptr},
    {"UTC-9:00", nullptr, nullptr, nullptr, nullptr},
    {"9", "AKST", "AKDT", "M3.2.0,M11.1.0", "US"},
    {"9", "GAMT", nullptr, nullptr, nullptr},
    {"UTC-9:30", nullptr, nullptr, nullptr, nullptr},
    {"9:30", "MART", nullptr, nullptr, nullptr},
    {"UTC-8:00", nullptr, nullptr, nullptr, nullptr},
    {"8", "PST", nullptr, nullptr, nullptr},
    {"8", "PST", "PDT", "M4.1.0,M10.5.0", "Canada"},
    {"8", "PST", "PDT", "M4.1.0,M10.5.0", "Mexico"},
    {"8", "PST", "PDT", "M3.2.0,M11.1.0", "US"},
    {"UTC-7:00", nullptr, nullptr, nullptr, nullptr},
    {"7", "MST", "MDT", "M4.1.0,M10.5.0", "Canada"},
    {"7", "MST", "MDT", "M4.1.0,M10.5.0", "Mexico"},
    {"7", "MST", "MDT", "M3.2.0,M11.1.0", "US"},
    {"7", "MST", nullptr, nullptr, nullptr},
    {"UTC-6:00", nullptr, nullptr, nullptr, nullptr},
    {"6", "CST", nullptr, nullptr, nullptr},
    {"6", "CST", "CDT", "M4.1.0,M10.5.0", "Canada"},
    {"6", "CST", "CDT", "J120,J274", "Guatemala"},
    {"6", "CST", "CDT", "M5.1.0,M8.1.1", "Honduras"},
    {"6", "CST", "CDT", "M4.1.0,M10.5.0", "Mexico"},
    {"6", "CST", "CDT", "J120,M10.1.0", "Nicaragua"},
    {"6", "CST", "CDT", "M3.2.0,M11.1.0", "US"},
    {"6", "EAST", "EASST", "M10.2.0,M3.2.0", "Chile"},
    {"6", "GALT", nullptr, nullptr, nullptr},
    {"UTC-5:00", nullptr, nullptr, nullptr, nullptr},
    {"5", "ACT", nullptr, nullptr, nullptr},
    {"5", "COT", nullptr, nullptr, nullptr},
    {"5", "CST", "CDT", "M4.1.0,M10.5.0", "Cuba"},
    {"5", "ECT", nullptr, nullptr, nullptr},
    {"5", "EST", nullptr, nullptr, nullptr},
    {"5", "EST", "EDT", "M4.1.0,M10.5.0", "Bahamas"},
    {"5", "EST", "EDT", "M4.1.0,M10.5.0", "Canada"},
    {"5", "EST", "EDT", "M4.1.0,M10.5.0", "Haiti"},
    {"5", "EST", "EDT", "M4.1.0,M10.5.0", "TC"},
    {"5", "EST", "EDT", "M3.2.0,M11.1.0", "US"},
    {"5", "PET", nullptr, nullptr, nullptr},
    {"UTC-4:00", nullptr, nullptr, nullptr, nullptr},
    {"4", "AMT", nullptr, nullptr, nullptr},
    {"4", "AMT", "AMST", "J309,J56", "Brazil"},
    {"4", "AST", nullptr, nullptr, nullptr},
    {"4", "AST", "ADT", "M4.1.0,M10.5.0", "Canada"},
    {"4", "AST", "ADT", "M3.2.0,M11.1.0", "StJohns"},
    {"4", "AST", "ADT", "M4.1.0,M10.5.0", "Thule"},
    {"4", "AST", "ADT", "M3.2.0,M11.1.0", "US"},
    {"4", "BOT", nullptr, nullptr, nullptr},
    {"4", "CLT", "CLST", "M10.2.0,M3.2.0", "Chile"},
    {"4", "FKT", "FKST", "M9.1.0,M4.3.0", "Falklands"},
    {"4", "GYT", nullptr, nullptr, nullptr},
    {"4", "PYT", "PYST", "M10.3.0,M3.2.0", "Paraguay"},
    {"4", "VET", nullptr, nullptr, nullptr},
    {"UTC-3:30", nullptr, nullptr, nullptr, nullptr},
    {"3:30", "NST", "NDT", "M3.2.0,M11.1.0", "StJohns"},
    {"UTC-3:00", nullptr, nullptr, nullptr, nullptr},
    {"3", "ART", nullptr, nullptr, nullptr},
    {"3", "BRT", nullptr, nullptr, nullptr},
    {"3", "BRT", "BRST", "J309,J56", "Brazil"},
    {"3", "GFT", nullptr, nullptr, nullptr},
    {"3", "PMST", "PMDT", "M4.1.0,M10.5.0", "Canada"},
    {"3", "ROTT", nullptr, nullptr, nullptr},
    {"3", "SRT", nullptr, nullptr, nullptr},
    {"3", "UYT", "UYST", "M10.1.0,M3.2.0", "Uruguay"},
    {"3", "WGT", "WGST", "M3.5.0/-2,M10.5.0/-1", "EU"},
    {"UTC-2:00", nullptr, nullptr, nullptr, nullptr},
    {"2", "FNT", nullptr, nullptr, nullptr},
    {"2", "GST", nullptr, nullptr, nullptr},
    {"UTC-1:00", nullptr, nullptr, nullptr, nullptr},
    {"1", "AZOT", "AZOST", "M3.5.0/0,M10.5.0/1", "EU"},
    {"1", "CVT", nullptr, nullptr, nullptr},
    {"1", "EGT", "EGST", "M3.5.0/0,M10.5.0/1", "EU"},
    {"UTC+0:00", nullptr, nullptr, nullptr, nullptr},
    {"0", "GMT", nullptr, nullptr, nullptr},
    {"0", "GMT", "BST", "M3.5.0/1,M10.5.0", "EU"},
    {"0", "GMT", "IST", "M3.5.0/1,M10.5.0", "EU"},
    {"0", "WET", nullptr, nullptr, nullptr},
    {"0", "WET", "WEST", "M3.5.0/1,M10.5.0", "EU"},
    {"UTC+1:00", nullptr, nullptr, nullptr, nullptr},
    {"-1", "CET", nullptr, nullptr, nullptr},
    {"-1", "CET", "CEST", "M3.5.0,M10.5.0/3", "EU"},
    {"-1", "CET", "CEST", "M3.5.0,M10.5.0", "Tunisia"},
    {"-1", "WAT", nullptr, nullptr, nullptr},
    {"-1", "WAT", "WAST", "M9.1.0,M4.1.0", "Namibia"},
    {"UTC+2:00", nullptr, nullptr, nullptr, nullptr},
    {"-2", "CAT", nullptr, nullptr, nullptr},
    {"-2", "EET", nullptr, nullptr, nullptr},
    {"-2", "EET", "EEST", "M4.5.5,M9.5.4", "Egypt"},
    {"-2", "EET", "EEST", "M3.5.0/3,M10.5.0/4", "EU"},
    {"-2", "EET", "EEST", "M3.5.4,M10.5.5", "Jordan"},
    {"-2", "EET", "EEST", "M3.5.0,M10.5.0", "Lebanon"},
    {"-2", "EET", "EEST", "J91,M10.3.5", "Palestine"},
    {"-2", "EET", "EEST", "M3.5.0,M10.5.0", "Russia"},
    {"-2", "EET", "EEST", "J91,J274", "Syria"},
    {"-2", "IST", "IDT", "M3.4.5,J259", "Zion"},
    {"-2", "SAST", nullptr, nullptr, nullptr},
    {"UTC+3:00", nullptr, nullptr, nullptr, nullptr},
    {"-3", "AST", nullptr, nullptr, nullptr},
    {"-3", "AST", "ADT", "J91,J274", "Iraq"},
    {"-3", "EAT", nullptr, nullptr, nullptr},
    {"-3", "MSK", "MSD", "M3.5.0,M10.5.0", "Russia"},
    {"-3", "SYOT", nullptr, nullptr, nullptr},
    {"-3", "VOLT", "VOLST", "M3.5.0,M10.5.0", "Russia"},
    {"UTC+3:30", nullptr, nullptr, nullptr, nullptr},
    {"-3:30", "IRST", "IRDT", "J81,J265", "Iran"},
    {"UTC+4:00", nullptr, nullptr, nullptr, nullptr},
    {"-4", "AMT", "AMST", "M3.5.0,M10.5.0", "Russia"},
    {"-4", "AZT", "AZST", "M3.5.0,M10.5.0", "Azer"},
    {"-4", "GET", nullptr, nullptr, nullptr},
    {"-4", "GST", nullptr, nullptr, nullptr},
    {"-4", "MUT", nullptr, nullptr, nullptr},
    {"-4", "RET", nullptr, nullptr, nullptr},
    {"-4", "SAMT", "SAMST", "M3.5.0,M10.5.0", "Russia"},
    {"-4", "SCT", nullptr, nullptr, nullptr},
    {"UTC+4:30", nullptr, nullptr, nullptr, nullptr},
    {"-4:30", "AFT", nullptr, nullptr, nullptr},
    {"UTC+5:00", nullptr, nullptr, nullptr, nullptr},
    {"-5", "AQTT", nullptr, nullptr, nullptr},
    {"-5", "MVT", nullptr, nullptr, nullptr},
    {"-5", "ORAT", nullptr, nullptr, nullptr},
    {"-5", "PKT", nullptr, nullptr, nullptr},
    {"-5", "TFT", nullptr, nullptr, nullptr},
    {"-5", "TJT", nullptr, nullptr, nullptr},
    {"-5", "TMT", nullptr, nullptr, nullptr},
    {"-5", "UZT", nullptr, nullptr, nullptr},
    {"-5", "YEKT", "YEKST", "M3.5.0,M10.5.0", "Russia"},
    {"UTC+5:30", nullptr, nullptr, nullptr, nullptr},
    {"-5:30", "IST", nullptr, nullptr, nullptr},
    {"-5:30", "LKT", nullptr, nullptr, nullptr},
    {"UTC+5:45", nullptr, nullptr, nullptr, nullptr},
    {"-5:45", "NPT", nullptr, nullptr, nullptr},
    {"UTC+6:00", nullptr, nullptr, nullptr, nullptr},
    {"-6", "ALMT", nullptr, nullptr, nullptr},
    {"-6", "BDT", nullptr, nullptr, nullptr},
    {"-6", "BTT", nullptr, nullptr, nullptr},
    {"-6", "IOT", nullptr, nullptr, nullptr},
    {"-6", "KGT", nullptr, nullptr, nullptr},
    {"-6", "LKT", nullptr, nullptr, nullptr},
    {"-6", "MAWT", nullptr, nullptr, nullptr},
    {"-6", "NOVT", "NOVST", "M3.5.0,M10.5.0", "Russia"},
    {"-6", "OMST", "OMSST", "M3.5.0,M10.5.0", "Russia"},
    {"-6", "QYZT", nullptr, nullptr, nullptr},
    {"-6", "VOST", nullptr, nullptr, nullptr},
    {"UTC+6:30", nullptr, nullptr, nullptr, nullptr},
    {"-6:30", "CCT", nullptr, nullptr, nullptr},
    {"-6:30", "MMT", nullptr, nullptr, nullptr},
    {"UTC+7:00", nullptr, nullptr, nullptr, nullptr},
    {"-7", "CXT", nullptr, nullptr, nullptr},
    {"-7", "DAVT", nullptr, nullptr, nullptr},
    {"-7", "HOVT", "HOVST", "M3.5.6,M9.5.6", "Mongolia"},
    {"-7", "ICT", nullptr, nullptr, nullptr},
    {"-7", "KRAT", "KRAST", "M3.5.0,M10.5.0", "Russia"},
    {"-7", "WIT", nullptr, nullptr, nullptr},
    {"UTC+8:00", nullptr, nullptr, nullptr, nullptr},
    {"-8", "BNT", nullptr, nullptr, nullptr},
    {"-8", "CIT", nullptr, nullptr, nullptr},
    {"-8", "CST", nullptr, nullptr, nullptr},
    {"-8", "CT", nullptr, nullptr, nullptr},
    {"-8", "HKT", nullptr, nullptr, nullptr},
    {"-8", "IRKT", "IRKST", "M3.5.0,M10.5.0", "Russia"},
    {"-8", "MYT", nullptr, nullptr, nullptr},
    {"-8", "PHT", nullptr, nullptr, nullptr},
    {"-8", "SGT", nullptr, nullptr, nullptr},
    {"-8", "ULAT", "ULAST", "M3.5.6,M9.5.6", "Mongolia"},
    {"-8", "WST", nullptr, nullptr, nullptr},
    {"UTC+9:00", nullptr, nullptr, nullptr, nullptr},
    {"-9", "CHOT", "CHOST", "M3.5.6,M9.5.6", "Mongolia"},
    {"-9", "EIT", nullptr, nullptr, nullptr},
    {"-9", "JST", nullptr, nullptr, nullptr},
    {"-9", "KST", nullptr, nullptr, nullptr},
    {"-9", "PWT", nullptr, nullptr, nullptr},
    {"-9", "TLT", nullptr, nullptr, nullptr},
    {"-9", "YAKT", "YAKST", "M3.5.0,M10.5.0", "Russia"},
    {"UTC+9:30", nullptr, nullptr, nullptr, nullptr},
    {"-9:30", "CST", nullptr, nullptr, nullptr},
    {"-9:30", "CST", nullptr, "M10.5.0,M3.5.0", "South Australia"},
    {"UTC+10:00", nullptr, nullptr, nullptr, nullptr},
    {"-10", "ChST", nullptr, nullptr, nullptr},
    {"-10", "DDUT", nullptr, nullptr, nullptr},
    {"-10", "EST", nullptr, nullptr, nullptr},
    {"-10", "EST", nullptr, "M10.5.0,M3.5.0", "New South Wales"},
    {"-10", "EST", nullptr, "M10.1.0,M3.5.0", "Tasmania"},
    {"-10", "EST", nullptr, "M10.5.0,M3.5.0", "Victoria"},
    {"-10", "PGT", nullptr, nullptr, nullptr},
    {"-10", "SAKT", "SAKST", "M3.5.0,M10.5.0", "Russia"},
    {"-10", "TRUT", nullptr, nullptr, nullptr},
    {"-10", "VLAT", "VLAST", "M3.5.0,M10.5.0", "Russia"},
    {"-10", "YAPT", nullptr, nullptr, nullptr},
    {"UTC+10:30", nullptr, nullptr, nullptr, nullptr},
    {"-10:30", "LHST", nullptr, "M10.5.0,M3.5.0", "Lord Howe Island"},
    {"UTC+11:00", nullptr, nullptr, nullptr, nullptr},
    {"-11", "KOST", nullptr, nullptr, nullptr},
    {"-11", "MAGT", "MAGST", "M3.5.0,M10.5.0", "Russia"},
    {"-11", "NCT", nullptr, nullptr, nullptr},
    {"-11", "PONT", nullptr, nullptr, nullptr},
    {"-11", "SBT", nullptr, nullptr, nullptr},
    {"-11", "VUT", nullptr, nullptr, nullptr},
    {"UTC+11:30", nullptr, nullptr, nullptr, nullptr},
    {"-11:30", "NFT", nullptr, nullptr, nullptr},
    {"UTC+12:00", nullptr, nullptr, nullptr, nullptr},
    {"-12", "ANAT", "ANAST", "M3.5.0,M10.5.0", "Russia"},
    {"-12", "FJT", nullptr, nullptr, nullptr},
    {"-12", "GILT", nullptr, nullptr, nullptr},
    {"-12", "MHT", nullptr, nullptr, nullptr},
    {"-12", "NRT", nullptr, nullptr, nullptr},
    {"-12", "NZST", "NZDT", "M10.1.0,M3.3.0", "New Zealand"},
    {"-12", "PETT", "PETST", "M3.5.0,M10.5.0", "Russia"},
    {"-12", "TVT", nullptr, nullptr, nullptr},
    {"-12", "WAKT", nullptr, nullptr, nullptr},
    {"-12", "WFT", nullptr, nullptr, nullptr},
    {"UTC+12:45", nullptr, nullptr, nullptr, nullptr},
    {"-12:45", "CHAST", "CHADT", "M10.1.0,M3.3.0", "Chatham"},
    {"UTC+13:00", nullptr, nullptr, nullptr, nullptr},
    {"-13", "PHOT", nullptr, nullptr, nullptr},
    {"-13", "TOT", nullptr, nullptr, nullptr},
    {"UTC+14:00", nullptr, nullptr, nullptr, nullptr},
    {"-14", "LINT", nullptr, nullptr, nullptr},
};

// Joins the names with a slash and adds the region in brackets when the row has a rule. The row
// must be a zone row: in a header row standard is null and may not be passed to %s. Without a
// daylight name the slash goes too, so the Tasmania row reads "EST (Tasmania)" and a plain row
// just "CKT".
const char* TimeZone::display_name() const {
  const char* slash = daylight ? "/" : "";
  // An empty string takes the place of a missing name, because formatting a null pointer with %s
  // is undefined.
  const char* second = daylight ? daylight : "";
  // The rule decides whether region is read, so a row given a rule must be given a region as well.
  // The region also keeps rows with equal names apart for time_zone_find.
  if (rule) {
    snprintf(zone_text, sizeof zone_text, "%s%s%s (%s)", standard, slash, second, region);
  } else {
    snprintf(zone_text, sizeof zone_text, "%s%s%s", standard, slash, second);
  }
  return zone_text;
}

// Puts the offset directly behind the standard name, as POSIX wants it, with its sign already
// inverted in the table. The result names no offset for daylight time, which by the POSIX default
// is then one hour ahead of standard time. Like display_name, it may be called on zone rows only.
const char* TimeZone::tz_string() const {
  if (rule) {
    // A rule is valid in a TZ string only after a daylight name, so a row without one repeats its
    // standard name. The Tasmania row gives "EST-10EST,M10.1.0,M3.5.0": the clock still changes,
    // while the abbreviation stays EST. A start month later than the end month is right for the
    // southern hemisphere, where summer time runs over the new year.
    snprintf(zone_text, sizeof zone_text, "%s%s%s,%s", standard, offset, daylight ? daylight : standard, rule);
  } else {
    // With no rule the zone keeps standard time all year, and the half hours are part of the
    // offset text: the MART row gives "MART9:30".
    snprintf(zone_text, sizeof zone_text, "%s%s", standard, offset);
  }
  return zone_text;
}

// Linear search that formats each zone row until one matches. The name must not point into
// zone_text, that is, be an uncopied result of display_name or tz_string: the first row tried
// would overwrite it and then compare equal to itself. Names from time_zone_for_hours are string
// literals and can be passed directly.
const TimeZone* time_zone_find(const char* name) {
  // An unset name, null or empty, counts as not found, and the buffer is left as it was.
  if (!name || !name[0]) return nullptr;
  for (const TimeZone& z : kTimeZones) {
    // Headers must be ruled out before display_name is called, since they have no standard name to
    // format. Where two rows share a display name the earlier one wins: "EST" finds the row with
    // offset "5", not the later one with "-10". Reordering the table can therefore change what a
    // stored name means.
    if (!z.is_header() && strcmp(z.display_name(), name) == 0) return &z;
  }
  return nullptr;
}

// The result is a display name still to be looked up. For -5 it is "EST/EDT (US)"; time_zone_find
// passes over the plain EST row and those of other regions to the US row, whose tz_string is
// "EST5EDT,M3.2.0,M11.1.0".
const char* time_zone_for_hours(int hours) {
  for (const HourZone& h : kHourZones) {
    // Zero is an ordinary hour here and gives "WET/WEST (EU)", so a caller cannot use 0 to mean
    // that no offset is known.
    if (h.hours == hours) return h.name;
  }
  // No nearest zone is chosen: 5, for example, ends here, and the caller must be ready for null.
  return nullptr;
}
