// Firmware image header, checksum and signature.
#include "core/fw_image.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "platform/paths.h"

namespace {

// Decodes and fills the fixed firmware header, tests it against the device's hardware, and checks
// an image by CRC and by signature. Header fields are read big-endian, except for the
// compatibility words, which are little-endian. The calls share nothing but a constant table and
// take no header length, so the caller must pass kFwHeaderSize bytes.
uint32_t get_le32(const uint8_t* p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// Built at compile time, one entry per byte value, low bit first. Entry 128 shifts down to 1 in
// seven steps, and the eighth makes it 0xEDB88320.
struct CrcTable {
  uint32_t t[256];
  constexpr CrcTable() : t() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
  }
};
constexpr CrcTable crc_table;

}  // namespace

void fw_header_init(uint8_t* header, uint32_t magic, uint32_t type) {
  memset(header, 0, kFwHeaderSize);
  if (magic) put_be32(header, magic);
  if (type) put_be32(header + 4, type);
}

// Fills every field even when the magic is wrong; the result tells only whether it matched.
int fw_header_parse(const uint8_t* b, FwHeader* out) {
  out->magic = get_be32(b);
  out->type = get_be32(b + 4);
  out->crc = get_be32(b + 8);
  out->length = get_be32(b + 12);
  out->version_major = b[32];
  out->version_minor = b[33];
  out->version_build = get_be16(b + 34);
  // Fifteen words of 4 bytes from offset 68 end at 128, exactly the header's size.
  for (int i = 0; i < kFwCompatWords; ++i) out->compat[i] = get_le32(b + 68 + 4 * i);
  return out->magic == kFwMagic;
}

int fw_magic_ok(const uint8_t* header) { return get_be32(header) == kFwMagic; }

int fw_header_compatible(const uint8_t* header, uint32_t project, uint32_t version) {
  for (int i = 0; i < kFwCompatWords; ++i) {
    uint32_t w = get_le32(header + 68 + 4 * i);
    // One matching word is enough. For project 5 on hardware 1.2, version is 1 * 16 + 2 = 0x12,
    // and the word 0x12000005 fits.
    if ((w & 0xFFFFFF) == (project & 0xFFFFFF) && (w >> 24) == (version & 0xFF)) return 1;
  }
  return 0;
}

// There is no inversion at the start or end, so passing an earlier result as crc continues the sum
// over the next piece.
uint32_t crc32_raw(uint32_t crc, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) crc = crc_table.t[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

int fw_signature_ok(const uint8_t* data, size_t length, const uint8_t* signature,
                    size_t sig_length, const char* key_path) {
  FILE* f = fopen(PlatformPath(key_path), "r");
  if (!f) {
    printf("firmware: no verification key %s\n", key_path);
    return 0;
  }
  EVP_PKEY* key = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (!key) {
    ERR_print_errors_fp(stderr);
    return 0;
  }
  // Ed25519 signs the message itself; other key types sign its SHA-256.
  const EVP_MD* md = EVP_PKEY_get_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Compared with 1 because these calls can also return negative values on error. Ed25519 needs
  // the whole message in one call.
  int ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
           EVP_DigestVerify(ctx, signature, sig_length, data, length) == 1;
  if (!ok) ERR_clear_error();
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok ? 1 : 0;
}
