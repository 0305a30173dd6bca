// Parameter store: replay of the log, compaction, and settings that survive
// a write or a compaction cut short at any point.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "core/params.h"
#include "core/timer.h"
#include "device_root.h"

namespace {

class ParamStore : public DeviceRoot {};

TEST_F(ParamStore, ReplayTakesTheLatestEntryOfEachName) {
  write_file("etc/params.dat", image_of({{"sys_contact", "Ann"},
                                         {"lp2_mode", "PostScript"},
                                         {"sys_contact", "Bob"},
                                         {"ip_addr", "10.0.0.7"},
                                         {"unknown_row", "1"},
                                         {"ipsec", "on"},
                                         {"lp2_mode", "Tolmarine"}}));
  start();
  EXPECT_EQ(get("sys_contact"), "Bob");
  EXPECT_EQ(get("lp2_mode"), "Tolmarine");
  EXPECT_EQ(get("ip_addr"), "010.000.000.007");
  EXPECT_EQ(param_values.ipsec, 0);  // hidden rows are not replayed
}

TEST_F(ParamStore, InvalidStoredValueKeepsTheDefaultAndIsReported) {
  write_file("etc/params.dat", image_of({{"tcp_mss", "9999"}, {"sys_contact", "Ann\nroot"}, {"idelay", "60"}}));
  testing::internal::CaptureStderr();
  start();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(get("tcp_mss"), "1460");
  EXPECT_EQ(get("sys_contact"), "");
  EXPECT_EQ(get("idelay"), "60");
  EXPECT_NE(err.find("tcp_mss"), std::string::npos);
  EXPECT_NE(err.find("sys_contact"), std::string::npos);
  EXPECT_EQ(err.find("root"), std::string::npos);  // values are not printed
}

TEST_F(ParamStore, MissingPartitionIsCreatedErasedAndPrivate) {
  start();
  EXPECT_EQ(read_file("etc/params.dat"), std::string(kParamPartitionSize, '\xff'));
  EXPECT_EQ(std::filesystem::status(path("etc/params.dat")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ParamStore, FullLogIsCompactedNewestFirst) {
  start();
  ASSERT_EQ(params_set("sys_contact", "Ann", 0), 0);
  ASSERT_EQ(params_set("sys_location", "Hall", 0), 0);
  // Each entry "idelay\0NNN\0" is 11 bytes: about 740 fit.
  for (int i = 0; i < 800; ++i) ASSERT_EQ(params_set("idelay", std::to_string(100 + i % 2).c_str(), 0), 0);
  auto entries = log();
  // One entry per name survived the compaction, newest first, then the
  // entries appended since.
  ASSERT_GE(entries.size(), 3u);
  EXPECT_LT(entries.size(), 100u);
  EXPECT_EQ(entries[0].first, "idelay");
  EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"sys_location", "Hall"}));
  EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"sys_contact", "Ann"}));
  for (size_t i = 3; i < entries.size(); ++i) EXPECT_EQ(entries[i].first, "idelay");
  EXPECT_EQ(entries.back().second, "101");
  params_init();
  EXPECT_EQ(get("idelay"), "101");
  EXPECT_EQ(get("sys_contact"), "Ann");
  EXPECT_EQ(get("sys_location"), "Hall");
}

// A member named by another number ("ip9_sender" is "ip1_sender") is the
// same setting, logged under its own name: the stored value the next start
// takes is the latest by either name, the value set again by the own name
// is no "unchanged" one, and no second name in the log can change places
// with the first in a compaction (newest entry of each name first).
TEST_F(ParamStore, AMemberNamedByAnotherNumberIsLoggedUnderItsOwnName) {
  start();
  ASSERT_EQ(params_set("ip1_sender", "10.0.0.1", 0), 0);
  ASSERT_EQ(params_set("ip9_sender", "10.0.0.9", 0), 0);
  ASSERT_EQ(params_set("lp9_mode", "Tolmarine", 0), 0);
  char text[64];
  ASSERT_GE(params_get_stored_text("ip1_sender", text, sizeof text), 0);
  EXPECT_STREQ(text, "10.0.0.9");
  for (const auto& [name, value] : log()) EXPECT_TRUE(name == "ip1_sender" || name == "lp1_mode") << name;
  EXPECT_EQ(params_set("ip1_sender", "10.0.0.1", 0), 0);
  params_init();
  EXPECT_EQ(get("ip1_sender"), "10.0.0.1");
  EXPECT_EQ(get("lp1_mode"), "Tolmarine");
  // A parameter file stored as one batch keeps to the same names.
  ParamBatch batch;
  ASSERT_EQ(batch.add("ip9_sender", "10.0.0.19"), 0);
  ASSERT_EQ(batch.commit(), 1);
  for (const auto& [name, value] : log()) EXPECT_TRUE(name == "ip1_sender" || name == "lp1_mode") << name;
  params_init();
  EXPECT_EQ(get("ip1_sender"), "10.0.0.19");
}

