// IPsec: the security policy file for the setkey tool and the IKE
// configuration with its pre-shared key file, built from the IPsec
// settings or taken from files the user loaded; task "ipsecd" writes them
// once the network runs, loads the policies and keeps them following the
// settings.
#pragma once
#include <cstddef>
#include <cstdio>

constexpr char kSetkeyProgram[] = "/flash/setkey";
constexpr char kSetkeyConf[] = "/var/setkey.conf";
constexpr char kRacoonConf[] = "/var/racoon.conf";
constexpr char kPskFile[] = "/etc/psk.txt";
constexpr char kUserSetkeyConf[] = "/etc/ipsec/setkey.conf";
constexpr char kUserRacoonConf[] = "/etc/ipsec/racoon.conf";
constexpr char kRacoonLog[] = "/var/tmp/racoon.log";
constexpr int kIpsecdStack = 512;
constexpr int kIpsecRules = 4;

// Starts task "ipsecd" when IPsec is on (a cold start in test mode
// switches it off instead). The task loads the policies and loads them
// again whenever a setting they are built from changes; it flushes them
// and ends when `ipsec` is switched off.
void ipsec_start();
int start_setkey();
int start_racoon();
void stop_racoon();
void stop_setkey();
// Runs setkey with one argument and appends what it prints to buffer
// (kept NUL-terminated, never past size): the bytes appended.
size_t call_setkey(char* buffer, size_t size, const char* argument);

// The generated texts (the device's IPv4 address as dotted text).
void ipsec_write_policies(FILE* out, const char* path, const char* own_address);
void ipsec_write_ike(FILE* conf, FILE* psk, const char* path, const char* own_address);
