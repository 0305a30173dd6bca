// One command step of the update client's FTP session: the awaited reply
// codes, any other code, a server that stays silent past the limit and one
// that hangs up; replies that come together in one segment.
#include "services/service_fixture.h"
#include "services/update/update.h"

namespace {

class UpdateCommandTest : public ServiceTest {};

TEST_F(UpdateCommandTest, TheAwaitedCodeOrMinusTwoForSilenceElseMinusOne) {
  const struct {
    const char* what;
    const char* reply;  // null: the server says nothing
    bool hang_up;
    int code;
  } cases[] = {
      {"first awaited code", "331 password please\r\n", false, 331},
      {"second awaited code", "230 logged in\r\n", false, 230},
      {"another code", "530 not logged in\r\n", false, -1},
      {"silence", nullptr, false, -2},
      {"hang-up", nullptr, true, -1},
  };
  for (const auto& c : cases) {
    TcpSocket* server = nullptr;
    int client = connect_pair(&server);
    int code = 0;
    bool done = false;
    server->owner = spawn([&] {
      UpdateControl control = {server, {}, {}};
      code = dyn_update_command(&control, "USER anonymous\r\n", 331, 230);
      control.unread.release();
      done = true;
    });
    settle();
    EXPECT_EQ(received(client), "USER anonymous\r\n") << c.what;
    if (c.reply) send_text(client, c.reply);
    if (c.hang_up) finish(client);
    settle();
    if (!done) pass(kUpdateReplyTicks + 1);
    EXPECT_TRUE(done) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
    socket_free(server);
  }
}

// A server that sends the transfer's start and end in one segment (a small
// file): the end is the next reply, read from the bytes that came with the
// start, at once and not after the reply time; a multi-line reply and the
// PASV reply's line come out whole in the same way.
TEST_F(UpdateCommandTest, RepliesInOneSegmentAreEachReadAtOnce) {
  TcpSocket* server = nullptr;
  int client = connect_pair(&server);
  const struct {
    const char* line;
    int code_a, code_b;
  } steps[] = {
      {"RETR fw.bin\r\n", 125, 150},
      {nullptr, 226, 250},
      {"PASV\r\n", 227, 227},
      {"QUIT\r\n", 221, 221},
  };
  std::vector<int> codes;
  std::vector<std::string> replies;
  size_t done = 0;
  server->owner = spawn([&] {
    UpdateControl control = {server, {}, {}};
    for (const auto& s : steps) {
      codes.push_back(dyn_update_command(&control, s.line, s.code_a, s.code_b));
      replies.push_back(control.reply);
      ++done;
    }
    control.unread.release();
  });
  settle();
  EXPECT_EQ(received(client), "RETR fw.bin\r\n");
  send_text(client, "150 Opening BINARY data connection\r\n226-Transfer complete\r\n226 Bye for now\r\n");
  settle();
  EXPECT_EQ(done, 2u) << "the second reply was not read from the first segment";
  EXPECT_EQ(received(client), "PASV\r\n");
  send_text(client, "227 Entering Passive Mode (192,0,2,1,4,1)\r\n221 Goodbye\n");
  settle();
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(received(client), "QUIT\r\n");
  EXPECT_EQ(codes, (std::vector<int>{150, 226, 227, 221}));
  EXPECT_EQ(replies, (std::vector<std::string>{"150 Opening BINARY data connection", "226 Bye for now",
                                               "227 Entering Passive Mode (192,0,2,1,4,1)", "221 Goodbye"}));
  if (done < 4) pass(4 * (kUpdateReplyTicks + 1));
  ::close(client);
  settle();
  socket_free(server);
}

}  // namespace
