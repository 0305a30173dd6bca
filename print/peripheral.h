// The printer port device: the base of every port class. It holds what all
// devices share (identity, port lock and owner, the printer's device ID and
// its parts, the status word, the back channel with its listeners) and a
// default for each operation the port daemon interface calls.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/buffer.h"
#include "core/events.h"
#include "core/timer.h"

class Socket;
class PJL_Parser;
struct SnmpOid;
struct SnmpValue;

// Device kinds.
constexpr int kKindUsb = 1;
constexpr int kKindParallel = 2;
constexpr int kKindSerial = 3;
constexpr int kKindDot4 = 4;
constexpr int kKindVelm = 6;  // recognised by readers; no class sets it
constexpr int kKindSlotCard = 8;
constexpr int kKindKernelDot4 = 9;
constexpr int kKindVelm2 = 10;  // recognised by readers; no class sets it

// Maker kinds from the manufacturer field.
constexpr int kMakerNone = 0;
constexpr int kMakerHp = 1;
constexpr int kMakerDromsel = 2;
constexpr int kMakerEpson = 3;
constexpr int kMakerLabel = 5;
constexpr int kMakerUtax = 8;

// Handle mode bits.
constexpr int kOpenRead = 0x1;
constexpr int kOpenWrite = 0x2;
constexpr int kOpenNoLock = 0x4;  // caller is not a task; no lock was taken
constexpr int kOpenModeMask = 0x7;

// Port events (agreed with the tasks that hold a port).

// Control items used across classes.
constexpr int kCtlStatus = 2;
constexpr int kCtlStatusText = 3;
constexpr int kCtlDeviceId = 4;
constexpr int kCtlVendorStatus = 5;
constexpr int kCtlEpsonReader = 6;
constexpr int kCtlFlushLimit = 7;
constexpr int kCtlSystemInfo = 8;
constexpr int kCtlSocket = 10;
constexpr int kCtlMibQuery = 85;

constexpr uint32_t kStatusNoSelect = 0x200;

// Print channel services.
constexpr int kServiceDefault = 0;
constexpr int kServiceMib = 129;
constexpr int kServicePrint = 130;

constexpr int kDefaultTransferSize = 1460;
constexpr int kDeviceIdSize = 512;
constexpr int kShortIdSize = 64;
constexpr int kCommandSetSize = 128;
constexpr int kMaxListeners = 4;

// A receiver of back-channel data. input may shorten the view or point it
// at another buffer with ownership flags of its own.
class PortListener {
public:
  virtual void input(IoBuffer* view) = 0;
  virtual ~PortListener() = default;
};

class PeripheralIO {
public:
  PeripheralIO(int instance, int port, const char* name);
  virtual ~PeripheralIO();
  PeripheralIO(const PeripheralIO&) = delete;
  PeripheralIO& operator=(const PeripheralIO&) = delete;

  // Device objects come from here; out of memory ends the process.
  static void* operator new(size_t size);
  static void operator delete(void* block);
  // Destroy a device made by new; the static placeholder is left alone.
  static void destroy(PeripheralIO* device);

  virtual void attach(PeripheralIO* lower);
  virtual void detach();
  virtual int open(int mode, int service);
  virtual int read(int handle, uint8_t* buffer, int length, Ticks timeout);
  // A timeout of 0 waits for the printer without limit: a printer out of
  // paper holds the job until it takes data again. A cancel (EV_ABORT) or a
  // detach ends the wait at once; the cancel stays pending for the close.
  virtual int write(int handle, IoBuffer* buffer, Ticks timeout);
  virtual void close(int handle);
  virtual int control(int handle, int item, intptr_t argument);
  virtual void poll();
  virtual int online();
  virtual int busy();
  virtual int max_send_size();
  virtual int max_recv_size();
  virtual int has_snmp();
  virtual int has_own_services();
  virtual int snmp_get(SnmpOid* oid, SnmpValue* value);
  virtual int snmp_getnext(SnmpOid* oid, SnmpValue* value);
  virtual int snmp_set(SnmpOid* oid, SnmpValue* value);
  virtual int has_http();
  virtual Socket* channel_socket(int handle);
  virtual int ready(int mode);
  virtual int open_socket(int socket_id, Ticks timeout, int no_alloc);
  // Waits until the printer has taken what is queued: limit 0 without
  // limit, ended by a cancel (which drops the rest) or a detach.
  virtual void flush(Ticks limit);
  // Waits, as the close would, until the printer has taken everything
  // written on handle; 1 only when it has. A device that cannot tell
  // says 0.
  virtual int drain(int handle);
  virtual int vendor_start(int no_dot4);
  virtual int can_splice();
  virtual int counts_pages();
  virtual int enqueue(IoBuffer* buffer);

  void dispatch_input(int owner_task);
  int next_input(IoBuffer* view);
  void read_done(const IoBuffer* view);
  int open_print();
  const char* serial_number() const;
  const char* command_set_item(int n, int* length) const;
  void scan_device_id();
  // The device ID as read by the port class; scan_device_id splits it.
  void set_device_id(const char* text);
  int add_listener(PortListener* listener);
  // Switch the port session's binary PostScript protocol on (set-up text
  // and one back-channel decoder) or off (the return text).
  void filters_on(int handle, int port);
  void filters_off(int handle, int port);
  // A BER/PML exchange with the printer's own SNMP agent over a channel.
  int snmp_exchange(int handle, uint8_t pdu_type, SnmpOid* oid, SnmpValue* value);
  // The PJL parser that listens to this device, or null; the parser sets
  // and clears it itself.
  PJL_Parser* parser() const { return pjl; }

  uint8_t product_flag = 0;
  // The printer asked to be started again (or may still be starting): the
  // port class waits for it at its next attach.
  uint8_t reinit_request = 0;
  PeripheralIO* lower;
  int kind = 0;
  int maker = kMakerNone;
  int port;
  int instance;
  const char* name;
  uint8_t attached = 0;
  int poll_interval = 1;
  Ticks attach_tick;
  Semaphore lock;
  IdString<kDeviceIdSize> device_id;
  IdString<kShortIdSize> model;
  IdString<kShortIdSize> manufacturer;
  IdString<kCommandSetSize> command_set;
  int status_scratch = 0;
  uint32_t status = 0;
  PeripheralIO* heap_self = nullptr;
  uint8_t input_off = 0;
  int lock_owner = -1;
  Ticks flush_limit = 0;  // how long close waits for queued writes; 0: no limit
  // The printer failed with data of the open session still queued or in
  // flight: that data did not print.
  uint8_t data_lost = 0;
  BackChannelRing back;
  PortListener* listeners[kMaxListeners] = {};
  int listener_count = 0;

protected:
  // Post events to the task of the port's job session and the lock holder.
  void wake_holders(uint32_t events);
  // Whether closing handle waits for what was written on it.
  bool close_flushes(int handle) const;

  // For a stand-in device that plays a PJL printer without a parser.
  void set_parser(PJL_Parser* parser) { pjl = parser; }

private:
  friend class PJL_Parser;
  PJL_Parser* pjl = nullptr;

  void drop_listeners();
  void apply_maker(const char* mfg);
  void keep_region(InputChunk region, const IoBuffer& view);
};

// Stands for every port that has no device: never attached, drops writes.
PeripheralIO* peripheral_placeholder();

// Longest time a task waits for the port lock that another task holds. Jobs
// reach the lock only with their session free, so the holder is a status
// reader or the monitor; a detach resets the lock without waking anyone.
constexpr Ticks kPortLockWait = 30000;