// A log of an older build holds members under the number they were given
// ("ip9_sender" after "ip1_sender"): the latest entry by either name is
// the setting's value, in a compaction (which keeps one entry per setting,
// under its own name), for the stored value a form shows, and when a value
// is judged held.
TEST_F(ParamStore, EntriesLoggedUnderAnotherNumberCountForTheirMember) {
  write_file("etc/params.dat", image_of({{"ip1_sender", "10.0.0.1"},
                                         {"ip9_sender", "10.0.0.9"},
                                         {"lp9_mode", "Tolmarine"},
                                         {"lp1_mode", "PostScript"}}));
  start();
  EXPECT_EQ(get("ip1_sender"), "10.0.0.9");
  EXPECT_EQ(get("lp1_mode"), "PostScript");
  char text[64];
  ASSERT_GE(params_get_stored_text("ip1_sender", text, sizeof text), 0);
  EXPECT_STREQ(text, "10.0.0.9");
  EXPECT_EQ(params_holds("ip1_sender", "10.0.0.1", 0), 0);
  for (int i = 0; i < 800; ++i) ASSERT_EQ(params_set("idelay", std::to_string(100 + i % 2).c_str(), 0), 0);
  for (const auto& [name, value] : log()) EXPECT_TRUE(name != "ip9_sender" && name != "lp9_mode") << name;
  params_init();
  EXPECT_EQ(get("ip1_sender"), "10.0.0.9");
  EXPECT_EQ(get("lp1_mode"), "PostScript");
  // The other value set again is a change, stored.
  write_file("etc/params.dat", image_of({{"ip1_sender", "10.0.0.1"}, {"ip9_sender", "10.0.0.9"}}));
  params_init();
  EXPECT_EQ(params_set("ip1_sender", "10.0.0.1", 0), 0);
  params_init();
  EXPECT_EQ(get("ip1_sender"), "10.0.0.1");
}

TEST_F(ParamStore, PartitionFullAfterCompactionRefusesTheValue) {
  start();
  std::string big(256, 'j');
  int stored = 0;
  int rc = 0;
  // Distinct long values: compaction cannot make room for all of them.
  for (int lp = 1; lp <= 8 && rc == 0; ++lp) {
    for (const char* row : {"_job_start", "_job_end", "_search", "_replace"}) {
      std::string name = "lp" + std::to_string(lp) + row;
      testing::internal::CaptureStderr();
      rc = params_set(name.c_str(), big.c_str(), 0);
      std::string err = testing::internal::GetCapturedStderr();
      if (rc != 0) {
        EXPECT_EQ(rc, -1);
        EXPECT_NE(err.find("FATAL ERROR ParamPartition (free:"), std::string::npos);
        uint32_t pos;
        params_lookup(name.c_str(), &pos);
        EXPECT_STREQ(*static_cast<const char**>(param_value_at(pos)), "");
        break;
      }
      ++stored;
    }
  }
  EXPECT_NE(rc, 0);
  EXPECT_GT(stored, 20);
  params_init();
  EXPECT_EQ(get("lp1_job_start"), big);
}

// SNMP reads a text setting through the copy it was handed at start-up. A
// compaction replays every text: the copy still reads the setting. A
// replay that brings a longer text hands SNMP the new copy.
TEST_F(ParamStore, TextHandedOutSurvivesCompaction) {
  start();
  ASSERT_EQ(params_set("sys_contact", "Ann Lee, desk 4", 0), 0);
  ASSERT_EQ(params_set("nf_smtp_pwd", "s3cret-smtp", 0), 0);
  static const char* handed;
  handed = param_values.sys_contact;
  for (int i = 0; i < 800; ++i) ASSERT_EQ(params_set("idelay", std::to_string(100 + i % 2).c_str(), 0), 0);
  EXPECT_STREQ(handed, "Ann Lee, desk 4");
  param_hooks.snmp_bind_param = [](const char* name, const char* value) {
    if (strcmp(name, "sys_contact") == 0) handed = value;
  };
  std::string longer = image_of({{"sys_contact", "Ann Lee, desk 4, floor 2, hall B"}});
  params_replay(reinterpret_cast<const uint8_t*>(longer.data()), longer.size(), 0);
  EXPECT_STREQ(handed, "Ann Lee, desk 4, floor 2, hall B");
  std::string shorter = image_of({{"sys_contact", "Bob"}});
  params_replay(reinterpret_cast<const uint8_t*>(shorter.data()), shorter.size(), 0);
  EXPECT_STREQ(handed, "Bob");
}

