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

// Checks uploaded keys, requests and certificates and replaces the device's files with them.
// cert_save_pem parses the work object's pem buffer and cert_import_pkcs12 a PKCS#12 file; both
// end in cert_write_files, which writes temporary files first and renames them afterwards. A key
// without a matching certificate waits under kPendingKeyPath until cert_install_server receives
// its certificate and moves both into place. kRefused stands for input that does not fit, kFailed
// for trouble on the device's side.
constexpr int kHashNameLength = 10;  // "%08lx.0"
// A CA path needs 22 bytes: 11 for "/etc/certs/", 10 for the name and the terminator.
constexpr size_t kDevicePathSize = 64;

// Never ask a terminal for a pass phrase: an encrypted upload is refused.
int no_passphrase(char*, int, int, void*) { return 0; }

// %m prints the text for errno, so this has to be called before anything else can change errno.
void file_fail(const char* what, const char* path) { fprintf(stderr, "%s(%s): %m\n", what, path); }

int write_temp(const char* directory, char* name, size_t size, PemWriter writer, const void* object) {
  // mkstemp replaces the X characters in place, so the caller finds the real file name in name.
  // The file lies in the directory of its target, as rename cannot cross file systems.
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
  // Buffered data may reach the store only at fclose, so a full store can first show here. The
  // file is closed even when the writer failed.
  ok = fclose(file) == 0 && ok;
  if (!ok) {
    file_fail("write", name);
    unlink(name);
  }
  return ok ? 1 : 0;
}

bool is_hash_name(const char* name) {
  if (strlen(name) != kHashNameLength || strcmp(name + 8, ".0") != 0) return false;
  // Exactly eight lower-case hex digits before ".0": "1a2b3c4d.0" passes, "1A2B3C4D.0" stops after
  // one digit and fails. A slash can never pass, so the name stays inside the directory.
  return strspn(name, "0123456789abcdef") == 8;
}

// "/etc/certs/NAME" or "NAME", NAME a CA file name: the bare name, or null.
const char* ca_file_name(const char* path) {
  size_t dir_n = strlen(kCertDir);
  // "/etc/certs/1a2b3c4d.0" loses its first 11 characters. A path into another directory keeps its
  // slashes and fails the name check.
  if (strncmp(path, kCertDir, dir_n) == 0 && path[dir_n] == '/') path += dir_n + 1;
  return is_hash_name(path) ? path : nullptr;
}

void root_link_path(char* out, size_t size, const char* name) {
  // The temporary PlatformPath lives until snprintf returns, so its c_str() stays valid for the
  // call.
  snprintf(out, size, "%s/%s", PlatformPath(kCertDir).c_str(), name);
}

CertResult stored_if(bool written) { return written ? CertResult::kStored : CertResult::kFailed; }

CertResult install_ca(X509* cert) {
  char name[kHashNameLength + 1], path[kDevicePathSize];
  // The hash is padded to eight digits, so 0x1a2b3c gives "001a2b3c.0", a name that is_hash_name
  // accepts.
  snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  snprintf(path, sizeof path, "%s/%s", kCertDir, name);
  if (!cert_write_file(path, pem_write_cert, cert)) return CertResult::kFailed;
  // Equal hashes mean that subject and issuer are the same, a self-signed CA. An intermediate CA
  // is stored without touching the root link.
  if (X509_subject_name_hash(cert) != X509_issuer_name_hash(cert)) return CertResult::kStored;
  PlatformPath root(cert_files[kCertRoot].path);
  // symlink fails when the name exists, so the old link goes first. The new link holds the bare
  // file name, which resolves within the certificate directory.
  unlink(root);
  if (symlink(name, root) == 0) return CertResult::kStored;
  fprintf(stderr, "symlink(%s,%s): %m\n", name, root.c_str());
  return CertResult::kFailed;
}

// An uploaded key that belongs to the live certificate replaces the live
// key; any other waits for its certificate.
CertResult install_key(EVP_PKEY* key) {
  X509* live = cert_load(cert_files[kCertServer].path);
  bool matches = live && X509_check_private_key(live, key) == 1;
  X509_free(live);
  // A missing certificate or a key that does not match is an ordinary case here and must not leave
  // errors in the queue.
  ERR_clear_error();
  return stored_if(cert_write_file(matches ? cert_files[kCertKey].path : kPendingKeyPath, pem_write_key, key));
}

