// The uploads of the certificate pages: a multipart body read whole (up to
// a limit), a PEM certificate from a part into the work object, and a
// PKCS#12 file imported through a private temporary file.
#pragma once
#include <cstddef>

#include "net/security/cert.h"
#include "web/web_session.h"

constexpr size_t kCertUploadMax = 65536;

// Why a certificate page stored or made nothing. Each has the status of the
// answer, so a client that reads only the status is not misled, and the
// red line of the page.
enum class CertRefusal {
  kNone,
  kInvalid,   // no certificate the device takes, a wrong password, invalid fields
  kTooLarge,  // a body over kCertUploadMax
  kConflict,  // the device's certificates do not allow it now
  kFull,      // eight CA certificates are installed
  kFailed,    // the device could not store it
};
const char* cert_refusal_status(CertRefusal why);
// Why the store did not take it: refused input, or its own failure.
CertRefusal cert_refusal_of(CertResult result);
// The red line that says why (nothing for kNone).
void cert_refusal_line(PageWriter& out, CertRefusal why);

// The request body read whole into a new heap buffer (the caller frees it);
// null when there is none, it is larger than the limit (its rest read and
// dropped), the client stops or memory is short, with the reason in why.
char* cert_upload_body(WebSession& s, size_t* length, CertRefusal* why);
// The PEM text of part `name` into the work object (made when missing):
// 1 when the part holds a certificate's begin line.
int cert_upload_pem(const char* body, size_t length, const char* boundary, const char* name);
// The body is a PKCS#12 upload: it has part "pkcs12_req" or "PrivateKeyPWD".
bool cert_upload_is_pkcs12(const char* body, size_t length, const char* boundary);
// Part "pkcs12_req" imported with the password of part "PrivateKeyPWD",
// its outcome in result (failed when the file could not be written):
// false when there is no such part. The file lives only for the import
// (mode 0600); the password is never stored or logged.
bool cert_upload_pkcs12(const char* body, size_t length, const char* boundary, CertResult* result);
