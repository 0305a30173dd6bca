// Mail header fields, MIME parts and their transfer decoding.
#include "services/mail/mail_parse.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/buffer.h"
#include "services/http/base64.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Copy at most size-1 bytes of text, control characters left out.
void copy_clean(char* out, size_t size, const char* text, size_t length) {
  size_t w = 0;
  for (size_t i = 0; i < length && w + 1 < size; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7f) out[w++] = static_cast<char>(c);
  }
  out[w] = '\0';
}

const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// Each parameter of a header value ("; attribute=value", the value quoted
// or not) to take(attribute, its length, value, its length); a ';' within a
// quoted value is the value's.
template <typename Take>
void each_param(const char* value, Take take) {
  for (const char* p = strchr(value, ';'); p; p = strchr(p, ';')) {
    p = skip_blanks(p + 1);
    const char* eq = p + strcspn(p, "=; \t");
    if (*eq != '=') continue;
    const char* v = eq + 1;
    const char* end;
    if (*v == '"') {
      end = strchr(++v, '"');
      if (!end) return;
    } else {
      end = v + strcspn(v, "; \t");
    }
    take(p, static_cast<size_t>(eq - p), v, static_cast<size_t>(end - v));
    p = end;
  }
}

// The value of parameter name ("boundary", "name", ...) in a header value,
// quoted or not, into out; its length, or -1 when absent or too long.
long param_value(const char* value, const char* name, char* out, size_t size) {
  long found = -1;
  bool seen = false;
  size_t n = strlen(name);
  each_param(value, [&](const char* attr, size_t attr_len, const char* v, size_t len) {
    if (seen || attr_len != n || strncasecmp(attr, name, n) != 0) return;
    seen = true;
    if (len >= size) return;
    copy_clean(out, size, v, len);
    found = static_cast<long>(strlen(out));
  });
  return found;
}

constexpr int kNameSections = 32;

// Section k of a parameter in the extended form (name*k or name*k*; name*
// alone is section 0) appended to out at *w, its %XX escapes decoded when
// it is marked so, the charset'language' of the first section dropped:
// false when there is no such section.
bool name_section(const char* value, const char* name, int k, char* out, size_t* w, size_t size) {
  char want[16];  // "*k"
  snprintf(want, sizeof want, "*%d", k);
  bool found = false;
  size_t n = strlen(name);
  each_param(value, [&](const char* attr, size_t attr_len, const char* v, size_t len) {
    if (found || attr_len <= n || strncasecmp(attr, name, n) != 0 || attr[n] != '*') return;
    size_t rest = attr_len - n;  // "*", "*k" or "*k*"
    bool encoded = attr[attr_len - 1] == '*';
    bool alone = rest == 1 && k == 0;
    size_t digits = rest - (encoded ? 1 : 0);
    if (!alone && (digits != strlen(want) || strncmp(attr + n, want, digits) != 0)) return;
    found = true;
    const char* end = v + len;
    if (encoded && k == 0) {
      for (int quotes = 0; quotes < 2 && v < end; ++v) quotes += *v == '\'';
    }
    for (const char* p = v; p < end && *w + 1 < size; ++p) {
      if (encoded && *p == '%' && end - p >= 3 && hex_digit(p[1]) >= 0 && hex_digit(p[2]) >= 0) {
        out[(*w)++] = static_cast<char>(hex_digit(p[1]) * 16 + hex_digit(p[2]));
        p += 2;
      } else {
        out[(*w)++] = *p;
      }
    }
  });
  return found;
}

// A file name parameter: in the extended form when it is there (sections
// joined), else as such with its encoded words decoded. Its bytes stay in
// their charset; control characters go.
void param_name(const char* value, const char* name, char* out, size_t size) {
  char text[kMailHeaderFieldMax + 1];
  size_t w = 0;
  for (int k = 0; k < kNameSections && name_section(value, name, k, text, &w, sizeof text); ++k) {
  }
  if (w == 0) {
    char plain[kMailHeaderFieldMax + 1];
    if (param_value(value, name, plain, sizeof plain) < 0) return;
    w = mail_decode_words(plain, text, sizeof text);
  }
  copy_clean(out, size, text, w);
}

