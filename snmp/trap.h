// Traps to the two configured targets: cold and warm start, refused
// communities, and printer status changes that a target asked for.
#pragma once
#include "core/timer.h"
#include "print/prtnot.h"
#include "snmp/message.h"

constexpr int kTrapColdStart = 0;
constexpr int kTrapWarmStart = 1;
constexpr int kTrapAuthenticationFailure = 4;
constexpr int kTrapGenericMax = 5;
constexpr int kTrapStatusChange = 7;  // port * 256 + 7
constexpr int kTrapPortShift = 8;
constexpr int kTrapPort = 162;
constexpr int kTrapTargets = 2;

// Printer status changes for the agent: only those that change a bit some
// target watches are queued.
class SnmpSubscription : public PrtNotSubscription {
public:
  SnmpSubscription();
  void notify(const PrtNotMessage& message) override;
};

// Build and send one trap per eligible target with the agent's message;
// authenticationFailure at most once in ten seconds.
void snmp_send_trap(SnmpMessage* message, int code);
// A trap whose send failed is sent again later: the ticks until the next
// try (0 when none is owed), and the tries that are due.
Ticks snmp_owed_trap_wait();
void snmp_send_owed_traps();
// Send the message's binding list as a printer trap (generic 6) to target
// 1 or 2 with its community; an IPv6 target is passed over when ipv4_only.
void snmp_send_trap_to(SnmpMessage* message, int number, bool ipv4_only);
// The agent's subscription, registered when a target wants status traps.
SnmpSubscription* snmp_subscribe();
// Send a trap for every queued status change.
void snmp_send_status_traps(SnmpMessage* message, SnmpSubscription* subscription);
