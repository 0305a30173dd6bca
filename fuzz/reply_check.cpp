// The decoders of the fuzz targets' answer checks.
#include "reply_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "core/params.h"
#include "services/thinprint/thinprint_wire.h"

namespace {

// Walks a captured server answer from its first byte and returns text for the first fault found,
// or an empty string when it passes; reply_require turns such text into an abort. The HTTP check
// calls one_response in a loop, sharing one offset into the stream, and hands the first final
// reply's body to the IPP check when the caller expects IPP. The binary walks compare the bytes
// left with what a field needs before reading it, so that order must stay. State lives in locals,
// except that the ThinPrint check also reads the device's current bandwidth settings.
constexpr uint16_t kDnsClassIn = 1;
// The top bit of a record's class field. The same bit in a question's class asks for a unicast
// reply, so both loops mask it off before comparing the class.
constexpr uint16_t kCacheFlush = 0x8000;
constexpr uint16_t kDnsTypePtr = 12;
constexpr uint16_t kDnsTypeA = 1, kDnsTypeSrv = 33, kDnsTypeNsec = 47;
constexpr uint32_t kTtlHost = 120, kTtlOther = 4500, kTtlLegacy = 10;
constexpr uint16_t kFlagResponse = 0x8000, kFlagAuthoritative = 0x0400, kFlagTruncated = 0x0200,
                   kFlagRecursionDesired = 0x0100;

// The caller must have made sure that two bytes are there. Bytes 01 02 give 1 * 256 + 2 = 258.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The high half is widened to unsigned before the shift, so a first byte of 0x80 or more cannot
// overflow a signed int.
uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(be16(p)) << 16 | be16(p + 2); }

// The range test comes first because strchr also finds the terminating NUL of its set and would
// report a zero byte as a separator.
bool token_char(char c) {
  return c > ' ' && c < 127 && !strchr("()<>@,;:\\\"/[]?={}", c);
}

// The value of a header (first one, case ignored), or nullptr.
bool header_value(const std::string& head, const char* name, std::string* value) {
  // Each line of head must end in CR LF, as one_response cuts it. Otherwise find gives npos, and
  // end + 2 wraps round to 1 and scans the head again.
  size_t at = 0, len = strlen(name);
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    std::string line = head.substr(at, end - at);
    at = end + 2;
    // The length test makes line[len] a valid index, and the colon there stops a longer header
    // name with the same beginning from matching.
    if (line.size() > len && line[len] == ':' && strncasecmp(line.c_str(), name, len) == 0) {
      size_t v = len + 1;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      size_t e = line.size();
      while (e > v && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
      *value = line.substr(v, e - v);
      return true;
    }
  }
  return false;
}

// Relies on the same CR LF ending of each line as header_value, and counts repeats that
// header_value would hide by stopping at the first match.
int count_headers(const std::string& head, const char* name) {
  int n = 0;
  size_t at = 0, len = strlen(name);
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    // Requiring more than len characters before the line's end keeps the colon looked up inside
    // this line, not in the next one.
    if (end - at > len && head[at + len] == ':' && strncasecmp(head.c_str() + at, name, len) == 0) ++n;
    at = end + 2;
  }
  return n;
}

