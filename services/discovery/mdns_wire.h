// The DNS message format as mDNS uses it: names read into their labels
// (each one kept whole, dots and all) and written with compression.
#pragma once
#include <cstddef>
#include <cstdint>

#include "services/dns_name.h"

constexpr int kDnsLabelsMax = 8;   // the device's names have at most 4
constexpr uint16_t kDnsTypePtr = 12;
constexpr uint16_t kDnsTypeTxt = 16;
constexpr uint16_t kDnsTypeSrv = 33;
constexpr uint16_t kDnsTypeNsec = 47;
constexpr uint16_t kDnsTypeAny = 255;
constexpr uint16_t kDnsClassAny = 255;
constexpr uint16_t kDnsCacheFlush = 0x8000;

// A name as its labels (not terminated; bytes may be anything but NUL is
// kept as read).
struct DnsName {
  uint8_t count = 0;
  uint8_t length[kDnsLabelsMax] = {};
  char label[kDnsLabelsMax][kDnsLabelMax + 1] = {};
};

// Read the name at *offset of a message of size bytes into out and move
// *offset past it: 1, or 0 for a name DnsNameWalk refuses or one of more
// labels than out holds.
int dns_name_read(const uint8_t* message, int size, int* offset, DnsName* out);
// Labels compared without regard to ASCII case.
bool dns_label_equal(const char* a, int a_length, const char* b);

// A message being written: names are compressed against the names already
// in it.
struct DnsWriter {
  static constexpr int kSuffixMax = 96;
  uint8_t* base;
  int capacity;
  int length;
  int suffix_count;
  uint16_t suffix[kSuffixMax];  // offsets of names written in full

  void begin(uint8_t* buffer, int size);
  // Append bytes: false (nothing written) when they do not fit.
  bool put(const void* data, int n);
  bool put16(uint16_t v);
  bool put32(uint32_t v);
  // Append a name of labels (count of them), compressed.
  bool put_name(const char* const* labels, int count);
  // The same written out whole, where a reader may not follow pointers.
  bool put_name_whole(const char* const* labels, int count);

private:
  bool put_label(const char* label);
};
