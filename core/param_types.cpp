// The conversions of the row types between text and live storage.
#include "core/param_types.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/lang.h"
#include "core/param_internal.h"

namespace {

// Both directions share this table: param_parse_mode searches it by word, param_mode_word by mode.
// The edition flag is tested in parsing alone, so a stored mode still formats as its word.
// "PostScript", at 10 characters, sets the text_max of PT_MODE in kParamTypes; a longer word needs
// that raised too.
struct ModeWord {
  const char* word;
  uint8_t mode;
  bool standard_only;  // label-printer modes of the standard edition
};
const ModeWord kModeWords[] = {
    {"ASCII", kModeAscii, false},         {"PostScript", kModePostScript, false},
    {"Tolmarine", kModeTolmarine, false}, {"Auto", kModeAuto, false},
    {"DATAMAX", kModeDatamax, true},      {"Taldrix-Z", kModeTaldrixZ, true},
};

// Bytes that would split a line of the parameter file or resolv.conf, and
// the erased-flash byte that ends the log.
bool text_bytes_ok(const char* text) {
  // Read as unsigned: where char is signed, bytes from 0x80 up would compare as negative and be
  // refused as control characters, and 0xFF would not match.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p < 0x20 || *p == 0x7F || *p == 0xFF) return false;
  }
  return true;
}

bool all_digits(const char* text) {
  // Without this test the loop would accept an empty text.
  if (!*text) return false;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

int parse_unsigned(const char* text, int base, uint64_t limit, uint64_t* out) {
  // strtoull skips leading blanks and takes a sign, turning "-1" into a huge value, so these are
  // refused before it runs.
  if (!*text || *text == '-' || *text == '+' || *text == ' ') return -1;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would look
  // like a new one.
  errno = 0;
  char* end;
  unsigned long long v = strtoull(text, &end, base);
  if (*end || errno || v > limit) return -1;
  *out = v;
  return 0;
}

bool in_range(const ParamRow& row, int64_t v) { return v >= row.min && v <= row.max; }

// Signature line ends as the two-character escapes, within limit characters.
void escape_signature(const char* text, char* out, size_t limit) {
  size_t written = 0;
  // A plain character also needs two places free, so an escape is not cut in half. With limit 6,
  // "a\nb" takes 1, 2 and 1 places and fits. out needs limit + 1 bytes for the terminator.
  for (const char* p = text; *p && written + 2 <= limit; ++p) {
    if (*p == '\r' || *p == '\n') {
      *out++ = '\\';
      *out++ = *p == '\r' ? 'r' : 'n';
      written += 2;
    } else {
      *out++ = *p;
      ++written;
    }
  }
  *out = '\0';
}

}  // namespace

// Nothing is copied: the storage receives the caller's pointer. param_apply therefore parses into
// a scratch pointer and leaves the lasting copy to param_strings.
int param_parse_text(const ParamRow& row, void* value, const char* text) {
  if (!text_bytes_ok(text)) return -1;
  // An exported file holds the mask in place of the secret; taking it back as a value would
  // overwrite the real one.
  if ((row.flags & PF_SECRET) && strcmp(text, kParamSecretMask) == 0) return -1;
  if (row.quirk == ParamQuirk::LANGUAGE && !lang_code_ok(text)) return -1;
  *static_cast<const char**>(value) = text;
  return 0;
}

int param_parse_port(const ParamRow&, void* value, const char* text) {
  // One digit exactly. The storage is 0-based, so "2" is held as 1 and param_format_port adds the
  // 1 back.
  if (text[0] < '0' || text[0] > '9' || text[1]) return -1;
  uint32_t digit = static_cast<uint32_t>(text[0] - '0');
  // "0" and digits beyond the port count are taken and change nothing.
  if (digit >= 1 && digit <= product_params.printer_ports) {
    *static_cast<uint8_t*>(value) = static_cast<uint8_t>(digit - 1);
  }
  return 0;
}

int param_parse_switch(const ParamRow&, void* value, const char* text) {
  if (strcmp(text, "on") == 0) {
    *static_cast<uint8_t*>(value) = 1;
  } else if (strcmp(text, "off") == 0) {
    *static_cast<uint8_t*>(value) = 0;
  } else {
    return -1;
  }
  return 0;
}

int param_parse_number(const ParamRow& row, void* value, const char* text) {
  uint64_t u;
  // The limit is tested before the value is narrowed, so "65536" is refused instead of becoming 0.
  // Leading zeros pass: "0080" is 80.
  if (!all_digits(text) || parse_unsigned(text, 10, UINT16_MAX, &u) || !in_range(row, static_cast<int64_t>(u))) {
    return -1;
  }
  *static_cast<uint16_t*>(value) = static_cast<uint16_t>(u);
  return 0;
}