int pem_write_request(FILE* file, const void* request) {
  return PEM_write_X509_REQ(file, static_cast<const X509_REQ*>(request));
}

// The device certificate followed by its issuers.
struct ServerChain {
  // Both pointers are borrowed; whoever builds the chain also frees its parts.
  const X509* cert;
  STACK_OF(X509)* issuers;
};

int pem_write_chain(FILE* file, const void* object) {
  const auto* chain = static_cast<const ServerChain*>(object);
  // The device's own certificate must come first, because cert_load reads only the first one in a
  // file.
  if (PEM_write_X509(file, chain->cert) != 1) return 0;
  // A null stack counts as -1, so a certificate without issuers is written alone.
  for (int i = 0; i < sk_X509_num(chain->issuers); ++i) {
    if (PEM_write_X509(file, sk_X509_value(chain->issuers, i)) != 1) return 0;
  }
  return 1;
}

// The certificates after the first in an upload: its issuers.
STACK_OF(X509)* read_issuers(BIO* bio) {
  STACK_OF(X509)* issuers = sk_X509_new_null();
  while (issuers) {
    // Reading goes on where the previous certificate ended. A null result ends the list, whether
    // the text is finished or a block does not parse.
    X509* cert = PEM_read_bio_X509(bio, nullptr, no_passphrase, nullptr);
    if (!cert) break;
    // The stack owns what it took; a certificate it could not take is freed at once.
    if (!sk_X509_push(issuers, cert)) X509_free(cert);
  }
  ERR_clear_error();  // the end of the text
  return issuers;
}

// Parse the PEM buffer as what `index` names and store it: text that does
// not parse is refused.
CertResult save_parsed(int index, BIO* bio) {
  CertResult result = CertResult::kRefused;
  if (index == kCertKey) {
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, no_passphrase, nullptr);
    if (key) result = install_key(key);
    EVP_PKEY_free(key);
    return result;
  }
  if (index == kCertRequest) {
    X509_REQ* request = PEM_read_bio_X509_REQ(bio, nullptr, no_passphrase, nullptr);
    if (request) result = stored_if(cert_write_file(cert_files[kCertRequest].path, pem_write_request, request));
    X509_REQ_free(request);
    return result;
  }
  X509* cert = PEM_read_bio_X509(bio, nullptr, no_passphrase, nullptr);
  if (!cert) fprintf(stderr, "Can't read certificate %s\n", "upload");
  // Only a server certificate brings issuers along; a CA upload stores its first certificate and
  // ignores the rest.
  STACK_OF(X509)* issuers = cert && index != kCertRoot ? read_issuers(bio) : nullptr;
  if (cert) result = index == kCertRoot ? install_ca(cert) : cert_install_server(cert, issuers);
  // The install functions only borrow the certificate and its issuers, so both are freed here
  // whatever the result.
  sk_X509_pop_free(issuers, X509_free);
  X509_free(cert);
  return result;
}

// Held for the life of the process.
OSSL_PROVIDER* legacy_provider;
// Also marks the loading as done: while it is null, load_providers tries again.
OSSL_PROVIDER* default_provider;

void load_providers() {
  if (default_provider) return;
  // Older PKCS#12 files are sealed with RC2 or 3DES, which only the legacy
  // provider has.
  legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
  // A missing legacy provider is tolerated; files sealed with newer ciphers can still be opened.
  if (!legacy_provider) ERR_clear_error();
  // Once a provider is loaded explicitly, OpenSSL no longer loads the default one by itself, so it
  // has to be named too.
  default_provider = OSSL_PROVIDER_load(nullptr, "default");
}

}  // namespace

int pem_write_key(FILE* file, const void* key) {
  // No cipher is passed, so the key is stored unencrypted; cert_load_key depends on that, since
  // its callback supplies no pass phrase.
  return PEM_write_PrivateKey(file, static_cast<const EVP_PKEY*>(key), nullptr, nullptr, 0, nullptr, nullptr);
}

int pem_write_cert(FILE* file, const void* cert) { return PEM_write_X509(file, static_cast<const X509*>(cert)); }

