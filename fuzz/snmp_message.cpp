// SNMP datagrams from the network: the message, community and PDU parse,
// then every binding through the MIB (GET, GETNEXT and SET on a device at
// its factory settings, which lets every community write). The response is
// built in the agent's message; with no socket nothing is sent.
#include "harness.h"
#include "snmp/agent.h"
#include "snmp/mib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  static bool mib_ready = (snmp_init_mib(), true);
  (void)mib_ready;
  static SnmpMessage message;
  message = {};
  message.in = data;
  message.in_end = data + size;
  message.source = kSnmpSrcNetwork;
  snmp_handle_message(&message);
  return 0;
}
