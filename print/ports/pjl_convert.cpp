// Parsing of PJL replies into the parser's fields.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/timer.h"
#include "print/job.h"
#include "print/ports/pjl_parser.h"
#include "print/ports/pjl_text.h"
#include "print/prtnot.h"

namespace pjl {

size_t value_of(std::string_view r, std::string_view name, size_t from) {
  for (size_t at = r.find(name, from); at != npos; at = r.find(name, at + 1)) {
    size_t p = at + name.size();
    while (p < r.size() && r[p] == ' ') ++p;
    if (p >= r.size() || r[p] != '=') continue;
    ++p;
    while (p < r.size() && r[p] == ' ') ++p;
    return p;
  }
  return npos;
}

int number_at(std::string_view r, size_t pos, int fallback) {
  while (pos < r.size() && r[pos] == ' ') ++pos;
  bool negative = pos < r.size() && r[pos] == '-';
  if (negative || (pos < r.size() && r[pos] == '+')) ++pos;
  if (pos >= r.size() || !isdigit(static_cast<unsigned char>(r[pos]))) return fallback;
  long value = 0;
  for (; pos < r.size() && isdigit(static_cast<unsigned char>(r[pos])); ++pos) {
    if (value < 100000000) value = value * 10 + (r[pos] - '0');
  }
  return static_cast<int>(negative ? -value : value);
}

std::string_view line_at(std::string_view r, size_t pos) {
  if (pos >= r.size()) return {};
  std::string_view rest = r.substr(pos);
  return rest.substr(0, rest.find_first_of("\r\n"));
}

std::string_view after_line(std::string_view r) {
  size_t eol = r.find('\n');
  return eol == npos ? std::string_view{} : r.substr(eol + 1);
}

std::string_view list_line(std::string_view list, size_t row) {
  size_t p = 0;
  for (size_t i = 0; i < row; ++i) {
    p = list.find('\n', p);
    if (p == npos) return {};
    ++p;
  }
  std::string_view line = line_at(list, p);
  size_t start = line.find_first_not_of('\t');
  return start == npos ? std::string_view{} : line.substr(start);
}

bool starts_with(std::string_view r, std::string_view prefix) { return r.substr(0, prefix.size()) == prefix; }

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool quotable(std::string_view text) {
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace pjl

using namespace pjl;

namespace {

struct CodeBits {
  int code;
  uint16_t bits;
};
constexpr CodeBits kCodeBits[] = {
    {10002, 0x80}, {10003, 0x40}, {10036, 0x40}, {10006, 0x4}, {40038, 0x4}, {16012, 0x2},
    {40010, 0x20}, {40024, 0x20}, {40046, 0x20}, {40047, 0x20}, {40021, 0x8}, {40022, 0x1},
};
// Whole classes of codes: a code the table above does not name still stops
// the printer when its class does.
struct CodeClass {
  int first;
  int last;
  uint16_t bits;
};
constexpr uint16_t kServiceCall = 0x4000;
constexpr uint16_t kEngineError = 0x100;
constexpr uint16_t kMiscError = 0x8000;
constexpr CodeClass kCodeClasses[] = {
    {40001, 40999, kServiceCall},  // operator intervention (40000 is sleep)
    {41000, 41999, kPrtTrayPaperOut | kPrtPaperEmpty},  // paper out in a tray
    {42000, 42999, 0x1},           // paper jam
    {43000, 43999, kMiscError},    // optional paper handling device
    {44000, 44999, 0x1},           // paper jam
    {50000, 59999, kEngineError},  // hardware error
};

constexpr int kTableMax = 49;
constexpr int kEnumMax = 79;

// A value with blanks and double quotes left out, to CR or LF.
template <size_t N>
void keep_plain(std::string_view value, PjlText<N>* out) {
  char text[N];
  size_t n = 0;
  for (char c : value) {
    if (c == '\r' || c == '\n') break;
    if (c != '"' && c != ' ' && n < N) text[n++] = c;
  }
  out->set({text, n});
}

// A "[n TABLE]" or "[n ENUMERATED]" block behind name: its count and the
// n lines after the header line (all of them, or nothing is stored).
template <size_t N>
bool take_table(std::string_view r, std::string_view name, bool enumerated, int* count, PjlText<N>* out) {
  size_t at = r.find(name);
  if (at == npos) return false;
  size_t open = r.find('[', at);
  if (open == npos) return false;
  int n = number_at(r, open + 1, 0);
  std::string_view head = line_at(r, open);
  bool kind_ok = head.find(enumerated ? "ENUMERATED]" : "TABLE]") != npos;
  if (!kind_ok || n < 1 || n > (enumerated ? kEnumMax : kTableMax)) return false;
  size_t start = r.find('\n', open);
  if (start == npos) return false;
  size_t end = ++start;
  for (int i = 0; i < n; ++i) {
    end = r.find('\n', end);
    if (end == npos) return false;
    ++end;
  }
  out->set(r.substr(start, end - start));
  *count = enumerated ? n : n - 1;
  return true;
}

}  // namespace

uint16_t pjl_code_status(int code) {
  uint16_t bits = 0;
  for (const CodeBits& row : kCodeBits)
    if (row.code == code) bits |= row.bits;
  for (const CodeClass& c : kCodeClasses)
    if (code >= c.first && code <= c.last) bits |= c.bits;
  return bits;
}

void PJL_Parser::recompute_status() {
  status = static_cast<uint16_t>((online ? 0 : 0x80) | pjl_code_status(code) | pjl_code_status(code2));
}

void PJL_Parser::convert_config(std::string_view r) {
  if (r.find("DEVICE\r\n") != npos) config_seen = 1;
  size_t at;
  if ((at = value_of(r, "MEMORY")) != npos) memory = number_at(r, at);
  if ((at = value_of(r, "DISPLAY LINES")) != npos) display_lines = number_at(r, at);
  if ((at = value_of(r, "DISPLAY CHARACTER SIZE")) != npos) display_char_size = number_at(r, at);
  if ((at = value_of(r, "SERIAL NUMBER")) != npos) keep_plain(r.substr(at), &serial_number);
  if ((at = value_of(r, "FIRMWARE DATECODE")) != npos) {
    keep_plain(r.substr(at), &firmware_version);
    if (r.size() - at > 10 && firmware_version.len > 8) firmware_version.set(firmware_version.view().substr(8));
  }
  if ((at = value_of(r, "CONTROLLER FIRMWARE VERSION")) != npos) firmware_version.set(line_at(r, at));
  if ((at = value_of(r, "ENGINE FIRMWARE VERSION")) != npos) engine_version.set(line_at(r, at));
  if (!in_trays.len) take_table(r, "IN TRAYS ", false, &in_tray_count, &in_trays);
  if (!out_trays.len) take_table(r, "OUT TRAYS ", true, &out_tray_count, &out_trays);
  if (!papers.len) take_table(r, "PAPERS ", true, &paper_count, &papers);
}

void PJL_Parser::convert_kconfig(std::string_view r) {
  size_t at;
  if ((at = value_of(r, "WASTE TONER")) != npos) {
    std::string_view v = line_at(r, at);
    if (starts_with(v, "FULL")) waste_toner = 100;
    else if (starts_with(v, "NOTFULL")) waste_toner = 5;
  }
  if ((at = value_of(r, "BLACK TONER LEVEL")) != npos) {
    std::string_view v = line_at(r, at);
    if (starts_with(v, "EMPTY")) black_toner = 0;
    else if (starts_with(v, "LOW")) black_toner = 5;
    else if (starts_with(v, "FULL")) black_toner = 100;
    else black_toner = number_at(r, at, black_toner);
  }
  if ((at = value_of(r, "ENGINE VERSION")) != npos) engine_version.set(line_at(r, at));
}

// Lines of the panel, split at '/' into the printer's display lines.
void PJL_Parser::convert_display(std::string_view value, bool second) {
  if (!value.empty() && value[0] == '"') {
    value = value.substr(1);
    value = value.substr(0, value.find('"'));
  } else {
    value = value.substr(0, value.find('\r'));
  }
  PjlText<kPanelLine>* lines = second ? display2 : display1;
  if (display_lines > 0 && display_char_size > 0) {
    int count = display_lines < 2 ? display_lines : 2;
    for (int i = 0; i < count; ++i) {
      display1[i].set({});
      display2[i].set({});
      size_t take = value.size() < static_cast<size_t>(display_char_size) ? value.size() : static_cast<size_t>(display_char_size);
      lines[i].set(value.substr(0, take));
      value = value.substr(take);
      if (!value.empty() && value[0] == '/') value = value.substr(1);
    }
    return;
  }
  bool own_panel = device && (device->maker == kMakerDromsel || device->maker == kMakerEpson || device->maker == kMakerUtax);
  if (second || !own_panel) return;
  display_lines = 1;
  display_char_size = static_cast<int>(value.size() < kPanelLine ? value.size() : kPanelLine);
  display1[0].set(value);
}

// Told while the printer cancels the job it prints: news when it begins.
void PJL_Parser::note_canceling(std::string_view r) {
  bool now = false;
  for (const char* name : {"CODE", "CODE2"}) {
    size_t at = value_of(r, name);
    if (at != npos && number_at(r, at) == kPjlCancelingJob) now = true;
  }
  if (now && !canceling) job_printer_canceling(printing_job());
  canceling = now;
}

// A value close to the end of the reply is cut short: the printer sent a
// broken reply, and nothing more of it is used. Where the parser does not
// keep the printer's status (a transport carries it), only the cancel of
// a job counts.
void PJL_Parser::convert_status(std::string_view r) {
  note_canceling(r);
  if (!pjl_status) return;
  code = code2 = 0;
  struct Field {
    const char* name;
    int line;
  };
  static constexpr Field kFields[] = {{"CODE", 721}, {"CODE2", 736}, {"ONLINE", 751}};
  online = 1;
  for (const Field& f : kFields) {
    size_t at = value_of(r, f.name);
    if (at == npos) continue;
    if (r.size() - at < 5) {
      fprintf(stderr, "***** % 5d PJL_Parser::%s() ***** should not occur!\n", f.line, "convert");
      return;
    }
    if (f.line == 721) code = number_at(r, at);
    else if (f.line == 736) code2 = number_at(r, at);
    else online = r[at] == 'T';
  }
  size_t at;
  if ((at = value_of(r, "DISPLAY")) != npos) convert_display(r.substr(at), false);
  if ((at = value_of(r, "DISPLAY2")) != npos) convert_display(r.substr(at), true);
}

namespace {
constexpr std::string_view kJobIdName = "NAME=\"JoBiD: ";
constexpr std::string_view kCanceledWord = "CANCELED";
constexpr std::string_view kNoJobName = "NAME=\"NoJoBiD";
constexpr int kNoJobId = -1;

// The record's job while it is still the job the record was taken for: a
// finished job's table entry may already hold another one.
PrintJob* job_of(const PJL_Parser::JobRecord* rec) {
  return rec->job && rec->job->id == rec->id ? rec->job : nullptr;
}

// A job the printer canceled ends with a line of its own saying so.
bool has_line(std::string_view r, std::string_view word) {
  for (size_t p = 0; p < r.size();) {
    if (line_at(r, p) == word) return true;
    p = r.find('\n', p);
    if (p == npos) break;
    ++p;
  }
  return false;
}

}  // namespace

void PJL_Parser::convert_page(std::string_view r) {
  int page = number_at(after_line(r), 0);
  if (job_count == 0) {
    other_pages = page;
    return;
  }
  current_job = job_ring[job_head];
  if (PrintJob* job = job_of(current_job)) {
    job->pages = current_job_pages + page;
    job_printer_heard(job);
  }
}

// The job the printer works on: the oldest it started and has not ended.
PrintJob* PJL_Parser::printing_job() const { return job_count > 0 ? job_of(job_ring[job_head]) : nullptr; }

void PJL_Parser::job_started(std::string_view r) {
  size_t at = r.find(kJobIdName);
  if (at == npos || free_count == 0) return;
  int id = number_at(r, at + kJobIdName.size(), kNoJobId);
  if (id == kNoJobId) return;
  JobRecord* rec = free_records[--free_count];
  rec->id = id;
  rec->job = job_find(id);
  if (!rec->job || job_count >= kJobRecords) {
    free_records[free_count++] = rec;
    return;
  }
  job_ring[(job_head + job_count++) % (kJobRecords + 1)] = rec;
  job_printer_heard(rec->job);
}

// The printer ends its jobs in the order they came: records older than the
// named one belong to jobs whose end was not heard, and go with it, ended.
void PJL_Parser::end_named_job(int id, int pages, bool canceled) {
  for (;;) {
    current_job = job_ring[job_head];
    job_head = (job_head + 1) % (kJobRecords + 1);
    --job_count;
    free_records[free_count++] = current_job;
    if (current_job->id == id) break;
    job_printer_ended(job_of(current_job), false);
    current_job_pages = 0;
  }
  PrintJob* job = job_of(current_job);
  int job_pages = job ? job->pages : 0;
  int most = current_job_pages > pages ? current_job_pages : pages;
  if (job_pages > most) most = job_pages;
  if (job) job->pages = most;
  page_counter += most;
  current_job_pages = 0;
  current_job = nullptr;
  job_printer_ended(job, canceled);
}

bool PJL_Parser::ring_holds(int id) const {
  for (int i = 0; i < job_count; ++i)
    if (job_ring[(job_head + i) % (kJobRecords + 1)]->id == id) return true;
  return false;
}

void PJL_Parser::jobs_lost() {
  for (int i = 0; i < job_count; ++i) job_printer_lost(job_of(job_ring[(job_head + i) % (kJobRecords + 1)]));
  if (device) job_printer_gone(device->port);
}

// An end that names a job of this daemon ends that job's record; one naming
// a job it did not see start ends that job when it still waits for its
// printer (its printer was away meanwhile, its start missed), else counts
// its pages for the printer and leaves the other jobs' records.
void PJL_Parser::job_ended(std::string_view r, bool canceled) {
  size_t at = value_of(r, "PAGES");
  int pages = at == npos ? 0 : number_at(r, at);
  size_t named = r.find(kJobIdName);
  int id = named == npos ? kNoJobId : number_at(r, named + kJobIdName.size(), kNoJobId);
  PrintJob* awaited = named == npos || ring_holds(id) ? nullptr : job_find(id);
  if (named != npos && ring_holds(id)) {
    end_named_job(id, pages, canceled);
  } else if (awaited && job_at_printer(awaited)) {
    awaited->pages = std::max(awaited->pages, pages);
    page_counter += pages;
    job_printer_ended(awaited, canceled);
  } else if (r.find(kNoJobName) != npos) {
    other_pages = other_pages > pages ? other_pages : pages;
    page_counter += other_pages;
    other_pages = 0;
  } else if (named == npos && job_count > 0) {
    current_job = job_ring[job_head];
    current_job_pages += pages;
    if (PrintJob* job = job_of(current_job)) {
      job->pages = current_job_pages;
      job_printer_heard(job);
    }
  } else if (pages != 0) {
    page_counter += pages;
    other_pages -= pages > other_pages ? pages : other_pages;
  }
}

void PJL_Parser::convert_job(std::string_view r) {
  bool canceled = has_line(r, kCanceledWord);
  if (r.find("START") != npos) job_started(r);
  else if (r.find("END") != npos || canceled) job_ended(r, canceled);
}

void PJL_Parser::convert(std::string_view r) {
  size_t at;
  if (starts_with(r, "@PJL INFO CONFIG")) {
    convert_config(r);
  } else if (starts_with(r, "@PJL INFO KINTRAYSTATUS")) {
    if (take_table(r, "IN TRAY STATUS ", false, &in_tray_count, &in_tray_status)) in_tray_status_tick = ticks_now();
  } else if (starts_with(r, "@PJL INFO VARIABLES")) {
    variables.set(r);
    at = r.find("MEDIATYPE=");
    size_t open = at == npos ? npos : r.find('[', at);
    media_type_count = open == npos ? 0 : number_at(r, open + 1);
  } else if (starts_with(r, "@PJL INFO KVARIABLES")) {
    kvariables.set(r);
  } else if (starts_with(r, "@PJL INFO KCONFIG")) {
    convert_kconfig(r);
  } else if (starts_with(r, "@PJL USTATUS DEVICE") || starts_with(r, "@PJL INFO STATUS")) {
    convert_status(r);
  } else if (starts_with(r, "@PJL USTATUS PAGE")) {
    convert_page(r);
  } else if (starts_with(r, "@PJL USTATUS JOB")) {
    convert_job(r);
  } else if (starts_with(r, "@PJL INFO PAGECOUNT")) {
    at = value_of(r, "PAGECOUNT");
    page_counter = at != npos ? number_at(r, at) : number_at(after_line(r), 0);
  } else if (starts_with(r, "@PJL DINQUIRE KASSETNUM")) {
    std::string_view v = r.size() > 25 ? r.substr(25) : std::string_view{};
    v = v.substr(0, v.find_first_of(std::string_view("\0\r\n", 3))).substr(0, kCassetteSize);
    // The number goes back to the printer in DEFAULT KASSETNUM.
    cassette.set(quotable(v) ? v : std::string_view{});
  } else if (starts_with(r, "@PJL INQUIRE KTONERCAPACITY")) {
    // The printer reports hundreds of pages; a huge figure saturates.
    long long pages = 100LL * (r.size() > 29 ? number_at(r, 29) : 0);
    toner_capacity = static_cast<int>(std::clamp<long long>(pages, INT_MIN, INT_MAX));
  }
  recompute_status();
}

// Row r of a TABLE copy is behind r + 1 line ends (the column names come
// first); row r of a list behind r - 1. The field is behind the (c + 2)-th tab.
size_t PJL_Parser::table_field(std::string_view table, bool enumerated, int row, int column, char* dst, size_t size) {
  int skip = enumerated ? row - 1 : row + 1;
  if (skip < 0 || column < 0) return 0;
  size_t p = 0;
  for (int i = 0; i < skip; ++i) {
    p = table.find('\n', p);
    if (p == npos) return 0;
    ++p;
  }
  std::string_view line = line_at(table, p);
  size_t tab = 0;
  for (int i = 0; i < column + 2; ++i) {
    tab = line.find('\t', tab);
    if (tab == npos) return 0;
    ++tab;
  }
  std::string_view field = line.substr(tab, line.find('\t', tab) - tab);
  if (dst && field.size() < size) {
    memcpy(dst, field.data(), field.size());
    dst[field.size()] = '\0';
  }
  return field.size();
}