// The chunked body at *at: false with why on a fault.
bool read_chunks(const std::string& r, size_t* at, std::string* body, std::string* why) {
  // Each round takes one size line and its data, leaving *at behind the chunk's CR LF. For
  // "3\r\nabc\r\n0\r\n\r\n" the first round appends "abc", and the second meets size 0 and its
  // closing empty line.
  for (;;) {
    size_t end = r.find("\r\n", *at);
    if (end == std::string::npos) return *why = "a chunk-size line without its end", false;
    std::string line = r.substr(*at, end - *at);
    size_t digits = 0;
    while (digits < line.size() && isxdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    // One to eight hex digits are taken, so strtoul stays within 32 bits; only a chunk extension
    // after ';' may follow. "1a;x" has two digits and gives 26.
    if (digits == 0 || digits > 8 || (digits < line.size() && line[digits] != ';'))
      return *why = "chunk-size line \"" + line + "\"", false;
    size_t size = strtoul(line.substr(0, digits).c_str(), nullptr, 16);
    *at = end + 2;
    if (size == 0) {
      // Trailer lines up to the empty one.
      for (;;) {
        size_t e = r.find("\r\n", *at);
        if (e == std::string::npos) return *why = "a chunked body without its last empty line", false;
        // A CR LF found right at *at is the empty line that ends the body; anything before it is
        // skipped as a trailer line.
        bool empty = e == *at;
        *at = e + 2;
        if (empty) return true;
      }
    }
    // Counts the CR LF behind the data too, so the append and the compare below stay inside the
    // stream. *at is never past the end here, so the subtraction cannot wrap.
    if (r.size() - *at < size + 2) return *why = "a chunk cut short", false;
    body->append(r, *at, size);
    *at += size;
    if (r.compare(*at, 2, "\r\n") != 0) return *why = "chunk data not followed by CR LF", false;
    *at += 2;
  }
}

// One response at *at.
std::string one_response(const std::string& r, size_t* at, bool head_request, HttpReply* out, bool* last) {
  // On success *at stands behind this reply's head and body. *last is set for a final reply and
  // left alone for an interim one.
  size_t line_end = r.find("\r\n", *at);
  if (line_end == std::string::npos) return "a reply without a whole status line";
  std::string status = r.substr(*at, line_end - *at);
  // The size test must come first, as the later ones index up to status[11]. The code must be 100
  // to 599 and be followed by a space or the line's end.
  if (status.size() < 12 || (status.compare(0, 9, "HTTP/1.0 ") != 0 && status.compare(0, 9, "HTTP/1.1 ") != 0) ||
      !isdigit(static_cast<unsigned char>(status[9])) || status[9] < '1' || status[9] > '5' ||
      !isdigit(static_cast<unsigned char>(status[10])) || !isdigit(static_cast<unsigned char>(status[11])) ||
      (status.size() > 12 && status[12] != ' ')) {
    return "status line \"" + status + "\"";
  }
  for (char c : status) {
    if ((c < ' ' && c != '\t') || c == 127) return "a control byte in the status line";
  }
  out->status = atoi(status.c_str() + 9);
  size_t head_end = r.find("\r\n\r\n", line_end);
  size_t head_start = line_end + 2;
  if (r.compare(head_start, 2, "\r\n") == 0) head_end = line_end;
  if (head_end == std::string::npos) return "a head without its empty line";
  // Keeps the CR LF of the last header line, which the line loops here and in the header helpers
  // depend on. For "HTTP/1.1 200 OK\r\n\r\n" both line_end and head_end are 15, so the head is
  // empty and the body starts at 19.
  out->head = head_end > line_end ? r.substr(head_start, head_end + 2 - head_start) : std::string();
  for (size_t a = 0; a < out->head.size();) {
    size_t e = out->head.find("\r\n", a);
    std::string line = out->head.substr(a, e - a);
    a = e + 2;
    size_t colon = line.find(':');
    // A folded continuation line fails as well: it has no colon, or its leading blank is refused
    // as a name character.
    if (colon == 0 || colon == std::string::npos) return "header line \"" + line + "\"";
    for (size_t i = 0; i < colon; ++i) {
      if (!token_char(line[i])) return "header name \"" + line.substr(0, colon) + "\"";
    }
    for (char c : line) {
      if ((c < ' ' && c != '\t') || c == '\r' || c == '\n' || c == 127) return "a control byte in \"" + line + "\"";
    }
  }
  *at = head_end + 4;
  // Repeated or competing length information is refused before any is used, since two readers
  // could then disagree on where the body ends.
  if (count_headers(out->head, "Content-Length") > 1) return "two Content-Length headers";
  std::string length_text, coding;
  bool has_length = header_value(out->head, "Content-Length", &length_text);
  bool chunked = header_value(out->head, "Transfer-Encoding", &coding);
  if (has_length && chunked) return "both Content-Length and Transfer-Encoding";
  if (chunked && strcasecmp(coding.c_str(), "chunked") != 0) return "Transfer-Encoding " + coding;
  // Stays -1 when the head gives no length, which below means that the body runs to the end of the
  // connection.
  long long length = -1;
  if (has_length) {
    // At most twelve decimal digits, so atoll cannot overflow and a sign or blank is refused.
    if (length_text.empty() || length_text.size() > 12 ||
        length_text.find_first_not_of("0123456789") != std::string::npos) {
      return "Content-Length \"" + length_text + "\"";
    }
    length = atoll(length_text.c_str());
  }
  int code = out->status;
  bool bodiless = code < 200 || code == 204 || code == 304 || head_request;
  // *last stays false, so check_http_replies goes on to the reply behind this one.
  if (code < 200) return "";  // an interim answer: the real one follows
  if (bodiless) {
    *last = *at >= r.size();
    // Bytes behind a HEAD answer's head are accepted only as the start of another reply. After a
    // 204 or 304 the next round makes the same demand through its status line check.
    if (!*last && head_request && r.compare(*at, 5, "HTTP/") != 0) return "a body after the head of a HEAD answer";
    return "";
  }
  if (chunked) {
    std::string why;
    if (!read_chunks(r, at, &out->body, &why)) return why;
  } else if (length >= 0) {
    if (static_cast<long long>(r.size() - *at) < length) {
      return "a body of " + std::to_string(r.size() - *at) + " bytes where the head says " + length_text;
    }
    out->body = r.substr(*at, static_cast<size_t>(length));
    *at += static_cast<size_t>(length);
  } else {
    // Nothing can follow a body framed by the connection's end, so the whole rest is taken and
    // this reply becomes the last.
    out->body = r.substr(*at);
    *at = r.size();
  }
  *last = *at >= r.size();
  return "";
}

// Checks the syntaxes with a fixed size, plus boolean and keyword; values with other tags pass
// unexamined. A three-byte value under tag 0x23 gives "enum of 3 bytes".
std::string value_check(uint8_t tag, const std::string& v) {
  auto need = [&](size_t n, const char* what) { return v.size() == n ? std::string() : std::string(what) + " of " + std::to_string(v.size()) + " bytes"; };
  switch (tag) {
    case 0x21: return need(4, "integer");
    case 0x23: return need(4, "enum");
    case 0x22:
      if (v.size() != 1 || static_cast<uint8_t>(v[0]) > 1) return "boolean value";
      return "";
    case 0x31: return need(11, "dateTime");
    case 0x32: return need(9, "resolution");
    case 0x33: return need(8, "rangeOfInteger");
    case 0x44:  // keyword
      if (v.empty()) return "an empty keyword";
      return "";
    default: return "";
  }
}

}  // namespace

