// Finding a named part of a multipart body: exact names only (not a
// filename= or a longer name), binary data up to the next boundary, and
// truncated bodies refused.
#include "web/multipart.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

constexpr const char* kBoundary = "--XyZ";

std::string body() {
  return std::string("--XyZ\r\nContent-Disposition: form-data; name=\"pkcs12_req\"; filename=\"PrivateKeyPWD\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n") +
         std::string("\x30\x82\r\n--X\0\xff", 9) +
         "\r\n--XyZ\r\ncontent-disposition: form-data; name=\"PrivateKeyPWD_long\"\r\n\r\nwrong\r\n"
         "--XyZ\r\nContent-Disposition: form-data; name=\"PrivateKeyPWD\"\r\n\r\npw\"x\r\n"
         "--XyZ\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n--XyZ--\r\n";
}

std::string find(const std::string& text, const char* name) {
  MultipartPart part;
  if (!multipart_find(text.data(), text.size(), kBoundary, name, &part)) return "<none>";
  return std::string(part.data, part.length);
}

}  // namespace

TEST(MultipartTest, FindsPartsByExactName) {
  std::string text = body();
  EXPECT_EQ(find(text, "pkcs12_req"), std::string("\x30\x82\r\n--X\0\xff", 9));
  EXPECT_EQ(find(text, "PrivateKeyPWD"), "pw\"x");  // not the filename, not the longer name
  EXPECT_EQ(find(text, "empty"), "");
  EXPECT_EQ(find(text, "PrivateKey"), "<none>");
  EXPECT_EQ(find(text, "cert_file"), "<none>");
}

TEST(MultipartTest, RefusesTruncatedOrForeignBodies) {
  std::string text = body();
  size_t end = text.find("\r\n--XyZ\r\ncontent");
  for (size_t cut : {size_t{0}, size_t{4}, size_t{30}, end, end + 4}) {
    EXPECT_EQ(find(text.substr(0, cut), "pkcs12_req"), "<none>") << cut;
  }
  // The last part without its closing boundary has no end.
  std::string open = text.substr(0, text.find("\r\n--XyZ\r\nContent-Disposition: form-data; name=\"empty\""));
  EXPECT_EQ(find(open, "PrivateKeyPWD"), "<none>");
  EXPECT_EQ(find("preamble\r\n" + text, "PrivateKeyPWD"), "<none>");
  MultipartPart part;
  EXPECT_EQ(multipart_find(text.data(), text.size(), "", "empty", &part), 0);
}
