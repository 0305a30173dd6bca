// Firmware image format: the 128-byte header, the body's CRC-32 and the
// signature trailer that follows the body.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kFwHeaderSize = 128;
constexpr int kFwCompatWords = 15;
constexpr uint32_t kFwMagic = 0x4B524446;      // "KRDF"
constexpr uint32_t kFwTypeRootfs = 0x52544653; // "RTFS"

// The header as decoded from its bytes.
struct FwHeader {
  uint32_t magic;
  uint32_t type;
  uint32_t crc;
  uint32_t length;  // body bytes
  uint8_t version_major;
  uint8_t version_minor;
  uint16_t version_build;
  uint32_t compat[kFwCompatWords];  // bits 0-23 project, 24-31 hardware version
};

// Signature trailer after the body: "KSIG", a big-endian length, then the
// signature over header and body.
constexpr uint32_t kFwSigMagic = 0x4B534947;  // "KSIG"
constexpr size_t kFwSigHeadSize = 8;
constexpr size_t kFwSigMax = 1024;
constexpr const char* kFwVerifyKeyPath = "/etc/certs/fw_verify.pem";

void fw_header_init(uint8_t* header, uint32_t magic, uint32_t type);
int fw_header_parse(const uint8_t* bytes, FwHeader* out);
int fw_magic_ok(const uint8_t* header);
int fw_header_compatible(const uint8_t* header, uint32_t project, uint32_t version);

uint32_t crc32_raw(uint32_t crc, const uint8_t* data, size_t length);

// 1 when `signature` is a valid signature of `data` by the key in the PEM
// file at `key_path` (a platform path); 0 otherwise, also without a key.
int fw_signature_ok(const uint8_t* data, size_t length, const uint8_t* signature,
                    size_t sig_length, const char* key_path);
