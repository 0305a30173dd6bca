// The kernel crypto device engine. The engine interface is the only way to
// reach it, deprecated or not.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "net/security/tls_engine.h"

#include <openssl/engine.h>
#include <openssl/err.h>

#include <cstdio>

namespace {

constexpr const char* kEngineId = "devcrypto";
// Every algorithm class but random numbers.
constexpr unsigned kEngineMethods = ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND;

bool missing_reported;
bool refused_reported;

void report_missing(const char* function) {
  if (!missing_reported) fprintf(stderr, "%s() can not find engine Id: %s\n", function, kEngineId);
  missing_reported = true;
}

void report_refused(const char* function) {
  if (!refused_reported) fprintf(stderr, "%s() can not activate engine: %s\n", function, kEngineId);
  refused_reported = true;
}

}  // namespace

void InitHwEngineServerSSL() {
  OPENSSL_init_crypto(OPENSSL_INIT_ENGINE_ALL_BUILTIN, nullptr);
  ENGINE* engine = ENGINE_by_id(kEngineId);
  if (!engine) {
    ERR_clear_error();
    report_missing(__func__);
    return;
  }
  ENGINE_init(engine);
  ENGINE_register_complete(engine);
  if (!ENGINE_set_default(engine, kEngineMethods)) {
    ERR_clear_error();
    report_refused(__func__);
  }
  ENGINE_finish(engine);
  ENGINE_free(engine);
}

void EnableHwEngineClientSSL(SSL_CTX* context) {
  if (missing_reported) return;  // looked for once: it is not there
  ENGINE* engine = ENGINE_by_id(kEngineId);
  if (!engine) {
    ERR_clear_error();
    report_missing(__func__);
    return;
  }
  if (!SSL_CTX_set_client_cert_engine(context, engine)) {
    ERR_clear_error();
    report_refused(__func__);
  }
  ENGINE_free(engine);
}