void reply_require(const std::string& fault, const char* service, const std::string& reply) {
  if (fault.empty()) return;
  // The dump is capped at 4096 bytes and written with fwrite, as an answer may hold NUL bytes that
  // would end a %s early.
  fprintf(stderr, "fuzz: malformed %s answer: %s\n--- answer (%zu bytes)\n", service, fault.c_str(), reply.size());
  fwrite(reply.data(), 1, reply.size() < 4096 ? reply.size() : 4096, stderr);
  fprintf(stderr, "\n---\n");
  abort();
}

std::string check_http_replies(const std::string& r, bool head_request, bool ipp, int64_t request_id,
                               HttpReply* first) {
  size_t at = 0;
  // An empty stream passes: a connection that closed without an answer is no fault here.
  bool last = r.empty();
  bool final_seen = false;
  while (!last) {
    HttpReply one;
    std::string why = one_response(r, &at, head_request, &one, &last);
    if (!why.empty()) return why;
    // Interim replies are passed over, so first and the IPP check get the first reply of 200 or
    // above. Later replies are still checked for their head and framing.
    if (one.status >= 200 && !final_seen) {
      final_seen = true;
      if (first) *first = one;
      std::string type;
      // header_value fills type before the comparison reads it, so the order of these conditions
      // matters. The type must match exactly, without parameters.
      if (ipp && one.status == 200 && header_value(one.head, "Content-Type", &type) && type == "application/ipp" &&
          !head_request) {
        why = check_ipp_response(one.body, request_id);
        if (!why.empty()) return "IPP: " + why;
      }
    }
    // Needed after an interim reply that ends the stream, as it leaves last false and another
    // round would find no status line.
    if (at >= r.size()) break;
  }
  return "";
}

