// The port kinds and the port class of each: what the port layer asks of a
// kind (display name, page type code, how its devices are made, started and
// stopped). The rows are in print/ports/port_classes.cpp, so the port layer
// never names a port class.
#pragma once

class PeripheralIO;

// How a port's display name is numbered.
enum class PortNumbering { kNone, kByInstance, kByPort };

struct PortClass {
  int kind;  // port kind of the product record, also the raw device's kind
  const char* name;
  PortNumbering numbered;
  int type_code;  // port type of the web and SNMP pages, kNoPortTypeCode none
  // The device of the instance-th port of the kind; null: the kind gets none.
  PeripheralIO* (*create)(int instance);
  // Once after the devices are made when the kind has any; may be null.
  int (*start)();
  // At shutdown, after every port is detached; may be null.
  void (*stop)();
};

constexpr int kNoPortTypeCode = -1;
constexpr int kMaxPortClasses = 16;

extern const PortClass kPortClasses[];
extern const int kPortClassCount;

// The row of a kind, or null.
const PortClass* port_class_of(int kind);
