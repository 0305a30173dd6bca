// Certificate uploads: reading the body, the PEM part, the PKCS#12 import.
#include "web/cert_upload.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/lang.h"
#include "core/ui_text_ids.h"
#include "net/security/cert.h"
#include "net/stream.h"
#include "platform/paths.h"
#include "services/http/keywords.h"
#include "web/multipart.h"

namespace {

// Takes a posted multipart body into memory, finds its parts and passes certificates on: PEM text
// goes to the shared cert_data object, a PKCS#12 file goes through a temporary file to the
// importer. The body comes first, from cert_upload_body; the same buffer and its boundary are then
// given to the other functions. Failures become a CertRefusal, which one table turns into the
// status and the red line.
constexpr int kUploadTimeout = 1000;  // ticks without a byte end the upload
constexpr size_t kPasswordMax = 64;
constexpr const char* kPemBegin = "-----BEGIN CERTIFICATE-----";
constexpr const char* kTempDir = "/var";

// write() may take fewer bytes than asked, so the loop moves on by what was taken: 10000 bytes
// with 4096 taken leave 5904. An error or a count of 0 gives 0.
int write_whole(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n <= 0) return 0;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return 1;
}

struct Refusal {
  const char* status;
  int text;              // a text id, or kNone for the text below
  const char* fallback;
};
constexpr int kNone = -1;
constexpr int kTextInvalidParameter = 344;
constexpr int kTextCaListFull = 232;
// Indexed by CertRefusal.
constexpr Refusal kRefusals[] = {
    {"200 OK", kNone, nullptr},
    {"400 Bad Request", kTextInvalidParameter, nullptr},
    {"413 Content Too Large", kTextInvalidParameter, nullptr},
    {"409 Conflict", kNone, "delete the certificate first"},
    {"409 Conflict", kTextCaListFull, nullptr},
    {"500 Internal Server Error", kTextMemoryFault, nullptr},
};

// The enum value is the row number, so the rows must keep the order of CertRefusal: kConflict is 3
// and picks the fourth row.
const Refusal& refusal(CertRefusal why) { return kRefusals[static_cast<int>(why)]; }

}  // namespace

const char* cert_refusal_status(CertRefusal why) { return refusal(why).status; }

CertRefusal cert_refusal_of(CertResult result) {
  switch (result) {
    case CertResult::kStored: return CertRefusal::kNone;
    case CertResult::kRefused: return CertRefusal::kInvalid;
    case CertResult::kFailed: break;
  }
  return CertRefusal::kFailed;
}

void cert_refusal_line(PageWriter& out, CertRefusal why) {
  const Refusal& r = refusal(why);
  if (r.text != kNone) out.printf("<font color=red>%s</font><BR>\n", ui_text(r.text));
  else if (r.fallback) out.printf("<font color=red>%s</font><BR>\n", r.fallback);
}

char* cert_upload_body(WebSession& s, size_t* length, CertRefusal* why) {
  *why = CertRefusal::kInvalid;
  // The reason is preset to kInvalid and stays so on success too; callers must test the returned
  // pointer, not why.
  if (s.method != kHttpPost || s.content_length <= 0) return nullptr;
  s.stream.read_timeout = kUploadTimeout;
  // The length is above 0 here, so the cast cannot wrap. A body of exactly 65536 bytes is still
  // taken.
  if (static_cast<size_t>(s.content_length) > kCertUploadMax) {
    *why = CertRefusal::kTooLarge;
    // Read, so the close does not reset the connection under the answer.
    s.stream.discard(s.body_left());
    return nullptr;
  }
  bool no_memory;
  char* body = s.take_whole_body(&no_memory);
  if (!body) {
    if (no_memory) *why = CertRefusal::kFailed;
    return nullptr;
  }
  *length = static_cast<size_t>(s.content_length);
  return body;
}

int cert_upload_pem(const char* body, size_t length, const char* boundary, const char* name) {
  MultipartPart part;
  if (!multipart_find(body, length, boundary, name, &part)) return 0;
  const char* begin = static_cast<const char*>(memmem(part.data, part.length, kPemBegin, strlen(kPemBegin)));
  if (!begin) return 0;
  if (!cert_data) CertData::create();
  if (!cert_data) return 0;
  // Text ahead of the begin line is dropped: a part of 1500 bytes with the line at offset 100
  // gives 1400. One byte of pem is kept for the terminator.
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

bool cert_upload_pkcs12(const char* body, size_t length, const char* boundary, CertResult* result) {
  MultipartPart file, secret = {nullptr, 0};
  if (!multipart_find(body, length, boundary, "pkcs12_req", &file) || file.length == 0) return false;
  multipart_find(body, length, boundary, "PrivateKeyPWD", &secret);
  char password[kPasswordMax + 1] = {};
  // A missing password part gives the empty password. At most 64 bytes are copied, so the zeroed
  // last byte ends the text.
  memcpy(password, secret.data ? secret.data : "", secret.length < kPasswordMax ? secret.length : kPasswordMax);
  char path[sizeof(PlatformPath) + 32];
  snprintf(path, sizeof path, "%s/pkcs12_XXXXXX", PlatformPath(kTempDir).c_str());
  int fd = mkstemp(path);  // 0600 from the start
  *result = CertResult::kFailed;
  if (fd >= 0) {
    bool written = write_whole(fd, file.data, file.length);
    // close() stands first so that the descriptor is closed even after a failed write; its own
    // error also prevents the import.
    written = close(fd) == 0 && written;
    if (written) *result = cert_import_pkcs12(path, password);
    unlink(path);
  }
  // A plain memset just before the return could be optimised away.
  explicit_bzero(password, sizeof password);
  return true;
}
