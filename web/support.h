// Small routines of the web unit that other units call too: the file tests
// of the diagnostic pages, the CA link repair, the data pump of the printer
// web relay, the WLAN signal bar, the number-list test of the check-box
// lists and the edition tests.
#pragma once
#include <sys/stat.h>

#include <cstddef>

#include "core/product.h"
#include "services/http/base64.h"  // http_check_basic, which the HTTP parser calls

// 1 (refuse) when the path cannot be examined, is a device, FIFO or socket,
// or is not readable by others; st, when given, stands in for the path.
int file_refused(const char* path, const struct stat* st);
// 1 when the resolved path is "/proc" or "/sys" or lies below them (a
// whole name: "/system" is not below "/sys").
int path_in_diagnostics(const char* path);
// 1 when the resolved path is, or lies in, a per-process view of /proc that
// gives away another process' files, memory or secrets (root, cwd, fd ...).
int refused_proc_entry(const char* path);
// 1 when the diagnostic file reader may serve the file, named as asked
// (before its links are resolved).
int diagnostic_file_allowed(const char* path);
// 1 when path is a symbolic link and path and target are the same inode.
int is_same_file_link(const char* path, const char* target);
// Error callback of glob(): reports and goes on.
int glob_err(const char* path, int error);
// Gives the root CA file its hash name and makes cert_root.pem the link to
// it, when a hash link points at a regular cert_root.pem. Platform paths.
int relink_root_certificate();

// The two ends of a printer web relay: the poller callback copies what the
// readable side has to the peer and sets ended when that side is done.
struct RelayEnd {
  volatile int* ended;
  int peer_fd;
};
// Poller callback (SocketCallback shape): data is a RelayEnd.
void relay_handler(int fd, int readable, void* data);

// The signal bar (0, 20, .. 100) of a level in dBm; the pages show it as
// the image wlan%03d.png.
int wvlan_level_percent(int level_dbm);

// 1 when the comma-separated decimal list holds value.
int list_contains(const char* list, int value);

// 1 when none of the edition flags of a special edition is set (flags 3, 4,
// 7 and 13 are not looked at).
int edition_is_plain(const uint8_t* flags);
// 1 for the hardware projects that carry the maker's logo.
int is_logo_product(const ProductParams* record);
