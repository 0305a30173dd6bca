// The certificate files: writing them whole, PEM uploads of key, request,
// certificate and CA certificates, removal and PKCS#12 import.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "net/security/cert.h"
#include "net/security/cert_internal.h"
#include "net/security/tls.h"
#include "platform/paths.h"

namespace {

constexpr int kHashNameLength = 10;  // "%08lx.0"

// Never ask a terminal for a pass phrase: an encrypted upload is refused.
int no_passphrase(char*, int, int, void*) { return 0; }

void file_fail(const char* what, const char* path) { fprintf(stderr, "%s(%s): %m\n", what, path); }

int write_temp(const char* directory, char* name, size_t size, PemWriter writer, const void* object) {
  snprintf(name, size, "%s/XXXXXX", directory);
  int fd = mkstemp(name);  // mode 0600 from the start
  if (fd < 0) {
    file_fail("mkstemp", name);
    return 0;
  }
  FILE* file = fdopen(fd, "w");
  if (!file) {
    close(fd);
    unlink(name);
    return 0;
  }
  bool ok = writer(file, object) == 1;
  ok = fclose(file) == 0 && ok;
  if (!ok) unlink(name);
  return ok ? 1 : 0;
}

// Write the object to a new file in the certificate directory and rename
// it to `target` (a host path).
int install_file(const char* target, PemWriter writer, const void* object) {
  char temp[sizeof(PlatformPath) + 8];
  if (!write_temp(PlatformPath(kCertDir), temp, sizeof temp, writer, object)) return 0;
  if (rename(temp, target) == 0) return 1;
  file_fail("rename", target);
  unlink(temp);
  return 0;
}

bool is_hash_name(const char* name) {
  if (strlen(name) != kHashNameLength || strcmp(name + 8, ".0") != 0) return false;
  return strspn(name, "0123456789abcdef") == 8;
}

// "/etc/certs/NAME" or "NAME", NAME a CA file name: the bare name, or null.
const char* ca_file_name(const char* path) {
  size_t dir_n = strlen(kCertDir);
  if (strncmp(path, kCertDir, dir_n) == 0 && path[dir_n] == '/') path += dir_n + 1;
  return is_hash_name(path) ? path : nullptr;
}

void root_link_path(char* out, size_t size, const char* name) {
  snprintf(out, size, "%s/%s", PlatformPath(kCertDir).c_str(), name);
}

int install_ca(X509* cert) {
  char name[kHashNameLength + 1], path[sizeof(PlatformPath) + 16];
  snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  root_link_path(path, sizeof path, name);
  if (!install_file(path, pem_write_cert, cert)) return 0;
  if (X509_subject_name_hash(cert) != X509_issuer_name_hash(cert)) return 1;
  PlatformPath root(cert_files[kCertRoot].path);
  unlink(root);
  if (symlink(name, root) == 0) return 1;
  fprintf(stderr, "symlink(%s,%s): %m\n", name, root.c_str());
  return 0;
}

// An uploaded key that belongs to the live certificate replaces the live
// key; any other waits for its certificate.
int install_key(EVP_PKEY* key) {
  X509* live = cert_load(cert_files[kCertServer].path);
  bool matches = live && X509_check_private_key(live, key) == 1;
  X509_free(live);
  ERR_clear_error();
  return cert_write_file(matches ? cert_files[kCertKey].path : kPendingKeyPath, pem_write_key, key);
}

int pem_write_request(FILE* file, const void* request) {
  return PEM_write_X509_REQ(file, static_cast<const X509_REQ*>(request));
}

// The device certificate followed by its issuers.
struct ServerChain {
  const X509* cert;
  STACK_OF(X509)* issuers;
};

int pem_write_chain(FILE* file, const void* object) {
  const auto* chain = static_cast<const ServerChain*>(object);
  if (PEM_write_X509(file, chain->cert) != 1) return 0;
  for (int i = 0; i < sk_X509_num(chain->issuers); ++i) {
    if (PEM_write_X509(file, sk_X509_value(chain->issuers, i)) != 1) return 0;
  }
  return 1;
}

// The certificates after the first in an upload: its issuers.
STACK_OF(X509)* read_issuers(BIO* bio) {
  STACK_OF(X509)* issuers = sk_X509_new_null();
  while (issuers) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, no_passphrase, nullptr);
    if (!cert) break;
    if (!sk_X509_push(issuers, cert)) X509_free(cert);
  }
  ERR_clear_error();  // the end of the text
  return issuers;
}

