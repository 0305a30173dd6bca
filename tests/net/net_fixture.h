// The kernel stepped by the test with a fake clock, the socket poller in
// every step, and helpers to run test code as a task.
#pragma once
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "core/kernel.h"
#include "core/kernel_fixture.h"
#include "net/socket.h"
#include "task_helpers.h"

class NetTest : public KernelTest {
protected:
  void SetUp() override {
    KernelTest::SetUp();
    step_hook = [] { socket_manager.poll(); };
  }
  void TearDown() override {
    KernelTest::TearDown();
    step_hook = nullptr;
  }
  // Run fn as a task (it must not outlive the test's function object).
  static int spawn(std::function<void()>* fn, const char* name = "test") {
    return task_create(
        [](intptr_t f, intptr_t) {
          (*reinterpret_cast<std::function<void()>*>(f))();
          task_exit();
        },
        2048, reinterpret_cast<intptr_t>(fn), 0, name);
  }
  static bool task_alive(int id) { return id >= 0 && task_slot(id)->state != TASK_FREE; }
};
