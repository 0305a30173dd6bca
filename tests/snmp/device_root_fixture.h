// SNMP tests on a device root of one USB port at its factory settings, made
// once per test suite, with the agent's MIB built on it.
#pragma once
#include <gtest/gtest.h>

#include <fstream>

#include "core/params.h"
#include "core/product.h"
#include "snmp/mib.h"
#include "temp_root.h"

class SnmpDeviceRootTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    root_ = new TempRoot({"etc", "var", "tmp", "proc"});
    std::ofstream(*root_ / "/proc/product_params") << "device_types=U\nusb_ports_phy=1\ndefault_name=PS\n";
    product_params_read(&product_params);
    params_init();
    snmp_init_mib();
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }

  static inline TempRoot* root_ = nullptr;
};
