// A certificate upload body: the named parts are found within the body,
// never past its end, for any bytes.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "web/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);  // a copy of exactly size bytes
  for (const char* name : {"cert_file", "pkcs12_req", "PrivateKeyPWD"}) {
    MultipartPart part;
    if (!multipart_find(body.data(), body.size(), "--b", name, &part)) continue;
    if (part.data < body.data() || part.data + part.length > body.data() + body.size()) abort();
  }
  return 0;
}
