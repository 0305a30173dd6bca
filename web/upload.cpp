// The uploads of a parameter file (one multipart part named "parameters",
// each line applied on its own through params_set) and of a firmware image
// (the body, plain or the one part of a multipart body, streamed into the
// flash device); the part reader of uploads.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/lang.h"
#include "core/params.h"
#include "net/stream.h"
#include "services/http/keywords.h"
#include "web/form_decode.h"
#include "web/pages.h"

namespace {

constexpr int kTextRestarting = 325;
constexpr int kTextInvalidFile = 361;
constexpr int kTextNothingChanged = 362;
constexpr int kUploadTimeout = 1000;  // ticks without a byte end the upload
constexpr int kPreambleLines = 16;
constexpr int kHeaderLines = 16;
constexpr int kFileLines = 4096;
constexpr size_t kLineSize = 512;
constexpr int kTextDownloadError = 358;
constexpr int kImageMinBody = 257;              // anything shorter is no image
constexpr int kImageUploadTimeout = 6000;       // ticks without a byte

}  // namespace

// Past the boundary line and the part's header lines: 1 with the part's
// Content-Disposition line in out, 0 when there is none or the part is cut.
bool upload_part_disposition(WebSession& s, char* out, size_t size) {
  char line[kLineSize];
  size_t n = strlen(s.boundary);
  int lines = 0;
  do {
    if (n == 0 || ++lines > kPreambleLines || !s.stream.read_line(line, sizeof line, 0)) return false;
  } while (strncmp(line, s.boundary, n) != 0);
  out[0] = '\0';
  for (lines = 0; lines < kHeaderLines; ++lines) {
    if (!s.stream.read_line(line, sizeof line, 0)) return false;
    if (!line[0]) return out[0] != '\0';
    if (strncasecmp(line, "Content-Disposition:", 20) == 0) snprintf(out, size, "%s", line);
  }
  return false;
}

namespace {

// Past the boundary line and the part's header lines: 1 when the part is
// the parameter file.
bool parameter_part(WebSession& s) {
  char disposition[kLineSize];
  return upload_part_disposition(s, disposition, sizeof disposition) && strstr(disposition, "parameters");
}

}  // namespace

void get_cgibin_load_params(WebSession& s, PageWriter& out) {
  if (s.method != kHttpPost) return error_405(out);
  s.stream.read_timeout = kUploadTimeout;
  if (s.content_length <= 0 || !parameter_part(s)) return error_400(out);
  bool changed = false, invalid = false;
  char line[kLineSize];
  size_t n = strlen(s.boundary);
  // The closing boundary ends the file; a client that stops before it is
  // ended by the read timeout, a file that never ends by the line limit.
  // The file's lines may end in a bare LF, which a strict HTTP line keeps.
  int strict = s.stream.strict;
  s.stream.strict = 0;
  for (int lines = 0; lines < kFileLines && s.stream.read_line(line, sizeof line, 0); ++lines) {
    if (strncmp(line, s.boundary, n) == 0) break;
    char *name, *value;
    int kind = param_line_parse(line, &name, &value);
    if (kind < 0) invalid = true;
    if (kind <= 0 || params_set(name, value, 0) != 0) continue;
    changed = true;
    if (strcmp(name, "ip_addr") == 0) params_set("ip_set_by", "12", 0);
  }
  s.stream.strict = strict;
  if (changed) s.disposition = kDispositionRestart;
  int text = changed ? kTextRestarting : invalid ? kTextInvalidFile : kTextNothingChanged;
  page_header(out, s.page_context(), invalid && !changed ? kPageUnknown : kPageHome, nullptr, false);
  out.printf("<H1>%s</H1>\n", ui_text(text));
  page_footer(out);
}

void get_cgibin_update(WebSession& s, PageWriter& out) {
  if (s.method != kHttpPost) return error_405(out);
  IoBuffer view;
  if (s.transfer_coding == kValueChunked || !s.peek_body(&view)) return error_400(out);
  int length = s.body_length();
  if (length < kImageMinBody) return error_400(out);
  s.stream.read_timeout = kImageUploadTimeout;
  int result = s.stream.receive_firmware(&s.disposition, length, 0);
  if (result == 0) return get_action_update1(s, out);
  page_header(out, s.page_context(), kPageStatusGeneral, nullptr, false);
  out.printf("<H1>%s %d</H1>\n", ui_text(kTextDownloadError), result);
  page_footer(out);
}
