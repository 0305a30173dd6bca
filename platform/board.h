// The board device (LEDs, GPIO lines, the tick counter, the serial line
// driver) and the front-panel buttons.
//
// On the device "/dev/gpio" and "/dev/button0" are character devices and
// every request is an ioctl. Under a simulated root the nodes are plain
// files made by the simulator and a stand-in serves the same requests: the
// tick from CLOCK_MONOTONIC counted from the first open (the simulated
// device's power-on, once per process), the GPIO word kept in memory, every LED and GPIO
// request appended as a line to "<node>.log", and each byte written into the
// button FIFO read as one press.
#pragma once
#include <cstdint>

// Requests on the board device.
constexpr unsigned long kBoardSetMode = 0x40040AC2;     // int board mode
constexpr unsigned long kBoardLedPattern = 0x40040AC3;  // int LED pattern
constexpr unsigned long kBoardActivity = 0x40040AC8;    // int activity pulse
constexpr unsigned long kBoardReadGpio = 0x80140AC9;    // five words in/out
constexpr unsigned long kBoardWriteGpio = 0x40140ACA;   // five words
constexpr unsigned long kBoardReadTicks = 0x80080ACB;   // uint64 counter out
constexpr unsigned long kBoardSerialProbe = 0x80040AB7; // answer only
constexpr unsigned long kBoardSerialSetup = 0x40040ABB; // int

// Requests on a button device: the 20-byte configuration (five words).
constexpr unsigned long kButtonGetConfig = 0x80145C00;
constexpr unsigned long kButtonSetConfig = 0x40145C01;
constexpr int kBoardWords = 5;

// Open "/dev/gpio" write-only; 1 when open (device or stand-in), 0 missing.
int board_open();
void board_close();
int board_is_open();
// One request; 0 on success, -1 with errno set on failure (as ioctl).
int board_request(unsigned long request, void* arg);

// Open "/dev/button<index>" non-blocking: a handle >= 0, or -1 when missing.
int button_open(int index);
void button_close(int handle);
// Configuration requests on an open button (as board_request).
int button_request(int handle, unsigned long request, void* arg);
// A descriptor that becomes readable on a press (for the poller).
int button_fd(int handle);
// Read one press: 1 and its first byte, 0 when none is waiting, -1 on error.
int button_read(int handle, char* press);
