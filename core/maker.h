// The maker's own contact data, shown on the home page and in the contact
// block of the printed and mailed status pages. The localized forms of the
// firm's name and address are user-interface texts 27 and 28.
#pragma once

constexpr const char* kMakerFirm = "Hestrel Corporation";
constexpr const char* kMakerStreet = "12 Harbour Road";
constexpr const char* kMakerTown = "Northbay";
constexpr const char* kMakerWeb = "http://www.hestrel.example/";
constexpr const char* kMakerMail = "support@hestrel.example";
constexpr const char* kMakerPhone = "+00 100 555 0100";
constexpr const char* kMakerFax = "+00 100 555 0199";
constexpr const char* kMakerSupport = "+00 100 555 0142";
constexpr int kRightsYear = 2026;
// The firm of the OEM edition's own contact block.
constexpr const char* kOemFirm = "Corvane Office Systems";
