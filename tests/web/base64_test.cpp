// Base64 with its bounds, and the Basic authorisation check built on it.
#include "services/http/base64.h"

#include <gtest/gtest.h>

#include <string>

#include "core/params.h"

TEST(Base64Test, EncodesWithPaddingAndLineBreaks) {
  char out[128];
  EXPECT_EQ(base64_encode("abc", out, sizeof out), 4);
  EXPECT_STREQ(out, "YWJj");
  base64_encode("a", out, sizeof out);
  EXPECT_STREQ(out, "YQ==");
  base64_encode("ab", out, sizeof out);
  EXPECT_STREQ(out, "YWI=");
  std::string text(45, 'x');
  EXPECT_EQ(base64_encode(text.c_str(), out, sizeof out), 62);
  EXPECT_EQ(std::string(out).substr(60), "\r\n");
  // Bytes with NULs in them, as AUTH PLAIN sends.
  EXPECT_EQ(base64_encode_bytes("\0u\0p", 4, out, sizeof out), 8);
  EXPECT_STREQ(out, "AHUAcA==");
}

TEST(Base64Test, EncoderStaysInsideItsOutput) {
  char out[9];
  memset(out, '#', sizeof out);
  // Room for 8 characters: two groups, never a third.
  EXPECT_EQ(base64_encode("abcdefghi", out, 9), 8);
  EXPECT_STREQ(out, "YWJjZGVm");
  char tiny[4];
  EXPECT_EQ(base64_encode("abc", tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "");
}

TEST(Base64Test, DecodesUpToTheFirstCharacterOutsideTheAlphabet) {
  unsigned char out[16] = {};
  EXPECT_EQ(base64_decode("YWJj", out, sizeof out), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "abc");
  EXPECT_EQ(base64_decode("YQ==YWJj", out, sizeof out), 1);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(base64_decode("", out, sizeof out), 0);
  EXPECT_EQ(base64_decode("*YWJj", out, sizeof out), 0);
}

TEST(Base64Test, DecoderRefusesWhatWouldNotFit) {
  unsigned char out[4];
  EXPECT_EQ(base64_decode("YWJjZA==", out, 4), 4);
  EXPECT_EQ(base64_decode("YWJjZGVm", out, 4), -1);
  EXPECT_EQ(base64_decode("YWJjZGVm", out, 0), -1);
}

TEST(Base64Test, BasicCheckComparesOnlyThePasswordPart) {
  const char* saved = param_values.passwd;
  param_values.passwd = "secret";
  struct {
    const char* credentials;
    int want;
  } cases[] = {
      {"dXNlcjpzZWNyZXQ=", 1},      // user:secret
      {"YW55b25lOnNlY3JldA==", 1},  // anyone:secret
      {"OnNlY3JldA==", 1},          // :secret
      {"c2VjcmV0", 1},              // secret (no colon: the whole text)
      {"dXNlcjpzZWNyZXQx", 0},      // user:secret1
      {"dXNlcjpzZWNyZQ==", 0},      // user:secre
      {"dXNlcg==", 0},              // user
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(http_check_basic(c.credentials), c.want) << c.credentials;
  param_values.passwd = "";
  EXPECT_EQ(http_check_basic("dXNlcjo="), 1);  // user: with an empty password
  // Credentials that decode to more than the work buffer are refused, even
  // when they end in the password.
  std::string huge(400, 'A');
  EXPECT_EQ(http_check_basic(huge.c_str()), 0);
  param_values.passwd = saved;
}