struct Keyword {
  const char* text;
  int value;
};

constexpr Keyword kContentTypes[] = {
    {"text", kContentText}, {"application", kContentApplication}, {"multipart", kContentMultipart},
    {"image", kContentImage}};
constexpr Keyword kEncodings[] = {
    {"7bit", kEncodingPlain}, {"8bit", kEncodingPlain}, {"binary", kEncodingPlain},
    {"base64", kEncodingBase64}, {"quoted-printable", kEncodingQuotedPrintable}};
constexpr Keyword kAlternative[] = {{"alternative", 1}};

// The table value of the token at text (ended by end, '/', ';' or blank).
template <size_t N>
int keyword_value(const Keyword (&table)[N], const char* text, int otherwise) {
  size_t n = 0;
  while (text[n] && text[n] != '/' && text[n] != ';' && !is_blank(text[n])) ++n;
  for (const Keyword& k : table) {
    if (strlen(k.text) == n && strncasecmp(text, k.text, n) == 0) return k.value;
  }
  return otherwise;
}

// One encoded word at text: its bytes decoded into out (up to end) and the
// length of the word, or 0 when text is no well-formed encoded word.
size_t decode_word(const char* text, char*& out, const char* end) {
  if (text[0] != '=' || text[1] != '?') return 0;
  const char* charset_end = strchr(text + 2, '?');
  if (!charset_end || charset_end == text + 2) return 0;
  char kind = static_cast<char>(charset_end[1] | 0x20);
  if ((kind != 'b' && kind != 'q') || charset_end[2] != '?') return 0;
  const char* data = charset_end + 3;
  const char* stop = strstr(data, "?=");
  if (!stop) return 0;
  for (const char* p = text; p < stop; ++p) {
    if (is_blank(*p)) return 0;
  }
  if (kind == 'b') {
    // The data ends at the '?' of "?=", outside the alphabet; what does
    // not fit the room left is cut.
    unsigned char bytes[kMailHeaderFieldMax];
    int n = base64_decode(data, bytes, sizeof bytes);
    for (int i = 0; i < n && out < end; ++i) *out++ = static_cast<char>(bytes[i]);
    return static_cast<size_t>(stop + 2 - text);
  }
  for (const char* p = data; p < stop && out < end; ++p) {
    if (*p == '_') {
      *out++ = ' ';
    } else if (*p == '=' && stop - p >= 3 && hex_digit(p[1]) >= 0 && hex_digit(p[2]) >= 0) {
      *out++ = static_cast<char>(hex_digit(p[1]) * 16 + hex_digit(p[2]));
      p += 2;
    } else {
      *out++ = *p;
    }
  }
  return static_cast<size_t>(stop + 2 - text);
}

}  // namespace

size_t mail_decode_words(const char* text, char* out, size_t size) {
  if (size == 0) return 0;
  char* w = out;
  const char* end = out + size - 1;
  char* after_word = nullptr;  // where the blanks after the last encoded word began
  for (const char* p = text; *p && w < end;) {
    char* at = w;
    size_t n = decode_word(p, w, end);
    if (n > 0) {
      if (after_word) {
        size_t k = static_cast<size_t>(w - at);
        memmove(after_word, at, k);
        w = after_word + k;
      }
      after_word = w;
      p += n;
      continue;
    }
    if (!is_blank(*p)) after_word = nullptr;
    *w++ = *p++;
  }
  *w = '\0';
  return static_cast<size_t>(w - out);
}

int MailParser::fetch(MailLine* line) {
  bool start = line_start_;
  int r = source_.next(line);
  if (r < 0) failed_ = true;
  if (r <= 0) return r;
  if (line->length > kMailLineMax) line->length = kMailLineMax;
  line_start_ = line->ends;
  return start ? 1 : 2;  // 2: a later piece of a line
}

