// Descriptor access and parsing for the USB device tree: the device and
// configuration descriptors read from the node, string descriptors by
// control request, and the string cache.
#include "print/usb_descriptor.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/timer.h"
#include "platform/usbfs.h"
#include "print/usb_tree.h"

namespace {

constexpr const char* kUnit = "usb_descriptor";
constexpr uint8_t kGetDescriptorType = 0x80;
constexpr uint8_t kGetDescriptor = 6;
// Four bytes hold the length, the type and the first language ID, so any further languages are not
// asked for.
constexpr int kStringZeroLength = 4;
constexpr unsigned kStringTimeoutMs = 1000;
constexpr int kMsOsStringIndex = 0xEE;
constexpr uint16_t kMsOsMinBcdUsb = 0x1FF;  // asked of devices above USB 1.x
constexpr int kMsOsFailMax = 16;
constexpr int kTextMax = kUsbStringMax + 1;
constexpr int kMaxStringIndex = 0xFF;

// Descriptor fields are little-endian and may lie at odd offsets, so the value is put together
// byte by byte: 0x34, 0x12 gives 0x1234.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Vendor/product pairs that failed the MS OS string request; not asked again.
struct FailedPair {
  uint16_t vendor;
  uint16_t product;
};
FailedPair ms_os_failed[kMsOsFailMax];
// Counts every failure recorded, not the slots in use, and so runs on past kMsOsFailMax. Both this
// and the table are used under ms_os_lock.
int ms_os_failed_count;
pthread_mutex_t ms_os_lock = PTHREAD_MUTEX_INITIALIZER;

bool ms_os_known_to_fail(uint16_t vendor, uint16_t product) {
  pthread_mutex_lock(&ms_os_lock);
  bool found = false;
  // After 20 failures the count is 20 but only 16 slots exist, so the search stops at the table's
  // end.
  int n = ms_os_failed_count < kMsOsFailMax ? ms_os_failed_count : kMsOsFailMax;
  for (int i = 0; i < n && !found; ++i) {
    found = ms_os_failed[i].vendor == vendor && ms_os_failed[i].product == product;
  }
  pthread_mutex_unlock(&ms_os_lock);
  return found;
}

void ms_os_record_failure(uint16_t vendor, uint16_t product) {
  pthread_mutex_lock(&ms_os_lock);
  // The table is a ring: the 17th failure lands in slot 0 and replaces the oldest pair, whose
  // devices may then be asked again.
  ms_os_failed[ms_os_failed_count++ % kMsOsFailMax] = {vendor, product};
  pthread_mutex_unlock(&ms_os_lock);
}

void free_alternates(UsbInterface* interface) {
  UsbAltSetting* alt = interface->alternates;
  while (alt) {
    // The link is read before its setting is freed. Endpoints and extras need no free of their
    // own, as they lie in the setting or point into the raw descriptor.
    UsbAltSetting* next = alt->next;
    usb_free(alt->string);
    usb_free(alt);
    alt = next;
  }
  interface->alternates = nullptr;
}

void free_interfaces(UsbConfig* config) {
  // The interfaces are stored inside the configuration, so only the settings hung on them are
  // freed here.
  for (int i = 0; i < config->interface_count; ++i) free_alternates(&config->interfaces[i]);
  config->interface_count = 0;
}

// Finds the interface with this number or takes the next slot for it. Slots follow the order of
// first appearance, so a slot's index need not equal the interface number. Null when the number is
// new and the table is full.
UsbInterface* interface_numbered(UsbConfig* config, uint8_t number) {
  for (int i = 0; i < config->interface_count; ++i) {
    if (config->interfaces[i].number == number) return &config->interfaces[i];
  }
  if (config->interface_count == kUsbMaxInterfaces) return nullptr;
  UsbInterface* interface = &config->interfaces[config->interface_count++];
  interface->number = number;
  return interface;
}

// Adds one setting from an interface descriptor, whose full length parse_body has checked. Null,
// when memory or interface slots run out, makes the whole configuration fail.
UsbAltSetting* add_alternate(UsbConfig* config, const uint8_t* d) {
  UsbInterface* interface = interface_numbered(config, d[2]);
  if (!interface) return nullptr;
  UsbAltSetting* alt = static_cast<UsbAltSetting*>(usb_malloc(sizeof(UsbAltSetting)));
  if (!alt) return nullptr;
  alt->number = d[2];
  alt->alternate = d[3];
  alt->declared_endpoints = d[4];
  alt->interface_class = d[5];
  alt->subclass = d[6];
  alt->protocol = d[7];
  alt->string_index = d[8];
  // Appending at the tail keeps the settings in descriptor order. The walk ends because usb_malloc
  // zeroes the record, so the last setting's next is null.
  UsbAltSetting** tail = &interface->alternates;
  while (*tail) tail = &(*tail)->next;
  *tail = alt;
  ++interface->alternate_count;
  return alt;
}

UsbEndpoint* add_endpoint(UsbAltSetting* alt, const uint8_t* d, int length) {
  // A null alt means an endpoint descriptor came before any interface, which parse_body treats as
  // malformed, just like one endpoint too many.
  if (!alt || alt->endpoint_count == kUsbMaxEndpoints) return nullptr;
  UsbEndpoint* ep = &alt->endpoints[alt->endpoint_count++];
  ep->address = d[2];
  ep->attributes = d[3];
  ep->max_packet = le16(d + 4);
  ep->interval = d[6];
  // Only the longer audio form carries these two bytes. For the ordinary form they stay zero and
  // are not read from the descriptor that follows.
  if (length >= kUsbAudioEndpointDescLength) {
    ep->refresh = d[7];
    ep->synch_address = d[8];
  }
  return ep;
}

// Extras of one owner are the unknown descriptors right after it.
void add_extra(UsbExtra* extra, const uint8_t* d, int length) {
  // Nothing is copied: data points into the raw configuration and is valid only as long as that
  // buffer. Extras of one owner lie side by side, so two of 9 and 7 bytes become one run of 16.
  if (extra->length == 0) extra->data = d;
  extra->length += length;
}

// Walk the descriptors after the configuration header; false on the first
// malformed one. Settings beyond kUsbMaxAlternates are passed over with
// what follows them, so a device cannot make the tree (and the string
// reads for it) as large as it likes.
bool parse_body(UsbConfig* config) {
  const uint8_t* raw = config->raw;
  int pos = config->length;
  UsbAltSetting* alt = nullptr;
  // Unknown descriptors belong to the configuration until the first interface, then to the latest
  // setting or endpoint.
  UsbExtra* extra = &config->extra;
  int alternates = 0;
  bool passing_over = false;
  while (pos < config->raw_length) {
    int left = config->raw_length - pos;
    if (left < 2) return false;
    const uint8_t* d = raw + pos;
    int length = d[0];
    // A length below 2 cannot cover its own length and type bytes, and a length of 0 would keep
    // pos in place and loop forever. One larger than what is left would read past the buffer.
    if (length < 2 || length > left) return false;
    if (d[1] == kUsbDescInterface) {
      if (length < kUsbInterfaceDescLength) return false;
      // The count covers all interfaces together and stops at the limit, so once one setting is
      // passed over every later one is too. Their descriptors still have their lengths checked.
      passing_over = alternates == kUsbMaxAlternates;
      if (!passing_over) {
        if (!(alt = add_alternate(config, d))) return false;
        ++alternates;
        extra = &alt->extra;
      }
    } else if (passing_over) {
      // part of a setting not kept
    } else if (d[1] == kUsbDescEndpoint) {
      UsbEndpoint* ep = length < kUsbEndpointDescLength ? nullptr : add_endpoint(alt, d, length);
      if (!ep) return false;
      extra = &ep->extra;
    } else {
      add_extra(extra, d, length);
    }
    pos += length;
  }
  return true;
}

// Reads exactly size bytes, since one read may return fewer. End of data before that counts as a
// failure, the same as an error.
int read_full(int fd, uint8_t* buf, int size) {
  int done = 0;
  while (done < size) {
    int n = usbfs_read(fd, buf + done, static_cast<size_t>(size - done));
    if (n <= 0) return -1;
    done += n;
  }
  return 0;
}

// One configuration from the node: its head, then the rest of its total.
UsbConfig* read_config(int fd) {
  uint8_t head[kUsbConfigHeadLength];
  if (read_full(fd, head, sizeof head) < 0) return nullptr;
  // The total comes from the device in 16 bits, so the allocation below cannot exceed 65535 bytes.
  int total = le16(head + 2);
  if (total < kUsbConfigDescLength) return nullptr;
  uint8_t* raw = static_cast<uint8_t*>(usb_malloc(static_cast<size_t>(total)));
  if (!raw) return nullptr;
  memcpy(raw, head, sizeof head);
  UsbConfig* config = static_cast<UsbConfig*>(usb_malloc(sizeof(UsbConfig)));
  // On success the configuration owns raw. On failure usb_parse_config leaves the configuration
  // cleared without a pointer to raw, so both blocks are freed below, once each.
  if (config && read_full(fd, raw + sizeof head, total - kUsbConfigHeadLength) == 0 &&
      usb_parse_config(raw, total, config) == 0) {
    return config;
  }
  usb_free(config);
  usb_free(raw);
  return nullptr;
}

void free_configs(UsbDevice* device) {
  for (int i = 0; i < device->config_count; ++i) {
    usb_config_free(device->configs[i]);
    usb_free(device->configs[i]);
    device->configs[i] = nullptr;
  }
  device->config_count = 0;
}

// A configuration that fails leaves the device with none.
void read_configs(UsbDevice* device) {
  int declared = device->descriptor.config_count;
  // A count of none or of more than the table holds leaves the device without configurations, but
  // its descriptor stays usable.
  if (declared < 1 || declared > kUsbMaxConfigs) return;
  for (int i = 0; i < declared; ++i) {
    UsbConfig* config = read_config(device->fd);
    if (!config) {
      free_configs(device);
      return;
    }
    device->configs[device->config_count++] = config;
  }
  // The first entry exists here, because at least one was declared and a failed one has already
  // returned.
  device->active_config = device->configs[0]->value;
}

// Stores a reply under its language and index, overwriting an earlier one in place, so a pair has
// one entry. When memory runs out the string is merely not cached.
void cache_string(UsbDevice* device, uint16_t language, int index, const uint8_t* raw,
                  int length) {
  UsbStringEntry* entry = device->strings;
  while (entry && !(entry->language == language && entry->index == index)) entry = entry->next;
  if (!entry) {
    entry = static_cast<UsbStringEntry*>(usb_malloc(sizeof(UsbStringEntry)));
    if (!entry) return;
    entry->language = language;
    entry->index = static_cast<uint8_t>(index);
    entry->next = device->strings;
    device->strings = entry;
  }
  entry->length = length;
  memcpy(entry->data, raw, static_cast<size_t>(length));
}

int string_request(UsbDevice* device, int index, uint16_t language, uint8_t* buf, int size,
                   unsigned wait_ms) {
  // The request value has the descriptor type in its high byte and the index in its low byte, so
  // string 5 is asked for as 0x0305.
  return usbfs_control(device->fd, kGetDescriptorType, kGetDescriptor,
                       static_cast<uint16_t>(kUsbDescString << 8 | index), language, buf,
                       static_cast<uint16_t>(size), wait_ms);
}

// The device's first language, from string descriptor zero.
bool ask_language(UsbDevice* device, unsigned wait_ms) {
  uint8_t zero[kStringZeroLength];
  if (string_request(device, 0, 0, zero, sizeof zero, wait_ms) < kStringZeroLength) {
    printf("usb error %s:%d\n", kUnit, __LINE__);
    return false;
  }
  device->language = le16(zero + 2);
  device->language_known = true;
  return true;
}

// A string by control request (after the language, once), cached raw; -1
// with errno from the request when the device does not give it.
int fetch_string(UsbDevice* device, int index, char* buf, int size, unsigned wait_ms) {
  if (!device || device->fd < 0 || size <= 0 || index < 0 || index > kMaxStringIndex) return -1;
  if (!device->language_known && !ask_language(device, wait_ms)) return -1;
  uint8_t raw[kUsbStringMax];
  int n = string_request(device, index, device->language, raw, sizeof raw, wait_ms);
  if (n < 0) return -1;
  // Cached before it is decoded, so a reply that is no valid string is kept as well, and
  // string_copy then fails on it without asking the device again.
  cache_string(device, device->language, index, raw, n);
  return usb_string_text(raw, n, buf, size);
}

// Adds the error report to fetch_string. The MS OS check calls fetch_string directly because a
// refusal is a normal answer there.
int get_string(UsbDevice* device, int index, char* buf, int size, unsigned wait_ms) {
  int n = fetch_string(device, index, buf, size, wait_ms);
  if (n < 0) printf("usb error %s:%d\n", kUnit, __LINE__);
  return n;
}

// What reading a new device's strings may cost the task that scans: each
// request can keep it waiting for the device.
struct StringBudget {
  int requests;
  Ticks deadline;
  // Keeps a failed language request from being repeated for each string.
  bool language_asked;
};

// The wait the budget still allows one request, 0 when it is spent.
unsigned budget_take(StringBudget* budget) {
  Ticks now = ticks_now();
  if (budget->requests <= 0 || now >= budget->deadline) return 0;
  // A request is charged before its outcome is known, so failures use up the budget too.
  --budget->requests;
  // The factor is milliseconds per tick: at 100 ticks a second, 30 ticks left give a wait of 300
  // ms, while 200 ticks left are cut to the 1000 ms limit.
  Ticks left_ms = (budget->deadline - now) * (1000 / kTicksPerSecond);
  return left_ms < kStringTimeoutMs ? static_cast<unsigned>(left_ms) : kStringTimeoutMs;
}

// The language is asked once, when the first string is wanted; a device
// without one has no strings to ask for.
bool has_language(UsbDevice* device, StringBudget* budget) {
  if (device->language_known) return true;
  if (budget->language_asked || device->fd < 0) return false;
  budget->language_asked = true;
  unsigned wait_ms = budget_take(budget);
  return wait_ms && ask_language(device, wait_ms);
}

// A copy of string index, or null when the device has none or the budget
// is spent. An index asked before is answered from the cache.
char* string_copy(UsbDevice* device, int index, StringBudget* budget) {
  // Index 0 in a descriptor means it has no string; descriptor zero itself holds the languages.
  if (index == 0 || !has_language(device, budget)) return nullptr;
  char text[kTextMax];
  uint8_t raw[kUsbStringMax];
  // A cache hit takes nothing from the budget, so many settings sharing one index cost a single
  // request.
  int n = usb_string_cached(device, device->language, index, raw, sizeof raw);
  if (n >= 0) {
    n = usb_string_text(raw, n, text, sizeof text);
  } else {
    unsigned wait_ms = budget_take(budget);
    n = wait_ms ? get_string(device, index, text, sizeof text, wait_ms) : -1;
  }
  if (n < 0) return nullptr;
  // The length n leaves out the terminator, hence the extra byte. The copy belongs to the device,
  // configuration or setting that receives it and is released with usb_free.
  char* copy = static_cast<char*>(usb_malloc(static_cast<size_t>(n) + 1));
  if (copy) memcpy(copy, text, static_cast<size_t>(n) + 1);
  return copy;
}

void read_strings(UsbDevice* device, StringBudget* budget) {
  const UsbDeviceDescriptor& d = device->descriptor;
  // The device's own strings come first, so when the budget runs out it is the later configuration
  // and setting strings that stay null.
  device->manufacturer = string_copy(device, d.manufacturer_index, budget);
  device->product = string_copy(device, d.product_index, budget);
  device->serial = string_copy(device, d.serial_index, budget);
  for (int c = 0; c < device->config_count; ++c) {
    UsbConfig* config = device->configs[c];
    config->string = string_copy(device, config->string_index, budget);
    for (int i = 0; i < config->interface_count; ++i) {
      for (UsbAltSetting* alt = config->interfaces[i].alternates; alt; alt = alt->next) {
        alt->string = string_copy(device, alt->string_index, budget);
      }
    }
  }
}

void check_ms_os_descriptor(UsbDevice* device, StringBudget* budget) {
  const UsbDeviceDescriptor& d = device->descriptor;
  if (d.bcd_usb <= kMsOsMinBcdUsb || ms_os_known_to_fail(d.vendor, d.product)) return;
  unsigned wait_ms = has_language(device, budget) ? budget_take(budget) : 0;
  // With no language or no budget the device was not really asked, so no failure is recorded
  // against its model.
  if (!wait_ms) return;
  char text[kTextMax];
  // Cleared first because a reply that fails to decode sets no errno, and an old EPIPE would then
  // hide the report below.
  errno = 0;
  if (fetch_string(device, kMsOsStringIndex, text, sizeof text, wait_ms) >= 0) {
    device->ms_os_descriptor = 1;
    return;
  }
  // The string is optional and most devices stall the request: that is
  // their answer "none", not a fault. Anything else is reported.
  if (errno != EPIPE) printf("usb error %s:%d\n", kUnit, __LINE__);
  // Any failure is recorded, a timeout as well as a stall, so other devices of the same model are
  // spared the wait.
  ms_os_record_failure(d.vendor, d.product);
}

}  // namespace