int param_parse_mode(const ParamRow&, void* value, const char* text) {
  for (const ModeWord& w : kModeWords) {
    if (strcmp(text, w.word) != 0) continue;
    if (w.standard_only && !is_standard_edition()) return -1;
    *static_cast<uint8_t*>(value) = w.mode;
    return 0;
  }
  return -1;
}

int param_parse_hex(const ParamRow& row, void* value, const char* text) {
  uint64_t u;
  // Base 16 also lets strtoull take a leading "0x". "1F" is held as 31 and exported as "0000001f".
  if (parse_unsigned(text, 16, UINT32_MAX, &u) || !in_range(row, static_cast<int64_t>(u))) return -1;
  *static_cast<uint32_t*>(value) = static_cast<uint32_t>(u);
  return 0;
}

int param_parse_ipv4(const ParamRow&, void* value, const char* text) {
  Ipv4Addr a = {};
  if (!*text) {
    *static_cast<Ipv4Addr*>(value) = a;
    return 0;
  }
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    // At most three digits reach atoi, so it cannot overflow. It reads decimal despite leading
    // zeros, so the padded "010" that param_format_ipv4 writes comes back as 10.
    size_t n = strspn(p, "0123456789");
    if (n == 0 || n > 3) return -1;
    int v = atoi(p);
    if (v > 255) return -1;
    a.b[i] = static_cast<uint8_t>(v);
    p += n;
    if (i < 3 && *p++ != '.') return -1;
  }
  if (*p) return -1;
  *static_cast<Ipv4Addr*>(value) = a;
  return 0;
}

int param_parse_signed(const ParamRow& row, void* value, const char* text) {
  if (!*text || *text == ' ') return -1;
  errno = 0;
  char* end;
  long long v = strtoll(text, &end, 10);
  // The range is tested on the wide value, before the cast to 32 bits could change it.
  if (*end || errno || v < INT32_MIN || v > INT32_MAX || !in_range(row, v)) return -1;
  *static_cast<int32_t*>(value) = static_cast<int32_t>(v);
  return 0;
}

void param_format_text(const ParamRow& row, const void* value, char* out) {
  const char* text = *static_cast<const char* const*>(value);
  if (!text) text = "";
  if (row.flags & PF_SECRET) {
    // An empty secret is exported empty, which tells an unset secret from a set one without
    // showing it.
    snprintf(out, kParamValueTextSize, "%s", *text ? kParamSecretMask : "");
  } else if (row.quirk == ParamQuirk::SIGNATURE) {
    // The text comes from param_mail_signature, which prefers the hook's signature to the one held
    // at value.
    escape_signature(param_mail_signature(), out, 2 * static_cast<size_t>(row.max));
  } else {
    snprintf(out, kParamValueTextSize, "%s", text);
  }
}

void param_format_port(const ParamRow&, const void* value, char* out) {
  snprintf(out, kParamValueTextSize, "%d", *static_cast<const uint8_t*>(value) + 1);
}

void param_format_switch(const ParamRow&, const void* value, char* out) {
  snprintf(out, kParamValueTextSize, "%s", *static_cast<const uint8_t*>(value) ? "on" : "off");
}

void param_format_number(const ParamRow&, const void* value, char* out) {
  snprintf(out, kParamValueTextSize, "%u", *static_cast<const uint16_t*>(value));
}

void param_format_mode(const ParamRow&, const void* value, char* out) {
  snprintf(out, kParamValueTextSize, "%s", param_mode_word(*static_cast<const uint8_t*>(value)));
}

void param_format_hex(const ParamRow&, const void* value, char* out) {
  snprintf(out, kParamValueTextSize, "%08" PRIx32, *static_cast<const uint32_t*>(value));
}

void param_format_ipv4(const ParamRow&, const void* value, char* out) {
  const uint8_t* b = static_cast<const Ipv4Addr*>(value)->b;
  // Padding gives a fixed 15 characters, the text_max of PT_IPV4.
  snprintf(out, kParamValueTextSize, "%03d.%03d.%03d.%03d", b[0], b[1], b[2], b[3]);
}

void param_format_signed(const ParamRow&, const void* value, char* out) {
  snprintf(out, kParamValueTextSize, "%" PRId32, *static_cast<const int32_t*>(value));
}

const char* param_mode_word(uint8_t mode) {
  for (const ModeWord& w : kModeWords) {
    if (w.mode == mode) return w.word;
  }
  // A mode outside the table becomes empty text rather than null, because param_format_mode hands
  // the result to "%s".
  return "";
}
