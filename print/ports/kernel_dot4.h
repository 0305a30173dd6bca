// The printer port of a printer reached through the kernel's IEEE 1284.4
// driver: the driver keeps the link and the channels and offers one node
// per printer service ("/dev/dot4/pavu/..."). This class opens the nodes,
// moves data, keeps a write queue for the print node and asks the
// printer's own SNMP agent over its SNMP node.
#pragma once
#include <cstdint>

#include "net/socket.h"
#include "print/peripheral.h"
#include "print/port_items.h"
#include "print/port_queue.h"
#include "print/port_watch.h"

// Services a node answers to.
constexpr int kServiceKernelSnmp = 129;
constexpr int kServiceKernelHttp = 137;
constexpr int kServiceKernelSnmpP2h = 138;
constexpr int kServiceKernelTrap = 139;

constexpr int kCtlFsync = 11;
constexpr int kKernelReadChunk = 1024;

// How long an open waits while the driver answers EBUSY, and how often it
// asks again.
constexpr Ticks kKernelOpenLimit = 1000;
constexpr Ticks kKernelOpenRetry = 5;

class Kernel_Dot4 : public PeripheralIO {
public:
  Kernel_Dot4(int instance, int port);
  ~Kernel_Dot4() override;

  void attach(PeripheralIO* lower) override;
  void detach() override;
  int open(int mode, int service) override;
  int read(int handle, uint8_t* buffer, int length, Ticks timeout) override;
  int write(int handle, IoBuffer* buffer, Ticks timeout) override;
  void close(int handle) override;
  int control(int handle, int item, intptr_t argument) override;
  void poll() override;
  int online() override;
  int has_snmp() override { return 1; }
  int has_own_services() override { return 1; }
  int snmp_get(SnmpOid* oid, SnmpValue* value) override;
  int snmp_getnext(SnmpOid* oid, SnmpValue* value) override;
  int snmp_set(SnmpOid* oid, SnmpValue* value) override;
  int has_http() override { return 1; }
  Socket* channel_socket(int handle) override;
  int ready(int mode) override;
  void flush(Ticks) override {}
  int can_splice() override { return 1; }
  int enqueue(IoBuffer* buffer) override;

  int queued() const { return queue.count(); }

private:
  Socket* socket_for(int service);
  Socket* socket_of(int handle);
  bool open_node(Socket* s, const char* node, int access);
  void close_node(Socket* s);
  void apply_limits(Socket* s, bool stream);
  int channel_index(const Socket* s) const;
  void write_queue();
  void read_back_channel();
  void watch_print();
  void read_device_id();
  int snmp_operation(uint8_t pdu_type, SnmpOid* oid, SnmpValue* value);

  PortQueue queue;
  PortWatch print_watch;  // wakes the loop when the print node takes more
  Socket control_;
  Socket print_;
  Socket http_;
  Socket snmp_h2p_;
  Socket snmp_p2h_;
  Socket trap_;
  Socket streams_[8];
};

// The device of the instance-th kernel IEEE 1284.4 port.
PeripheralIO* kernel_dot4_new(int instance);
