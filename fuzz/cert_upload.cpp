// What the certificate pages hand to the certificate unit: a PEM upload of
// a key, request, certificate or CA certificate, or a PKCS#12 file with
// its password. The first byte picks which; what is stored is read back
// as the pages would show it.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "harness.h"
#include "net/security/cert.h"

namespace {

constexpr int kKinds = kCertFileCount + 1;  // the PEM kinds, then PKCS#12
constexpr const char* kPassword = "secret";

void read_back(int index) {
  if (index == kCertKey) return;
  cert_read(index == kCertRequest, index == kCertRoot, nullptr);
}

void upload_pem(int index, const uint8_t* data, size_t size) {
  if (!cert_data) CertData::create();
  size_t n = size < sizeof cert_data->pem ? size : sizeof cert_data->pem;
  memcpy(cert_data->pem, data, n);
  cert_data->pem_length = static_cast<int>(n);
  if (cert_save_pem(index) == CertResult::kStored) read_back(index);
}

void import_pkcs12(const uint8_t* data, size_t size) {
  std::string path = fuzz_path("/tmp/upload.p12");
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(data, 1, size, f);
  fclose(f);
  if (cert_import_pkcs12(path.c_str(), kPassword) == CertResult::kStored) read_back(kCertServer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  if (size < 1) return 0;
  mkdir(fuzz_path("/etc/certs").c_str(), 0700);
  int kind = data[0] % kKinds;
  if (kind < kCertFileCount) upload_pem(kind, data + 1, size - 1);
  else import_pkcs12(data + 1, size - 1);
  cert_data_free();
  return 0;
}
