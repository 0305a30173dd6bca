// Certificate uploads: reading the body, the PEM part, the PKCS#12 import.
#include "web/cert_upload.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/security/cert.h"
#include "net/stream.h"
#include "platform/paths.h"
#include "services/http/keywords.h"
#include "web/multipart.h"

namespace {

constexpr int kUploadTimeout = 1000;  // ticks without a byte end the upload
constexpr size_t kPasswordMax = 64;
constexpr const char* kPemBegin = "-----BEGIN CERTIFICATE-----";
constexpr const char* kTempDir = "/var";

int write_whole(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n <= 0) return 0;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return 1;
}

}  // namespace

char* cert_upload_body(WebSession& s, size_t* length) {
  if (s.method != kHttpPost || s.content_length <= 0 || static_cast<size_t>(s.content_length) > kCertUploadMax)
    return nullptr;
  char* body = static_cast<char*>(malloc(static_cast<size_t>(s.content_length)));
  if (!body) return nullptr;
  s.stream.read_timeout = kUploadTimeout;
  int got = 0;
  while (got < s.content_length) {
    int n = s.stream.read(body + got, s.content_length - got);
    if (n <= 0) break;
    got += n;
  }
  s.body_read += got;
  if (got < s.content_length) {
    free(body);
    return nullptr;
  }
  *length = static_cast<size_t>(got);
  return body;
}

int cert_upload_pem(const char* body, size_t length, const char* boundary, const char* name) {
  MultipartPart part;
  if (!multipart_find(body, length, boundary, name, &part)) return 0;
  const char* begin = static_cast<const char*>(memmem(part.data, part.length, kPemBegin, strlen(kPemBegin)));
  if (!begin) return 0;
  if (!cert_data) CertData::create();
  if (!cert_data) return 0;
  size_t n = part.length - static_cast<size_t>(begin - part.data);
  if (n >= sizeof cert_data->pem) n = sizeof cert_data->pem - 1;
  memcpy(cert_data->pem, begin, n);
  cert_data->pem[n] = '\0';
  cert_data->pem_length = static_cast<int>(n);
  return 1;
}

bool cert_upload_is_pkcs12(const char* body, size_t length, const char* boundary) {
  MultipartPart part;
  return multipart_find(body, length, boundary, "pkcs12_req", &part) ||
         multipart_find(body, length, boundary, "PrivateKeyPWD", &part);
}

int cert_upload_pkcs12(const char* body, size_t length, const char* boundary) {
  MultipartPart file, secret = {nullptr, 0};
  if (!multipart_find(body, length, boundary, "pkcs12_req", &file) || file.length == 0) return -1;
  multipart_find(body, length, boundary, "PrivateKeyPWD", &secret);
  char password[kPasswordMax + 1] = {};
  memcpy(password, secret.data ? secret.data : "", secret.length < kPasswordMax ? secret.length : kPasswordMax);
  char path[sizeof(PlatformPath) + 32];
  snprintf(path, sizeof path, "%s/pkcs12_XXXXXX", PlatformPath(kTempDir).c_str());
  int fd = mkstemp(path);  // 0600 from the start
  int ok = 0;
  if (fd >= 0) {
    ok = write_whole(fd, file.data, file.length);
    ok = close(fd) == 0 && ok;
    ok = ok && cert_import_pkcs12(path, password);
    unlink(path);
  }
  explicit_bzero(password, sizeof password);
  return ok;
}
