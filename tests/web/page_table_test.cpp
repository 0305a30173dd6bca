// The page table: lookup by name and the access class of every page.
#include "web/page_table.h"

#include <gtest/gtest.h>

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

TEST(PageTableTest, AccessClassesOpenDefaultAndStrict) {
  std::set<int> open = {0, 1, 2, 3, 23, 100, 148};
  for (int id = 5; id <= 20; ++id) open.insert(id);
  for (int id = 131; id <= 147; ++id) open.insert(id);
  // The diagnostic file reader (130) asks whenever a password is set.
  const std::set<int> strict = {34, 91, 99, 102, 103, 105, 106, 107, 130};
  for (int id = 0; id <= kPageUnknown; ++id) {
    PageAccess want = open.count(id) ? kAccessOpen : strict.count(id) ? kAccessStrict : kAccessDefault;
    EXPECT_EQ(page_access(id), want) << page_name(id);
  }
  // Clearing the job history changes state: not open to everyone.
  EXPECT_EQ(page_access(page_lookup("cgibin/clrhistory")), kAccessDefault);
}

TEST(PageTableTest, IdsOutsideTheTableHaveNoName) {
  EXPECT_STREQ(page_name(kPageMax), "");
  EXPECT_STREQ(page_name(-1), "");
  EXPECT_STREQ(page_name(kPageConfigTcp), "config/tcp.html");
}
