// Loading and deleting the IPsec configuration files: only the three files
// of the table are ever written or removed, whatever a form names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// The uploads that store nothing: the device's fault, a file longer than
// the copy takes, a body that ends inside the file.
constexpr IpsecLoadFailure kFailed = {"500 Internal Server Error", "the file could not be written"};
constexpr IpsecLoadFailure kTooLong = {"413 Content Too Large", "the file has too many or too long lines"};
constexpr IpsecLoadFailure kCut = {"400 Bad Request", "the file ended before its closing boundary"};
constexpr IpsecLoadFailure kNotRemoved = {"500 Internal Server Error", "the file could not be removed"};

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

// Null, or the failure when a file that is there could not be removed.
const IpsecLoadFailure* delete_files(char* query) {
  const IpsecLoadFailure* failure = nullptr;
  char *name, *value;
  for (char* q = query; size_t n = form_next_pair(q, &name, &value); q += n) {
    const IpsecUserFile* f = strcmp(name, "delete") == 0 ? file_by_path(value) : nullptr;
    if (f && unlink(PlatformPath(f->path)) != 0) {
      fprintf(stderr, "%4d %s() unlink(%s): %m\n", __LINE__, "get_cgibin_ipsec_files", f->path);
      if (errno != ENOENT) failure = &kNotRemoved;
    }
  }
  return failure;
}

// A new file beside the target (so the rename is within one file system),
// with the target's mode; the old file stays until the new one is whole.
int open_temp(const IpsecUserFile& f, char* temp, size_t size) {
  PlatformPath dir("/etc/ipsec");
  if (mkdir(dir, 0755) != 0 && errno != EEXIST) {
    fprintf(stderr, "%s() mkdir(\"/etc/ipsec\"): %m\n", "get_cgibin_ipsec_files");
  }
  snprintf(temp, size, "%s.XXXXXX", PlatformPath(f.path).c_str());
  int fd = mkstemp(temp);
  if (fd < 0 || fchmod(fd, f.mode) != 0) {
    fprintf(stderr, "%s() open(\"%s\",%o): %m\n", "get_cgibin_ipsec_files", f.path, f.mode);
    if (fd >= 0) {
      close(fd);
      unlink(temp);
    }
    return -1;
  }
  return fd;
}

enum class Copy { kWhole, kCut, kTooLong, kWriteFailed };

// The part's lines up to the closing boundary; the line end before the
// boundary belongs to it, so each line end is written only when another
// line follows (kFileLines lines and the last one's end). A line that
// fills the buffer may have been cut: such a file is refused like one of
// too many lines, never stored in part.
Copy copy_part(WebSession& s, int fd) {
  char line[kLineSize + 2] = "\n";
  size_t n = strlen(s.boundary);
  int strict = s.stream.strict;
  s.stream.strict = 0;
  Copy result = Copy::kCut;
  for (int lines = 0; s.stream.read_line(line + 1, kLineSize + 1, 0); ++lines) {
    if (strncmp(line + 1, s.boundary, n) == 0) {
      result = Copy::kWhole;
      break;
    }
    if (lines > kFileLines || strlen(line + 1) >= kLineSize) {
      result = Copy::kTooLong;
      break;
    }
    const char* from = lines == 0 ? line + 1 : line;
    size_t len = strlen(from);
    if (write(fd, from, len) != static_cast<ssize_t>(len)) {
      fprintf(stderr, "%s() write(%d,%d): %m\n", "get_cgibin_ipsec_files", fd, static_cast<int>(len));
      result = Copy::kWriteFailed;
      break;
    }
  }
  s.stream.strict = strict;
  return result;
}

// The part written whole to a new file that then replaces the old one:
// null when stored.
const IpsecLoadFailure* load_file(WebSession& s, const IpsecUserFile& f) {
  char temp[sizeof(PlatformPath) + 8];
  int fd = open_temp(f, temp, sizeof temp);
  if (fd < 0) return &kFailed;
  Copy copied = copy_part(s, fd);
  bool closed = close(fd) == 0;
  if (copied == Copy::kWhole && closed && rename(temp, PlatformPath(f.path)) == 0) return nullptr;
  if (copied == Copy::kWhole) fprintf(stderr, "%s() rename(\"%s\"): %m\n", "get_cgibin_ipsec_files", f.path);
  unlink(temp);
  if (copied == Copy::kTooLong) return &kTooLong;
  return copied == Copy::kCut ? &kCut : &kFailed;
}

}  // namespace

void get_cgibin_ipsec_files(WebSession& s, PageWriter& out) {
  if (!s.tls) return error_403(out, "HTTPS access is required");
  if (s.method == kHttpGet) {
    const IpsecLoadFailure* failure = delete_files(s.query);
    if (!failure) return page_generate(s, out, kPageIpsecFiles);
    return ipsec_files_page(s, out, failure);
  }
  if (s.method != kHttpPost) return error_405(out, page_methods(s.page_id));
  s.stream.read_timeout = kUploadTimeout;
  char disposition[kLineSize];
  const IpsecUserFile* f = nullptr;
  if (s.content_length > 0 && upload_part_disposition(s, disposition, sizeof disposition)) f = file_by_part(disposition);
  if (!f) return error_400(out);
  const IpsecLoadFailure* failure = load_file(s, *f);
  // The rest of the body (a refused file's, parts after the file) is read,
  // so the close does not reset the connection under the answer.
  if (s.body_left() > 0) s.stream.discard(s.body_left());
  ipsec_files_page(s, out, failure);
}
