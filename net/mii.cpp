// The kernel's MII requests on the wired interface.
#include "core/product.h"  // first: the kernel's headers define PORT_NONE

#include <linux/if.h>  // the system header; "net/if.h" is ours
#include <linux/mii.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "net/link.h"

namespace {

// The requests go through a datagram packet socket.
class KernelMii : public MiiBus {
public:
  int open(const char* name) override {
    fd_ = socket(AF_PACKET, SOCK_DGRAM, 0);
    if (fd_ < 0) {
      perror("socket");
      return -1;
    }
    memset(&req_, 0, sizeof req_);
    snprintf(req_.ifr_name, sizeof req_.ifr_name, "%s", name);
    if (ioctl(fd_, SIOCGMIIPHY, &req_) < 0) {
      close();
      return -2;
    }
    return 0;
  }
  bool read(int reg, uint16_t* value) override {
    mii_ioctl_data* mii = data();
    mii->phy_id = static_cast<uint16_t>(product_params.phy0_addr);
    mii->reg_num = static_cast<uint16_t>(reg);
    if (ioctl(fd_, SIOCGMIIREG, &req_) < 0) return false;
    *value = mii->val_out;
    return true;
  }
  bool write(int reg, uint16_t value) override {
    mii_ioctl_data* mii = data();
    mii->phy_id = static_cast<uint16_t>(product_params.phy0_addr);
    mii->reg_num = static_cast<uint16_t>(reg);
    mii->val_in = value;
    return ioctl(fd_, SIOCSMIIREG, &req_) == 0;
  }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  // The MII data lives inside the request, where the kernel reads it.
  mii_ioctl_data* data() { return reinterpret_cast<mii_ioctl_data*>(&req_.ifr_ifru); }
  int fd_ = -1;
  ifreq req_ = {};
};

}  // namespace

MiiBus* mii_kernel_bus() {
  static KernelMii bus;
  return &bus;
}