void* usb_malloc(size_t size, const char* file, int line) {
  // Zeroed memory is part of the contract: new settings and configurations rely on null links,
  // null strings and zero counts.
  void* p = calloc(1, size);
  if (!p) fprintf(stderr, "%s:%d: out of memory (%zu bytes)\n", file, line, size);
  return p;
}

void usb_free(void* p) { free(p); }

int usb_parse_device_descriptor(const uint8_t* raw, int length, UsbDeviceDescriptor* out) {
  if (length < kUsbDeviceDescLength || raw[0] < kUsbDeviceDescLength || raw[1] != kUsbDescDevice) {
    return -1;
  }
  *out = UsbDeviceDescriptor{raw[0], raw[1], le16(raw + 2), raw[4], raw[5], raw[6], raw[7],
                             le16(raw + 8), le16(raw + 10), le16(raw + 12), raw[14], raw[15],
                             raw[16], raw[17]};
  return 0;
}

// Builds the tree from length bytes at raw. Only on success does the configuration keep raw, which
// must then live as long as the tree, since extras point into it. On failure the caller still owns
// raw.
int usb_parse_config(uint8_t* raw, int length, UsbConfig* config) {
  *config = UsbConfig{};
  if (length < kUsbConfigDescLength || raw[0] < kUsbConfigDescLength || raw[0] > length ||
      raw[1] != kUsbDescConfig) {
    return -1;
  }
  config->length = raw[0];
  config->type = raw[1];
  config->total_length = le16(raw + 2);
  config->declared_interfaces = raw[4];
  config->value = raw[5];
  config->string_index = raw[6];
  config->attributes = raw[7];
  config->raw = raw;
  // The walk is bounded by the bytes really held, not by the total_length the descriptor claims.
  config->raw_length = length;
  if (parse_body(config)) return 0;
  // Settings added before the malformed descriptor are freed here, as the clearing below drops the
  // only pointers to them.
  free_interfaces(config);
  *config = UsbConfig{};
  return -1;
}