std::string check_ipp_response(const std::string& body, int64_t request_id) {
  const auto* m = reinterpret_cast<const uint8_t*>(body.data());
  size_t n = body.size();
  // Eight header bytes and the end tag are the shortest message, which also covers the fixed reads
  // below.
  if (n < 9) return "a message of " + std::to_string(n) + " bytes";
  if (m[0] != 1 && m[0] != 2) return "version " + std::to_string(m[0]) + "." + std::to_string(m[1]);
  if (request_id >= 0 && be32(m + 4) != static_cast<uint32_t>(request_id)) return "another request id";
  // Attributes start behind the header. With a group tag at 8, the bytes 21 00 01 'a' 00 04 00 00
  // 00 05 are an integer named "a" of value 5 and take at from 9 to 19.
  size_t at = 8;
  int group = -1;
  bool named = false;
  std::set<std::string> names;
  std::string last_name;
  for (;;) {
    if (at >= n) return "no end-of-attributes tag";
    uint8_t tag = m[at++];
    if (tag == 0x03) break;
    if (tag < 0x10) {
      if (tag == 0x00 || tag > 0x07) return "delimiter tag " + std::to_string(tag);
      group = tag;
      // A new group forgets the current attribute and the names seen. An additional value cannot
      // continue across the border, and two job groups may each carry the same names.
      named = false;
      names.clear();
      continue;
    }
    if (tag == 0x7F) return "an extended value tag";
    if (group < 0) return "an attribute before any group";
    if (n - at < 2) return "an attribute cut in its name length";
    size_t name_length = be16(m + at);
    at += 2;
    // The two extra bytes are the value length behind the name, which is read without another
    // test.
    if (n - at < name_length + 2) return "an attribute cut in its name";
    std::string name(reinterpret_cast<const char*>(m + at), name_length);
    at += name_length;
    size_t value_length = be16(m + at);
    at += 2;
    if (n - at < value_length) return "an attribute cut in its value";
    std::string value(reinterpret_cast<const char*>(m + at), value_length);
    at += value_length;
    // An empty name marks a further value of the attribute before it, so one must already have
    // been seen in this group.
    if (name_length == 0) {
      if (!named) return "an additional value without an attribute";
    } else {
      named = true;  // unsupported-attributes echoes the request's names, whatever their bytes
      if (!names.insert(name).second) {
        return "\"" + name + "\" twice in group " + std::to_string(group);
      }
      last_name = name;
    }
    std::string why = value_check(tag, value);
    // last_name is kept through additional values, so a fault in one is reported under its
    // attribute's name.
    if (!why.empty()) return last_name + ": " + why;
  }
  if (at != n) return std::to_string(n - at) + " bytes after the end tag";
  return "";
}

