// Task "ZConf": candidate after candidate is probed until one is free,
// which is taken "via ZeroConf", announced twice and handed to "Bonjour".
#include "services/discovery/linklocal.h"

#include <cstdio>
#include <cstring>

#include "core/host_param.h"
#include "core/kernel.h"
#include "core/params.h"
#include "net/address.h"
#include "net/arp.h"
#include "net/if.h"
#include "net/link.h"
#include "net/utils.h"
#include "services/discovery/mdns_task.h"

namespace {

enum class Outcome { kClaimed, kSetElsewhere, kExhausted };

bool running;

int arp_probe(uint32_t candidate) {
  uint32_t address = candidate;
  return arp_resolve(&address, kZconfProbeTicks, 1) != nullptr ? 1 : 0;
}

void arp_announce_once() { arp_request(net_ipv4_addr(), 0); }

uint32_t live_address() { return net_ipv4_addr(); }

// The candidate is tried while the live address holds it, so the ARP input
// sees a claim of it as a conflict.
void set_live(uint32_t address) { memcpy(param_values.ip_addr.b, &address, sizeof address); }

bool link_ready() { return net_wlan_mode() == 1 || net_is_up(); }

bool link_changed(int64_t stamp) { return net_last_link_change() != stamp; }

void start_bonjour_when_free() {
  if (!param_values.bonjour) return;
  for (int i = 0; i < kZconfBonjourWaits && task_find(kBonjourTaskName) >= 0; ++i) task_wait(0, kZconfBonjourWait);
  if (task_find(kBonjourTaskName) < 0) bonjour_start();
}

// Two announcements; false when a claim or a link change came between.
bool announce(int64_t stamp) {
  zconf_link.announce();
  if (zconf_state() == kZconfReselect || link_changed(stamp)) return false;
  task_wait(EV_LINK_CHANGE, kZconfAnnounceGap);
  if (zconf_state() == kZconfReselect || link_changed(stamp)) return false;
  zconf_link.announce();
  return true;
}

// The probing rounds over at most `tries` candidates, starting with the
// live address.
Outcome choose(int64_t* stamp, int tries) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    uint32_t candidate = live_address();
    if (zconf_state() == kZconfReselect) {
      zconf_pick_address(&candidate);
      set_live(candidate);
      attempt = 0;
    }
    zconf_set_state(kZconfProbing);
    if (zconf_link.probe(candidate)) {
      if (live_address() != candidate) return Outcome::kSetElsewhere;
      zconf_pick_address(&candidate);
      set_live(candidate);
      if (attempt + 1 >= kZconfQuickTries && attempt + 1 < tries) task_wait(0, kZconfSlowGap);
      continue;
    }
    if (live_address() != candidate) return Outcome::kSetElsewhere;
    // Live only: a link-local address is never the configured one, and the
    // same candidates come again at the next start.
    ip_setaddr(candidate, 0, kSetByZeroConf);
    printf("ZeroConf: %s taken\n", ipv4_text(&candidate, 0));
    // Claimed: from now on a claim by another host counts as a conflict.
    zconf_set_state(kZconfClaimed);
    if (link_changed(*stamp)) {
      *stamp = net_last_link_change();
      continue;  // the same address is probed again
    }
    if (announce(*stamp)) return Outcome::kClaimed;
    *stamp = net_last_link_change();
  }
  return Outcome::kExhausted;
}

// No candidate was free: the device holds no address it knows to be taken,
// and tries again once a minute until one is free or another part of the
// system sets an address.
Outcome retry_slowly(int64_t* stamp) {
  uint32_t last = live_address();
  for (;;) {
    ip_setaddr(0, 0, kSetByZeroConf);
    task_wait(0, kZconfRetryTicks);
    if (live_address() != 0 || !param_values.ip_zconf) return Outcome::kSetElsewhere;
    uint32_t candidate = last;
    zconf_pick_address(&candidate);
    last = candidate;
    set_live(candidate);
    Outcome o = choose(stamp, 1);
    if (o != Outcome::kExhausted) return o;
  }
}

}  // namespace

ZconfLink zconf_link = {arp_probe, arp_announce_once};

void zconf_pick_address(uint32_t* address) {
  linklocal_from_mac(net_hwaddr(), address);
  zconf_set_state(kZconfProbing);
}

int linklocal_start() { return task_create(zconf_task, kZconfTaskStack, 0, 0, "ZConf"); }

void zconf_task(intptr_t, intptr_t) {
  int64_t stamp = net_last_link_change();
  while (!link_ready()) task_wait(0, 1);
  if (running) task_exit();
  uint32_t own = live_address();
  if (!param_values.ip_zconf || (own != 0 && !is_linklocal(own))) {
    start_bonjour_when_free();
    task_exit();
  }
  running = true;
  // The first candidate becomes the interface's address; later ones are
  // only tried in the live value until one is found free.
  if (own == 0) {
    zconf_pick_address(&own);
    ip_setaddr(own, 0, kSetByZeroConf);
  }
  if (choose(&stamp, kZconfTries) == Outcome::kExhausted) retry_slowly(&stamp);
  running = false;
  zconf_set_state(kZconfClaimed);
  link_local_route();  // nothing to do unless the address is link-local
  start_bonjour_when_free();
  task_exit();
}