// Parse the PEM buffer as what `index` names and store it.
int save_parsed(int index, BIO* bio) {
  if (index == kCertKey) {
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, no_passphrase, nullptr);
    int ok = key && install_key(key);
    EVP_PKEY_free(key);
    return ok;
  }
  if (index == kCertRequest) {
    X509_REQ* request = PEM_read_bio_X509_REQ(bio, nullptr, no_passphrase, nullptr);
    int ok = request && cert_write_file(cert_files[kCertRequest].path, pem_write_request, request);
    X509_REQ_free(request);
    return ok;
  }
  X509* cert = PEM_read_bio_X509(bio, nullptr, no_passphrase, nullptr);
  if (!cert) fprintf(stderr, "Can't read certificate %s\n", "upload");
  STACK_OF(X509)* issuers = cert && index != kCertRoot ? read_issuers(bio) : nullptr;
  int ok = cert && (index == kCertRoot ? install_ca(cert) : cert_install_server(cert, issuers));
  sk_X509_pop_free(issuers, X509_free);
  X509_free(cert);
  return ok;
}

// Held for the life of the process.
OSSL_PROVIDER* legacy_provider;
OSSL_PROVIDER* default_provider;

void load_providers() {
  if (default_provider) return;
  // Older PKCS#12 files are sealed with RC2 or 3DES, which only the legacy
  // provider has.
  legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
  if (!legacy_provider) ERR_clear_error();
  default_provider = OSSL_PROVIDER_load(nullptr, "default");
}

}  // namespace

int pem_write_key(FILE* file, const void* key) {
  return PEM_write_PrivateKey(file, static_cast<const EVP_PKEY*>(key), nullptr, nullptr, 0, nullptr, nullptr);
}

int pem_write_cert(FILE* file, const void* cert) { return PEM_write_X509(file, static_cast<const X509*>(cert)); }

int cert_write_file(const char* path, PemWriter writer, const void* object) {
  return install_file(PlatformPath(path), writer, object);
}

X509* cert_load(const char* path) {
  FILE* file = fopen(PlatformPath(path), "r");
  if (!file) return nullptr;
  X509* cert = PEM_read_X509(file, nullptr, no_passphrase, nullptr);
  fclose(file);
  return cert;
}

EVP_PKEY* cert_load_key(const char* path) {
  FILE* file = fopen(PlatformPath(path), "r");
  if (!file) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, no_passphrase, nullptr);
  fclose(file);
  return key;
}

int cert_install_server(X509* cert, STACK_OF(X509)* issuers) {
  ServerChain chain{cert, issuers};
  EVP_PKEY* live = cert_load_key(cert_files[kCertKey].path);
  EVP_PKEY* pending = cert_load_key(kPendingKeyPath);
  bool for_live = live && X509_check_private_key(cert, live) == 1;
  bool for_pending = !for_live && pending && X509_check_private_key(cert, pending) == 1;
  ERR_clear_error();
  int ok = 0;
  if ((for_live || for_pending) && !ssl_identity_usable(cert, for_live ? live : pending, issuers)) {
    fprintf(stderr, "%s(): TLS cannot use the certificate\n", "cert_save_pem");
  } else if (for_live) {
    ok = cert_write_file(cert_files[kCertServer].path, pem_write_chain, &chain);
  } else if (for_pending) {
    // Both files change within this task's turn: no handshake sees half.
    ok = cert_write_file(cert_files[kCertKey].path, pem_write_key, pending) &&
         cert_write_file(cert_files[kCertServer].path, pem_write_chain, &chain);
    if (ok) unlink(PlatformPath(kPendingKeyPath));
  } else {
    fprintf(stderr, "%s(): the certificate belongs to no key of the device\n", "cert_save_pem");
  }
  EVP_PKEY_free(live);
  EVP_PKEY_free(pending);
  return ok;
}

