// A kernel with a fake clock, a fresh device root with a USB print server
// at its factory settings, and a test port on port 0.
#pragma once
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/kernel_fixture.h"
#include "task_helpers.h"
#include "core/params.h"
#include "core/product.h"
#include "platform/paths.h"
#include "print/job.h"
#include "print/lp.h"
#include "print/port.h"
#include "print/port_config.h"
#include "print/prtnot.h"
#include "print/test_port.h"
#include "temp_root.h"
#include "print/ports/port_stack.h"

class PrintTest : public KernelTest {
protected:
  void SetUp() override {
    KernelTest::SetUp();
    temp_.emplace(std::initializer_list<const char*>{"var", "etc"});
    root_ = temp_->path().string();
    set_ports(1);
    port_tables_reset();
    lp_sessions_reset();
    port = new TestPort(0);
    port->attach(nullptr);
    port_dev[0] = port_top[0] = port;
  }
  void TearDown() override {
    KernelTest::TearDown();
    job_list_close();
    port_tables_reset();
    lp_sessions_reset();
    prtnot_list.clear();
    port->detach();  // the device owns its listeners
    PeripheralIO::destroy(port);
    temp_.reset();
  }

  // A device with this many USB ports and every setting at its factory
  // value; no edition flag is set.
  static void set_ports(int ports) {
    memset(&product_params, 0, sizeof product_params);
    product_params.printer_ports = static_cast<uint32_t>(ports);
    memset(product_params.device_types, 'U', static_cast<size_t>(ports));
    snprintf(product_params.default_name, sizeof product_params.default_name, "PS-TEST");
    params_init();
    memset(edition_flags, 0, sizeof edition_flags);
  }

  // Run body as a task named name (the kernel steps it in run()).
  static int spawn(std::function<void()> body, const char* name = "test") {
    return spawn_owned_task(std::move(body), name, 1024);
  }

  std::string job_file() const { return root_ + kJobListPath; }

  TestPort* port = nullptr;
  std::optional<TempRoot> temp_;
  std::string root_;
};
