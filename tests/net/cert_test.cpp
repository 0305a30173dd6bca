// The device certificate: form checks, generation with the key made on a
// worker thread, uploads, CA files and PKCS#12 import, each file checked
// with the openssl command line tool.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/params.h"
#include "core/product.h"
#include "net/security/cert.h"
#include "net/security/tls.h"
#include "net_fixture.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;

// Runs a command through the shell and returns its output with stderr mixed in, as many checks
// look for a message in it. The exit status is dropped, so a failed command shows only through its
// text or the file it did not make. The final newline stays in the result.
std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

// A file that cannot be opened reads as an empty string, not as an error. Where a tool may not
// have made the file, check its text first.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test a temporary root with an empty certificate directory. cert_state and cert_data
// are globals of the code under test and outlive a test object, so they are put back here, or one
// test's form would reach the next.
class CertTest : public NetTest {
protected:
  void SetUp() override {
    NetTest::SetUp();
    root_.emplace(std::initializer_list<const char*>{"etc/certs", "tmp"});
    cert_state = kCertIdle;
  }
  // Undoes SetUp in reverse: the temporary root goes last, after the base fixture has shut down.
  void TearDown() override {
    cert_state = kCertIdle;
    cert_data_free();
    NetTest::TearDown();
    root_.reset();
  }
  std::string certs() const { return *root_ / "/etc/certs/"; }

  // Leaves a validated form behind, ready for generate(). Slots 2 and 4 stay empty and validation
  // must still return 1, so these two are optional. The ASSERT ends only this helper, not the test
  // that calls it.
  void fill_form(int request) {
    CertData::create();
    const char* values[] = {"printer.test", "Test Org", "", "Town", "", "DE"};
    for (int slot = 0; slot < 6; ++slot) cert_set_value(slot, values[slot], -1);
    cert_set_value(kSlotAltName, "DNS:printer.test,IP:192.0.2.10", -1);
    int dates[] = {2025, 1, 1, 2035, 1, 1};
    // Relies on the six date slots lying in a row, start year, month, day and then the end's: at i
    // = 3 the value 2035 lands in kSlotEndYear.
    for (int i = 0; i < 6; ++i) cert_set_number(kSlotStartYear + i, dates[i]);
    ASSERT_EQ(cert_validate(request), 1);
  }
  // cert_generate in a task, the clock turning while the worker thread works.
  void generate() {
    bool done = false;
    std::function<void()> task = [&] {
      cert_generate();
      done = true;
    };
    spawn(&task, "certgen");
    // The sleep gives the worker thread real time, while advance() turns the test's clock so that
    // the waiting task gets to run. The loop gives up after 100000 rounds of 1 ms, at least 100
    // seconds.
    for (int i = 0; i < 100000 && !done; ++i) {
      usleep(1000);
      advance(1);
    }
    ASSERT_TRUE(done);
    // The state ends as kCertDone even when generation failed; FailedExtensionMakesNoFiles comes
    // through here too and learns of the failure from cert_generation_failed().
    EXPECT_EQ(cert_state, kCertDone);
  }
  // Frees the form afterwards, so a later read or upload starts from fresh data and not from the
  // values typed in.
  void make_certificate() {
    fill_form(0);
    generate();
    cert_data_free();
  }
  // A test CA that signs the device's request.
  std::string make_ca() {
    // The returned path has no extension: callers add .key for the signing key and .pem for the
    // certificate.
    std::string ca = *root_ / "/tmp/ca";
    sh("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=TestCA -keyout " + ca + ".key -out " + ca +
       ".pem");
    return ca;
  }
  // Puts PEM text where cert_save_pem() looks for it, as a page upload would. Data already there
  // is reused and only the text and its length are replaced.
  void upload(const std::string& pem) {
    if (!cert_data) CertData::create();
    ASSERT_LT(pem.size(), sizeof cert_data->pem);
    memcpy(cert_data->pem, pem.data(), pem.size());
    cert_data->pem_length = static_cast<int>(pem.size());
  }

  std::optional<TempRoot> root_;
};

}  // namespace

