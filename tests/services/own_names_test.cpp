// The device's own names for the Origin and Referer checks: the URL's
// authority as browsers write it, and which hosts and ports are the
// device's.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/params.h"
#include "core/start_options.h"
#include "services/http/own_names.h"

namespace {

class OwnNames : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = param_values;
    param_values.sys_name = "PS-1U";
    param_values.dns_domain = "corp.example";
    param_values.ip_addr = ipv4(192, 0, 2, 10);
    param_values.http_port = 80;
  }
  void TearDown() override { param_values = saved_; }

private:
  ParamValues saved_;
};

// The host has the loopback IPv6 address (not every container does).
bool has_ipv6_loopback() {
  std::ifstream f("/proc/net/if_inet6");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("00000000000000000000000000000001", 0) == 0) return true;
  return false;
}

TEST(UrlAuthority, HostAndPortAsBrowsersWriteThem) {
  struct Case {
    const char* url;
    const char* host;  // null: no usable authority
    int port;
  } cases[] = {
      {"http://192.0.2.10", "192.0.2.10", 80},
      {"https://192.0.2.10/config/tcp_en.html", "192.0.2.10", 443},
      {"HTTPS://printer3.corp.example:8443/x?y#z", "printer3.corp.example", 8443},
      {"http://[fe80::1%25eth0]:8080/", "fe80::1%25eth0", 8080},
      {"http://[2001:db8::5]/a", "2001:db8::5", 80},
      {"http://user:pw@evil.example@192.0.2.10/", "192.0.2.10", 80},
      {"http://192.0.2.10:/x", "192.0.2.10", 80},
      {"http://192.0.2.10:0/", nullptr, 0},
      {"http://192.0.2.10:65536/", nullptr, 0},
      {"http://192.0.2.10:80x/", nullptr, 0},
      {"http://[2001:db8::5/", nullptr, 0},
      {"http://[::1]x/", nullptr, 0},
      {"http://fe80::1/", nullptr, 0},
      {"http:///path", nullptr, 0},
      {"null", nullptr, 0},
      {"192.0.2.10/x.html", nullptr, 0},
  };
  for (const auto& c : cases) {
    UrlAuthority a;
    bool ok = url_authority(c.url, &a);
    EXPECT_EQ(ok, c.host != nullptr) << c.url;
    if (!ok || !c.host) continue;
    EXPECT_STREQ(a.host, c.host) << c.url;
    EXPECT_EQ(a.port, c.port) << c.url;
  }
}

TEST_F(OwnNames, EveryNameAndAddressOfTheDeviceOnItsWebPorts) {
  struct Case {
    const char* url;
    bool own;
  } cases[] = {
      {"http://192.0.2.10/config/tcp_en.html", true},   // the configured address
      {"https://192.0.2.10", true},                    // HTTPS port
      {"http://192.0.2.10:443/", true},
      {"http://192.0.2.10:8080/", false},              // another port on the device
      {"http://PS-1U/", true},                         // the host name alone
      {"http://ps-1u.corp.example/", true},            // in its DNS domain
      {"http://ps-1u.local/", true},                   // under .local
      {"http://ps-1u.other.example/", false},
      {"http://ps-1u.corp.example.evil.example/", false},
      {"http://ps-1uu/", false},
      {"http://printer3.corp.example/", false},        // a DNS alias is another name
      {"http://127.0.0.1/", true},                     // an address of an interface (lo)
      {"http://127.0.0.2/", false},
      {"http://198.51.100.7/", true},                  // where the request arrived
      {"http://192.0.2.100/", false},
      {"null", false},
  };
  for (const auto& c : cases) EXPECT_EQ(own_url(c.url, "198.51.100.7"), c.own) << c.url;
  param_values.http_port = 8080;
  EXPECT_TRUE(own_url("http://192.0.2.10:8080/", nullptr));
  EXPECT_FALSE(own_url("http://192.0.2.10/", nullptr)) << "port 80 is not the web port any more";
  param_values.dns_domain = "";
  EXPECT_FALSE(own_url("http://ps-1u./", nullptr));
}

TEST_F(OwnNames, IPv6AddressesInBracketsInAnySpelling) {
  EXPECT_TRUE(own_url("http://[2001:db8::10]/", "2001:db8::10"));
  EXPECT_TRUE(own_url("http://[fe80::10%25eth0]/", "fe80::10%eth0"));
  EXPECT_FALSE(own_url("http://[2001:db8::11]/", "2001:db8::10"));
  if (!has_ipv6_loopback()) GTEST_SKIP() << "no ::1 on this host";
  EXPECT_TRUE(own_url("http://[::1]/", nullptr));
  EXPECT_TRUE(own_url("http://[0:0:0::1]:443/", nullptr));
  EXPECT_FALSE(own_url("http://[::2]/", nullptr));
}

}  // namespace
