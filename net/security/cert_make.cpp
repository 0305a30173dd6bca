// Making a new key with a self-signed certificate or a request, and task
// "certgenerator" that gives a new device its first certificate.
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <pthread.h>

#include <atomic>
#include <utility>
#include <cstring>

#include "core/kernel.h"
#include "net/security/cert.h"
#include "net/security/cert_internal.h"
#include "net/security/tls.h"
#include "platform/paths.h"

namespace {

// Turns the slots of the work object into an RSA key with either a request or a self-signed
// certificate, and stores the result. cert_generate runs cert_make, which makes the key and then a
// signed request with the form's subject and extensions. That request is either stored itself or
// is the template from which certificate_make builds a certificate signed by the same key.
// cert_state must be kCertValidated on entry and ends at kCertDone, while the outcome waits in
// cert_make_failed until cert_generation_failed collects it.
constexpr Ticks kKeyPollTicks = 2;
constexpr int kSerialBits = 72;
// Shorter keys fail the TLS library's default security level.
constexpr int kMinKeyBits = 2048;
constexpr int kValidityTextSize = 20;

// Shared by the waiting task and the worker: bits goes in, key comes out. It lives on the stack of
// key_generate, which therefore must not return before the worker has ended.
struct KeyJob {
  int bits;
  EVP_PKEY* key;
  // Set after key is written, so whoever sees 1 here also sees the finished key, or null if none
  // could be made.
  std::atomic<int> done;
};

void* key_thread(void* arg) {
  auto* job = static_cast<KeyJob*>(arg);
  job->key = EVP_RSA_gen(static_cast<unsigned>(job->bits));
  // OpenSSL keeps one error queue per thread, so the worker has to print its own errors; the
  // waiting task would find nothing in its queue.
  if (!job->key) ERR_print_errors_fp(stderr);
  job->done.store(1);
  return nullptr;
}

// An RSA key made by a worker thread while the task waits in ticks, so
// the main loop keeps serving; outside a task it is made at once.
EVP_PKEY* key_generate(int bits) {
  KeyJob job{bits, nullptr, {0}};
  pthread_t thread;
  // Without a task to wait in, or when no thread can be had, the same function runs in place and
  // the caller blocks until the key is there.
  if (task_self() < 0 || pthread_create(&thread, nullptr, key_thread, &job) != 0) {
    key_thread(&job);
    return job.key;
  }
  while (!job.done.load()) task_wait(0, kKeyPollTicks);
  // The flag is already set, so the join hardly blocks; it ends the worker's use of job before the
  // stack frame goes.
  pthread_join(thread, nullptr);
  return job.key;
}

// The tick count stirs the pool; it is guessable, so it earns no credit.
void stir_random() {
  uint32_t t = static_cast<uint32_t>(ticks_now());
  uint32_t words[5] = {t, t, t, t, t};
  RAND_add(words, sizeof words, 0.0);
}

bool add_entry(X509_NAME* name, const char* field, const char* value, int length = -1) {
  // An empty value is left out and counts as success, so an unfilled form field gives no empty
  // component in the name.
  if (!value || !*value || length == 0) return true;
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value),
                                    length, -1, 0) == 1;
}

bool build_subject(X509_NAME* name) {
  static const struct {
    const char* field;
    int slot;
  } kOrder[] = {{"C", kSlotCountry}, {"ST", kSlotState}, {"L", kSlotLocality},
                {"O", kSlotOrganisation}, {"OU", kSlotUnit}, {"CN", kSlotCommonName}};
  // The rows are appended in this order, which becomes the order of the components in the name. A
  // value OpenSSL rejects, such as a country of three letters, fails the whole subject.
  for (const auto& row : kOrder) {
    if (!add_entry(name, row.field, cert_value(row.slot))) return false;
  }
  // Each part between slashes becomes a DC entry of its own: "example/org" gives "example" and
  // then "org". An empty part, as in "a//b", has length 0 and is skipped by add_entry.
  for (const char* p = cert_value(kSlotDomain); *p;) {
    size_t n = strcspn(p, "/");
    if (!add_entry(name, "DC", p, static_cast<int>(n))) return false;
    p += n + (p[n] == '/' ? 1 : 0);
  }
  return add_entry(name, "emailAddress", cert_value(kSlotMail));
}

