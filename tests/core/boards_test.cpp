// The board table against the board lists the behaviour was written from:
// every fact of every known board, and the plain board for any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "core/boards.h"

namespace {

bool in(std::initializer_list<uint32_t> projects, uint32_t p) {
  return std::find(projects.begin(), projects.end(), p) != projects.end();
}

TEST(Boards, EveryFactMatchesItsBoardList) {
  // Projects 0, 5 and 1002 are in none of the lists below, so they check the values that an
  // unlisted board gets.
  for (uint32_t p : {0u, 5u, 283u, 284u, 297u, 298u, 302u, 303u, 304u, 306u, 314u, 315u, 1001u, 1002u}) {
    SCOPED_TRACE(p);
    const BoardFacts& b = board_facts_of(p);
    EXPECT_EQ(b.board_mode, in({298, 314}, p) ? 0x403 : 3);
    EXPECT_EQ(b.edition, in({297, 298, 302}, p) ? kEditionOem : in({314}, p) ? kEditionLabel : kEditionNone);
    EXPECT_EQ(b.start_leds, in({298, 314}, p) ? 1u : 0u);
    EXPECT_EQ(b.led_test_groups[0], in({303, 304}, p) ? 0x107u : 0u);
    EXPECT_EQ(b.led_test_groups[1], in({303, 304}, p) ? 0x10007u : 0u);
    EXPECT_EQ(b.led_test_with_line1, in({297, 302}, p) ? 1u << 8 : 0u);
    EXPECT_EQ(b.status_leds_on, in({298, 314}, p) ? 2u : 0u);
    // The on and off masks cover different boards: 303 and 304 have an off mask of 8 but an on
    // mask of 0.
    EXPECT_EQ(b.status_leds_off, in({298, 314, 303, 304}, p) ? 8u : 0u);
    EXPECT_EQ(b.port_leds, in({303, 304}, p));
    EXPECT_EQ(b.activity_pulse, in({297, 302, 303, 304}, p) ? 7 : 1);
    EXPECT_EQ(b.link_led_mask, in({304}, p) ? 15 : in({297, 302, 303}, p) ? 7 : 0);
    EXPECT_EQ(b.leds_off_at_shutdown, !in({298, 314}, p));
    EXPECT_EQ(b.logo_product, in({283, 284, 297, 298, 302, 304, 306, 314, 1001}, p));
    // A board without such a device must give a null pointer; EXPECT_STREQ accepts null and treats
    // it as different from an empty string.
    const char* wlan = in({297, 298, 302}, p) ? "d0058000.usb_dr/usb2/2-1"
                       : in({304}, p)         ? "d005e000.usb/usb1/1-1"
                                              : nullptr;
    EXPECT_STREQ(b.wlan_usb_device, wlan);
    EXPECT_EQ(b.product_flag, in({298, 314}, p));
    EXPECT_EQ(b.usb_rescan_at_once, in({297, 302}, p));
    EXPECT_EQ(b.usb_ecp, in({314}, p));
    UsbMapChoice map = in({303, 304, 315}, p)           ? UsbMapChoice::kALaterB
                       : in({297, 298, 302, 314}, p) ? UsbMapChoice::kA
                                                        : UsbMapChoice::kNone;
    EXPECT_EQ(b.usb_map, map);
    // The starting number goes with kALaterB alone: 3 for boards 303, 304 and 315, and 0 for the
    // others.
    EXPECT_EQ(b.usb_map_b_from, map == UsbMapChoice::kALaterB ? 3u : 0u);
  }
}

// Addresses are compared, so an equal copy would not pass: board_facts() must return the table
// entry itself. Project 77 is in no list and must give the plain board. The record is global, so
// the saved project is put back for the tests that follow.
TEST(Boards, TheProductsBoardFollowsTheRecord) {
  uint32_t saved = product_params.hw_project;
  product_params.hw_project = 314;
  EXPECT_EQ(&board_facts(), &board_facts_of(314));
  product_params.hw_project = 77;
  EXPECT_EQ(&board_facts(), &kPlainBoard);
  product_params.hw_project = saved;
}

}  // namespace
