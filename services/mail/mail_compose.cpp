// Outgoing mail text.
#include "services/mail/mail_compose.h"

#include <cstdio>
#include <cstring>

#include "core/textbuf.h"
#include "services/http/base64.h"

namespace {

const char kBoundary[] = "------------000706060801030302000901";
// Longest line SMTP carries (RFC 5321: 1000 octets with its CR LF).
constexpr size_t kSmtpLineMax = 998;
// Longest encoded line of quoted-printable text, its soft-break '=' included.
constexpr size_t kQuotedLineMax = 76;
// Bytes of text per encoded word: its Base64 stays on one encoder line and
// the word within 75 characters.
constexpr size_t kWordBytes = 42;

// Bounded writer; an overflow is remembered and the text cut.
struct Out {
  char* buf;
  size_t size;
  size_t len = 0;
  bool overflow = false;

  void put(char c) {
    if (len + 1 >= size) {
      overflow = true;
      return;
    }
    buf[len++] = c;
    buf[len] = '\0';
  }
  void puts(const char* text) {
    while (*text) put(*text++);
  }
  // Header field: its name and a cleaned value; a text beyond ASCII as
  // encoded words.
  void field(const char* name, const char* value, bool text = false) {
    char clean[kMailFieldMax + 1];
    size_t n = mail_clean_field(value, clean, sizeof clean);
    // A long text is cut at a character's start: half a character would
    // make the encoded word no UTF-8.
    if (n == kMailFieldMax) clean[utf8_whole_prefix(clean, n)] = '\0';
    puts(name);
    if (text && !is_ascii(clean)) words(clean);
    else puts(clean);
    puts("\r\n");
  }
  // UTF-8 text as Base64 encoded words of whole characters, one per line.
  void words(const char* text) {
    size_t length = strlen(text);
    for (size_t at = 0; at < length;) {
      size_t n = length - at < kWordBytes ? length - at : kWordBytes;
      while (n > 1 && at + n < length && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) --n;
      char chunk[kWordBytes + 1];
      memcpy(chunk, text + at, n);
      chunk[n] = '\0';
      char coded[2 * kWordBytes];
      base64_encode(chunk, coded, sizeof coded);
      if (at > 0) puts("\r\n ");
      puts("=?utf-8?B?");
      puts(coded);
      puts("?=");
      at += n;
    }
  }
};

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Text lines with CR LF ends, a bare CR or LF turned into CR LF and a
// period at a line start doubled, so no line can end the DATA section.
void put_transparent(Out& out, const char* text) {
  bool line_start = true;
  for (const char* p = text; *p; ++p) {
    if (*p == '\r' || *p == '\n') {
      if (*p == '\r' && p[1] == '\n') ++p;
      out.puts("\r\n");
      line_start = true;
      continue;
    }
    if (line_start && *p == '.') out.put('.');
    out.put(*p);
    line_start = false;
  }
}

bool is_line_break(char c) { return c == '\r' || c == '\n'; }

// Quoted-printable text (RFC 2045 6.7): lines with CR LF ends, every byte
// beyond ASCII, '=' and a blank before a line end as =XX, lines kept within
// 76 characters by soft breaks. A period at a line start is encoded too, so
// no line can end the DATA section.
void put_quoted(Out& out, const char* text) {
  size_t column = 0;
  for (const char* p = text; *p; ++p) {
    if (is_line_break(*p)) {
      if (*p == '\r' && p[1] == '\n') ++p;
      out.puts("\r\n");
      column = 0;
      continue;
    }
    auto c = static_cast<unsigned char>(*p);
    bool blank_at_end = (c == ' ' || c == '\t') && (!p[1] || is_line_break(p[1]));
    bool literal = c >= ' ' && c < 0x7f && c != '=' && !blank_at_end && !(column == 0 && c == '.');
    char token[4];
    snprintf(token, sizeof token, literal ? "%c" : "=%02X", c);
    size_t n = strlen(token);
    if (column + n > kQuotedLineMax - 1) {
      out.puts("=\r\n");
      column = 0;
    }
    out.puts(token);
    column += n;
  }
}

// Whether text can go as it is over any SMTP server: ASCII only, no line
// longer than SMTP carries.
bool is_seven_bit(const char* text) {
  if (!text) return true;
  if (!is_ascii(text)) return false;
  size_t line = 0;
  for (const char* p = text; *p; ++p) {
    line = is_line_break(*p) ? 0 : line + 1;
    if (line > kSmtpLineMax) return false;
  }
  return true;
}

bool has_signature(const char* signature) { return signature && *signature && strcmp(signature, " ") != 0; }

// The mail's text part: the body (unless it goes as the attachment) and the
// signature, plain when every server carries it as it is, else
// quoted-printable (works with servers that do not take 8-bit data).
void put_text_part(Out& out, const MailText& mail) {
  const char* body = mail.attachment || !mail.body ? "" : mail.body;
  bool quoted = !is_seven_bit(body) || (has_signature(mail.signature) && !is_seven_bit(mail.signature));
  out.puts("Content-Type: text/plain;\r\n charset=utf-8\r\n");
  if (quoted) out.puts("Content-Transfer-Encoding: quoted-printable\r\n");
  out.puts("\r\n");
  auto put = quoted ? put_quoted : put_transparent;
  put(out, body);
  if (*body && !is_line_break(body[strlen(body) - 1])) out.puts("\r\n");
  if (!has_signature(mail.signature)) return;
  out.puts("--\r\n");
  put(out, mail.signature);
  out.puts("\r\n");
}

// The name before the address: as it is when it is one atom, else a quoted
// string (a dot, blank or comma would not parse, RFC 5322 3.2.5).
void put_display_name(Out& out, const char* name) {
  const char* p = name;
  while (mail_atext(static_cast<unsigned char>(*p))) ++p;
  if (!*p && *name) {
    out.puts(name);
    return;
  }
  out.put('"');
  for (p = name; *p; ++p) {
    if (*p == '"' || *p == '\\') out.put('\\');
    out.put(*p);
  }
  out.put('"');
}

void put_attachment(Out& out, const MailText& mail) {
  char name[kMailFieldMax + 1];
  mail_clean_field(mail.attachment, name, sizeof name);
  // Quoted, so a name with blanks or ';' stays one value; nothing in it
  // may end or escape the quotes.
  for (char* c = name; *c; ++c) {
    if (*c == '"' || *c == '\\') *c = '\'';
  }
  out.puts("--");
  out.puts(kBoundary);
  out.puts("\r\nContent-Type: text/plain; charset=utf-8;\r\n name=\"");
  out.puts(name);
  out.puts("\"\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Disposition: inline;\r\n filename=\"");
  out.puts(name);
  out.puts("\"\r\n\r\n");
  size_t room = out.size - out.len;
  int n = base64_encode(mail.body, out.buf + out.len, room);
  // The encoder stops short when room runs out: an encoding of the whole
  // body is ceil(n/3)*4 characters plus a CR LF per 60.
  size_t body = strlen(mail.body);
  size_t want = (body + 2) / 3 * 4;
  want += (want / 60) * 2;
  if (static_cast<size_t>(n) + 2 < want) out.overflow = true;
  out.len += static_cast<size_t>(n);
  out.puts("\r\n--");
  out.puts(kBoundary);
  out.puts("--\r\n");
}

}  // namespace