// Header fields up to the blank line, folded lines joined: 1 at the blank
// line, 0 when the mail ended first, -1 when the source failed.
int MailParser::read_fields(bool main) {
  field_len_ = 0;
  MailLine line;
  for (;;) {
    int r = fetch(&line);
    if (r <= 0) {
      take_field(main);
      return r;
    }
    bool folded = r == 2 || (line.length > 0 && is_blank(line.text[0]));
    if (r == 1 && line.length == 0) {
      take_field(main);
      return 1;
    }
    if (!folded) {
      take_field(main);
      field_len_ = 0;
    }
    size_t room = kMailHeaderFieldMax - field_len_;
    size_t n = line.length < room ? line.length : room;
    memcpy(field_ + field_len_, line.text, n);
    field_len_ += n;
  }
}

void MailParser::take_field(bool main) {
  field_[field_len_] = '\0';
  for (size_t i = 0; i < field_len_; ++i) {
    if (field_[i] == '\t') field_[i] = ' ';
  }
  char* colon = strchr(field_, ':');
  field_len_ = 0;
  if (!colon) return;
  *colon = '\0';
  const char* value = skip_blanks(colon + 1);
  MailPart* part = main ? &main_ : &part_;
  if (strcasecmp(field_, "Content-Type") == 0) {
    take_content_type(value, part);
  } else if (strcasecmp(field_, "Content-Transfer-Encoding") == 0) {
    part->encoding = static_cast<MailEncoding>(keyword_value(kEncodings, value, kEncodingUnknown));
  } else if (strcasecmp(field_, "Content-Disposition") == 0) {
    if (!part->name[0]) param_name(value, "filename", part->name, sizeof part->name);
  } else if (!main) {
    return;
  } else if (strcasecmp(field_, "From") == 0) {
    const char* open = strrchr(value, '<');
    const char* close = open ? strchr(open, '>') : nullptr;
    if (open && close) copy_clean(from, sizeof from, open + 1, static_cast<size_t>(close - open - 1));
    else copy_clean(from, sizeof from, value, strlen(value));
  } else if (strcasecmp(field_, "Date") == 0) {
    copy_clean(date, sizeof date, value, strlen(value));
  } else if (strcasecmp(field_, "Subject") == 0) {
    copy_clean(subject, sizeof subject, value, strlen(value));
    char decoded[kMailHeaderFieldMax + 1];
    size_t n = mail_decode_words(value, decoded, sizeof decoded);
    copy_clean(subject_text, sizeof subject_text, decoded, n);
  }
}

void MailParser::take_content_type(const char* value, MailPart* part) {
  part->content = static_cast<MailContent>(keyword_value(kContentTypes, value, kContentOther));
  if (part->content == kContentMultipart) {
    char boundary[kMailBoundaryMax + 1];
    long n = param_value(value, "boundary", boundary, sizeof boundary);
    const char* subtype = strchr(value, '/');
    bool alternative = subtype && keyword_value(kAlternative, skip_blanks(subtype + 1), 0);
    if (n >= static_cast<long>(kMailBoundaryMin)) push_boundary(boundary, alternative);
    else part->content = kContentOther;  // no usable boundary: nothing to read in it
  } else if (part->content == kContentApplication || part->content == kContentImage) {
    param_name(value, "name", part->name, sizeof part->name);
  }
}

// A multipart's boundary; beyond the stack's depth the part stays unread.
void MailParser::push_boundary(const char* value, bool alternative) {
  if (depth_ + 1 >= kMailBoundaryDepth) {
    pushed_ = false;
    return;
  }
  Boundary& b = boundaries_[++depth_];
  b.length = strlen(value);
  memcpy(b.text, value, b.length + 1);
  b.alternative = alternative;
  b.parts = 0;
  pushed_ = true;
}

