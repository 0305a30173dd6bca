// The length a reply held whole in the page buffer is given.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "web/web_session.h"

namespace {

// The reply after add_content_length with room bytes free behind it.
std::string with_length(const std::string& reply, size_t room = 64) {
  std::string buffer = reply + std::string(room, '\0');
  size_t added = add_content_length(buffer.data(), reply.size(), room);
  return buffer.substr(0, reply.size() + added);
}

}  // namespace

TEST(ReplyLengthTest, LineGoesBeforeTheBlankLineWithTheBodyLength) {
  struct Case {
    const char* reply;
    const char* expected;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n<HTML>x</HTML>\n",
       "HTTP/1.0 200 OK\r\nContent-type: text/html\r\nContent-Length: 15\r\n\r\n<HTML>x</HTML>\n"},
      // A body holding a blank line of its own: the first one ends the head.
      {"HTTP/1.0 401 Unauthorized\r\n\r\nab\r\n\r\n", "HTTP/1.0 401 Unauthorized\r\nContent-Length: 6\r\n\r\nab\r\n\r\n"},
      {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(with_length(c.reply), c.expected);
}

TEST(ReplyLengthTest, LeftAsItIsWhenDelimitedAlreadyOrNoRoomOrNoHead) {
  const char* unchanged[] = {
      "HTTP/1.0 200 OK\r\nContent-length: 3\r\n\r\nabc",
      "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
      "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n",  // the head is not complete
      "<HTML>no head</HTML>",
      "",
  };
  for (const char* reply : unchanged) EXPECT_EQ(with_length(reply), reply);
  std::string tight = "HTTP/1.0 200 OK\r\n\r\nabc";
  EXPECT_EQ(with_length(tight, 10), tight);
  EXPECT_EQ(with_length(tight, 19), "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc");
}
