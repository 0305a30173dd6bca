// Printers of the VELM family talk SNMP to the print server over two
// IEEE 1284.4 channels of their own: task "VELM SNMPD" answers the requests
// the printer's control panel sends, task velm_trapd takes the printer's
// traps. velm_trapd mirrors the printer's alert and page-counter tables
// (print/velm_tables.h), which the status and notification pages and the
// accounting read.
#pragma once
#include <cstdint>

#include "print/peripheral.h"
#include "print/port.h"
#include "print/velm_tables.h"

constexpr int kVelmStackUnits = 2048;
constexpr int kVelmBufferSize = 2048;
// Trap-PDU specific codes.
constexpr uint32_t kVelmTrapAlert = 3;
constexpr uint32_t kVelmTrapCounter = 4;

// The ids of each port's "VELM SNMPD" and velm_trapd tasks (-1: none).
extern int velm_snmpd_task[kPortCount];
extern int velm_trapd_task[kPortCount];

// One BER message (a bare PDU) from a channel: its bytes, 0 when nothing
// came, or a negative port result (also for a message longer than
// capacity, or one that stops half-way).
int snmp_read_stream_message(const PortChannel& channel, uint8_t* buffer, int capacity);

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