// The stack level of the boundary this line is ("--" boundary, then blanks
// or "--" for the closing one), -1 when it is none.
int MailParser::boundary_level(const MailLine& line, bool* closing) const {
  if (line.length < 2 + kMailBoundaryMin || line.text[0] != '-' || line.text[1] != '-') return -1;
  for (int d = depth_; d >= 0; --d) {
    const Boundary& b = boundaries_[d];
    if (line.length < 2 + b.length || memcmp(line.text + 2, b.text, b.length) != 0) continue;
    size_t at = 2 + b.length;
    *closing = line.length >= at + 2 && line.text[at] == '-' && line.text[at + 1] == '-';
    if (*closing) at += 2;
    while (at < line.length && is_blank(line.text[at])) ++at;
    if (at == line.length) return d;
  }
  return -1;
}

void MailParser::after_boundary(int level, bool closing) {
  depth_ = closing ? level - 1 : level;
  if (!closing) ++boundaries_[level].parts;
  if (!closing) at_ = At::kPartHeader;
  else at_ = depth_ >= 0 ? At::kBetween : At::kDone;
}

int MailParser::read_header() {
  main_ = MailPart{};
  pushed_ = false;
  int r = read_fields(true);
  if (r < 0) return 0;
  if (r == 0) at_ = At::kDone;
  else if (main_.content == kContentMultipart && pushed_) at_ = At::kBetween;
  else at_ = At::kSingle;
  return 1;
}

int MailParser::skip_to_boundary() {
  MailLine line;
  for (;;) {
    int r = fetch(&line);
    if (r <= 0) {
      at_ = At::kDone;
      return 0;
    }
    bool closing = false;
    int level = r == 1 ? boundary_level(line, &closing) : -1;
    if (level >= 0) {
      after_boundary(level, closing);
      return 1;
    }
  }
}

// A part's header: true when it is a part to hand out, false when it was
// a nested multipart (now on the stack) or the mail ended.
bool MailParser::start_part() {
  part_ = MailPart{};
  pushed_ = false;
  if (read_fields(false) <= 0) {
    at_ = At::kDone;
    return false;
  }
  if (part_.content == kContentMultipart) {
    if (pushed_) {
      at_ = At::kBetween;
      return false;
    }
    part_.content = kContentOther;  // nested too deep: skipped whole
  }
  if (part_.content == kContentNone) part_.content = kContentText;  // a part without a type is plain text
  for (int d = 0; d <= depth_; ++d) {
    if (boundaries_[d].alternative && boundaries_[d].parts > 1) part_.later_alternative = true;
  }
  at_ = At::kPart;
  return true;
}

void MailParser::reset_decoder() {
  out_len_ = out_pos_ = 0;
  line_end_due_ = false;
  b64_bits_ = 0;
  b64_count_ = 0;
  qp_carry_len_ = 0;
}

int MailParser::next_part() {
  for (;;) {
    switch (at_) {
      case At::kSingle:
        part_ = main_;
        if (part_.content == kContentNone) part_.content = kContentText;  // a mail without a type is plain text
        at_ = At::kPart;
        reset_decoder();
        return 1;
      case At::kPart:
      case At::kBetween:
        skip_to_boundary();
        break;
      case At::kPartHeader:
        if (start_part()) {
          reset_decoder();
          return 1;
        }
        break;
      case At::kHeader:
      case At::kDone:
        return 0;
    }
  }
}

void MailParser::put(uint8_t byte) {
  if (out_len_ < sizeof out_) out_[out_len_++] = byte;
}

void MailParser::put_line_end(bool keep_crlf) {
  if (keep_crlf) put('\r');
  put('\n');
}

void MailParser::decode_base64(const MailLine& line) {
  for (size_t i = 0; i < line.length; ++i) {
    char c = line.text[i];
    if (c == '=') {
      flush_base64();
      continue;
    }
    int v = base64_sextet(c);
    if (v < 0) continue;
    b64_bits_ = (b64_bits_ << 6) | static_cast<uint32_t>(v);
    if (++b64_count_ == 4) {
      put(static_cast<uint8_t>(b64_bits_ >> 16));
      put(static_cast<uint8_t>(b64_bits_ >> 8));
      put(static_cast<uint8_t>(b64_bits_));
      b64_bits_ = 0;
      b64_count_ = 0;
    }
  }
}

