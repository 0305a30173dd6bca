// fwimage: builds a signed firmware image for a product profile.
//
//   fwimage -k SIGNING_KEY.pem [-p PROJECT -w HW_VERSION] [-V MAJOR.MINOR.BUILD]
//           [-u] BODY_FILE OUT_FILE
//
// Without -p/-w the project and hardware version come from the product
// record of the device root named by PLATFORM_ROOT. -u leaves the image
// unsigned (to try the refusal).
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/byte_order.h"
#include "core/fw_image.h"
#include "core/product.h"

namespace {

// Builds the image in memory and writes it out in one go. main fills a fixed-size header with the
// body's checksum and size, the version and the compatibility word, then appends the body. Unless
// -u is given, sign covers header and body together, and a small block head with the signature
// follows. The header must therefore be complete before signing, as any later change to it would
// make the signature fail.
bool read_file(const char* path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  fclose(f);
  return true;
}

bool sign(const char* key_path, const std::vector<uint8_t>& data, std::vector<uint8_t>* sig) {
  FILE* f = fopen(key_path, "r");
  if (!f) return false;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (!key) return false;
  // Ed25519 does its own hashing and OpenSSL requires a null digest for it; other keys sign over
  // SHA-256.
  const EVP_MD* md = EVP_PKEY_get_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &len, data.data(), data.size()) == 1;
  if (ok) {
    // The first EVP_DigestSign call only reported the largest possible size. The second stores the
    // real one, which can be smaller, as with ECDSA, so the vector is cut to it afterwards.
    sig->resize(len);
    ok = EVP_DigestSign(ctx, sig->data(), &len, data.data(), data.size()) == 1;
    sig->resize(len);
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

int usage() {
  fprintf(stderr, "usage: fwimage -k KEY.pem [-p PROJECT -w HW_VERSION] [-V M.m.b] [-u] BODY OUT\n");
  return 2;
}

}  // namespace

// Exits with 2 for a bad command line and 1 when reading, signing or writing fails.
int main(int argc, char** argv) {
  const char* key = nullptr;
  uint32_t project = product_params.hw_project;
  // Major goes in the high four bits and minor in the low four: 2 and 3 give 2 * 16 + 3 = 35, or
  // 0x23.
  uint32_t hw_version = product_params.hw_major * 16 + product_params.hw_minor;
  unsigned major = 1, minor = 0, build = 0;
  bool unsigned_image = false;
  int c;
  while ((c = getopt(argc, argv, "k:p:w:V:u")) != -1) {
    switch (c) {
      case 'k': key = optarg; break;
      // Base 0 accepts decimal as well as 0x notation.
      case 'p': project = static_cast<uint32_t>(strtoul(optarg, nullptr, 0)); break;
      case 'w': hw_version = static_cast<uint32_t>(strtoul(optarg, nullptr, 0)); break;
      case 'V':
        if (sscanf(optarg, "%u.%u.%u", &major, &minor, &build) != 3) return usage();
        break;
      case 'u': unsigned_image = true; break;
      default: return usage();
    }
  }
  // A key is required unless -u is given; with both, the image stays unsigned.
  if (argc - optind != 2 || (!key && !unsigned_image)) return usage();

  std::vector<uint8_t> body;
  if (!read_file(argv[optind], &body)) {
    perror(argv[optind]);
    return 1;
  }
  std::vector<uint8_t> image(kFwHeaderSize);
  fw_header_init(image.data(), kFwMagic, kFwTypeRootfs);
  // The checksum covers the body alone, so the header fields set below do not affect it.
  put_be32(&image[8], crc32_raw(0, body.data(), body.size()));
  put_be32(&image[12], static_cast<uint32_t>(body.size()));
  image[32] = static_cast<uint8_t>(major);
  image[33] = static_cast<uint8_t>(minor);
  // The build number takes two bytes, high byte first: 300 is stored as 1 and 44.
  image[34] = static_cast<uint8_t>(build >> 8);
  image[35] = static_cast<uint8_t>(build);
  // The project fills the low 24 bits and the hardware version the top byte: 0x1234 and 0x23 give
  // 0x23001234. Unlike the other numbers in the header it is stored low byte first, as 34 12 00
  // 23.
  uint32_t compat = (project & 0xFFFFFF) | (hw_version & 0xFF) << 24;
  for (int i = 0; i < 4; ++i) image[68 + i] = static_cast<uint8_t>(compat >> (8 * i));
  image.insert(image.end(), body.begin(), body.end());

  if (!unsigned_image) {
    std::vector<uint8_t> sig;
    if (!sign(key, image, &sig)) {
      fprintf(stderr, "fwimage: cannot sign with %s\n", key);
      return 1;
    }
    uint8_t head[kFwSigHeadSize];
    put_be32(head, kFwSigMagic);
    put_be32(head + 4, static_cast<uint32_t>(sig.size()));
    image.insert(image.end(), head, head + sizeof head);
    image.insert(image.end(), sig.begin(), sig.end());
  }
  FILE* out = fopen(argv[optind + 1], "wb");
  // fclose is checked too, because buffered data may fail to reach the disk only at that point.
  if (!out || fwrite(image.data(), 1, image.size(), out) != image.size() || fclose(out) != 0) {
    perror(argv[optind + 1]);
    return 1;
  }
  return 0;
}
