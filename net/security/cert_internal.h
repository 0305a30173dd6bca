// What the certificate units share among themselves.
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>

// The key of an outstanding request, kept apart until a certificate for
// it is installed, so the live key serves TLS meanwhile.
constexpr const char* kPendingKeyPath = "/etc/certs/cert_pkey_req.pem";

using PemWriter = int (*)(FILE* file, const void* object);
int pem_write_key(FILE* file, const void* key);
int pem_write_cert(FILE* file, const void* cert);

// Write a device file whole: a new file of mode 0600 beside it, renamed
// over it when complete. 1, or 0 (reported).
int cert_write_file(const char* path, PemWriter writer, const void* object);
// Load a PEM certificate, or a PEM private key, from a device file.
X509* cert_load(const char* path);
EVP_PKEY* cert_load_key(const char* path);
// Install a certificate as the device's: it must belong to the live key
// or to the pending one, which then becomes the live key. The CA
// certificates that issued it (may be null) are stored after it, so each
// handshake sends them and a client that knows only the root can verify.
// 1, or 0.
int cert_install_server(X509* cert, STACK_OF(X509)* issuers);
