// Password guessing is kept slow without locking anybody out. Every
// protocol that checks the device password keeps its own table, so that
// failures on one slow only that one (an SNMP datagram's source address is
// easily forged, and must not slow that host's web login). Two limits hold:
// - per source: each wrong password makes its address wait longer before
//   its next try (0.25 s, doubling up to 4 s); its right password clears
//   the count;
// - per protocol, for the whole device: a budget of about ten wrong tries a
//   second, so that many addresses together guess no faster than that.
//   While it is spent only the sources that failed recently wait (and new
//   ones once the table is full); a host that has not got the password
//   wrong is judged at once.
// A source whose password was right lately is judged at once until it
// fails again: guessers from more addresses than the table holds (an IPv6
// host has plenty) keep the budget spent, and must not keep a host out
// that has shown it knows the password.
// A source that must wait is refused at once by its service, before its
// password is looked at; nothing waits inside a connection's task, so a
// guesser holds no connection slot that another host's login needs.
#pragma once
#include <sys/socket.h>

#include "core/timer.h"

// kLoginEnpc: the unlock password of the vendor configuration protocol.
enum LoginProtocol { kLoginHttp, kLoginFtp, kLoginSnmp, kLoginEnpc, kLoginProtocols };

constexpr int kThrottleSources = 1024;  // per protocol; a full table holds new sources to the budget
constexpr int kThrottleTrusted = 16;    // per protocol: the sources whose password was right last
constexpr Ticks kThrottleFirstDelay = kTicksPerSecond / 4;
constexpr Ticks kThrottleMaxDelay = 4 * kTicksPerSecond;
constexpr Ticks kThrottleForget = 60 * kTicksPerSecond;  // quiet time after which a count lapses
constexpr int kThrottleLogFailures = 3;                  // failures before the source is logged
// The device-wide budget: each wrong try costs this much of it, and what is
// owed is never more than kThrottleMaxDebt, so a flood of new addresses
// makes the others wait no longer than a single source's longest delay.
constexpr Ticks kThrottleTryCost = kTicksPerSecond / 10;
constexpr Ticks kThrottleMaxDebt = 4 * kTicksPerSecond;

// Ticks until the source's next try on the protocol is judged; 0 when it is
// judged now. A peer without a network address is never slowed.
Ticks login_throttle_remaining(LoginProtocol protocol, const sockaddr_storage& source);
void login_throttle_failed(LoginProtocol protocol, const sockaddr_storage& source);
void login_throttle_passed(LoginProtocol protocol, const sockaddr_storage& source);
// A wait as the whole seconds a refusal announces (at least 1).
int login_throttle_seconds(Ticks wait);
// Forget every source and the budgets (tests).
void login_throttle_clear();
