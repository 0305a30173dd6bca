// The PJL parser's tables and media as the pages and the SNMP agent show
// them.
#include <cstring>

#include "print/port.h"
#include "print/ports/pjl_parser.h"
#include "print/ports/pjl_text.h"
#include "print/ports/port_stack.h"

namespace {

// Bounded writer: never past size - 1, always NUL-terminated.
struct Out {
  char* dst;
  size_t size;
  size_t n = 0;
  // Stops silently at the limit, so longer text is cut and n stays at what was stored.
  void put(std::string_view s) {
    for (char c : s) {
      // Written as n + 1 because size - 1 would wrap for size 0. With size 4, three characters go
      // in and the fourth byte is left for the NUL.
      if (n + 1 >= size) return;
      dst[n++] = c;
    }
  }
  size_t end() {
    if (size) dst[n < size ? n : size - 1] = '\0';
    return n;
  }
};

// A printer's text goes into a page: the characters HTML gives a meaning
// are written as entities.
std::string_view html_entity(const char& c) {
  switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    // The view points at the caller's character, which is why c comes by reference: a by-value
    // parameter would be gone once the view is returned.
    default: return {&c, 1};
  }
}

// The n-th (1-based) tab-separated name of the MEDIATYPE= list.
std::string_view media_name(std::string_view variables, int n) {
  // The names stand one per line below the MEDIATYPE= line, and the result is a view into
  // variables. For "MEDIATYPE=\n\tPLAIN\n\tBOND" and n = 2, the first pass steps over PLAIN and
  // the second returns BOND.
  size_t at = variables.find("MEDIATYPE=");
  if (at == pjl::npos || n < 1) return {};
  size_t p = variables.find('\n', at);
  for (int i = 0; i < n && p != pjl::npos; ++i) {
    std::string_view line = pjl::line_at(variables, p + 1);
    size_t start = line.find_first_not_of('\t');
    // Without a blank behind the name, find_first_of gives npos; the count is then still larger
    // than the rest, and substr cuts it at the line's end.
    if (i == n - 1) return start == pjl::npos ? std::string_view{} : line.substr(start, line.find_first_of(" \t", start) - start);
    p = variables.find('\n', p + 1);
  }
  return {};
}

// The 1-based index of name among the first count entries, or 0.
template <typename Entry>
int index_of(std::string_view name, int count, Entry entry) {
  // media_name answers an empty view for an entry it lacks, so an empty name would match the first
  // such gap.
  if (name.empty()) return 0;
  for (int i = 1; i <= count; ++i)
    if (entry(i) == name) return i;
  return 0;
}

}  // namespace

size_t PJL_Parser::table_html(char* dst, size_t size, std::string_view table) {
  Out out{dst, size};
  out.put("<TABLE BORDER=\"1\" CELLPADDING=\"2\"><tbody valign=top>\n");
  bool first_line = true;
  for (char c : table) {
    if (c == '\t') out.put(first_line ? "<TH> " : "<TD> ");
    else if (c == '\n') {
      out.put("\n<TR> ");
      first_line = false;
    } else if (c != '\r') {
      out.put(html_entity(c));
    }
  }
  out.put("</TABLE>\n");
  return out.end();
}

// Line ends vanish and the tab opening the next line separates: "\tA\n\tB" with ',' becomes "A,B".
// Tabs ahead of the first text write nothing.
size_t PJL_Parser::table_text(char* dst, size_t size, std::string_view table, char separator) {
  Out out{dst, size};
  for (char c : table) {
    if (c == '\t' && out.n > 0) out.put({&separator, 1});
    else if (c != '\t' && c != '\r' && c != '\n') out.put({&c, 1});
  }
  return out.end();
}

size_t PJL_Parser::media_type(int n, char* dst, size_t size) const {
  Out out{dst, size};
  if (n <= media_type_count) out.put(media_name(variables.view(), n));
  return out.end();
}

// The value behind "K<name>WEIGHT=" in the K-variables, up to a blank.
size_t PJL_Parser::media_weight(int n, char* dst, size_t size) const {
  Out out{dst, size};
  char key[96];
  std::string_view name = n <= media_type_count ? media_name(variables.view(), n) : std::string_view{};
  // The key needs name.size() + 7 bytes, for example KPLAINWEIGHT for PLAIN. A name of more than
  // 87 characters gives an empty weight.
  if (!name.empty() && name.size() + 8 < sizeof key) {
    size_t k = 0;
    key[k++] = 'K';
    memcpy(key + k, name.data(), name.size());
    k += name.size();
    memcpy(key + k, "WEIGHT", 6);
    k += 6;
    std::string_view kv = kvariables.view();
    size_t at = pjl::value_of(kv, {key, k});
    if (at != pjl::npos) {
      std::string_view v = pjl::line_at(kv, at);
      out.put(v.substr(0, v.find(' ')));
    }
  }
  return out.end();
}

int PJL_Parser::media_weight_class(int n) const {
  char weight[32];
  // The match is exact and case-sensitive, so a missing weight and an unlisted word both end as 0.
  std::string_view w(weight, media_weight(n, weight, sizeof weight));
  if (w == "HEAVY") return 1;
  if (w == "LIGHT") return 2;
  if (w == "EXHEAVY") return 3;
  return 0;
}

int PJL_Parser::tray_media_index(int row) const {
  char field[kTableSize + 1];
  // Rows count from 1 here but from 0 in table_field. The buffer has room for the whole kept table
  // and its NUL.
  size_t n = table_field(in_tray_status.view(), false, row - 1, 2, field, sizeof field);
  std::string_view vars = variables.view();
  return index_of({field, n}, media_type_count, [vars](int i) { return media_name(vars, i); });
}

int PJL_Parser::tray_paper_index(int row) const {
  char field[kTableSize + 1];
  size_t n = table_field(in_tray_status.view(), false, row - 1, 1, field, sizeof field);
  std::string_view list = papers.view();
  // index_of counts from 1 and list_line from 0, hence i - 1; media_name counts from 1 itself and
  // takes i unchanged.
  return index_of({field, n}, paper_count, [list](int i) { return pjl::list_line(list, i - 1); });
}

PJL_Parser* pjl_parser_of_port(int port) {
  if (port < 0 || port >= kPortCount) return nullptr;
  return port_dev[port] ? port_dev[port]->parser() : nullptr;
}

int pjl_media_value(int column, int port, int row, PjlMediaValue* out) {
  const PJL_Parser* parser = pjl_parser_of_port(port);
  if (!parser || row < 1) return 0;
  bool tray = column == kPjlTrayMediaType || column == kPjlTrayPaper;
  // Tray columns are bounded by the trays, the others by the media types, so a valid row in one
  // group may be refused in the other.
  if (row > (tray ? parser->in_tray_count : parser->media_type_count)) return 0;
  // is_text tells the caller which part of out to read: number is not written for a media name,
  // and text stays empty for the numeric columns.
  out->is_text = column == kPjlMediaName;
  out->length = 0;
  out->text[0] = '\0';
  switch (column) {
    case kPjlTrayMediaType: out->number = parser->tray_media_index(row); break;
    case kPjlTrayPaper: out->number = parser->tray_paper_index(row); break;
    case kPjlMediaName: out->length = parser->media_type(row, out->text, sizeof out->text); break;
    case kPjlMediaWeight: out->number = parser->media_weight_class(row); break;
    default: return 0;
  }
  return 1;
}
