// USB discovery: the bus list under usbfs, the scan for new and vanished
// devices, slot mapping, reference counts and exclusive use.
#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/boards.h"
#include "platform/paths.h"
#include "platform/usbfs.h"
#include "print/usb_tree.h"

namespace {

constexpr const char* kUnit = "usb_treeparse";
constexpr const char* kDefaultUsbfs = "/dev/bus/usb";
constexpr int kRootHubDevnum = 1;
constexpr int kMaxHubDepth = 7;  // tiers below the root hub

// The two port maps. A: buses 0 and 2 give the root ports slots 0 and 1;
// bus 1 gives root port 0 slot 0 and a hub on root port 1 slots from 1 up.
// B: bus 0 as A; on buses 1 and 2 a hub on root port 0 gives the slots.
constexpr UsbPortMap kMapA = {{
    {{0, -3}, {1, -2}, {-1, -1}},
    {{0, 0}, {1, 4}, {-1, -1}},
    {{0, -3}, {1, -2}, {-1, -1}},
}};
constexpr UsbPortMap kMapB = {{
    {{0, -3}, {1, -2}, {-1, -1}},
    {{0, 4}, {-11, -1}, {-12, -1}},
    {{0, 4}, {-32, -2}, {-33, -1}},
}};

struct DeviceFilter {
  int device_class;
  int subclass;
  int mode;
};

struct Tree {
  bool ready;
  UsbBus* buses;
  UsbDevice* vanished;  // gone from the buses, freed when the last user lets go
  UsbDevice* slots[kUsbSlots];
};
Tree tree;
DeviceFilter filter = {-1, -1, -1};

pthread_mutex_t tree_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
pthread_mutex_t rescan_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t exclusive_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t ref_lock = PTHREAD_MUTEX_INITIALIZER;

void warn_errno(const char* what, int line) {
  printf("WARNING: (%s:%d): %s failed. Reason: %s\n", kUnit, line, what, strerror(errno));
}

// A directory (platform path) that holds at least one entry.
bool has_entries(const char* path) {
  DIR* dir = opendir(PlatformPath(path));
  if (!dir) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Both are platform paths (under PLATFORM_ROOT on a simulated device).
const char* find_usbfs() {
  const char* env = getenv("USB_DEVFS_PATH");
  if (env && strlen(env) < kUsbPathMax && has_entries(env)) return env;
  return has_entries(kDefaultUsbfs) ? kDefaultUsbfs : nullptr;
}

// The bus number in a directory name ("001" -> 1); 0 when there is none.
int bus_number(const char* name) {
  size_t n = strlen(name);
  while (n > 0 && isdigit(static_cast<unsigned char>(name[n - 1]))) --n;
  return atoi(name + n);
}

bool add_bus(const char* usbfs, const char* name, const UsbPortMap* map) {
  int number = bus_number(name);
  if (number < 1 || strlen(name) >= kUsbPathMax) return false;
  UsbBus* bus = static_cast<UsbBus*>(usb_malloc(sizeof(UsbBus)));
  if (!bus) return false;
  snprintf(bus->name, sizeof bus->name, "%s", name);
  snprintf(bus->usbfs, sizeof bus->usbfs, "%s", usbfs);
  bus->index = number - 1;
  bus->ports = (map && bus->index < kUsbMapBuses) ? map->buses[bus->index] : nullptr;
  bus->next = tree.buses;
  tree.buses = bus;
  return true;
}

// The device, or one of its interfaces, is of that class and subclass.
bool has_class(const UsbDevice* d, int device_class, int subclass) {
  if (d->descriptor.device_class == device_class && d->descriptor.subclass == subclass) return true;
  for (int c = 0; c < d->config_count; ++c) {
    const UsbConfig* config = d->configs[c];
    for (int i = 0; i < config->interface_count; ++i) {
      for (const UsbAltSetting* a = config->interfaces[i].alternates; a; a = a->next) {
        if (a->interface_class == device_class && a->subclass == subclass) return true;
      }
    }
  }
  return false;
}

bool is_hub(const UsbDevice* d) {
  return d->descriptor.device_class == kUsbClassHub || has_class(d, kUsbClassHub, 0);
}

bool filtered_out(const UsbDevice* d) {
  return filter.mode == kUsbFilterExclude && has_class(d, filter.device_class, filter.subclass);
}

UsbDevice* device_numbered(const UsbBus* bus, int devnum) {
  for (UsbDevice* d = bus->devices; d; d = d->next) {
    if (d->devnum == devnum) return d;
  }
  return nullptr;
}

// A node that failed for a passing reason (no descriptors left, a slow
// peer) still holds the device it held: keep that one, so a printer in use
// is not dropped for it.
void keep_on_passing_failure(UsbBus* bus, const char* path, int error) {
  if (error == ENOENT || error == ENODEV || error == ENXIO) return;
  for (UsbDevice* d = bus->devices; d; d = d->next) {
    if (strcmp(d->path, path) == 0) d->flags |= kUsbPresent;
  }
}

void free_device(UsbDevice* d) {
  if (d->fd >= 0) usbfs_close(d->fd);
  usb_free_descriptors(d);
  usb_free(d);
}

// A device found for the first time: read it through its open node.
UsbDevice* new_device(UsbBus* bus, const char* path, int fd, int devnum) {
  UsbDevice* d = static_cast<UsbDevice*>(usb_malloc(sizeof(UsbDevice)));
  if (!d) return nullptr;
  snprintf(d->path, sizeof d->path, "%s", path);
  d->fd = fd;
  d->devnum = devnum;
  d->bus = bus;
  d->slot = -1;
  d->claimed_interface = -1;
  d->alternate = -1;
  if (usb_read_descriptors(d) < 0) {
    d->fd = -1;  // the caller closes it
    free_device(d);
    return nullptr;
  }
  d->fd = -1;
  d->refs = 1;
  d->flags = kUsbPresent;
  return d;
}

// Look at one node of a bus: mark a known device present, or add a new one.
// 1 when a device was added.
int scan_node(UsbBus* bus, const char* name) {
  char path[kUsbPathMax];
  int n = snprintf(path, sizeof path, "%s/%s/%s", bus->usbfs, bus->name, name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return 0;
  int fd = usbfs_open(path);
  if (fd < 0) {
    int error = errno;
    warn_errno("open", __LINE__);
    keep_on_passing_failure(bus, path, error);
    return 0;
  }
  int devnum = usbfs_devnum(fd);
  UsbDevice* known = devnum < 0 ? nullptr : device_numbered(bus, devnum);
  UsbDevice* added = nullptr;
  if (devnum < 0) {
    int error = errno;
    warn_errno("ioctl", __LINE__);
    keep_on_passing_failure(bus, path, error);
  } else if (known) {
    known->flags |= kUsbPresent;
  } else {
    added = new_device(bus, path, fd, devnum);
  }
  usbfs_close(fd);
  if (!added) return 0;
  usb_tree_lock(1);
  added->next = bus->devices;
  bus->devices = added;
  usb_tree_lock(0);
  return 1;
}

int scan_bus(UsbBus* bus) {
  char dir_path[2 * kUsbPathMax];
  snprintf(dir_path, sizeof dir_path, "%s/%s", bus->usbfs, bus->name);
  DIR* dir = opendir(PlatformPath(dir_path));
  if (!dir) return -1;
  int added = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') added += scan_node(bus, e->d_name);
  }
  closedir(dir);
  return added;
}

// The hub of the bus that has devnum on one of its ports: the hub, and the
// port index in *port; null when none does.
UsbDevice* parent_hub(UsbBus* bus, int devnum, int* port) {
  for (UsbDevice* hub = bus->devices; hub; hub = hub->next) {
    if (hub->devnum == devnum || !is_hub(hub)) continue;
    int fd = usbfs_open(hub->path);
    if (fd < 0) continue;
    UsbHubPorts ports;
    int r = usbfs_hub_ports(fd, &ports);
    usbfs_close(fd);
    if (r < 0) continue;
    for (int i = 0; i < ports.count; ++i) {
      if (ports.devnum[i] == devnum) {
        *port = i;
        return hub;
      }
    }
  }
  return nullptr;
}

bool is_root_hub(const UsbDevice* d) {
  return d->devnum == kRootHubDevnum && d->descriptor.device_class == kUsbClassHub;
}

// The slot a device's place on the bus gives, -1 for none.
int slot_of(UsbDevice* d) {
  UsbBus* bus = d->bus;
  int ports[kMaxHubDepth + 1];
  int depth = 0;
  for (UsbDevice* cur = d; !is_root_hub(cur);) {
    if (depth > kMaxHubDepth) return -1;  // a loop in what the hubs report
    cur = parent_hub(bus, cur->devnum, &ports[depth]);
    if (!cur) {
      printf("WARNING (%s:%d): parent hub not found !!\n", kUnit, __LINE__);
      return -1;
    }
    ++depth;
  }
  if (depth == 0 || !bus->ports) return -1;
  int root_port = ports[depth - 1];
  if (root_port >= kUsbMapRootPorts) return -1;
  const UsbRootPort& place = bus->ports[root_port];
  if (place.base_slot < 0) return -1;
  int slot = place.base_slot;
  if (place.add_hub_port > 0 && depth >= 2) slot += ports[depth - 2];
  return slot < kUsbSlots ? slot : -1;
}

void decide_slot(UsbDevice* d) {
  int slot = (is_hub(d) || filtered_out(d)) ? -1 : slot_of(d);
  if (slot >= 0 && tree.slots[slot]) slot = -1;
  d->slot = slot;
  d->flags |= kUsbSlotDecided;
  if (slot < 0) return;
  tree.slots[slot] = d;
  if (infoAttached) infoAttached(slot, d->manufacturer, d->product, d->serial);
}

// A device no longer found: tell its users, drop the tree's reference.
void vanish(UsbDevice* d) {
  if (d->slot >= 0) {
    if (infoDetached) infoDetached(d->slot, d->manufacturer, d->product, d->serial);
    tree.slots[d->slot] = nullptr;
    d->slot = -1;
  }
  // Under the tree lock, so a user clearing its callbacks (and then freeing
  // their argument) on another thread either goes first or waits for this.
  usb_tree_lock(1);
  if (d->disconnect) d->disconnect(d, d->disconnect_arg);
  usb_tree_lock(0);
  usb_dev_ref(-1, d);
  d->next = tree.vanished;
  tree.vanished = d;
}

// Vanished devices give up their slots before new ones are placed, so a
// printer unplugged and plugged in again between two scans keeps its slot.
void walk_bus(UsbBus* bus) {
  UsbDevice** link = &bus->devices;
  while (UsbDevice* d = *link) {
    if (d->flags & kUsbPresent) {
      link = &d->next;
      continue;
    }
    usb_tree_lock(1);
    *link = d->next;
    usb_tree_lock(0);
    vanish(d);
  }
  for (UsbDevice* d = bus->devices; d; d = d->next) {
    if (!(d->flags & kUsbSlotDecided)) decide_slot(d);
  }
}

void free_unused_vanished() {
  UsbDevice** link = &tree.vanished;
  while (UsbDevice* d = *link) {
    if (usb_dev_ref(0, d) > 0) {
      link = &d->next;
      continue;
    }
    *link = d->next;
    free_device(d);
  }
}

void free_list(UsbDevice* d) {
  while (d) {
    UsbDevice* next = d->next;
    free_device(d);
    d = next;
  }
}

UsbDevice* with_reference(UsbDevice* d) {
  return (d && usb_dev_ref(1, d) > 0) ? d : nullptr;
}

}  // namespace

const UsbPortMap* usb_port_map_for(unsigned hw_project, unsigned hw_version) {
  const BoardFacts& board = board_facts_of(hw_project);
  switch (board.usb_map) {
    case UsbMapChoice::kA:
      return &kMapA;
    case UsbMapChoice::kALaterB:
      return hw_version >= board.usb_map_b_from ? &kMapB : &kMapA;
    case UsbMapChoice::kNone:
      break;
  }
  return nullptr;
}

int usb_init(const UsbPortMap* map) {
  if (tree.ready) return 0;
  for (UsbDevice*& slot : tree.slots) slot = nullptr;
  if (usbfs_mount_dev() < 0) return -1;
  const char* usbfs = find_usbfs();
  if (!usbfs) return -1;
  DIR* dir = opendir(PlatformPath(usbfs));
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    size_t n = strlen(e->d_name);
    if (n > 0 && isdigit(static_cast<unsigned char>(e->d_name[n - 1]))) add_bus(usbfs, e->d_name, map);
  }
  closedir(dir);
  tree.ready = true;
  return 0;
}

