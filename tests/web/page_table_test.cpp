// The page table: lookup by name and the access class of every page.
#include "web/page_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

TEST(PageTableTest, EveryNamedPageIsFoundByItsNameInAnyCase) {
  for (int id = 0; id < kPageUnknown; ++id) {
    const char* name = page_name(id);
    if (!name[0]) continue;
    EXPECT_EQ(page_lookup(name), id) << name;
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(page_lookup(upper.c_str()), id) << upper;
  }
}

TEST(PageTableTest, NamesOutsideTheTableAreTheUnknownPage) {
  for (const char* name : {"", "status/general", "status/general.htm", "index.html/", "MAX page",
                           "../etc/passwd", "config/lprinter9.html"}) {
    EXPECT_EQ(page_lookup(name), kPageUnknown) << name;
  }
  EXPECT_EQ(page_lookup("STATUS/GENERAL.HTML"), kPageStatusGeneral);
  EXPECT_EQ(page_lookup("config/lrs.html"), 89);
  EXPECT_EQ(page_lookup("ipp/print"), kPageIppLast);
}

TEST(PageTableTest, AccessClasses) {
  std::set<int> open = {0, 1, 2, 3, 23, 148};
  for (int id = 5; id <= 20; ++id) open.insert(id);
  for (int id = 131; id <= 147; ++id) open.insert(id);
  // The diagnostic file reader (130) asks whenever a password is set.
  const std::set<int> strict = {34, 91, 130};
  // Every form target under cgibin/ changes the device, but pop3now, which
  // answers with the mail page, is read like it.
  std::set<int> write;
  for (int id = 0; id <= kPageUnknown; ++id)
    if (strncmp(page_name(id), "cgibin/", 7) == 0 && id != kPagePop3Now) write.insert(id);
  for (int id = 0; id <= kPageUnknown; ++id) {
    PageAccess want = open.count(id)     ? kAccessOpen
                      : strict.count(id) ? kAccessStrict
                      : write.count(id)  ? kAccessWrite
                                         : kAccessDefault;
    EXPECT_EQ(page_access(id), want) << page_name(id);
  }
  EXPECT_EQ(page_access(kPagePop3Now), page_access(kPageConfigMail));
}

TEST(PageTableTest, IdsOutsideTheTableHaveNoName) {
  EXPECT_STREQ(page_name(kPageMax), "");
  EXPECT_STREQ(page_name(-1), "");
  EXPECT_STREQ(page_name(kPageConfigTcp), "config/tcp.html");
}