// A batch stores its new values in order, later over earlier: a value held
// stores nothing, nor does a follower of it; a refused value is not taken.
TEST_F(ParamStore, BatchStoresItsNewValuesInOrder) {
  start();
  ASSERT_EQ(params_set("sys_location", "Hall", 0), 0);
  ParamBatch batch;
  EXPECT_EQ(batch.add("sys_contact", "Ann"), 0);
  EXPECT_EQ(batch.add("idelay", "not a number"), -3);
  EXPECT_EQ(batch.add("sys_location", "Hall"), 0);
  EXPECT_EQ(batch.add_with_previous("ip_set_by", "12"), 0);
  EXPECT_EQ(batch.add("no_such_row", "1"), 0);
  EXPECT_EQ(batch.add("sys_contact", "Bob"), 0);
  EXPECT_EQ(batch.add("ip_addr", "10.0.0.9"), 0);
  EXPECT_EQ(batch.add_with_previous("ip_set_by", "12"), 0);
  EXPECT_EQ(batch.add("sys_contact", "Bob"), 0);
  EXPECT_EQ(batch.commit(), 4);
  using Log = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(log(), (Log{{"sys_location", "Hall"},
                        {"sys_contact", "Ann"},
                        {"sys_contact", "Bob"},
                        {"ip_addr", "10.0.0.9"},
                        {"ip_set_by", "12"}}));
  EXPECT_EQ(get("sys_contact"), "Bob");
  params_init();
  EXPECT_EQ(get("ip_addr"), "010.000.000.009");
  EXPECT_EQ(get("ip_set_by"), "12");
}

// A device's own export read back as a batch stores only what changed:
// its held values take no room.
TEST_F(ParamStore, BatchOfAWholeExportStoresWhatChanged) {
  start();
  for (int lp = 1; lp <= 6; ++lp) {
    for (const char* row : {"_job_start", "_job_end", "_search", "_replace"}) {
      ASSERT_EQ(params_set(("lp" + std::to_string(lp) + row).c_str(), std::string(250, 'j').c_str(), 0), 0);
    }
  }
  auto before = log();
  static char text[kParamsExportSize];
  params_export(text, sizeof text, 0, 0, nullptr);
  ASSERT_GT(strlen(text), size_t{kParamPartitionSize});
  ParamBatch batch;
  for (char* line = strtok(text, "\n"); line; line = strtok(nullptr, "\n")) {
    char* eq = strstr(line, " = ");
    if (line[0] == '#' || !eq) continue;
    *eq = '\0';
    ASSERT_NE(batch.add(line, eq + 3), -1) << line;
  }
  ASSERT_EQ(batch.add("sys_contact", "Ann"), 0);
  EXPECT_EQ(batch.commit(), 1);
  before.emplace_back("sys_contact", "Ann");
  EXPECT_EQ(log(), before);
}

// A log nearly full is compacted with the batch: the replaced entries go.
TEST_F(ParamStore, BatchCompactsAFullLog) {
  start();
  ASSERT_EQ(params_set("sys_location", "Hall", 0), 0);
  for (int i = 0; read_file("etc/params.dat").find(std::string(300, '\xff')) != std::string::npos; ++i) {
    ASSERT_EQ(params_set("idelay", std::to_string(100 + i % 2).c_str(), 0), 0);
  }
  ParamBatch batch;
  ASSERT_EQ(batch.add("lp1_job_start", std::string(200, 'a').c_str()), 0);
  ASSERT_EQ(batch.add("lp1_job_end", std::string(250, 'n').c_str()), 0);
  ASSERT_EQ(batch.add("idelay", "77"), 0);
  EXPECT_EQ(batch.commit(), 3);
  auto entries = log();
  EXPECT_EQ(entries.size(), 4u);
  params_init();
  EXPECT_EQ(get("sys_location"), "Hall");
  EXPECT_EQ(get("lp1_job_start"), std::string(200, 'a'));
  EXPECT_EQ(get("lp1_job_end"), std::string(250, 'n'));
  EXPECT_EQ(get("idelay"), "77");
  // Values of one name beyond the room of two partitions: the last stays.
  ParamBatch many;
  for (int i = 0; i < 400; ++i) ASSERT_EQ(many.add("sys_contact", (std::string(60, 'c') + std::to_string(i)).c_str()), 0);
  EXPECT_EQ(many.commit(), 400);
  params_init();
  EXPECT_EQ(get("sys_contact"), std::string(60, 'c') + "399");
  EXPECT_EQ(get("lp1_job_end"), std::string(250, 'n'));
}

