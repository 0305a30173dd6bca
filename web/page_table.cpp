// The page table, its access classes and the hash index over the names.
#include "web/page_table.h"

#include <strings.h>

// The table stands in id order, so an id indexes its row.
constexpr PageEntry page_table[kPageCount] = {
#define PAGE_ROW_ENTRY(name, path, access, ...) {path, name, access},
    WEB_PAGES(PAGE_ROW_ENTRY)
#undef PAGE_ROW_ENTRY
};

namespace {

constexpr bool rows_in_id_order() {
  for (int i = 0; i < kPageCount; ++i) {
    if (page_table[i].id != i) return false;
  }
  return true;
}
static_assert(rows_in_id_order(), "page_table rows must stand in id order");

constexpr int kPageBuckets = 298;

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sum of the lower-cased characters and the length.
constexpr int name_hash(const char* name) {
  int sum = 0;
  int length = 0;
  for (; name[length]; ++length) sum += static_cast<unsigned char>(lower(name[length]));
  return sum + length;
}

// Chains of page ids per bucket; a later row goes first in its chain.
struct PageIndex {
  int hash[kPageUnknown + 1] = {};
  int next[kPageUnknown + 1] = {};
  int head[kPageBuckets] = {};
};

constexpr PageIndex build_index() {
  PageIndex index;
  for (int& h : index.head) h = -1;
  for (int id = 0; id <= kPageUnknown; ++id) {
    index.hash[id] = name_hash(page_table[id].name);
    int bucket = index.hash[id] % kPageBuckets;
    index.next[id] = index.head[bucket];
    index.head[bucket] = id;
  }
  return index;
}

// Built when the program is compiled: the table never changes.
constexpr PageIndex page_index = build_index();

}  // namespace

int page_lookup(const char* name) {
  if (!name || !name[0]) return kPageUnknown;
  int hash = name_hash(name);
  for (int id = page_index.head[hash % kPageBuckets]; id >= 0; id = page_index.next[id]) {
    if (page_index.hash[id] == hash && strcasecmp(page_table[id].name, name) == 0) return id;
  }
  return kPageUnknown;
}

const char* page_name(int id) {
  return id >= 0 && id <= kPageUnknown ? page_table[id].name : "";
}

PageAccess page_access(int id) {
  return id >= 0 && id <= kPageUnknown ? page_table[id].access : kAccessOpen;
}
