// Web support routines: file tests, the signal bar,
// number lists, edition tests and the host display text.
#include "web/support.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/params.h"
#include "temp_root.h"

// Checks independent helpers, some against real files, links and sockets and others against small
// tables of values. The file tests work in a TempRoot tree, and the relay test holds the outer
// ends of two socket pairs and calls the handler directly.
TEST(SupportTest, FileRefusedForDevicesSocketsAndPrivateFiles) {
  TempRoot root({"files"});
  std::string open_file = root / "/files/open", private_file = root / "/files/private";
  std::ofstream(open_file) << "x";
  std::ofstream(private_file) << "x";
  // The modes are set explicitly because the umask affects new files. Read permission for others
  // makes the difference: 0644 passes, 0640 is refused.
  chmod(open_file.c_str(), 0644);
  chmod(private_file.c_str(), 0640);
  EXPECT_EQ(file_refused(open_file.c_str(), nullptr), 0);
  EXPECT_EQ(file_refused(private_file.c_str(), nullptr), 1);
  EXPECT_EQ(file_refused((root / "/files/missing").c_str(), nullptr), 1);
  EXPECT_EQ(file_refused("/dev/null", nullptr), 1);
  std::string fifo = root / "/files/fifo";
  mkfifo(fifo.c_str(), 0666);
  EXPECT_EQ(file_refused(fifo.c_str(), nullptr), 1);
  struct stat st = {};
  st.st_mode = S_IFREG | 0444;
  EXPECT_EQ(file_refused("/no/such/file", &st), 0);  // the record stands in
}

TEST(SupportTest, RootCertificateTakesItsHashName) {
  TempRoot root({"etc/certs"});
  std::string certs = root / "/etc/certs";
  std::ofstream(certs + "/cert_root.pem") << "CA";
  symlink("cert_root.pem", (certs + "/abcd1234.0").c_str());
  EXPECT_EQ(is_same_file_link((certs + "/abcd1234.0").c_str(), (certs + "/cert_root.pem").c_str()), 1);
  // The two names swap roles: the hash name becomes the regular file and cert_root.pem the link to
  // it. Reading "CA" through the link shows that it resolves.
  EXPECT_EQ(relink_root_certificate(), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(certs + "/abcd1234.0")));
  EXPECT_TRUE(std::filesystem::is_symlink(certs + "/cert_root.pem"));
  std::ifstream in(certs + "/cert_root.pem");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "CA");
}

TEST(SupportTest, RelayCopiesWhatThePeerTakesAndEndsAtClose) {
  int a[2], b[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
  volatile int ended = 0;
  // Data arriving at a[0] goes out through b[0]; the test writes to a[1] and reads from b[1].
  RelayEnd end{&ended, b[0]};
  ASSERT_EQ(write(a[1], "hello", 5), 5);
  relay_handler(a[0], 1, &end);
  char got[8] = {};
  ASSERT_EQ(read(b[1], got, sizeof got), 5);
  EXPECT_STREQ(got, "hello");
  EXPECT_EQ(ended, 0);
  // Closing the far end gives the handler an end of stream, which it reports through the ended
  // flag.
  close(a[1]);
  relay_handler(a[0], 1, &end);
  EXPECT_EQ(ended, 1);
  for (int fd : {a[0], b[0], b[1]}) close(fd);
}

TEST(SupportTest, SignalBarSteps) {
  // Neighbouring values pin the steps: -44 still gives 100, -45 only 80.
  struct {
    int dbm, percent;
  } cases[] = {{-30, 100}, {-44, 100}, {-45, 80}, {-64, 80}, {-65, 60}, {-74, 60},
               {-84, 40},  {-85, 20},  {-89, 20}, {-90, 0},  {-120, 0}};
  for (const auto& c : cases) EXPECT_EQ(wvlan_level_percent(c.dbm), c.percent) << c.dbm;
}

TEST(SupportTest, ListContains) {
  EXPECT_EQ(list_contains("1,12,3,", 12), 1);
  EXPECT_EQ(list_contains("1,12,3", 3), 1);
  // 12 contains the digit 2, but only whole numbers count.
  EXPECT_EQ(list_contains("1,12,3", 2), 0);
  EXPECT_EQ(list_contains("x,5", 5), 1);
  // An empty list must not pass for the number 0.
  EXPECT_EQ(list_contains("", 0), 0);
  EXPECT_EQ(list_contains(nullptr, 0), 0);
}

TEST(SupportTest, EditionTests) {
  uint8_t flags[kEditionFlagCount] = {};
  EXPECT_EQ(edition_is_plain(flags), 1);
  for (int ignored : {3, 4, 7, 13}) flags[ignored] = 1;
  EXPECT_EQ(edition_is_plain(flags), 1);
  for (int special : {0, 1, 2, 5, 6, 8, 9, 10, 11, 12, 14}) {
    // A fresh array each round leaves exactly one flag set.
    uint8_t one[kEditionFlagCount] = {};
    one[special] = 1;
    EXPECT_EQ(edition_is_plain(one), 0) << special;
  }
  ProductParams record = {};
  record.hw_project = 297;
  EXPECT_EQ(is_logo_product(&record), 1);
  record.hw_project = 296;
  EXPECT_EQ(is_logo_product(&record), 0);
}
