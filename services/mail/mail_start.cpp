// Mail status texts, the signature, and the hooks that let the printing
// core and the parameter store reach the mail side.
#include <cstdio>
#include <cstring>

#include "core/host_param.h"
#include "core/lang.h"
#include "core/params.h"
#include "core/product.h"
#include "core/ui_text_ids.h"
#include "net/address.h"
#include "print/mail_link.h"
#include "services/mail/mail_client.h"
#include "services/mail/smtp.h"
#include "services/mail/status_mail.h"

namespace {

// Text ids of the status codes 0..27, in code order.
constexpr int kStatusTextIds[] = {414, 407, 405, 401, 400, 409, 424, 399, 397, 398, 402, 403, 404, 406,
                                  408, 410, 411, 412, 413, 415, 416, 417, 418, 419, 420, 421, 422, 423};
// The three generated lines share this room; snprintf cuts anything longer and still terminates
// it.
constexpr size_t kSignatureSize = 256;

char generated_signature[kSignatureSize];

// Rewrites one static buffer on each call, so an address change shows at the next call and a
// pointer from an earlier call sees the new text.
const char* generated() {
  // The serial is four zero-padded fields run together: project 7, year 2024, month 3 and number
  // 42 give 00720240300042.
  snprintf(generated_signature, sizeof generated_signature,
           "Name  : %s\r\nSerial: %03u%04u%02u%05u\r\nIpAddr: %s\r\n", product_params.default_name,
           static_cast<unsigned>(product_params.hw_project), static_cast<unsigned>(product_params.year),
           static_cast<unsigned>(product_params.month), static_cast<unsigned>(product_params.serial_no),
           ipv4_text(param_values.ip_addr.b, 1));
  return generated_signature;
}

}  // namespace

const char* mail_status_text(int code, int plain) {
  constexpr int kCount = static_cast<int>(sizeof kStatusTextIds / sizeof kStatusTextIds[0]);
  // The table has 28 entries, so code 1 gives id 407, while -1 or 28 gives the unknown text
  // instead of reading outside it.
  int id = code >= 0 && code < kCount ? kStatusTextIds[code] : kTextUnknown;
  return plain ? ui_text_8bit_len(id, kTextNoLimit) : ui_text(id);
}

const char* mail_signature() {
  const char* configured = param_values.nf_smtp_sign;
  const char* made = generated();
  // A null or empty setting falls back to the generated text.
  if (configured && *configured && strcmp(configured, made) != 0) return configured;
  return made;
}