// 2100 divides by 100 but not by 400, so it has no 29 February, while 2000 has one. 1999 is
// refused for its year alone, as 1 June is a real day.
TEST(CertDates, CalendarRules) {
  struct Case {
    int y, m, d, valid;
  } cases[] = {
      {2024, 2, 29, 1}, {2023, 2, 29, 0}, {2100, 2, 29, 0}, {2000, 2, 29, 1}, {2024, 4, 31, 0},
      {2024, 12, 31, 1}, {2024, 13, 1, 0}, {2024, 0, 1, 0},  {1999, 6, 1, 0},  {2024, 6, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(cert_date_valid(c.y, c.m, c.d), c.valid) << c.y << "-" << c.m << "-" << c.d;
}

TEST_F(CertTest, ValidationNeedsRequiredFieldsAndOrderedDates) {
  struct Case {
    int end[3];
    bool drop_country;
    int valid;
  } cases[] = {
      {{2025, 1, 1}, false, 1},   // equal dates
      {{2024, 12, 31}, false, 0},  // end before start
      {{2030, 2, 30}, false, 0},  // no such day
      {{2030, 1, 1}, true, 0},    // a required field empty
  };
  for (const Case& c : cases) {
    // A case that passes leaves kCertValidated behind, so state and data start afresh, or the next
    // case's check of the state would see the old one.
    cert_state = kCertIdle;
    cert_data_free();
    CertData::create();
    const char* values[] = {"cn", "o", "", "l", "", c.drop_country ? "" : "DE"};
    for (int slot = 0; slot < 6; ++slot) cert_set_value(slot, values[slot], -1);
    int start[] = {2025, 1, 1};
    for (int i = 0; i < 3; ++i) {
      cert_set_number(kSlotStartYear + i, start[i]);
      cert_set_number(kSlotEndYear + i, c.end[i]);
    }
    EXPECT_EQ(cert_validate(0), c.valid) << c.end[0] << "-" << c.end[1] << "-" << c.end[2];
    EXPECT_EQ(cert_state, c.valid ? kCertValidated : kCertIdle);
  }
  // A request has no dates to check.
  cert_state = kCertIdle;
  // Works on what the last case left: its dates are in order and its country is empty, so the
  // missing country alone must cause the refusal.
  EXPECT_EQ(cert_validate(1), 0) << "country still missing";
}

TEST_F(CertTest, ValueAreaAndSlotLimits) {
  CertData::create();
  // The valid slots run from 0 to kCertSlots - 1, so this is the first one past the end.
  EXPECT_EQ(cert_set_value(kCertSlots, "x", -1), 0);
  EXPECT_EQ(cert_set_value(-1, "x", -1), 0);
  uint8_t bytes[] = {0x0a, 0xff, 0x10};
  // With the last argument 1 the bytes come out in reverse order: 0a ff 10 becomes "10:ff:0a".
  cert_set_hex(8, bytes, 3, 1);
  EXPECT_STREQ(cert_value(8), "10:ff:0a");
  // Sized from the current cursor to leave ten bytes before the terminator, too few for the 14
  // characters tried next but enough for the short values after that.
  std::string big(kCertValueArea - 10 - cert_data->cursor, 'a');
  EXPECT_EQ(cert_set_value(0, big.c_str(), -1), 1);
  EXPECT_EQ(cert_set_value(1, "more than nine", -1), 0);
  EXPECT_STREQ(cert_value(1), "") << "a refused value leaves the field empty";
  // A fourth argument of 1 appends instead of replacing. The first value gets no separator, the
  // second is joined with a slash.
  EXPECT_EQ(cert_set_value(6, "a", -1, 1), 1);
  EXPECT_EQ(cert_set_value(6, "b", -1, 1), 1);
  EXPECT_STREQ(cert_value(6), "a/b");
  char dn[32];
  // Spaces around the name and the equals sign are skipped, and the value ends at the next slash.
  EXPECT_EQ(cert_dn_get("CN", "/C=DE/CN = host.example/O=x", dn, sizeof dn), 1);
  EXPECT_STREQ(dn, "host.example");
}

TEST_F(CertTest, SelfSignedCertificateWithRandomSerialAndAltName) {
  make_certificate();
  struct stat st;
  ASSERT_EQ(stat((certs() + "cert_pkey.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = sh("openssl x509 -text -noout -in " + certs() + "cert_srv.pem");
  EXPECT_NE(text.find("DNS:printer.test, IP Address:192.0.2.10"), std::string::npos) << text;
  EXPECT_NE(text.find("Version: 3"), std::string::npos);
  EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos);
  EXPECT_NE(text.find("Not After : Jan  1 00:00:00 2035 GMT"), std::string::npos) << text;
  // The certificate is self-signed, so it serves as its own CA here.
  EXPECT_NE(sh("openssl verify -CAfile " + certs() + "cert_srv.pem " + certs() + "cert_srv.pem").find(": OK"),
            std::string::npos);
  EXPECT_EQ(ssl_key_check(), 1);
  IoBuffer file;
  ASSERT_EQ(file.alloc(kCertBufferSize), 1);
  ASSERT_EQ(cert_file_read(kCertServer, &file), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file.cursor), file.length), read_file(certs() + "cert_srv.pem"));
  file.release();
  // Returns 0 for a file that exists and otherwise the second argument, here 7.
  EXPECT_EQ(cert_file_absent(kCertServer, 7), 0);
  EXPECT_EQ(cert_file_absent(kCertRequest, 7), 7);
  std::string serial = sh("openssl x509 -serial -noout -in " + certs() + "cert_srv.pem");
  make_certificate();
  EXPECT_NE(sh("openssl x509 -serial -noout -in " + certs() + "cert_srv.pem"), serial);
  // "serial=" and the newline take 8 characters. The 16 more are hex digits of 4 bits each, which
  // makes 64 bits.
  EXPECT_GE(serial.size(), std::string("serial=\n").size() + 16) << "at least 64 bits: " << serial;

  // Read back into the slots, fingerprints as openssl prints them.
  ASSERT_EQ(cert_read(0, 0, nullptr), 2048);
  EXPECT_STREQ(cert_value(kSlotCommonName), "printer.test");
  EXPECT_STREQ(cert_value(kSlotIssuer), "printer.test");
  // The form's text had no space after the comma. The value read back is rebuilt from the
  // certificate, with the space, and with "IP:" where the openssl tool prints "IP Address:".
  EXPECT_STREQ(cert_value(kSlotAltName), "DNS:printer.test, IP:192.0.2.10");
  EXPECT_STREQ(cert_value(kSlotEndYear), "2035");
  std::string fp = sh("openssl x509 -fingerprint -sha256 -noout -in " + certs() + "cert_srv.pem");
  EXPECT_EQ(fp, std::string("sha256 Fingerprint=") + cert_value(kSlotSha256) + "\n");
  EXPECT_NE(*cert_value(kSlotKeyId), '\0');
  // A self-signed certificate is its own issuer, so both key identifiers must agree.
  EXPECT_STREQ(cert_value(kSlotKeyId), cert_value(kSlotIssuerKeyId));
}

TEST_F(CertTest, FailedExtensionMakesNoFiles) {
  fill_form(0);
  // Set after fill_form() has validated the form, because cert_validate() would refuse this name.
  // Only so does the bad extension reach the generation step.
  cert_set_value(kSlotAltName, "NOSUCH:printer.test", -1);
  generate();
  for (const char* f : {"cert_pkey.pem", "cert_srv.pem", "cert_req.pem"}) EXPECT_FALSE(fs::exists(certs() + f)) << f;
  // A default-made directory_iterator is the end iterator, so equality means the directory is
  // empty.
  EXPECT_EQ(fs::directory_iterator(certs()), fs::directory_iterator()) << "no temporary file left behind";
  EXPECT_EQ(cert_generation_failed(), 1) << "the page that follows can tell it";
  EXPECT_EQ(cert_generation_failed(), 0) << "told once";
}

// Values the form lets through but the TLS library will not put in a
// request: refused when the form is checked, not after the answer.
TEST_F(CertTest, ValidationRefusesWhatTheLibraryWillNotTake) {
  // A country code has two letters, an alternative name needs a type such as "DNS:" in front, and
  // 999 does not fit in an address byte.
  struct Case {
    int slot;
    const char* value;
  } cases[] = {
      {kSlotCountry, "D"},
      {kSlotAltName, "printer.test"},
      {kSlotAltName, "IP:999.0.2.1"},
  };
  for (const Case& c : cases) {
    for (int request = 0; request < 2; ++request) {
      cert_state = kCertIdle;
      cert_data_free();
      fill_form(request);
      // fill_form() left kCertValidated. Without this reset the check below could not tell a
      // refusal from that earlier success.
      cert_state = kCertIdle;
      cert_set_value(c.slot, c.value, -1);
      EXPECT_EQ(cert_validate(request), 0) << c.value;
      EXPECT_EQ(cert_state, kCertIdle) << c.value;
    }
  }
}

// A store that takes the key but not the certificate after it (its file
// is larger): the import or upload failed, and the device keeps the key
// and certificate it serves with, not a new key beside the old
// certificate.
TEST_F(CertTest, AStoreThatTakesOnlyTheKeyChangesNeither) {
  std::string dir = *root_ / "/tmp/";
  std::string ca = make_ca();
  sh("openssl req -newkey rsa:2048 -nodes -subj /CN=leaf -keyout " + dir + "leaf.key -out " + dir + "leaf.csr");
  sh("openssl x509 -req -in " + dir + "leaf.csr -CA " + ca + ".pem -CAkey " + ca + ".key -CAcreateserial -out " +
     dir + "leaf.pem");
  sh("openssl pkcs12 -export -inkey " + dir + "leaf.key -in " + dir + "leaf.pem -certfile " + ca + ".pem -out " + dir +
     "leaf.p12 -passout pass:secret");
  const std::string chain = read_file(dir + "leaf.pem") + read_file(ca + ".pem");
  const size_t key_size = read_file(dir + "leaf.key").size();
  // The limit set below is the key's size plus 100 bytes. This margin makes sure the key fits
  // under it and the chain does not, so the failure falls between the two files.
  ASSERT_GT(chain.size(), key_size + 200);
  // Files may grow to the key's size and a little more.
  auto limited = [&](const std::function<CertResult()>& store) {
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit low = {key_size + 100, old.rlim_max};
    // By default SIGXFSZ ends the process when a file passes the limit. Ignored, it lets the write
    // fail with an error that the code under test can handle.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
    // without privileges.
    setrlimit(RLIMIT_FSIZE, &low);
    CertResult result = store();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    return result;
  };
  make_certificate();
  const std::string live_key = read_file(certs() + "cert_pkey.pem"), live_cert = read_file(certs() + "cert_srv.pem");
  EXPECT_EQ(limited([&] { return cert_import_pkcs12((dir + "leaf.p12").c_str(), "secret"); }), CertResult::kFailed)
      << "PKCS#12";
  EXPECT_EQ(read_file(certs() + "cert_pkey.pem"), live_key) << "PKCS#12";
  EXPECT_EQ(read_file(certs() + "cert_srv.pem"), live_cert) << "PKCS#12";
  EXPECT_EQ(ssl_key_check(), 1);

  // The same for a signed request's certificate, which brings the key
  // that waited for it.
  upload(read_file(dir + "leaf.key"));
  ASSERT_EQ(cert_save_pem(kCertKey), CertResult::kStored) << "the key waits for its certificate";
  upload(chain);
  EXPECT_EQ(limited([] { return cert_save_pem(kCertServer); }), CertResult::kFailed) << "PEM";
  EXPECT_EQ(read_file(certs() + "cert_pkey.pem"), live_key) << "PEM";
  EXPECT_EQ(read_file(certs() + "cert_srv.pem"), live_cert) << "PEM";
  EXPECT_EQ(ssl_key_check(), 1);
  // Nothing is uploaded again: the chain is still in cert_data and the waiting key outlived the
  // failed attempt, so the same call now succeeds.
  EXPECT_EQ(cert_save_pem(kCertServer), CertResult::kStored) << "and taken once the store has room";
  EXPECT_EQ(read_file(certs() + "cert_srv.pem"), chain);
  EXPECT_EQ(ssl_key_check(), 1);
  // Each file kept here has a name starting with "cert_", so another name would be a leftover of
  // the failed stores.
  for (const auto& entry : fs::directory_iterator(certs())) {
    EXPECT_EQ(entry.path().filename().string().find("cert_"), 0u) << "left behind: " << entry.path();
  }
}

TEST_F(CertTest, RequestKeepsTheLiveKeyUntilItsCertificateComes) {
  make_certificate();
  std::string live_key = read_file(certs() + "cert_pkey.pem");
  fill_form(1);
  generate();
  EXPECT_EQ(read_file(certs() + "cert_pkey.pem"), live_key) << "HTTPS keeps its key meanwhile";
  EXPECT_NE(sh("openssl req -verify -noout -in " + certs() + "cert_req.pem").find("verify OK"), std::string::npos);
  EXPECT_NE(std::string(cert_pem_buffer()).find("BEGIN CERTIFICATE REQUEST"), std::string::npos);
  EXPECT_EQ(cert_read(1, 0, nullptr), 2048);
  EXPECT_STREQ(cert_value(kSlotOrganisation), "Test Org");
  cert_data_free();

  std::string ca = make_ca();
  std::string signed_pem = *root_ / "/tmp/signed.pem";
  // The alternative name travels in the request as an extension, and openssl drops it when signing
  // unless told to copy it.
  sh("openssl x509 -req -in " + certs() + "cert_req.pem -CA " + ca + ".pem -CAkey " + ca +
     ".key -CAcreateserial -days 10 -copy_extensions copy -out " + signed_pem);
  // The CA's own certificate is well-formed PEM, but its key is neither the live one nor the one
  // waiting with the request.
  upload(sh("cat " + ca + ".pem"));
  EXPECT_EQ(cert_save_pem(kCertServer), CertResult::kRefused) << "a certificate of no device key is refused";
  upload(read_file(signed_pem));
  ASSERT_EQ(cert_save_pem(kCertServer), CertResult::kStored);
  // Storing the matching certificate moves the waiting key into the live place, so
  // cert_pkey_req.pem must be gone as well.
  EXPECT_NE(read_file(certs() + "cert_pkey.pem"), live_key);
  EXPECT_EQ(ssl_key_check(), 1);
  EXPECT_FALSE(fs::exists(certs() + "cert_pkey_req.pem"));
}

TEST_F(CertTest, CaCertificatesUnderTheirHashNames) {
  std::string ca = make_ca();
  std::string hash = sh("openssl x509 -subject_hash -noout -in " + ca + ".pem");
  hash.pop_back();
  // The second round stores the same CA again. It must take over its own name, hash.0, and not
  // move on to hash.1.
  for (int round = 0; round < 2; ++round) {
    upload(read_file(ca + ".pem"));
    ASSERT_EQ(cert_save_pem(kCertRoot), CertResult::kStored);
  }
  // The link holds the bare file name, not a path.
  EXPECT_EQ(fs::read_symlink(certs() + "cert_root.pem"), hash + ".0");
  EXPECT_EQ(read_file(certs() + hash + ".0"), read_file(ca + ".pem"));
  std::string leaf = *root_ / "/tmp/leaf";
  sh("openssl req -newkey rsa:2048 -nodes -subj /CN=leaf -keyout " + leaf + ".key -out " + leaf + ".csr");
  sh("openssl x509 -req -in " + leaf + ".csr -CA " + ca + ".pem -CAkey " + ca + ".key -CAcreateserial -out " +
     leaf + ".pem");
  // With -CApath openssl finds the issuer only by its subject hash as file name, so this proves
  // the stored name is one it can use.
  EXPECT_NE(sh("openssl verify -CApath " + certs() + " " + leaf + ".pem").find(": OK"), std::string::npos);
  EXPECT_EQ(cert_issuer_differs(kCertRoot, nullptr), 0);

  // The marker lines are right and only the body is bad, so finding the markers is not enough for
  // a certificate to be accepted.
  upload("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(cert_save_pem(kCertRoot), CertResult::kRefused);
  // Only a hash-named file directly in the certificate directory may be removed. These try a
  // relative path, the live key, a climb out of the directory that ends in a hash-like name,
  // another directory, and a "g", which is no hex digit.
  for (const char* bad : {"../etc/params.dat", "/etc/certs/cert_pkey.pem", "/etc/certs/../x/abcdef01.0",
                          "/etc/params.dat", "abcdef0g.0"}) {
    EXPECT_EQ(cert_remove(0, bad), 0) << bad;
  }
  EXPECT_TRUE(fs::exists(certs() + hash + ".0"));
  // Takes the path as the device knows it, without the temporary root in front.
  EXPECT_EQ(cert_remove(0, ("/etc/certs/" + hash + ".0").c_str()), 1);
  EXPECT_FALSE(fs::exists(certs() + hash + ".0"));
}

TEST_F(CertTest, Pkcs12ImportModernAndLegacy) {
  std::string dir = *root_ / "/tmp/";
  sh("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=imported -keyout " + dir + "k.pem -out " + dir +
     "c.pem");
  // -legacy makes openssl encrypt the file with old algorithms, which OpenSSL 3 keeps in a
  // separate provider.
  for (const char* extra : {"", "-legacy"}) {
    std::string p12 = dir + "in" + extra + ".p12";
    sh("openssl pkcs12 -export " + std::string(extra) + " -inkey " + dir + "k.pem -in " + dir + "c.pem -out " + p12 +
       " -passout pass:secret");
    // Both rounds import the same certificate, so the file from the first would satisfy the
    // comparison below even if the second import wrote nothing. In the first round there is no
    // file, which fs::remove() accepts.
    fs::remove(certs() + "cert_srv.pem");
    EXPECT_EQ(cert_import_pkcs12(p12.c_str(), "wrong"), CertResult::kRefused) << extra;
    ASSERT_EQ(cert_import_pkcs12(p12.c_str(), "secret"), CertResult::kStored) << extra;
    EXPECT_EQ(read_file(certs() + "cert_srv.pem"), read_file(dir + "c.pem")) << extra;
    EXPECT_EQ(ssl_key_check(), 1);
    struct stat st;
    ASSERT_EQ(stat((certs() + "cert_pkey.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(cert_import_pkcs12((dir + "c.pem").c_str(), "secret"), CertResult::kRefused) << "not PKCS#12";
  // kFailed stands for a file that could not be read, kRefused for one whose content or password
  // was not accepted.
  EXPECT_EQ(cert_import_pkcs12((dir + "none.p12").c_str(), "secret"), CertResult::kFailed) << "the upload's copy is gone";
}

namespace {

// A key and certificate the TLS library will not serve with (a 512-bit
// key), as a PKCS#12 file or as PEM key and certificate uploads: refused,
// and the device keeps the pair it serves with.
TEST_F(CertTest, APairTlsCannotUseIsRefusedAndTheLiveOneKept) {
  std::string dir = *root_ / "/tmp/";
  sh("openssl req -x509 -newkey rsa:512 -nodes -days 30 -subj /CN=weak -keyout " + dir + "weak.key -out " + dir +
     "weak.pem");
  sh("openssl pkcs12 -export -inkey " + dir + "weak.key -in " + dir + "weak.pem -out " + dir +
     "weak.p12 -passout pass:secret");
  // An openssl that declines to make so short a key would leave no file, and the refusals below
  // would then prove nothing about the key's size.
  ASSERT_NE(read_file(dir + "weak.pem").find("BEGIN CERTIFICATE"), std::string::npos);
  make_certificate();
  const std::string live_key = read_file(certs() + "cert_pkey.pem"), live_cert = read_file(certs() + "cert_srv.pem");
  EXPECT_EQ(cert_import_pkcs12((dir + "weak.p12").c_str(), "secret"), CertResult::kRefused) << "PKCS#12";
  upload(read_file(dir + "weak.key"));
  // The key alone is accepted although it is too weak. The pair is judged when the certificate
  // arrives, and until then the live key is untouched.
  EXPECT_EQ(cert_save_pem(kCertKey), CertResult::kStored) << "a key waits for its certificate";
  upload(read_file(dir + "weak.pem"));
  EXPECT_EQ(cert_save_pem(kCertServer), CertResult::kRefused) << "PEM";
  EXPECT_EQ(read_file(certs() + "cert_pkey.pem"), live_key);
  EXPECT_EQ(read_file(certs() + "cert_srv.pem"), live_cert);
  EXPECT_EQ(ssl_key_check(), 1);
}

}  // namespace
