// The kernel crypto device as OpenSSL's engine. Where the device or its
// engine is missing, each message is printed once and TLS runs in software.
#pragma once
#include <openssl/ssl.h>

void InitHwEngineServerSSL();
void EnableHwEngineClientSSL(SSL_CTX* context);