bool add_request_extensions(X509_REQ* request) {
  const char* alt = cert_value(kSlotAltName);
  // Without an alternative name the request carries none of the four extensions, and neither does
  // a certificate made from it, apart from the key identifiers.
  if (!*alt) return true;
  const struct {
    int nid;
    const char* value;
  } rows[] = {{NID_subject_alt_name, alt},
              {NID_basic_constraints, "CA:FALSE"},
              {NID_ext_key_usage, "serverAuth,clientAuth"},
              {NID_key_usage, "digitalSignature, nonRepudiation, keyEncipherment"}};
  X509V3_CTX context;
  X509V3_set_ctx(&context, nullptr, nullptr, request, nullptr, 0);
  STACK_OF(X509_EXTENSION)* list = sk_X509_EXTENSION_new_null();
  bool ok = list != nullptr;
  for (const auto& row : rows) {
    X509_EXTENSION* e = ok ? X509V3_EXT_conf_nid(nullptr, &context, row.nid, row.value) : nullptr;
    // The list owns an extension once it is pushed; one that was not taken is freed here. After
    // the first failure e stays null for the remaining rows.
    if (!e || !sk_X509_EXTENSION_push(list, e)) {
      X509_EXTENSION_free(e);
      ok = false;
    }
  }
  ok = ok && X509_REQ_add_extensions(request, list) == 1;
  sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
  return ok;
}

// A request of the form's subject and extensions, unsigned.
X509_REQ* request_from_form() {
  X509_REQ* request = X509_REQ_new();
  // Version 0 is the encoding of a version 1 request.
  bool ok = request && X509_REQ_set_version(request, 0) == 1 &&
            build_subject(X509_REQ_get_subject_name(request)) && add_request_extensions(request);
  if (ok) return request;
  X509_REQ_free(request);
  return nullptr;
}

X509_REQ* request_make(EVP_PKEY* key) {
  X509_REQ* request = request_from_form();
  // The public key goes in before signing, because the signature covers it. X509_REQ_sign returns
  // the signature's length, hence the test for more than 0.
  if (request && X509_REQ_set_pubkey(request, key) == 1 && X509_REQ_sign(request, key, EVP_sha256()) > 0)
    return request;
  X509_REQ_free(request);
  return nullptr;
}

bool set_random_serial(X509* cert) {
  BIGNUM* serial = BN_new();
  // The top bit is forced to 1, so the serial is 72 bits long and can be neither zero nor short.
  bool ok = serial && BN_rand(serial, kSerialBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) != nullptr;
  BN_free(serial);
  return ok;
}

bool set_validity(X509* cert) {
  char start[kValidityTextSize], end[kValidityTextSize];
  cert_validity_text(kSlotStartYear, start, sizeof start);
  cert_validity_text(kSlotEndYear, end, sizeof end);
  return ASN1_TIME_set_string_X509(X509_getm_notBefore(cert), start) == 1 &&
         ASN1_TIME_set_string_X509(X509_getm_notAfter(cert), end) == 1;
}

bool copy_extensions(X509* cert, X509_REQ* request) {
  STACK_OF(X509_EXTENSION)* list = X509_REQ_get_extensions(request);
  bool ok = true;
  // A request without extensions gives a null list, whose count is -1, so the loop does not run.
  // X509_add_ext stores a copy, and the list is still freed below.
  for (int i = 0; ok && i < sk_X509_EXTENSION_num(list); ++i) {
    ok = X509_add_ext(cert, sk_X509_EXTENSION_value(list, i), -1) == 1;
  }
  sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
  return ok;
}

