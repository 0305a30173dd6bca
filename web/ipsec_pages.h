// What the IPsec files page and its upload handler share: the three files
// a user may load or delete, and nothing else.
#pragma once
#include <cstddef>

struct IpsecUserFile {
  const char* key;   // the upload's part name
  const char* path;  // on the device
  int label;         // text id
  unsigned mode;
};
constexpr IpsecUserFile kIpsecUserFiles[] = {
    {"setkey_conf", "/etc/ipsec/setkey.conf", 206, 0644},
    {"racoon_conf", "/etc/ipsec/racoon.conf", 207, 0644},
    {"psk_txt", "/etc/ipsec/psk.txt", 208, 0400},
};
// Room for one setkey listing on the status page.
constexpr size_t kIpsecListingSize = 16384;
