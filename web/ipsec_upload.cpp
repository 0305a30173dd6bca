// Loading and deleting the IPsec configuration files: only the three files
// of the table are ever written or removed, whatever a form names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/stream.h"
#include "platform/paths.h"
#include "services/http/keywords.h"
#include "web/form_decode.h"
#include "web/ipsec_pages.h"
#include "web/pages.h"

namespace {


constexpr int kUploadTimeout = 1000;
constexpr int kFileLines = 4096;
constexpr size_t kLineSize = 512;
constexpr size_t kKeySize = 32;

const IpsecUserFile* file_by_path(const char* path) {
  for (const IpsecUserFile& f : kIpsecUserFiles) {
    if (strcmp(f.path, path) == 0) return &f;
  }
  return nullptr;
}

const IpsecUserFile* file_by_part(const char* disposition) {
  const char* p = strstr(disposition, "name=\"");
  if (!p) return nullptr;
  p += 6;
  size_t n = strcspn(p, "\"");
  if (n >= kKeySize) return nullptr;
  for (const IpsecUserFile& f : kIpsecUserFiles) {
    if (strlen(f.key) == n && memcmp(f.key, p, n) == 0) return &f;
  }
  return nullptr;
}

void delete_files(char* query) {
  char *name, *value;
  for (char* q = query; size_t n = form_next_pair(q, &name, &value); q += n) {
    const IpsecUserFile* f = strcmp(name, "delete") == 0 ? file_by_path(value) : nullptr;
    if (f && unlink(PlatformPath(f->path)) != 0) {
      fprintf(stderr, "%4d %s() unlink(%s): %m\n", __LINE__, "get_cgibin_ipsec_files", f->path);
    }
  }
}

int open_target(const IpsecUserFile& f) {
  PlatformPath dir("/etc/ipsec");
  if (mkdir(dir, 0755) != 0 && errno != EEXIST) {
    fprintf(stderr, "%s() mkdir(\"/etc/ipsec\"): %m\n", "get_cgibin_ipsec_files");
  }
  PlatformPath path(f.path);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, f.mode);
  if (fd < 0) fprintf(stderr, "%s() open(\"%s\",%o): %m\n", "get_cgibin_ipsec_files", f.path, f.mode);
  else fchmod(fd, f.mode);
  return fd;
}

// The part's lines up to the closing boundary; the line end before the
// boundary belongs to it, so each line end is written only when another
// line follows. The body is read to its end even when the file cannot be
// written.
void copy_part(WebSession& s, int fd) {
  char line[kLineSize + 1] = "\n";
  size_t n = strlen(s.boundary);
  int strict = s.stream.strict;
  s.stream.strict = 0;
  for (int lines = 0; lines < kFileLines && s.stream.read_line(line + 1, kLineSize, 0); ++lines) {
    if (strncmp(line + 1, s.boundary, n) == 0) break;
    const char* from = lines == 0 ? line + 1 : line;
    size_t len = strlen(from);
    if (fd >= 0 && write(fd, from, len) != static_cast<ssize_t>(len)) {
      fprintf(stderr, "%s() write(%d,%d): %m\n", "get_cgibin_ipsec_files", fd, static_cast<int>(len));
    }
  }
  s.stream.strict = strict;
}

}  // namespace

void get_cgibin_ipsec_files(WebSession& s, PageWriter& out) {
  if (!s.tls) return error_403(out, "HTTPS access is required");
  if (s.method == kHttpGet) {
    delete_files(s.query);
    return page_generate(s, out, kPageIpsecFiles);
  }
  if (s.method != kHttpPost) return error_405(out, page_methods(s.page_id));
  s.stream.read_timeout = kUploadTimeout;
  char disposition[kLineSize];
  const IpsecUserFile* f = nullptr;
  if (s.content_length > 0 && upload_part_disposition(s, disposition, sizeof disposition)) f = file_by_part(disposition);
  if (!f) return error_400(out);
  int fd = open_target(*f);
  copy_part(s, fd);
  if (fd >= 0) close(fd);
  page_generate(s, out, kPageIpsecFiles);
}
