// A temporary simulated device root for the parameter and product tests:
// product record, parameter partition, and the store started on it.
#pragma once
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/params.h"
#include "core/product.h"
#include "platform/paths.h"
#include "temp_root.h"

class DeviceRoot : public ::testing::Test {
protected:
  void SetUp() override {
    temp_.emplace(std::initializer_list<const char*>{"etc", "var", "tmp", "proc"});
    root_ = temp_->path();
    param_hooks = {};
  }
  void TearDown() override {
    param_hooks = {};
    temp_.reset();
  }

  // Write the product record and read it, as before main.
  void product(const std::string& lines) {
    write_file("proc/product_params", lines);
    product_params_read(&product_params);
  }
  // Start the store on this root (product record first).
  void start(const std::string& product_lines = "device_types=U\nusb_ports_phy=1\ndefault_name=PS\n") {
    product(product_lines);
    params_init();
  }

  void write_file(const std::string& rel, const std::string& data) {
    std::ofstream(root_ / rel, std::ios::binary) << data;
  }
  std::string read_file(const std::string& rel) {
    std::ifstream in(root_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path path(const std::string& rel) const { return root_ / rel; }

  // The partition as name/value pairs, in log order.
  std::vector<std::pair<std::string, std::string>> log() {
    std::string image = read_file("etc/params.dat");
    std::vector<std::pair<std::string, std::string>> entries;
    size_t p = 0;
    while (p < image.size() && image[p] != '\0' && image[p] != '\xff') {
      size_t n1 = image.find('\0', p);
      size_t n2 = image.find('\0', n1 + 1);
      if (n1 == std::string::npos || n2 == std::string::npos) break;
      entries.emplace_back(image.substr(p, n1 - p), image.substr(n1 + 1, n2 - n1 - 1));
      p = n2 + 1;
    }
    return entries;
  }
  // A partition image holding these entries, erased after them.
  static std::string image_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string image;
    for (const auto& [name, value] : entries) image += name + '\0' + value + '\0';
    image.resize(kParamPartitionSize, '\xff');
    return image;
  }

public:
  // The exported value of a name ("?" when unknown).
  static std::string get(const char* name) {
    char text[1024];
    return params_get_text(name, text, sizeof text) < 0 ? "?" : text;
  }

protected:
  std::optional<TempRoot> temp_;
  std::filesystem::path root_;
};