// Frees what the configuration owns but not the record itself, which free_configs releases.
// Clearing it afterwards makes a second call find nothing to free.
void usb_config_free(UsbConfig* config) {
  free_interfaces(config);
  usb_free(config->raw);
  usb_free(config->string);
  *config = UsbConfig{};
}

// Turns a raw string descriptor into text and returns its length without the terminator. The bytes
// 06 03 48 00 69 00 give 6 bytes, 2 characters, "Hi".
int usb_string_text(const uint8_t* raw, int length, char* buf, int size) {
  if (size <= 0 || length < 2 || raw[1] != kUsbDescString) return -1;
  // The smaller of the claimed and the received length counts, so a short reply is not read past
  // its end. An odd last byte is dropped.
  int bytes = raw[0] < length ? raw[0] : length;
  int chars = bytes >= 2 ? (bytes - 2) / 2 : 0;
  if (chars > size - 1) chars = size - 1;
  for (int i = 0; i < chars; ++i) {
    const uint8_t* unit = raw + 2 + 2 * i;
    // A unit above 0xFF does not fit one byte and becomes a question mark; 0x80 to 0xFF pass as
    // they are.
    buf[i] = unit[1] ? '?' : static_cast<char>(unit[0]);
  }
  buf[chars] = '\0';
  return chars;
}