std::string check_ftp_replies(const std::string& r) {
  size_t at = 0;
  // Non-empty while inside a multi-line reply. "211-Features" sets it to "211", a line " UTF8" is
  // passed over, and "211 End" clears it.
  std::string open_code;  // of a multi-line reply
  while (at < r.size()) {
    size_t end = r.find("\r\n", at);
    if (end == std::string::npos) return "a reply line without CR LF";
    std::string line = r.substr(at, end - at);
    at = end + 2;
    for (char c : line) {
      // Lines are cut at CR LF pairs, so a CR or LF still found here stands alone.
      if (c == '\r' || c == '\n' || c == '\0') return "a control byte in \"" + line + "\"";
    }
    bool coded = line.size() >= 3 && line[0] >= '1' && line[0] <= '5' && isdigit(static_cast<unsigned char>(line[1])) &&
                 isdigit(static_cast<unsigned char>(line[2])) && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
    if (!open_code.empty()) {
      // Inside a multi-line reply, lines of other shapes or codes are plain text; only the opening
      // code followed by a space or the line's end closes it.
      if (coded && line.compare(0, 3, open_code) == 0 && (line.size() == 3 || line[3] == ' ')) open_code.clear();
      continue;
    }
    if (!coded) return "reply line \"" + line + "\"";
    if (line.size() > 3 && line[3] == '-') open_code = line.substr(0, 3);
  }
  if (!open_code.empty()) return "a multi-line " + open_code + " reply without its last line";
  return "";
}

std::string check_lpd_reply(const std::string& r) {
  size_t at = 0;
  while (at < r.size()) {
    uint8_t b = static_cast<uint8_t>(r[at]);
    // An acknowledgement is recognised only where a line could start, and several may follow each
    // other.
    if (b == 0 || b == 255) {
      ++at;
      continue;
    }
    size_t end = r.find('\n', at);
    if (end == std::string::npos) return "a queue state line without its newline";
    // Without a NUL ahead find gives npos, which is greater than end, so the line passes.
    if (r.find('\0', at) < end) return "a NUL in a queue state line";
    at = end + 1;
  }
  return "";
}

std::string check_thinprint_answer(const std::string& request, const std::string& answer) {
  if (answer.empty()) return "";
  if (static_cast<uint8_t>(answer[0]) != kTpGreeting) return "no greeting";
  std::string rest = answer.substr(1);
  // The greeting alone is a complete answer, and without a whole command record there is nothing
  // to compare with. Past this point rest has at least one byte, so rest[0] is valid below.
  if (request.size() < kTpRecordSize || rest.empty()) return "";
  uint8_t record[kTpRecordSize];
  memcpy(record, request.data(), kTpRecordSize);
  TpCommandRecord command = tp_parse_command(record);
  uint8_t expected[8];
  size_t n = 0;
  switch (command.command) {
    case kTpVersionQuery: n = tp_version_answer(expected, sizeof expected); break;
    case kTpBandwidth:
      // The expected bytes come from the current settings, so call this before the parameters that
      // were live during the session are changed or reset.
      n = tp_bandwidth_answer(param_values.tp_bandwidth ? static_cast<uint32_t>(param_values.tp_bandwidthval) : 0,
                              expected, sizeof expected);
      break;
    case kTpListPrinters:
    case kTpListPrintersWide:
      if (static_cast<uint8_t>(rest[0]) != kTpProceed) return "a printer list without its proceed byte";
      if (rest.size() > kTpListMax) return "a printer list of " + std::to_string(rest.size()) + " bytes";
      return "";
    case kTpStartTls:
      return static_cast<uint8_t>(rest[0]) == kTpProceed ? "" : "STARTTLS answered with another byte";
    case kTpPrint:
    case kTpPrintWithAttributes:
      // A job may be answered with several status bytes, so each is tested against the highest
      // one, kTpRefused.
      for (char c : rest) {
        if (static_cast<uint8_t>(c) > kTpRefused) return "job status byte " + std::to_string(static_cast<uint8_t>(c));
      }
      return "";
    default: return rest == std::string(1, static_cast<char>(kTpRefused)) ? "" : "an unknown command not refused";
  }
  if (rest != std::string(reinterpret_cast<const char*>(expected), n)) return "an answer other than the wire's";
  return "";
}

