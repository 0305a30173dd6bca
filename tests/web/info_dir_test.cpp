// The mode letters of the directory browser, as ls -l writes them.
#include "web/info_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

// Formats modes of seven file types with info_mode_string, along with the set-id and sticky cases:
// a capital S or T means the execute bit under it is off, as in 04644.
TEST(InfoDirTest, ModeLettersAsLsWritesThem) {
  const std::pair<mode_t, std::string> cases[] = {
      {S_IFREG | 04755, "-rwsr-xr-x"}, {S_IFREG | 04644, "-rwSr--r--"}, {S_IFDIR | 01777, "drwxrwxrwt"},
      {S_IFDIR | 01770, "drwxrwx--T"}, {S_IFREG | 02755, "-rwxr-sr-x"}, {S_IFREG | 02744, "-rwxr-Sr--"},
      {S_IFLNK | 0777, "lrwxrwxrwx"},  {S_IFCHR | 0620, "crw--w----"},  {S_IFBLK | 0660, "brw-rw----"},
      {S_IFIFO | 0600, "prw-------"},  {S_IFSOCK | 0755, "srwxr-xr-x"}, {S_IFREG | 0, "----------"},
  };
  for (const auto& [mode, want] : cases) {
    // One type letter, nine permission letters and the closing zero.
    char text[11];
    info_mode_string(mode, text);
    EXPECT_EQ(std::string(text), want) << std::oct << mode;
  }
}