int cert_write_files(const CertFileWrite* files, int count) {
  if (count < 1 || count > kCertWritesMax) return 0;
  // The 8 extra bytes hold "/XXXXXX", seven characters, and the terminator.
  char temp[kCertWritesMax][sizeof(PlatformPath) + 8];
  int written = 0;
  while (written < count && write_temp(PlatformPath(kCertDir), temp[written], sizeof temp[written],
                                       files[written].writer, files[written].object)) {
    ++written;
  }
  int placed = 0;
  // Renaming starts only when all the temporary files are complete. If the second of two cannot be
  // written, written stays 1 and placed 0, and no target has changed.
  while (written == count && placed < count) {
    PlatformPath target(files[placed].path);
    if (rename(temp[placed], target) != 0) {
      file_fail("rename", target);
      break;
    }
    ++placed;
  }
  // Removes the complete temporary files that were not renamed; write_temp has already removed one
  // that failed.
  for (int i = placed; i < written; ++i) unlink(temp[i]);
  return placed == count ? 1 : 0;
}

int cert_write_file(const char* path, PemWriter writer, const void* object) {
  const CertFileWrite file{path, writer, object};
  return cert_write_files(&file, 1);
}

X509* cert_load(const char* path) {
  FILE* file = fopen(PlatformPath(path), "r");
  if (!file) return nullptr;
  // Reads the first certificate only, so a server file with its chain yields the device's own. The
  // caller frees the result, which is null when the file is missing or does not parse.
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

CertResult cert_install_server(X509* cert, STACK_OF(X509)* issuers) {
  ServerChain chain{cert, issuers};
  EVP_PKEY* live = cert_load_key(cert_files[kCertKey].path);
  EVP_PKEY* pending = cert_load_key(kPendingKeyPath);
  bool for_live = live && X509_check_private_key(cert, live) == 1;
  // The pending key is tried only when the live one does not match, so a renewed certificate for
  // the live key leaves an outstanding request's key alone.
  bool for_pending = !for_live && pending && X509_check_private_key(cert, pending) == 1;
  // Missing key files and failed matches are expected above and would otherwise be reported later
  // as errors.
  ERR_clear_error();
  CertResult result = CertResult::kRefused;
  // Tested before anything is written, so a certificate TLS cannot use leaves the working files in
  // place.
  if ((for_live || for_pending) && !ssl_identity_usable(cert, for_live ? live : pending, issuers)) {
    fprintf(stderr, "%s(): TLS cannot use the certificate\n", "cert_save_pem");
  } else if (for_live) {
    result = stored_if(cert_write_file(cert_files[kCertServer].path, pem_write_chain, &chain));
  } else if (for_pending) {
    // Both files change together within this task's turn: no handshake
    // sees half, and a store that takes only one changes neither.
    const CertFileWrite pair[] = {{cert_files[kCertKey].path, pem_write_key, pending},
                                  {cert_files[kCertServer].path, pem_write_chain, &chain}};
    result = stored_if(cert_write_files(pair, 2));
    // The pending key goes only after it has become the live key; after a failed write it stays,
    // and the certificate can be sent again.
    if (result == CertResult::kStored) unlink(PlatformPath(kPendingKeyPath));
  } else {
    fprintf(stderr, "%s(): the certificate belongs to no key of the device\n", "cert_save_pem");
  }
  EVP_PKEY_free(live);
  EVP_PKEY_free(pending);
  return result;
}

int cert_file_read(int index, IoBuffer* buffer) {
  if (index < 0 || index >= kCertFileCount) return 0;
  int fd = open(PlatformPath(cert_files[index].path), O_RDONLY);
  if (fd < 0) return 0;
  ssize_t n = read(fd, buffer->base, static_cast<size_t>(buffer->capacity));
  close(fd);
  buffer->cursor = buffer->base;
  // A failed or empty read leaves length 0 and still returns 1; 0 is returned only for a bad index
  // or a file that does not open.
  buffer->length = n > 0 ? static_cast<int32_t>(n) : 0;
  return 1;
}

int cert_file_absent(int index, int value) {
  // Returns the caller's value for "absent" and 0 for a readable file. An index out of range
  // counts as absent.
  if (index < 0 || index >= kCertFileCount) return value;
  return access(PlatformPath(cert_files[index].path), R_OK) == 0 ? 0 : value;
}

int cert_load_request() {
  if (!cert_data) return 0;
  int fd = open(PlatformPath(cert_files[kCertRequest].path), O_RDONLY);
  if (fd < 0) return 0;
  // One byte is kept free for the terminator. A read error gives an empty text, not a failure.
  ssize_t n = read(fd, cert_data->pem, sizeof cert_data->pem - 1);
  close(fd);
  cert_data->pem_length = n > 0 ? static_cast<int>(n) : 0;
  cert_data->pem[cert_data->pem_length] = '\0';
  return 1;
}

int cert_issuer_differs(int index, const char* path) {
  // A given path takes precedence, and index is then not used.
  const char* source = path ? path : cert_files[index].path;
  X509* cert = cert_load(source);
  if (!cert) {
    fprintf(stderr, "Can't read certificate %s\n", source);
    ERR_print_errors_fp(stderr);
    return -1;
  }
  // 0 means self-signed by name, 1 issued by another, while -1 above means unreadable.
  int differs = X509_subject_name_hash(cert) != X509_issuer_name_hash(cert) ? 1 : 0;
  X509_free(cert);
  return differs;
}

CertResult cert_save_pem(int index) {
  if (!cert_data || index < 0 || index >= kCertFileCount) return CertResult::kRefused;
  int length = cert_data->pem_length;
  if (length <= 0 || length > kCertBufferSize) return CertResult::kRefused;
  // The BIO reads directly from cert_data->pem without a copy, so the work object must stay until
  // the BIO is freed.
  BIO* bio = BIO_new_mem_buf(cert_data->pem, length);
  CertResult result = bio ? save_parsed(index, bio) : CertResult::kFailed;
  // Printing also empties the error queue.
  if (result != CertResult::kStored) ERR_print_errors_fp(stderr);
  BIO_free(bio);
  return result;
}

int cert_remove(int index, const char* path) {
  // With a path, index is ignored and the file must be a CA file; without one, index selects a
  // device file.
  const char* name = path ? ca_file_name(path) : nullptr;
  if (path && !name) return 0;  // only a CA file of the certificate directory
  if (!path && (index < 0 || index >= kCertFileCount)) return 0;
  char target[sizeof(PlatformPath) + 16];
  if (name) root_link_path(target, sizeof target, name);
  else snprintf(target, sizeof target, "%s", PlatformPath(cert_files[index].path).c_str());
  // The shared flag is raised only for the unlink itself and lowered whatever its result.
  cert_removing = 1;
  // unlink does not follow links: removing kCertRoot takes away the link and leaves the CA file
  // under its hash name.
  int ok = unlink(target) == 0;
  cert_removing = 0;
  return ok ? 1 : 0;
}

// The file is the device's own copy of an upload: one it cannot open is
// its failure; one that is no usable PKCS#12 file with this password is
// refused.
CertResult cert_import_pkcs12(const char* path, const char* password) {
  // The providers must be there before the file is unsealed in PKCS12_parse.
  load_providers();
  // The path is opened as given, without PlatformPath.
  FILE* file = fopen(path, "rb");
  if (!file) {
    fprintf(stderr, "Error opening file %s\n", path);
    return CertResult::kFailed;
  }
  PKCS12* p12 = d2i_PKCS12_fp(file, nullptr);
  fclose(file);
  if (!p12) {
    fprintf(stderr, "Error reading PKCS#12 file\n");
    ERR_clear_error();
    return CertResult::kRefused;
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* issuers = nullptr;
  // Parsing can succeed for a file that lacks a key or a certificate, so both are asked for as
  // well.
  int ok = PKCS12_parse(p12, password, &key, &cert, &issuers) == 1 && key && cert;
  if (!ok) {
    fprintf(stderr, "Error parsing PKCS#12 file\n");
    ERR_print_errors_fp(stderr);
  }
  ServerChain chain{cert, issuers};
  const CertFileWrite pair[] = {{cert_files[kCertKey].path, pem_write_key, key},
                                {cert_files[kCertServer].path, pem_write_chain, &chain}};
  CertResult result = CertResult::kRefused;
  // Key and certificate come from the same file and replace the live pair together; a pending key
  // is left as it is.
  if (ok && ssl_identity_usable(cert, key, issuers)) result = stored_if(cert_write_files(pair, 2));
  sk_X509_pop_free(issuers, X509_free);
  EVP_PKEY_free(key);
  X509_free(cert);
  PKCS12_free(p12);
  return result;
}