int cert_file_read(int index, IoBuffer* buffer) {
  if (index < 0 || index >= kCertFileCount) return 0;
  int fd = open(PlatformPath(cert_files[index].path), O_RDONLY);
  if (fd < 0) return 0;
  ssize_t n = read(fd, buffer->base, static_cast<size_t>(buffer->capacity));
  close(fd);
  buffer->cursor = buffer->base;
  buffer->length = n > 0 ? static_cast<int32_t>(n) : 0;
  return 1;
}

int cert_file_absent(int index, int value) {
  if (index < 0 || index >= kCertFileCount) return value;
  return access(PlatformPath(cert_files[index].path), R_OK) == 0 ? 0 : value;
}

int cert_load_request() {
  if (!cert_data) return 0;
  int fd = open(PlatformPath(cert_files[kCertRequest].path), O_RDONLY);
  if (fd < 0) return 0;
  ssize_t n = read(fd, cert_data->pem, sizeof cert_data->pem - 1);
  close(fd);
  cert_data->pem_length = n > 0 ? static_cast<int>(n) : 0;
  cert_data->pem[cert_data->pem_length] = '\0';
  return 1;
}

int cert_issuer_differs(int index, const char* path) {
  const char* source = path ? path : cert_files[index].path;
  X509* cert = cert_load(source);
  if (!cert) {
    fprintf(stderr, "Can't read certificate %s\n", source);
    ERR_print_errors_fp(stderr);
    return -1;
  }
  int differs = X509_subject_name_hash(cert) != X509_issuer_name_hash(cert) ? 1 : 0;
  X509_free(cert);
  return differs;
}

int cert_save_pem(int index) {
  if (!cert_data || index < 0 || index >= kCertFileCount) return 0;
  int length = cert_data->pem_length;
  if (length <= 0 || length > kCertBufferSize) return 0;
  BIO* bio = BIO_new_mem_buf(cert_data->pem, length);
  int ok = bio && save_parsed(index, bio);
  if (!ok) ERR_print_errors_fp(stderr);
  BIO_free(bio);
  return ok ? 1 : 0;
}

int cert_remove(int index, const char* path) {
  const char* name = path ? ca_file_name(path) : nullptr;
  if (path && !name) return 0;  // only a CA file of the certificate directory
  if (!path && (index < 0 || index >= kCertFileCount)) return 0;
  char target[sizeof(PlatformPath) + 16];
  if (name) root_link_path(target, sizeof target, name);
  else snprintf(target, sizeof target, "%s", PlatformPath(cert_files[index].path).c_str());
  cert_removing = 1;
  int ok = unlink(target) == 0;
  cert_removing = 0;
  return ok ? 1 : 0;
}

int cert_import_pkcs12(const char* path, const char* password) {
  load_providers();
  FILE* file = fopen(path, "rb");
  if (!file) {
    fprintf(stderr, "Error opening file %s\n", path);
    return 0;
  }
  PKCS12* p12 = d2i_PKCS12_fp(file, nullptr);
  fclose(file);
  if (!p12) {
    fprintf(stderr, "Error reading PKCS#12 file\n");
    ERR_clear_error();
    return 0;
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* issuers = nullptr;
  int ok = PKCS12_parse(p12, password, &key, &cert, &issuers) == 1 && key && cert;
  if (!ok) {
    fprintf(stderr, "Error parsing PKCS#12 file\n");
    ERR_print_errors_fp(stderr);
  }
  ServerChain chain{cert, issuers};
  ok = ok && ssl_identity_usable(cert, key, issuers) &&
       cert_write_file(cert_files[kCertKey].path, pem_write_key, key) &&
       cert_write_file(cert_files[kCertServer].path, pem_write_chain, &chain);
  sk_X509_pop_free(issuers, X509_free);
  EVP_PKEY_free(key);
  X509_free(cert);
  PKCS12_free(p12);
  return ok ? 1 : 0;
}