int usb_rescan() {
  pthread_mutex_lock(&rescan_lock);
  free_unused_vanished();
  for (UsbBus* bus = tree.buses; bus; bus = bus->next) {
    for (UsbDevice* d = bus->devices; d; d = d->next) d->flags &= ~kUsbPresent;
  }
  int added = 0;
  for (UsbBus* bus = tree.buses; bus && added >= 0; bus = bus->next) {
    int n = scan_bus(bus);
    added = n < 0 ? -1 : added + n;
  }
  // A bus that could not be read keeps its devices as they were.
  if (added < 0) {
    for (UsbBus* bus = tree.buses; bus; bus = bus->next) {
      for (UsbDevice* d = bus->devices; d; d = d->next) d->flags |= kUsbPresent;
    }
  }
  for (UsbBus* bus = tree.buses; bus; bus = bus->next) walk_bus(bus);
  pthread_mutex_unlock(&rescan_lock);
  return added;
}

void usb_tree_lock(int lock) {
  if (lock) {
    pthread_mutex_lock(&tree_lock);
  } else {
    pthread_mutex_unlock(&tree_lock);
  }
}

int usb_dev_claim(int mode, UsbDevice* device) {
  pthread_mutex_lock(&exclusive_lock);
  int result;
  if (mode > 0) {
    result = device->exclusive ? 0 : 1;
    device->exclusive = 1;
  } else {
    if (mode < 0) device->exclusive = 0;
    result = device->exclusive;
  }
  pthread_mutex_unlock(&exclusive_lock);
  return result;
}

