// The device's certificate files: one key, one request, one certificate
// and the link to the last installed self-signed CA; CA certificates sit
// beside them under their subject-hash names.
#pragma once

constexpr const char* kCertDir = "/etc/certs";
constexpr int kCertKey = 0;
constexpr int kCertRequest = 1;
constexpr int kCertServer = 2;
constexpr int kCertRoot = 3;
constexpr int kCertFileCount = 4;

struct CertFile {
  const char* path;
  const char* pem_label;
};
extern const CertFile cert_files[kCertFileCount];

// 1 when a CA certificate is installed under its subject-hash name.
int cert_ca_installed();