// The bytes of an unfinished group (padding, or the part ended early).
void MailParser::flush_base64() {
  if (b64_count_ == 2) put(static_cast<uint8_t>(b64_bits_ >> 4));
  if (b64_count_ == 3) {
    put(static_cast<uint8_t>(b64_bits_ >> 10));
    put(static_cast<uint8_t>(b64_bits_ >> 2));
  }
  b64_bits_ = 0;
  b64_count_ = 0;
}

// Escapes decoded; an escape cut by the end of a piece waits for the next
// one; "=" at the end of a line joins it to the next.
void MailParser::decode_qp(const MailLine& line) {
  char seq[kMailLineMax + sizeof qp_carry_];
  memcpy(seq, qp_carry_, qp_carry_len_);
  memcpy(seq + qp_carry_len_, line.text, line.length);
  size_t end = qp_carry_len_ + line.length;
  qp_carry_len_ = 0;
  bool soft = false;
  if (line.ends) {
    while (end > 0 && is_blank(seq[end - 1])) --end;
    soft = end > 0 && seq[end - 1] == '=';
    if (soft) --end;
  }
  for (size_t i = 0; i < end; ++i) {
    if (seq[i] != '=') {
      put(static_cast<uint8_t>(seq[i]));
    } else if (!line.ends && end - i < 3) {
      qp_carry_len_ = end - i;
      memcpy(qp_carry_, seq + i, qp_carry_len_);
      break;
    } else if (end - i >= 3 && hex_digit(seq[i + 1]) >= 0 && hex_digit(seq[i + 2]) >= 0) {
      put(static_cast<uint8_t>(hex_digit(seq[i + 1]) * 16 + hex_digit(seq[i + 2])));
      i += 2;
    } else {
      put('=');  // not an escape: kept as it came
    }
  }
  line_end_due_ = line.ends && !soft;
}

void MailParser::decode(const MailLine& line, bool start, bool keep_crlf) {
  if (start && line_end_due_) put_line_end(keep_crlf);
  line_end_due_ = false;
  if (part_.encoding == kEncodingBase64) {
    decode_base64(line);
  } else if (part_.encoding == kEncodingQuotedPrintable) {
    decode_qp(line);
  } else {
    for (size_t i = 0; i < line.length; ++i) put(static_cast<uint8_t>(line.text[i]));
    line_end_due_ = line.ends;
  }
}

// What the part still holds when it ends: at the end of the mail its last
// line end (before a boundary that belongs to the boundary), Base64 bits,
// a cut escape.
void MailParser::finish_part(bool at_end, bool keep_crlf) {
  if (at_end && line_end_due_) put_line_end(keep_crlf);
  line_end_due_ = false;
  if (part_.encoding == kEncodingBase64) flush_base64();
  for (size_t i = 0; i < qp_carry_len_; ++i) put(static_cast<uint8_t>(qp_carry_[i]));
  qp_carry_len_ = 0;
}

long MailParser::read(uint8_t* out, size_t size, bool keep_crlf) {
  size_t n = 0;
  while (n < size) {
    if (out_pos_ < out_len_) {
      size_t k = out_len_ - out_pos_ < size - n ? out_len_ - out_pos_ : size - n;
      memcpy(out + n, out_ + out_pos_, k);
      out_pos_ += k;
      n += k;
      continue;
    }
    if (at_ != At::kPart) break;
    out_len_ = out_pos_ = 0;
    MailLine line;
    int r = fetch(&line);
    bool closing = false;
    int level = r == 1 ? boundary_level(line, &closing) : -1;
    if (r < 0) {
      at_ = At::kDone;
    } else if (r == 0) {
      finish_part(true, keep_crlf);
      at_ = At::kDone;
    } else if (level >= 0) {
      finish_part(false, keep_crlf);
      after_boundary(level, closing);
    } else {
      decode(line, r == 1, keep_crlf);
    }
  }
  if (n == 0 && failed_) return -1;
  return static_cast<long>(n);
}
