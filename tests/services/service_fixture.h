// The printing test bed (fake clock, test port on port 0) with the socket
// poller in every kernel step, and real TCP connections over loopback whose
// server ends are handed to a service's connection task.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/params.h"
#include "net/socket.h"
#include "print/job_internal.h"
#include "print/print_fixture.h"
#include "services/service_table.h"

class ServiceTest : public PrintTest {
protected:
  void SetUp() override {
    PrintTest::SetUp();
    job_list_load();
    saved_ = param_values;
    param_values.job_rcvtmout = 0;
    port->complete_at_once = true;
  }
  void TearDown() override {
    settle();
    for (int fd : clients_) close(fd);
    settle();
    param_values = saved_;
    PrintTest::TearDown();
  }

  // Kernel steps with the poller until nothing is ready.
  static void settle() {
    for (int guard = 0; guard < 100000; ++guard) {
      timer_poll();
      socket_manager.poll();
      if (!task_any_ready()) return;
      task_dispatch();
    }
    FAIL() << "kernel never went idle";
  }
  static void pass(Ticks n) {
    for (Ticks i = 0; i < n; ++i) {
      ticks_advance_fake(1);
      settle();
    }
  }

  // A loopback connection: the client's descriptor, the server end as a
  // socket of the poller's list in *server.
  int connect_pair(TcpSocket** server) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    auto* s = new TcpSocket;
    EXPECT_EQ(s->accept(listener), 1);
    s->set_nonblocking();
    s->last_activity = ticks_now();
    close(listener);
    socket_manager.link(s);
    *server = s;
    fcntl(client, F_SETFL, O_NONBLOCK);
    clients_.push_back(client);
    return client;
  }

  // Serve a new connection with a handler, through the trampoline as the
  // poller's connection tasks do; the client. peer: the IPv4 address the
  // server end takes the client for (loopback clients are always allowed);
  // answers_blocked_hosts as in the service's row.
  int start(ConnectionHandler handler, int arg, const char* name, const char* peer = nullptr,
            bool answers_blocked_hosts = false) {
    TcpSocket* s = nullptr;
    int client = connect_pair(&s);
    if (peer) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      inet_pton(AF_INET, peer, &a.sin_addr);
      memcpy(&s->remote, &a, sizeof a);
      s->remote_len = sizeof a;
    }
    rows_.push_back({.task_name = name, .on_connection = handler, .answers_blocked_hosts = answers_blocked_hosts});
    bindings_.push_back({&rows_.back(), arg});
    int id = task_create(service_connection_task, 2048, reinterpret_cast<intptr_t>(s),
                         reinterpret_cast<intptr_t>(&bindings_.back()), name);
    EXPECT_GE(id, 0);
    s->owner = id;
    settle();
    return client;
  }

  static void send_text(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Everything the peer has sent so far.
  static std::string received(int fd) {
    std::string all;
    char piece[4096];
    ssize_t n;
    while ((n = read(fd, piece, sizeof piece)) > 0) all.append(piece, static_cast<size_t>(n));
    return all;
  }
  static void finish(int fd) { shutdown(fd, SHUT_WR); }

  // The records of the table from the given state on, newest first.
  static std::vector<PrintJob*> jobs_from(int32_t state) {
    std::vector<PrintJob*> jobs;
    Node* head = job_list_head();
    for (Node* n = head->next; n != head; n = n->next) {
      auto* job = static_cast<PrintJob*>(n->data);
      if (job->state >= state) jobs.push_back(job);
    }
    return jobs;
  }
  static std::vector<PrintJob*> started_jobs() { return jobs_from(JOB_PENDING); }

  // Another job's task holds the port of logical printer lp until
  // release_port.
  static constexpr uint32_t kReleaseEvent = 0x10;
  int hold_port(int lp) {
    int id = spawn(
        [lp] {
          if (lp_open(lp, 0, 99) < 0) return;
          task_wait(kReleaseEvent, 0);
          lp_close(lp, 0);
        },
        "holder");
    settle();
    return id;
  }
  void release_port(int holder) {
    task_post(holder, kReleaseEvent);
    settle();
  }

  std::vector<int> clients_;
  std::deque<ServiceRow> rows_;
  std::deque<ServiceBinding> bindings_;
  ParamValues saved_;
};
