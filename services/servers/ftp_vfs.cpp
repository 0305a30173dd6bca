// The FTP server's virtual files: a fixed table of names, each with what a
// retrieval sends. Names from clients are only ever compared with it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/params.h"
#include "core/product.h"
#include "net/if.h"
#include "net/stream.h"
#include "net/wlan.h"
#include "print/lp.h"
#include "services/servers/ftp.h"
#include "services/status/text_status.h"

namespace {

constexpr size_t kContentSize = 16384;
constexpr const char* kPrintTargets = "lpn (n=1,..,8)";
constexpr const char* kFileDate = "Jul  3  1998";

enum class Content { kScript, kParams, kHidden, kNothing, kStatus, kService, kPorts, kWlan, kNotFile };

struct VirtualFile {
  const char* name;
  Content content;
  bool listed;
  const char* permissions;
};

const VirtualFile kFiles[] = {
    {"aix.sh", Content::kScript, true, "r--r--r--"},
    {"bsd.sh", Content::kScript, true, "r--r--r--"},
    {"sys5.sh", Content::kScript, true, "r--r--r--"},
    {kPrintTargets, Content::kNotFile, true, "-w--w--w-"},
    {"parameters", Content::kParams, true, "rw-rw-rw-"},
    {"hidden", Content::kHidden, false, "r--r--r--"},
    {"binfile", Content::kNothing, true, "rw-rw-rw-"},
    {"imgfile", Content::kNothing, false, "r--r--r--"},
    {"statuspage", Content::kStatus, true, "r--r--r--"},
    {"servicepage", Content::kService, true, "r--r--r--"},
    {"printerport", Content::kPorts, true, "r--r--r--"},
    {"printerports", Content::kPorts, false, "r--r--r--"},
    {"netstat", Content::kWlan, false, "r--r--r--"},
};
constexpr int kFileCount = static_cast<int>(sizeof kFiles / sizeof kFiles[0]);

// A generated file's size is that of its last retrieval.
size_t last_size[kFileCount];

const VirtualFile* find(const char* name) {
  for (const VirtualFile& f : kFiles)
    if (strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

bool is_listed(const VirtualFile& f) {
  if (!f.listed) return false;
  bool baseline_hides = f.content == Content::kParams || f.content == Content::kNotFile;
  return !(edition_flags[kEditionBaseline] && baseline_hides);
}

size_t size_of(const VirtualFile& f) {
  if (f.content == Content::kScript) return strlen(ftp_script(f.name));
  return last_size[&f - kFiles];
}

size_t send(ConnectionStream& out, const char* data, size_t length) {
  for (size_t at = 0; at < length; at += kContentSize) {
    size_t n = length - at < kContentSize ? length - at : kContentSize;
    if (out.write(data + at, static_cast<int>(n), 0) != static_cast<int>(n)) break;
  }
  return length;
}

// The service page goes out section by section, each as soon as it is built.
size_t send_service_page(ConnectionStream& out, char* buffer) {
  size_t total = 0;
  for (int section = 0; section < kServiceSections; ++section)
    total += send(out, buffer, spage_section(buffer, kContentSize, section));
  return total;
}

size_t build(const VirtualFile& f, char* buffer) {
  switch (f.content) {
    case Content::kParams: return static_cast<size_t>(params_export(buffer, kContentSize, 0, 0, nullptr));
    case Content::kHidden: return static_cast<size_t>(params_export(buffer, kContentSize, 1, 0, nullptr));
    case Content::kStatus: {
      size_t n = spage_contact_block(buffer, kContentSize, kLanguageText, 0, 0);
      return n + spage_status(buffer + n, kContentSize - n, kLanguageText);
    }
    case Content::kPorts: return ports_status_text(buffer, kContentSize, 0);
    case Content::kWlan: {
      // The section is written only in its full form (2), the one of the
      // network page; nothing without a WLAN interface.
      int n = net_wlan_stats(buffer, kContentSize, 2);
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
    default: return 0;  // the upload targets
  }
}

}  // namespace

int vfs_exists(const char* name) {
  const VirtualFile* f = find(name);
  return f && f->content != Content::kNotFile;
}

int vfs_count_listed() {
  int n = 0;
  for (const VirtualFile& f : kFiles) n += is_listed(f);
  return n;
}

int vfs_list(ConnectionStream& out, int long_form) {
  int count = vfs_count_listed();
  if (count == 0) return 0;
  if (long_form) out.printf("total %d\r\n", count);
  for (const VirtualFile& f : kFiles) {
    if (!is_listed(f)) continue;
    if (!long_form) {
      out.printf("%s\r\n", f.name);
      continue;
    }
    out.printf("-%s   1 root     root     %8d %s %s\r\n", f.permissions, static_cast<int>(size_of(f)), kFileDate,
               f.name);
  }
  return count;
}

void vfs_retrieve(ConnectionStream& out, const char* name) {
  const VirtualFile* f = find(name);
  if (!f || f->content == Content::kNotFile) return;
  if (f->content == Content::kScript) {
    const char* text = ftp_script(f->name);
    send(out, text, strlen(text));
    return;
  }
  char* buffer = static_cast<char*>(malloc(kContentSize));
  if (!buffer) return;
  size_t n = f->content == Content::kService ? send_service_page(out, buffer) : send(out, buffer, build(*f, buffer));
  last_size[f - kFiles] = n;
  free(buffer);
}
