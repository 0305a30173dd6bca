// What the IPsec files page and its upload handler share: the three files
// a user may load or delete, and nothing else.
#pragma once
#include <cstddef>
#include <initializer_list>

#include "web/web_session.h"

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
// An upload that stored nothing (the old file stays): the status of the
// answer and the reason the files page shows.
struct IpsecLoadFailure {
  const char* status;
  const char* reason;
};
// Room for one setkey listing on the status page.
constexpr size_t kIpsecListingSize = 16384;

// Header and title block of an IPsec page (own_id, when not kPageUnknown,
// becomes the session's page); false, with the 403 page written, without
// TLS.
bool ipsec_page_head(WebSession& s, PageWriter& out, int own_id, int left, const char* subtitle,
                     const char* status = "200 OK");
// The files page, after a failed upload (null: none) with its status and
// reason.
void ipsec_files_page(WebSession& s, PageWriter& out, const IpsecLoadFailure* failure);
// A table opened with a row of column widths.
void ipsec_widths(PageWriter& out, std::initializer_list<int> list);
// The hidden "_begin"/"_end" field of a template family's entry n.
void ipsec_hidden_marker(PageWriter& out, const char* family, int n, const char* suffix);
