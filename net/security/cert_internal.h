// What the certificate units share among themselves.
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>

#include "net/security/cert.h"

// The key of an outstanding request, kept apart until a certificate for
// it is installed, so the live key serves TLS meanwhile.
constexpr const char* kPendingKeyPath = "/etc/certs/cert_pkey_req.pem";

using PemWriter = int (*)(FILE* file, const void* object);
int pem_write_key(FILE* file, const void* key);
int pem_write_cert(FILE* file, const void* cert);

// Write device files whole: each to a new file of mode 0600 beside it
// first, all renamed over their targets once every one is complete, so a
// full store leaves a key and its certificate as they were. 1, or 0
// (reported).
struct CertFileWrite {
  const char* path;
  PemWriter writer;
  const void* object;
};
constexpr int kCertWritesMax = 2;
int cert_write_files(const CertFileWrite* files, int count);
int cert_write_file(const char* path, PemWriter writer, const void* object);
// A generation that made nothing, for cert_generation_failed.
extern int cert_make_failed;
// The form's subject and extensions make a request (no key needed).
bool cert_form_buildable();
// Load a PEM certificate, or a PEM private key, from a device file.
X509* cert_load(const char* path);
EVP_PKEY* cert_load_key(const char* path);
// Install a certificate as the device's: it must belong to the live key
// or to the pending one, which then becomes the live key. The CA
// certificates that issued it (may be null) are stored after it, so each
// handshake sends them and a client that knows only the root can verify.
CertResult cert_install_server(X509* cert, STACK_OF(X509)* issuers);
