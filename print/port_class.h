// The port kinds and the port class of each: what the port layer asks of a
// kind (display name, page type code, how its devices are made, started and
// stopped). The rows are in print/ports/port_classes.cpp, so the port layer
// never names a port class.
#pragma once

class PeripheralIO;

// How a port's display name is numbered.
enum class PortNumbering { kNone, kByInstance, kByPort };

constexpr int kNoPortTypeCode = -1;

struct PortClass {
  int kind = 0;  // port kind of the product record, also the raw device's kind
  const char* name = "";
  PortNumbering numbered = PortNumbering::kNone;
  int type_code = kNoPortTypeCode;  // port type of the web and SNMP pages
  // The information page leaves out the port's IEEE 1284.4 switch, or
  // shows the parallel port's own settings.
  bool hides_dot4_switch = false;
  bool shows_parallel_settings = false;
  // The port monitor counts the printer as identified without a device ID.
  bool identified_without_id = false;
  // The device of the instance-th port of the kind; null: the kind gets none.
  PeripheralIO* (*create)(int instance) = nullptr;
  // Once after the devices are made when the kind has any; may be null.
  int (*start)() = nullptr;
  // At shutdown, after every port is detached; may be null.
  void (*stop)() = nullptr;
};

constexpr int kMaxPortClasses = 16;

extern const PortClass kPortClasses[];
extern const int kPortClassCount;

// The row of a kind, or null.
const PortClass* port_class_of(int kind);