int usb_dev_ref(int mode, UsbDevice* device) {
  pthread_mutex_lock(&ref_lock);
  if (mode > 0 && device->refs > 0) ++device->refs;
  if (mode < 0 && device->refs > 0) --device->refs;
  int refs = device->refs;
  pthread_mutex_unlock(&ref_lock);
  return refs;
}

UsbDevice* usb_dev_find(int devnum, int bus_index) {
  usb_tree_lock(1);
  UsbDevice* found = nullptr;
  for (UsbBus* bus = tree.buses; bus && !found; bus = bus->next) {
    if (bus->index == bus_index) found = with_reference(device_numbered(bus, devnum));
  }
  usb_tree_lock(0);
  return found;
}

UsbDevice* usb_slot_device(int slot) {
  if (slot < 0 || slot >= kUsbSlots) return nullptr;
  usb_tree_lock(1);
  UsbDevice* d = with_reference(tree.slots[slot]);
  usb_tree_lock(0);
  return d;
}

const UsbAltSetting* usb_printer_altsetting(const UsbDevice* device, int protocol,
                                            const UsbConfig** config) {
  for (int c = 0; c < device->config_count; ++c) {
    const UsbConfig* cfg = device->configs[c];
    for (int i = 0; i < cfg->interface_count; ++i) {
      for (const UsbAltSetting* a = cfg->interfaces[i].alternates; a; a = a->next) {
        if (a->interface_class != kUsbClassPrinter || a->subclass != 1 || a->protocol != protocol) {
          continue;
        }
        if (config) *config = cfg;
        return a;
      }
    }
  }
  return nullptr;
}

int usb_printer_interface(const UsbDevice* device, int highest) {
  for (int p = highest; p >= 1; --p) {
    if (usb_printer_altsetting(device, p, nullptr)) return p;
  }
  return -1;
}

void usb_device_filter_set(int device_class, int subclass, int mode) {
  pthread_mutex_lock(&rescan_lock);
  filter = DeviceFilter{device_class, subclass, mode};
  pthread_mutex_unlock(&rescan_lock);
}

void usb_tree_free() {
  pthread_mutex_lock(&rescan_lock);
  usb_tree_lock(1);
  while (UsbBus* bus = tree.buses) {
    tree.buses = bus->next;
    free_list(bus->devices);
    usb_free(bus);
  }
  free_list(tree.vanished);
  tree = Tree{};
  usb_tree_lock(0);
  pthread_mutex_unlock(&rescan_lock);
}