// A batch that does not fit, one on a busy partition, or one whose write
// is cut short (a file size limit) stores nothing: the partition is as it
// was, byte for byte, and so are the values.
TEST_F(ParamStore, BatchNotStoredChangesNothing) {
  start();
  const std::string big(250, 'j');
  for (int lp = 1; lp <= 4; ++lp) {
    for (const char* row : {"_job_start", "_job_end", "_search", "_replace"}) {
      ASSERT_EQ(params_set(("lp" + std::to_string(lp) + row).c_str(), big.c_str(), 0), 0);
    }
  }
  const std::string image = read_file("etc/params.dat");
  auto fill = [](ParamBatch& batch, int from_lp) {
    ASSERT_EQ(batch.add("sys_contact", "Ann"), 0);
    for (int lp = from_lp; lp <= 8; ++lp) {
      for (const char* row : {"_job_start", "_job_end", "_search", "_replace"}) {
        ASSERT_EQ(batch.add(("lp" + std::to_string(lp) + row).c_str(), std::string(250, 'k').c_str()), 0);
      }
    }
  };
  {
    ParamBatch too_big;
    fill(too_big, 5);
    testing::internal::CaptureStderr();
    EXPECT_EQ(too_big.commit(), -1);
    testing::internal::GetCapturedStderr();
  }
  {
    ParamBatch busy;
    fill(busy, 8);
    ASSERT_EQ(params_partition_hold(), 0);
    EXPECT_EQ(busy.commit(), -1);
    params_partition_release();
  }
  for (rlim_t limit : {rlim_t{0}, rlim_t{100}, rlim_t{kParamPartitionSize - 1}}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit fsize = {limit, limit};
      setrlimit(RLIMIT_FSIZE, &fsize);
      ParamBatch cut;
      fill(cut, 8);
      _exit(cut.commit() == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "limit " << limit;
  }
  EXPECT_EQ(read_file("etc/params.dat"), image);
  EXPECT_FALSE(std::filesystem::exists(path("etc/params.dat.new")));
  EXPECT_EQ(get("sys_contact"), "");
  EXPECT_EQ(get("lp8_replace"), "");
}

// The settings of a log, as the store reads them back.
std::map<std::string, std::string> settings(const std::vector<std::string>& names) {
  params_init();
  std::map<std::string, std::string> values;
  for (const std::string& n : names) values[n] = DeviceRoot::get(n.c_str());
  return values;
}

// A write cut short anywhere in the new entry leaves the old value readable,
// and the next setting is stored cleanly after the torn bytes.
TEST_F(ParamStore, TornAppendKeepsOldValues) {
  start();
  ASSERT_EQ(params_set("sys_contact", "Ann", 0), 0);
  ASSERT_EQ(params_set("ip_dhcp", "off", 0), 0);
  std::string old_image = read_file("etc/params.dat");
  ASSERT_EQ(params_set("sys_contact", "Bob", 0), 0);
  std::string new_image = read_file("etc/params.dat");
  size_t start_of_entry = std::string("sys_contact\0Ann\0ip_dhcp\0off\0", 28).size();
  size_t end_of_entry = start_of_entry + std::string("sys_contact\0Bob\0", 16).size();
  ASSERT_EQ(new_image.substr(0, start_of_entry), old_image.substr(0, start_of_entry));

  for (size_t cut = start_of_entry; cut <= end_of_entry; ++cut) {
    std::string torn = new_image.substr(0, cut);
    torn.resize(kParamPartitionSize, '\xff');
    write_file("etc/params.dat", torn);
    auto v = settings({"sys_contact", "ip_dhcp"});
    EXPECT_EQ(v["sys_contact"], cut == end_of_entry ? "Bob" : "Ann") << "cut at " << cut;
    EXPECT_EQ(v["ip_dhcp"], "off");
    ASSERT_EQ(params_set("sys_location", "Hall", 0), 0) << "cut at " << cut;
    auto after = settings({"sys_contact", "sys_location", "ip_dhcp"});
    EXPECT_EQ(after["sys_location"], "Hall") << "cut at " << cut;
    EXPECT_EQ(after["sys_contact"], v["sys_contact"]);
  }
}

// Kill the writer at many points of a compaction (its writes stop at a file
// size limit): every setting still reads its old or its new value.
TEST_F(ParamStore, CompactionCutShortLosesNoSetting) {
  start();
  const std::vector<std::string> names = {"sys_contact", "sys_location", "idelay", "ip_dhcp"};
  ASSERT_EQ(params_set("sys_contact", "Ann", 0), 0);
  ASSERT_EQ(params_set("sys_location", "Hall", 0), 0);
  ASSERT_EQ(params_set("ip_dhcp", "off", 0), 0);
  // Nearly full: the next entry needs a compaction.
  for (int i = 0; read_file("etc/params.dat").find(std::string(40, '\xff')) != std::string::npos; ++i) {
    ASSERT_EQ(params_set("idelay", std::to_string(100 + i % 2).c_str(), 0), 0);
  }
  std::string full_image = read_file("etc/params.dat");
  auto old_values = settings(names);

  for (rlim_t limit = 0; limit <= kParamPartitionSize + 64; limit += 61) {
    write_file("etc/params.dat", full_image);
    std::filesystem::remove(path("etc/params.dat.new"));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit none = {0, 0};
      setrlimit(RLIMIT_CORE, &none);
      rlimit fsize = {limit, limit};
      setrlimit(RLIMIT_FSIZE, &fsize);
      params_init();
      _exit(params_set("sys_contact", "Carl", 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    auto now = settings(names);
    for (const std::string& n : names) {
      bool old_value = now[n] == old_values[n];
      bool new_value = n == "sys_contact" && now[n] == "Carl";
      EXPECT_TRUE(old_value || new_value) << n << " = " << now[n] << " with limit " << limit;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      EXPECT_EQ(now["sys_contact"], "Carl");
    }
  }
}

// Sets with the daemon's write interval, on the fake tick clock.
class HeldBackWrites : public ParamStore {
protected:
  void SetUp() override {
    ParamStore::SetUp();
    ticks_set_fake(true, 1000);
    start();
    params_set_write_interval(kParamWriteInterval);
  }
  void TearDown() override {
    params_partition_hold();  // writes anything still held back
    params_partition_release();
    params_set_write_interval(0);
    timer_list_clear();
    ticks_set_fake(false);
    ParamStore::TearDown();
  }
  static void pass(Ticks t) {
    ticks_advance_fake(t);
    timer_run(ticks_now());
  }
  using Log = std::vector<std::pair<std::string, std::string>>;
};

TEST_F(HeldBackWrites, BurstIsWrittenOnceMoreWithItsLastValues) {
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(params_set("sys_contact", ("c" + std::to_string(i)).c_str(), 0), 0);
    ASSERT_EQ(params_set("sys_location", ("l" + std::to_string(i)).c_str(), 0), 0);
  }
  EXPECT_EQ(log(), (Log{{"sys_contact", "c0"}}));
  EXPECT_EQ(get("sys_contact"), "c299");  // the live value does not wait
  EXPECT_EQ(params_set("sys_contact", "c299", 0), -3);  // unchanged, though not yet written
  pass(kParamWriteInterval - 1);
  EXPECT_EQ(log().size(), 1u);
  pass(1);
  EXPECT_EQ(log(), (Log{{"sys_contact", "c0"}, {"sys_contact", "c299"}, {"sys_location", "l299"}}));
  pass(10 * kParamWriteInterval);
  EXPECT_EQ(log().size(), 3u);
  // After a quiet interval a single set is written at once.
  ASSERT_EQ(params_set("sys_contact", "Ann", 0), 0);
  EXPECT_EQ(log().back(), (std::pair<std::string, std::string>{"sys_contact", "Ann"}));
}

TEST_F(HeldBackWrites, HeldBackValuesAreWrittenWhenTheFlashIsFreeOrTheDeviceStops) {
  ASSERT_EQ(params_set("sys_contact", "Ann", 0), 0);
  ASSERT_EQ(params_set("sys_contact", "Bob", 0), 0);
  param_hooks.flash_claim = [] { return -1; };  // an image upload holds the flash
  pass(kParamWriteInterval);
  EXPECT_EQ(log().size(), 1u);
  param_hooks.flash_claim = nullptr;
  pass(kParamWriteInterval);
  EXPECT_EQ(log().back().second, "Bob");
  ASSERT_EQ(params_set("sys_location", "Hall", 0), 0);
  ASSERT_EQ(params_partition_hold(), 0);  // the shutdown task
  params_partition_release();
  EXPECT_EQ(log().back(), (std::pair<std::string, std::string>{"sys_location", "Hall"}));
}

}  // namespace