bool add_key_ids(X509* cert) {
  X509V3_CTX context;
  // The certificate is its own issuer, so it stands in both places. The authority identifier is
  // taken from the issuer's subject identifier, which is why the subject row must come first.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  for (const auto& row : {std::pair{NID_subject_key_identifier, "hash"},
                          std::pair{NID_authority_key_identifier, "keyid:always"}}) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &context, row.first, row.second);
    bool ok = e && X509_add_ext(cert, e, -1) == 1;
    X509_EXTENSION_free(e);
    if (!ok) return false;
  }
  return true;
}

X509* certificate_make(X509_REQ* request, EVP_PKEY* key) {
  X509* cert = X509_new();
  X509_NAME* subject = X509_REQ_get_subject_name(request);
  // The order matters at the end: add_key_ids hashes the public key, so the key must be set before
  // it, and signing comes last because it covers everything else. Version 2 is the encoding of
  // X.509 version 3, which extensions need.
  bool ok = cert && X509_set_version(cert, 2) == 1 && set_random_serial(cert) &&
            X509_set_issuer_name(cert, subject) == 1 && X509_set_subject_name(cert, subject) == 1 &&
            set_validity(cert) && copy_extensions(cert, request) && X509_set_pubkey(cert, key) == 1 &&
            add_key_ids(cert) && X509_sign(cert, key, EVP_sha256()) > 0;
  if (ok) return cert;
  X509_free(cert);
  return nullptr;
}

int pem_write_request(FILE* file, const void* request) {
  return PEM_write_X509_REQ(file, static_cast<const X509_REQ*>(request));
}

// A request waits with its key apart; a certificate comes with its key.
bool store_request(X509_REQ* request, EVP_PKEY* key) {
  const CertFileWrite pair[] = {{kPendingKeyPath, pem_write_key, key},
                                {cert_files[kCertRequest].path, pem_write_request, request}};
  // Success also needs the stored text read back into the work object's pem buffer.
  return cert_write_files(pair, 2) && cert_load_request();
}

bool store_certificate(X509* cert, EVP_PKEY* key) {
  const CertFileWrite pair[] = {{cert_files[kCertKey].path, pem_write_key, key},
                                {cert_files[kCertServer].path, pem_write_cert, cert}};
  return cert_write_files(pair, 2);
}

bool cert_make() {
  ssl_init();
  stir_random();
  // The form can ask for a longer key but not a shorter one: 1024 becomes 2048, 4096 stays 4096.
  EVP_PKEY* key = key_generate(cert_data->key_bits > kMinKeyBits ? cert_data->key_bits : kMinKeyBits);
  X509_REQ* request = key ? request_make(key) : nullptr;
  bool ok = false;
  if (request && cert_data->request) {
    ok = store_request(request, key);
  } else if (request) {
    X509* cert = certificate_make(request, key);
    ok = cert && store_certificate(cert, key);
    X509_free(cert);
  }
  if (!ok) ERR_print_errors_fp(stderr);
  X509_REQ_free(request);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

int cert_make_failed;

bool cert_form_buildable() {
  X509_REQ* request = request_from_form();
  // A form that does not build is an ordinary answer here, so its errors must not stay queued for
  // a later call to print.
  if (!request) ERR_clear_error();
  X509_REQ_free(request);
  return request != nullptr;
}

void cert_generate() {
  if (cert_state != kCertValidated || !cert_data) return;
  // key_generate lets other tasks run; while this state is set cert_read refuses to overwrite the
  // slots.
  cert_state = kCertGenerating;
  cert_make_failed = !cert_make();
  if (cert_make_failed) fprintf(stderr, "%s(): no new %s\n", "cert_generate", cert_data->request ? "request" : "certificate");
  // The state is kCertDone after a failure too; only cert_make_failed tells the two apart.
  cert_state = kCertDone;
}

int cert_generation_failed() {
  // Reading clears the flag, so one failure is reported once.
  int failed = cert_make_failed;
  cert_make_failed = 0;
  return failed;
}
