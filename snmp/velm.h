// Printers of the VELM family talk SNMP to the print server over two
// IEEE 1284.4 channels of their own: task "VELM SNMPD" answers the requests
// the printer's control panel sends, task velm_trapd takes the printer's
// traps. velm_trapd mirrors the printer's alert and page-counter tables,
// which the status and notification pages and the accounting read.
#pragma once
#include <cstdint>

#include "print/peripheral.h"
#include "print/port.h"

constexpr int kVelmAlertRows = 64;
constexpr int kVelmCounterRows = 4;
constexpr int kVelmTextMax = 160;
constexpr int kVelmStackUnits = 2048;
constexpr int kVelmBufferSize = 2048;
// The printer's tables under the maker's .4 subtree (E.4.1.1.1, E.4.2.1.1).
constexpr uint8_t kVelmAlertTable = 1;
constexpr uint8_t kVelmCounterTable = 2;
// Trap-PDU specific codes.
constexpr uint32_t kVelmTrapAlert = 3;
constexpr uint32_t kVelmTrapCounter = 4;

// One alert of the printer, by its row index. Entry 0's active flag marks
// the table as filled.
struct VelmAlert {
  int32_t index;
  uint8_t active;
  uint8_t selected;  // listed in one of the port's mail or trap lists
  char text[kVelmTextMax];
  int32_t number;  // 3: shown in red
  char subject[kVelmTextMax];
};

// One page counter of the printer, by its row index. Entry 0's counter
// counts the mirrored rows.
struct VelmCounter {
  int32_t index;
  uint32_t counter;
  uint8_t selected;
  char label[kVelmTextMax];
  char unit[kVelmTextMax];
  char subject[kVelmTextMax];
  uint32_t last_mailed;  // the counter at the last page-counter mail
};

extern VelmAlert velm_alerts[kVelmAlertRows];
extern VelmCounter velm_counters[kVelmCounterRows];
// The ids of each port's "VELM SNMPD" and velm_trapd tasks (-1: none).
extern int velm_snmpd_task[kPortCount];
extern int velm_trapd_task[kPortCount];

// One BER message (a bare PDU) from a channel: its bytes, 0 when nothing
// came, or a negative port result (also for a message longer than
// capacity, or one that stops half-way).
int snmp_read_stream_message(PeripheralIO* device, int handle, uint8_t* buffer, int capacity);

// Task entries; the argument is the port index.
void velm_snmpd(intptr_t port, intptr_t unused);
void velm_trapd(intptr_t port, intptr_t unused);
// Start both tasks for every printer port whose 1284.4 setting is on.
void velm_start_tasks();

// Read the printer's two tables into the mirror.
void velm_mirror_tables(int port);
// One trap from the printer: update the mirror, forward alerts as traps and
// send the alert and page-counter mails that the settings ask for.
void velm_handle_trap(int port, const uint8_t* message, int length);
// 1 when the list (indexes separated by anything but digits) names index.
int velm_list_has(const char* list, int index);
