// Reading and writing one variable of an array: plain storage of 1, 2 or 4
// bytes, texts, strings and addresses, or a special handler; a parameter
// variable writes through the parameter store.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/params.h"
#include "core/shutdown.h"
#include "net/ipfilter.h"
#include "snmp/message.h"
#include "snmp/mib.h"
#include "snmp/handler_slots.h"

namespace {

int read_integer(const SnmpVariable* v, SnmpValue* value) {
  switch (v->max_length) {
    case 1: value->integer = *static_cast<const uint8_t*>(v->storage); break;
    case 2: value->integer = *static_cast<const uint16_t*>(v->storage); break;
    case 4: value->integer = *static_cast<const int32_t*>(v->storage); break;
    default: return kSnmpErrGenErr;
  }
  value->length = 4;
  return kSnmpErrNone;
}

int store_integer(SnmpVariable* v, int32_t x) {
  if (v->max_length != 1 && v->max_length != 2 && v->max_length != 4) return kSnmpErrGenErr;
  if (snmp_set_judging()) return kSnmpErrNone;
  switch (v->max_length) {
    case 1: *static_cast<uint8_t*>(v->storage) = static_cast<uint8_t>(x); break;
    case 2: *static_cast<uint16_t*>(v->storage) = static_cast<uint16_t>(x); break;
    default: *static_cast<int32_t*>(v->storage) = x; break;
  }
  return kSnmpErrNone;
}

// The type a manager reads the variable as, and so the only one it may
// write: texts and hardware addresses travel as OCTET STRING.
uint8_t wire_type(const SnmpVariable* v) {
  return v->type == kBerText || v->type == kBerHwAddress ? kBerOctetString : v->type;
}

// The text a string value stands for in the variable: an address in the
// form the parameter parser reads back as the same address.
int value_text(const SnmpVariable* v, const SnmpValue* value, char* text, size_t size) {
  if (v->type == kBerIpAddress) {
    if (value->length != 4) return kSnmpErrBadValue;
    const uint8_t* b = value->bytes;
    snprintf(text, size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return kSnmpErrNone;
  }
  if (v->type == kBerHwAddress) {
    size_t n = 0;
    int count = std::min<int>(value->length, v->max_length);
    for (int i = 0; i < count && n + 3 < size; ++i) {
      n += snprintf(text + n, size - n, i + 1 < count ? "%02x:" : "%02x", value->bytes[i]);
    }
    text[n] = 0;
    return kSnmpErrNone;
  }
  if (value->length > kSnmpTextMax) return kSnmpErrBadValue;
  size_t n = strnlen(reinterpret_cast<const char*>(value->bytes), value->length);
  // The text ends at its first NUL: whatever follows but more NULs would be
  // dropped unseen.
  if (std::any_of(value->bytes + n, value->bytes + value->length, [](uint8_t b) { return b != 0; })) {
    return kSnmpErrBadValue;
  }
  memcpy(text, value->bytes, n);
  text[n] = 0;
  return kSnmpErrNone;
}

// A parameter's text for an integer value, by the parameter's type.
int integer_text(const ParamRow* row, int32_t x, char* text, size_t size) {
  if (row->type == PT_SWITCH) {
    snprintf(text, size, "%s", x == 1 ? "on" : "off");
  } else if (row->type == PT_HEX) {
    snprintf(text, size, "%x", static_cast<unsigned>(x));
  } else {
    snprintf(text, size, "%d", x);
  }
  return kSnmpErrNone;
}

// Handlers that take the value's bytes as sent rather than as text.
bool takes_raw_value(uint8_t special) {
  return special == kSpecialTrapHost || special == kSpecialUtf16Text || special == kSpecialUtf16Tail ||
         special == kSpecialEpson;
}

int set_string(SnmpVariable* v, SnmpValue* value) {
  char text[kSnmpTextMax + 1];
  if (v->type == kBerOctetString && (value->length < 1 || value->length > kSnmpValueMax)) return kSnmpErrBadValue;
  if (takes_raw_value(v->special)) return snmp_special_call(v, value, 1);
  int status = value_text(v, value, text, sizeof text);
  if (status != kSnmpErrNone) return status;
  if (v->special) {
    memcpy(value->bytes, text, strlen(text) + 1);
    return snmp_special_call(v, value, 1);
  }
  if (v->name) return snmp_set_param(v->name, text);
  if (v->type != kBerOctetString && v->type != kBerText) return kSnmpErrGenErr;
  if (snmp_set_judging()) return kSnmpErrNone;
  size_t n = std::min<size_t>(strlen(text), v->max_length);
  memcpy(v->storage, text, n);
  if (v->type == kBerText && n < v->max_length) static_cast<char*>(v->storage)[n] = 0;
  return kSnmpErrNone;
}

int set_integer(SnmpVariable* v, SnmpValue* value) {
  if (v->special) return snmp_special_call(v, value, 1);
  if (!v->name) return store_integer(v, value->integer);
  uint32_t position;
  const ParamRow* row = params_lookup(v->name, &position);
  if (!row) return kSnmpErrGenErr;
  char text[16];
  integer_text(row, value->integer, text, sizeof text);
  return snmp_set_param(v->name, text);
}

}  // namespace

int snmp_variable_get(const SnmpVariable* v, SnmpValue* value) {
  if (!v->storage) return kSnmpErrGenErr;
  value->type = v->type;
  if (v->special) return snmp_special_call(const_cast<SnmpVariable*>(v), value, 0);
  if (ber_is_integer_type(v->type)) return read_integer(v, value);
  switch (v->type) {
    case kBerOctetString:
    case kBerIpAddress:
    case kBerHwAddress:
      memcpy(value->bytes, v->storage, v->max_length);
      value->length = static_cast<int16_t>(v->max_length);
      return kSnmpErrNone;
    case kBerOid: {
      const auto* o = static_cast<const SnmpOid*>(v->storage);
      memcpy(value->bytes, o->content, o->length);
      value->length = o->length;
      return kSnmpErrNone;
    }
    case kBerText: {
      const char* text = static_cast<const char*>(v->storage);
      size_t n = strnlen(text, kSnmpValueMax);
      memcpy(value->bytes, text, n);
      value->length = static_cast<int16_t>(n);
      value->type = kBerOctetString;
      return kSnmpErrNone;
    }
    default: return kSnmpErrGenErr;
  }
}

int snmp_variable_set(SnmpVariable* v, SnmpValue* value) {
  if (!v->storage) return kSnmpErrGenErr;
  if (v->access == kAccessReadOnly) return kSnmpErrReadOnly;
  // A value of another type is refused, not converted: an INTEGER is no
  // text, and four bytes of text are no address.
  if (value->type != wire_type(v)) return kSnmpErrBadValue;
  if (ber_is_integer_type(value->type)) return set_integer(v, value);
  if (value->type == kBerOctetString || value->type == kBerIpAddress) return set_string(v, value);
  return kSnmpErrBadValue;
}

namespace {

// name = text into a SET's batch, a new address with its origin: 0, or -1
// when the batch cannot grow.
int batch_add(ParamBatch* batch, const char* name, const char* text) {
  int rc = batch->add(name, text);
  if (rc == 0 && strcmp(name, "ip_addr") == 0) rc = batch->add_with_previous("ip_set_by", "1");
  return rc == -1 ? -1 : 0;
}

// A value of a SET's writing round joins its batch (the agent stores the
// batch, and drops the restart asked for here when it cannot). A value
// already held asks for nothing.
int gather_param(ParamBatch* batch, const ParamRow* row, const char* name, const char* text) {
  if (params_holds(name, text, 0)) return kSnmpErrNone;
  int rc = batch_add(batch, name, text);
  if (rc == -1) return kSnmpErrGenErr;
  if (rc == 0 && !(row->flags & PF_IMMEDIATE)) snmp_deferred_action = SHUTDOWN_RESTART_2;
  return kSnmpErrNone;
}

}  // namespace

// params_set refuses an unchanged value like an invalid one, so the text is
// checked against the row first: invalid is badValue, a store failure genErr.
int snmp_set_param(const char* name, const char* text) {
  uint32_t position;
  const ParamRow* row = params_lookup(name, &position);
  if (!row) return kSnmpErrGenErr;
  alignas(8) uint8_t scratch[16] = {};  // the widest stored value is a pointer
  if (row->parse(scratch, text) != 0) return kSnmpErrBadValue;
  if (snmp_set_judging()) {
    if (SenderListChange* senders = snmp_set_judged_senders()) senders->note(name, text);
    // The judging round's batch tells whether the store can take them all.
    if (ParamBatch* batch = snmp_set_batch()) batch_add(batch, name, text);
    return kSnmpErrNone;
  }
  if (ParamBatch* batch = snmp_set_batch()) return gather_param(batch, row, name, text);
  int rc = params_set(name, text, 0);
  if (rc == -1) return kSnmpErrGenErr;
  if (rc != 0) return kSnmpErrNone;
  snmp_server_status = 2;
  if (strcmp(name, "ip_addr") == 0) params_set("ip_set_by", "1", 0);
  // A setting read only at start takes effect by a restart once the answer has left.
  if (!(row->flags & PF_IMMEDIATE)) snmp_deferred_action = SHUTDOWN_RESTART_2;
  return kSnmpErrNone;
}
