// Every resource of the web interface is a numbered page: the table made
// from web/page_rows.h names them with their access class, a hash index
// (built at compile time) turns a request target into a page id.
#pragma once
#include "web/page_rows.h"

// Page ids, in the order of web/page_rows.h.
enum PageId : int {
#define PAGE_ROW_ID(name, ...) name,
  WEB_PAGES(PAGE_ROW_ID)
#undef PAGE_ROW_ID
};

// Who may see a page.
enum PageAccess : int {
  kAccessOpen = 0,     // never asks for the password
  kAccessDefault = 1,  // asks while a password is set and access_control is on
  kAccessStrict = 2,   // asks whenever a password is set
  kAccessWrite = 3,    // changes the device: asks whenever a password is set
};

struct PageEntry {
  const char* name;  // relative to the server root, no leading '/'
  int id;
  PageAccess access;
};

constexpr int kPageCount = kPageMax + 1;
extern const PageEntry page_table[kPageCount];

// The page id of a name (no leading '/', query or language suffix), found
// without regard to case; kPageUnknown when the table has no such name.
int page_lookup(const char* name);
// The name of a page id; "" for ids outside 0..kPageUnknown.
const char* page_name(int id);
// The access class of a page id (ids outside the table are open).
PageAccess page_access(int id);