// Asks the device each time, outside any budget, and refreshes the cached entry.
int usb_get_string(UsbDevice* device, int index, char* buf, int size) {
  return get_string(device, index, buf, size, kStringTimeoutMs);
}

// Gives the raw descriptor, not text; usb_string_text decodes it. A result of -1 means not cached,
// while 0 is a cached empty reply.
int usb_string_cached(const UsbDevice* device, uint16_t language, int index, uint8_t* buf,
                      int size) {
  for (const UsbStringEntry* e = device->strings; e; e = e->next) {
    if (e->language != language || e->index != index) continue;
    int n = e->length;
    if (size < 0) size = 0;
    if (n > size) {
      printf("WARNING: string to long !! (%d >%d)\n", n, size);
      // A cut copy still has the old length in its first byte, so the returned count must go with
      // it.
      n = size;
    }
    memcpy(buf, e->data, static_cast<size_t>(n));
    return n;
  }
  return -1;
}

// Fails only when the device descriptor cannot be read or parsed; missing configurations or
// strings still give 0.
int usb_read_descriptors(UsbDevice* device) {
  uint8_t raw[kUsbDeviceDescLength];
  if (read_full(device->fd, raw, sizeof raw) < 0 ||
      usb_parse_device_descriptor(raw, sizeof raw, &device->descriptor) < 0) {
    return -1;
  }
  // Configurations must be read before the strings, because read_strings walks their tree for the
  // indexes. The MS OS check comes last and gets only what the shared budget has left.
  read_configs(device);
  StringBudget budget = {kUsbStringReadsMax, ticks_now() + kUsbStringReadMs * kTicksPerSecond / 1000, false};
  read_strings(device, &budget);
  check_ms_os_descriptor(device, &budget);
  return 0;
}

void usb_free_descriptors(UsbDevice* device) {
  free_configs(device);
  usb_free(device->manufacturer);
  usb_free(device->product);
  usb_free(device->serial);
  device->manufacturer = device->product = device->serial = nullptr;
  // Each entry is unlinked before it is freed. The device's named strings are separate copies, so
  // freeing them above leaves the cache intact.
  while (UsbStringEntry* e = device->strings) {
    device->strings = e->next;
    usb_free(e);
  }
}
