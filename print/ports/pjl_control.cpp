// The PJL parser's control items: what the port daemon interface, the web
// pages and the SNMP agent ask of it.
#include <cstdio>
#include <cstring>

#include "core/kernel.h"
#include "print/job.h"
#include "print/ports/pjl_parser.h"
#include "print/ports/pjl_text.h"

namespace {

constexpr Ticks kTrayStatusAge = 100;
// A printer that left the in-tray status unanswered is not asked again for
// this long: every tray variable of an SNMP walk would ask it again.
constexpr Ticks kTrayStatusQuiet = 6000;
constexpr int kTrayRows = 4;
constexpr int kTrayLevelEmpty = 0;
constexpr int kTrayLevelSome = -3;  // some left, how much unknown
constexpr int kNoNumber = -2;

int put_word(intptr_t argument, int value) {
  if (!argument) return -1;
  *reinterpret_cast<int*>(argument) = value;
  return 0;
}

int put_text(intptr_t argument, std::string_view text) {
  auto* out = reinterpret_cast<PjlControlText*>(argument);
  if (!out || !out->buffer || out->length <= 0) return -1;
  size_t n = text.size() < static_cast<size_t>(out->length - 1) ? text.size() : static_cast<size_t>(out->length - 1);
  memcpy(out->buffer, text.data(), n);
  out->buffer[n] = '\0';
  out->length = static_cast<int>(n);
  return 0;
}

// Item 100-103 style: the field copied into the caller's text.
int put_field(intptr_t argument, std::string_view table, bool enumerated, int row, int column) {
  char field[PJL_Parser::kTableSize + 1];
  size_t n = PJL_Parser::table_field(table, enumerated, row, column, field, sizeof field);
  if (n == 0) return -1;
  return put_text(argument, {field, n});
}

}  // namespace

int PJL_Parser::control_text(int item, char* dst, size_t size) {
  switch (item) {
    case kPjlCtlCode: return snprintf(dst, size, "%5d", code);
    case kPjlCtlDisplay: return snprintf(dst, size, "%s/%s", display1[0].text, display1[1].text);
    case kPjlCtlOnline: return snprintf(dst, size, "%s", online ? "TRUE" : "FALSE");
    case 87: return snprintf(dst, size, "%s", serial_number.text);
    case 88: return snprintf(dst, size, "%s", firmware_version.text);
    case 89: return snprintf(dst, size, "%s", engine_version.text);
    default: return -1;
  }
}

bool PJL_Parser::tray_status_due() const {
  Ticks now = ticks_now();
  if (now - in_tray_status_tick <= kTrayStatusAge) return false;
  bool answered = in_tray_status_tick >= tray_status_asked;
  return answered || now - tray_status_asked >= kTrayStatusQuiet;
}

// What the parser last knew of the in-tray status. A stale one is asked for
// again by the parser's own task: the caller (an SNMP request, a page)
// never waits for the printer.
int PJL_Parser::tray_empty(int row) {
  if (tray_status_due()) {
    queue_request(kPjlInfoPagecount);
    queue_request(kPjlInfoKintraystatus);
    tray_status_asked = ticks_now();
    send_later();
  }
  if (row >= in_tray_count) return -1;
  char field[kTableSize + 1];
  size_t n = table_field(in_tray_status.view(), false, row, 3, field, sizeof field);
  if (n == 0) return kNoNumber;
  return pjl::equals_nocase({field, n}, "EMPTY") ? kTrayLevelEmpty : kTrayLevelSome;
}

int PJL_Parser::control_tray(int item, intptr_t argument) {
  int row = item % 10;
  if (row >= kTrayRows) return -1;
  if (item >= 120 && item < 140) {
    if (row >= out_tray_count) return -1;
    std::string_view entry = pjl::list_line(out_trays.view(), row);
    return entry.empty() ? -1 : put_text(argument, entry);
  }
  if (item >= kPjlCtlTrayEmpty) return put_word(argument, tray_empty(row));
  if (row >= in_tray_count) return -1;
  if (item < 110) return put_field(argument, in_trays.view(), false, row, 0);
  if (item < 120) {
    char name[16];
    int n = row == 0 ? snprintf(name, sizeof name, "Bulk feeder") : snprintf(name, sizeof name, "Cassette %d", row);
    return put_text(argument, {name, static_cast<size_t>(n)});
  }
  char field[kTableSize + 1];
  size_t n = table_field(in_trays.view(), false, row, 3, field, sizeof field);
  int level = n ? pjl::number_at({field, n}, 0, kNoNumber) : kNoNumber;
  return put_word(argument, level);
}

// The asset number goes to the printer inside a quoted PJL value.
int PJL_Parser::set_cassette(intptr_t argument) {
  auto* in = reinterpret_cast<const PjlControlText*>(argument);
  if (!in || !in->buffer || in->length < 0) return -1;
  size_t n = static_cast<size_t>(in->length) < kCassetteSize ? static_cast<size_t>(in->length) : kCassetteSize;
  if (!pjl::quotable({in->buffer, n})) return -1;
  cassette.set({in->buffer, n});
  queue_request(kPjlDefaultKassetnum);
  return flush_requests() == 1 ? 0 : -1;
}

int PJL_Parser::control(int, int item, intptr_t argument) {
  if (item >= 100 && item < 160) return control_tray(item, argument);
  char text[2 * kPanelLine + 8];
  int n = control_text(item, text, sizeof text);
  if (n >= 0) return put_text(argument, {text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1});
  int oldest = job_count > 0 && job_ring[job_head]->job ? job_ring[job_head]->job->pages : other_pages;
  switch (item) {
    case kCtlStatus:
      // The port's own status stays in the word: a printer may tell paper
      // out by its status byte alone, and before its first PJL status reply
      // the PJL bits say nothing.
      if (!argument) return -1;
      *reinterpret_cast<uint32_t*>(argument) = status | (device ? device->status : 0);
      return 0;
    case kPjlCtlPages: return page_counter ? put_word(argument, page_counter + oldest) : -1;
    case 34: return put_word(argument, display2[0].len ? 2 * display_lines : display_lines);
    case 35: return put_word(argument, display_char_size);
    case 36: case 37: return display_lines > item - 36 ? put_text(argument, display1[item - 36].view()) : -1;
    case 38: case 39: return display_lines > item - 38 ? put_text(argument, display2[item - 38].view()) : -1;
    case 81: return memory ? put_word(argument, memory) : -1;
    case kPjlCtlTonerLevel:
      return put_word(argument, black_toner < 0 ? toner_capacity : static_cast<int>(int64_t{toner_capacity} * black_toner / 100));
    case 91: return put_word(argument, toner_capacity);
    case kPjlCtlCassette: {
      char padded[kCassetteSize] = {};
      memcpy(padded, cassette.text, cassette.len);
      return put_text(argument, {padded, kCassetteSize});
    }
    case kPjlCtlSetCassette: return set_cassette(argument);
    default: return -1;
  }
}
