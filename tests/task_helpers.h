// Helpers shared by the unit tests and the fuzz targets that step the task
// kernel themselves: test code run as a task, and a socket of the poller's
// list over a socketpair.
#pragma once
#include <sys/socket.h>

#include <functional>

#include "core/kernel.h"
#include "net/socket.h"

// Runs body as a task named name; the task owns body and frees it at its end.
inline int spawn_owned_task(std::function<void()> body, const char* name, int stack_units) {
  auto* held = new std::function<void()>(std::move(body));
  return task_create(
      [](intptr_t a, intptr_t) {
        auto* f = reinterpret_cast<std::function<void()>*>(a);
        (*f)();
        delete f;
        task_exit();
      },
      stack_units, reinterpret_cast<intptr_t>(held), 0, name);
}

// A socket of the poller's list over one end of a socketpair; the other end
// is returned through peer. Null when no socketpair could be made.
inline Socket* paired_socket(int* peer, int type = SOCK_STREAM) {
  int sv[2];
  if (socketpair(AF_UNIX, type | SOCK_NONBLOCK, 0, sv) != 0) return nullptr;
  auto* s = new TcpSocket;
  s->fd = sv[0];
  s->family = AF_UNIX;
  s->type = type;
  socket_manager.link(s);
  *peer = sv[1];
  return s;
}
