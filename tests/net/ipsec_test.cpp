// IPsec files: the policy file and the IKE configuration for a table of
// rule settings, compared as text; template texts that are no address or
// key never reach the files. Task "ipsecd" loads the policies again when
// a setting they are built from changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/device_root.h"
#include "core/kernel_fixture.h"
#include "core/param_internal.h"
#include "core/params.h"
#include "net/security/ipsec.h"
#include "temp_root.h"

namespace {

// Compares the setkey policies and racoon configuration made from rule settings, then watches a
// running task reload them. The Ipsec tests fill templates and rules in param_values and let the
// writers print into memory. IpsecTask runs the real task against a shell script in place of
// setkey, whose log tells how often and with what file it was called. Both work on global
// parameters; once the task runs, a change takes effect only after params_changed() and run().
constexpr const char* kHead =
    "# setkey configuration file /var/setkey.conf\n\n# Flush the SAD and SPD\nflush;\nspdflush;\n\n";
// The pair written while ipsec_dhcp is on: UDP (17) between the broadcast address and port 67 of
// the device. It stands before the rules, so a rule that discards everything comes after it.
constexpr const char* kDhcp =
    "spdadd 255.255.255.255 192.0.2.10[67] 17 -P in none;\n"
    "spdadd 192.0.2.10[67] 255.255.255.255 17 -P out none;\n";
// The closing pairs for both families when the default action is 0: what no rule covers passes
// without IPsec.
constexpr const char* kDefaultsNone =
    "spdadd 0.0.0.0/0 0.0.0.0/0 any -P in none;\nspdadd 0.0.0.0/0 0.0.0.0/0 any -P out none;\n"
    "spdadd ::/0 ::/0 any -P in none;\nspdadd ::/0 ::/0 any -P out none;\n";

class Ipsec : public DeviceRoot {
protected:
  void SetUp() override {
    DeviceRoot::SetUp();
    start();
    // Set after start(), so these are the values the writers see. Of the four exceptions only DHCP
    // is on, which keeps the expected texts short.
    param_values.ipsec_dhcp = 1;
    param_values.ipsec_netbios = 0;
    param_values.ipsec_bonjour = 0;
    param_values.ipsec_slp = 0;
  }
  // Numbers count from 1, as in the settings: rule n is element n - 1, and template 4 is element
  // 3. A template number of 0 means none. The expected texts show the actions: 0 writes none, 1
  // discard, 2 ipsec, and only the last needs sa.
  void rule(int n, int addr, int serv, int action, int sa = 0) {
    IpsecRule& r = param_values.ipsec_rule[n - 1];
    r.enabled = 1;
    r.iaddr_tmpl = addr;
    r.iserv_tmpl = serv;
    r.action = action;
    r.ipsec_tmpl = sa;
  }
  static std::string policies() {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    ipsec_write_policies(f, "/var/setkey.conf", "192.0.2.10");
    // Text and size are valid only once the stream is flushed or closed, so the string is built
    // after this. The buffer then belongs to the caller and has to be freed.
    fclose(f);
    std::string out(text, size);
    free(text);
    return out;
  }
  // Returns the configuration first and the pre-shared key file second; both are written in one
  // call.
  static std::pair<std::string, std::string> ike() {
    char *conf = nullptr, *psk = nullptr;
    size_t n1 = 0, n2 = 0;
    FILE* f1 = open_memstream(&conf, &n1);
    FILE* f2 = open_memstream(&psk, &n2);
    ipsec_write_ike(f1, f2, "/var/racoon.conf", "192.0.2.10");
    fclose(f1);
    fclose(f2);
    std::pair<std::string, std::string> out{std::string(conf, n1), std::string(psk, n2)};
    free(conf);
    free(psk);
    return out;
  }
};

TEST_F(Ipsec, HostRuleWithTwoServicesBetweenExceptionsAndDefaults) {
  param_values.iaddr_tmpl[3].name = "peer";
  param_values.iaddr_tmpl[3].ip_remote = "192.0.2.1";
  param_values.iserv_tmpl[1].name = "print";
  // IPP becomes port 631 and LPR port 515, both TCP (6); NOPE is no known service and is passed
  // over without harming the other two. Each service yields an in and an out policy, with the port
  // on the device's side.
  param_values.iserv_tmpl[1].services = "IPP,LPR,NOPE";
  rule(1, 4, 2, 1);
  EXPECT_EQ(policies(), std::string(kHead) + kDhcp +
                            "spdadd 192.0.2.1 192.0.2.10[631] 6 -P in discard;\n"
                            "spdadd 192.0.2.10[631] 192.0.2.1 6 -P out discard;\n"
                            "spdadd 192.0.2.1 192.0.2.10[515] 6 -P in discard;\n"
                            "spdadd 192.0.2.10[515] 192.0.2.1 6 -P out discard;\n" +
                            kDefaultsNone);
}

TEST_F(Ipsec, DiscardAllIpv4SuppressesItsDefaultAndNetworksComeAfterHosts) {
  // Turns the closing pairs from none into discard, as the ::/0 lines below show.
  param_values.ipsec_def_action = 1;
  param_values.iaddr_tmpl[3].name = "host";
  param_values.iaddr_tmpl[3].ip_remote = "192.0.2.1/32";
  param_values.iserv_tmpl[1].name = "web";
  param_values.iserv_tmpl[1].services = "HTTP";
  rule(1, 2, 1, 1);  // all IPv4 addresses, all services, discard
  rule(2, 4, 2, 0);  // one host may use HTTP
  EXPECT_EQ(policies(), std::string(kHead) + kDhcp +
                            "spdadd 192.0.2.1/32 192.0.2.10[80] 6 -P in none;\n"
                            "spdadd 192.0.2.10[80] 192.0.2.1/32 6 -P out none;\n"
                            "spdadd 192.0.2.1/32 192.0.2.10[443] 6 -P in none;\n"
                            "spdadd 192.0.2.10[443] 192.0.2.1/32 6 -P out none;\n"
                            "spdadd 0.0.0.0/0 192.0.2.10 any -P in discard;\n"
                            "spdadd 192.0.2.10 0.0.0.0/0 any -P out discard;\n"
                            "spdadd ::/0 ::/0 any -P in discard;\nspdadd ::/0 ::/0 any -P out discard;\n");
}

TEST_F(Ipsec, RequireIpsecWritesPoliciesIkeSectionAndKey) {
  param_values.iaddr_tmpl[3].name = "peer";
  param_values.iaddr_tmpl[3].ip_remote = "192.0.2.1";
  param_values.iserv_tmpl[1].name = "ipp";
  param_values.iserv_tmpl[1].services = "IPP";
  param_values.ipsec_tmpl[0].name = "sa";
  param_values.ipsec_tmpl[0].psk = "topsecret";
  // Key exchange 1 is element 0 of ipsec_key_exchange, the one set on the next line. Its with_ah
  // adds "ah/transport//require" behind the ESP part of the policy.
  param_values.ipsec_tmpl[0].key_exchange = 1;
  param_values.ipsec_key_exchange[0].with_ah = 1;
  rule(1, 4, 2, 2, 1);
  std::string p = policies();
  EXPECT_NE(p.find("spdadd 192.0.2.1 192.0.2.10[631] 6 -P in ipsec esp/transport//require ah/transport//require;\n"),
            std::string::npos);
  auto [conf, psk] = ike();
  // The remote section sets how the two hosts authenticate each other, the sainfo section how the
  // traffic itself is protected. The sainfo line names the device and its port first, then the
  // peer, with the same port and protocol as the policy.
  EXPECT_EQ(conf,
            "# racoon configuration file /var/racoon.conf\n\n"
            "path pre_shared_key \"/etc/psk.txt\";\n\n"
            "remote 192.0.2.1 {\n        exchange_mode main;\n        lifetime time 28800 sec;\n"
            "        proposal {\n                encryption_algorithm aes;\n                hash_algorithm sha1;\n"
            "                authentication_method pre_shared_key;\n                dh_group modp1024;\n        }\n}\n\n"
            "sainfo address 192.0.2.10[631] 6 address 192.0.2.1 6 {\n        lifetime time 3600 sec;\n"
            "        encryption_algorithm 3des,des,aes;\n        authentication_algorithm hmac_md5,hmac_sha1;\n"
            "        compression_algorithm deflate;\n}\n\n");
  // One line for the peer: its address, then the key.
  EXPECT_EQ(psk, "192.0.2.1    topsecret\n");
}

TEST_F(Ipsec, TextsThatAreNoAddressOrKeyStayOut) {
  param_values.iaddr_tmpl[3].name = "bad";
  // Begins like an address but carries a line break and a second spdadd command; copied as it is,
  // it would add a policy of its own.
  param_values.iaddr_tmpl[3].ip_remote = "1.2.3.4 any -P in none;\nspdadd 0.0.0.0/0";
  // An IPv6 prefix ends at 128, so this text is refused although ::1 by itself is valid.
  param_values.iaddr_tmpl[3].ip6_remote = "::1/200";
  param_values.iaddr_tmpl[4].name = "peer";
  param_values.iaddr_tmpl[4].ip_remote = "192.0.2.7";
  param_values.iserv_tmpl[1].name = "all";
  param_values.iserv_tmpl[1].services = "ALL";
  param_values.ipsec_tmpl[0].name = "sa";
  // The key file holds one entry a line, so a key with a space and a line break could pass for
  // further entries.
  param_values.ipsec_tmpl[0].psk = "two words\nsneaky";
  param_values.ipsec_tmpl[0].key_exchange = 1;
  rule(1, 4, 2, 1);
  rule(2, 5, 2, 2, 1);
  rule(3, 0, 2, 1);  // no address template: left out
  std::string p = policies();
  EXPECT_EQ(p.find("1.2.3.4"), std::string::npos);
  EXPECT_EQ(p.find("::1"), std::string::npos);
  // The rules around it are left out, yet rule 2 is still written. ALL gives "any" with no port,
  // and without with_ah there is only the ESP part.
  EXPECT_NE(p.find("spdadd 192.0.2.7 192.0.2.10 any -P in ipsec esp/transport//require;\n"), std::string::npos);
  auto [conf, psk] = ike();
  EXPECT_NE(conf.find("remote 192.0.2.7 {"), std::string::npos);
  // A refused key leaves the key file empty but does not remove the peer's remote section.
  EXPECT_EQ(psk, "");
  param_values.ipsec_key_exchange[0].modes = "main; script \"/tmp/x\"";
  // A refused mode text goes further than a refused key: only the heading is left, without even
  // the line that names the key file.
  EXPECT_EQ(ike().first, "# racoon configuration file /var/racoon.conf\n\n");
}

// Task "ipsecd" against a setkey that logs each run and the file it loads.
class IpsecTask : public KernelTest {
protected:
  void SetUp() override {
    KernelTest::SetUp();
    // The script logs its arguments and, when called with -f, the content of the file too, so the
    // log keeps each version loaded even after the file is overwritten. It ends with 0, so the
    // caller sees success.
    std::ofstream(root_ / "/flash/setkey") << "#!/bin/sh\n"
                                              "echo \"setkey $*\" >> \"$PLATFORM_ROOT/dev/setkey.log\"\n"
                                              "[ \"$1\" = -f ] && cat \"$2\" >> \"$PLATFORM_ROOT/dev/setkey.log\"\n"
                                              "exit 0\n";
    // A file made by ofstream is not executable, and the task has to run this one.
    chmod((root_ / "/flash/setkey").c_str(), 0755);
    param_values.ipsec = 1;
    param_values.ipsec_testmode = 0;
    param_values.ipsec_config = 0;
    param_values.ip_dhcp = param_values.ip_bootp = 0;
    param_values.iserv_tmpl[1].name = "raw";
    param_values.iserv_tmpl[1].services = "Socketprinting";
    IpsecRule& r = param_values.ipsec_rule[0];
    // Clears fields left by earlier settings before the rule is filled in.
    r = IpsecRule{};
    r.enabled = 1;
    r.iaddr_tmpl = 2;  // all IPv4 addresses
    r.iserv_tmpl = 2;
    r.action = 1;
  }
  void TearDown() override {
    KernelTest::TearDown();
    // Parameters are global; without this the rule and the moved port would reach later tests.
    params_restore_factory();
  }
  // What setkey was asked to do so far, and the last file it loaded.
  std::string log() {
    std::ifstream in(root_ / "/dev/setkey.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Counts the complete command lines that load this root's policy file, line end included. A
  // flush, "setkey -F -FP", is not counted.
  int loads() {
    std::string text = log(), line = "setkey -f " + root_ / "/var/setkey.conf" + "\n";
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
  // Returns the log from the last -f call to its end: the command, the file it loaded and anything
  // logged since. Empty when nothing was loaded.
  std::string last_loaded() {
    std::string text = log();
    size_t at = text.rfind("setkey -f ");
    return at == std::string::npos ? "" : text.substr(at);
  }

  // The script is written to flash, its log to dev and the policy file to var, so these
  // directories must exist before the task starts.
  TempRoot root_{{"flash", "var", "etc", "dev", "tmp"}};
};

// A raw port moved while running gets the rule's policy at once and the old
// port loses it; a change the files do not read loads nothing; IPsec
// switched off flushes the policies and ends the task.
TEST_F(IpsecTask, PoliciesFollowTheRawPortsAndTheSwitch) {
  ipsec_start();
  run();
  ASSERT_EQ(loads(), 1) << log();
  // 9100 is the raw port of the first printer before it is moved; the service "Socketprinting"
  // stands for whatever port is set there.
  EXPECT_NE(last_loaded().find("[9100] 6 -P in discard;"), std::string::npos) << last_loaded();

  param_values.lp[0].tcp_port = 9200;
  params_changed();
  run();
  ASSERT_EQ(loads(), 2) << log();
  EXPECT_NE(last_loaded().find("[9200] 6 -P in discard;"), std::string::npos) << last_loaded();
  EXPECT_EQ(last_loaded().find("[9100]"), std::string::npos) << last_loaded();

  param_values.sys_name = "elsewhere";
  params_changed();
  run();
  // The system name is not among the settings the files are built from, so the count stays at 2.
  EXPECT_EQ(loads(), 2) << log();

  param_values.ipsec = 0;
  params_changed();
  run();
  EXPECT_EQ(loads(), 2) << log();
  std::string text = log();
  // Taken from the last "setkey " to the end of the log, so the flush must be the final call with
  // nothing after it. -F empties the associations and -FP the policies.
  EXPECT_EQ(text.substr(text.rfind("setkey ")), "setkey -F -FP\n");
}

}  // namespace
