// One command step of the update client's FTP session: the awaited reply
// codes, any other code, a server that stays silent past the limit and one
// that hangs up.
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
      IoBuffer reply;
      code = dyn_update_command(server, "USER anonymous\r\n", 331, 230, &reply);
      reply.release();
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

}  // namespace