std::string check_mdns_message(const uint8_t* m, size_t n, const MdnsQuery* legacy) {
  if (n < 12) return "a message shorter than its header";
  uint16_t flags = be16(m + 2);
  uint16_t counts[4] = {be16(m + 4), be16(m + 6), be16(m + 8), be16(m + 10)};
  bool response = flags & kFlagResponse;
  if (legacy) {
    if (be16(m) != legacy->id) return "a legacy reply without the query's id";
    uint16_t want = kFlagResponse | kFlagAuthoritative | (legacy->flags & kFlagRecursionDesired);
    // The truncation bit is free in a legacy reply; the others must be response, authoritative and
    // the querier's own RD bit. A query with flags 0x0100 wants 0x8500.
    if ((flags & ~kFlagTruncated) != want) return "legacy reply flags " + std::to_string(flags);
    if (counts[0] == 0) return "a legacy reply without its question";
  } else if (response && (be16(m) != 0 || flags != (kFlagResponse | kFlagAuthoritative))) {
    return "multicast answer id or flags (never truncated)";
  }
  size_t at = 12;
  // Moves *p behind one name and returns false if the name runs past the message. A compression
  // pointer ends the name after its two bytes and is not followed, so C0 0C advances by 2.
  auto skip_name = [&](size_t* p) {
    for (int hops = 0; *p < n; ++hops) {
      uint8_t len = m[*p];
      if (len == 0) return ++*p, true;
      if ((len & 0xC0) == 0xC0) return *p + 2 <= n ? (*p += 2, true) : false;
      if (len > 63 || hops > 127) return false;
      *p += 1 + len;
    }
    return false;
  };
  for (int i = 0; i < counts[0]; ++i) {
    // skip_name succeeds only with at no greater than n, so the subtraction on its right cannot
    // wrap; keep this order.
    if (!skip_name(&at) || n - at < 4) return "a question cut short";
    uint16_t qclass = be16(m + at + 2);
    // A legacy reply repeats the querier's question, so class 255 (any) is allowed there.
    if ((qclass & ~kCacheFlush) != kDnsClassIn && !(legacy && qclass == 255)) return "question class " + std::to_string(qclass);
    at += 4;
  }
  for (int i = 0; i < counts[1] + counts[2] + counts[3]; ++i) {
    if (!skip_name(&at) || n - at < 10) return "a record cut short";
    uint16_t type = be16(m + at);
    uint16_t rclass = be16(m + at + 2);
    uint32_t ttl = be32(m + at + 4);
    size_t length = be16(m + at + 8);
    at += 10;
    if (n - at < length) return "record data cut short";
    at += length;
    if ((rclass & ~kCacheFlush) != kDnsClassIn) return "record class " + std::to_string(rclass);
    if (type == kDnsTypePtr && (rclass & kCacheFlush)) return "a PTR record with the cache-flush bit";
    // In a query, the records behind the answer section are those a probe proposes, and they may
    // not have TTL 0.
    bool authority_probe = !response && i >= counts[1];
    uint32_t own_ttl = type == kDnsTypeA || type == kDnsTypeSrv || type == kDnsTypeNsec ? kTtlHost : kTtlOther;
    if (legacy) {
      if (rclass & kCacheFlush) return "the cache-flush bit in a legacy reply";
      if (ttl == 0 || ttl > kTtlLegacy) return "TTL " + std::to_string(ttl) + " in a legacy reply";
    } else if (ttl != 0 && ttl != own_ttl) {
      return "TTL " + std::to_string(ttl) + " of type " + std::to_string(type);
    } else if (authority_probe && ttl == 0) {
      return "probe record TTL 0";
    } else if (response && ttl != 0 && type != kDnsTypePtr && !(rclass & kCacheFlush)) {
      return "a unique record of type " + std::to_string(type) + " without the cache-flush bit";
    }
  }
  if (at != n) return std::to_string(n - at) + " bytes after the records";
  return "";
}