size_t mail_clean_field(const char* text, char* out, size_t size) {
  size_t n = 0;
  if (size == 0) return 0;
  for (const char* p = text ? text : ""; *p && n + 1 < size; ++p) {
    if (!is_control(static_cast<unsigned char>(*p))) out[n++] = *p;
  }
  out[n] = '\0';
  return n;
}

bool mail_atext(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c && strchr("!#$%&'*+-/=?^_`{|}~", c));
}

int mail_address_ok(const char* address) {
  if (!address || !*address) return 0;
  size_t n = 0;
  for (const char* p = address; *p; ++p, ++n) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (is_control(c) || c >= 0x80 || c == ' ' || c == '<' || c == '>' || n >= kMailFieldMax) return 0;
  }
  return 1;
}

size_t mail_compose_size(size_t body_length, bool attachment) {
  // Quoted-printable takes up to three characters a byte, and a soft break
  // of three more every 73 characters.
  size_t size = kMailFrameRoom + 4 * body_length;
  if (attachment) size += body_length / 3 * 4 + body_length / 20 + 16;
  return size;
}

long mail_compose(const MailText& mail, char* out_buf, size_t size) {
  Out out{out_buf, size};
  if (size) out_buf[0] = '\0';
  out.field("To: ", mail.to);
  char local[kMailFieldMax + 1];
  mail_clean_field(mail.from_local, local, sizeof local);
  char domain[kMailFieldMax + 1];
  mail_clean_field(mail.from_domain, domain, sizeof domain);
  out.puts("From: ");
  put_display_name(out, local);
  out.puts(" <");
  out.puts(local);
  out.put('@');
  out.puts(domain);
  out.puts(">\r\n");
  out.field("Subject: ", mail.subject, true);
  if (mail.reply_to && *mail.reply_to) out.field("Reply-to: ", mail.reply_to);
  if (mail.message_id && *mail.message_id) out.field("Message-ID: ", mail.message_id);
  out.puts("MIME-Version: 1.0\r\n");
  if (mail.attachment) {
    out.puts("Content-Type: multipart/mixed;\r\n boundary=\"");
    out.puts(kBoundary);
    out.puts("\"\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n--");
    out.puts(kBoundary);
    out.puts("\r\n");
  }
  put_text_part(out, mail);
  if (mail.attachment) put_attachment(out, mail);
  out.puts("\r\n.\r\n");
  return out.overflow ? -1 : static_cast<long>(out.len);
}
