// Form query decoding.
#include "web/form_decode.h"

#include <cstdlib>
#include <cstring>

#include "core/buffer.h"

// Cuts form queries and parameter lines into names and values inside the caller's buffer, which is
// changed. A pair is split at '&' and '=' before its value is decoded, so an encoded %26 stays in
// the value. Decoding never lengthens text, so writing cannot overtake reading.
size_t url_decode(char* text) {
  char* out = text;
  for (const char* in = text; *in; ++out) {
    if (*in == '+') {
      *out = ' ';
      ++in;
      continue;
    }
    // in[1] is checked before in[2] is read: a '%' at the end stays.
    int high = *in == '%' ? hex_digit(in[1]) : -1;
    int low = high >= 0 ? hex_digit(in[2]) : -1;
    if (low >= 0) {
      *out = static_cast<char>(high * 16 + low);
      in += 3;
    } else {
      *out = *in++;
    }
  }
  *out = '\0';
  return static_cast<size_t>(out - text);
}

// "a=b+c&d" gives "a" and "b c" and returns 6. The name is not decoded.
size_t form_next_pair(char* query, char** name, char** value) {
  if (!query[0]) return 0;
  size_t length = strcspn(query, "&");
  size_t consumed = length + (query[length] == '&' ? 1 : 0);
  query[length] = '\0';
  *name = query;
  char* equals = strchr(query, '=');
  if (equals) {
    *equals = '\0';
    *value = equals + 1;
    url_decode(*value);
  } else {
    *value = query + length;  // the empty text at the pair's end
  }
  return consumed;
}

// "12abc" counts as 12; text without a number gives max.
int form_page_number(const char* value, int max) {
  char* end = nullptr;
  long n = strtol(value, &end, 10);
  if (end == value || n < 0 || n > max) return max;
  return static_cast<int>(n);
}

int param_line_parse(char* line, char** name, char** value) {
  char* p = line + strspn(line, " \t\r\n");
  if (!*p || *p == '#') return 0;
  size_t n = strcspn(p, " \t=");
  if (n == 0) return -1;
  char* rest = p + n + strspn(p + n, " \t");
  if (*rest != '=') return -1;
  // Cut only now, as p[n] may be the '=' tested above.
  p[n] = '\0';
  *name = p;
  char* v = rest + 1;
  v += strspn(v, " \t");
  size_t len = strlen(v);
  while (len > 0 && strchr(" \t\r\n", v[len - 1])) v[--len] = '\0';
  *value = v;
  return 1;
}
