#pragma once
// The tape drives a RAID controller reports (sim/README.md, "Tape drives"):
// addressed by device number (low byte in CDB byte 2, high byte in byte 9),
//
// - the pass-through special inquiry (92h, 802 bytes) answers the drive's
//   standard INQUIRY data from byte 14 (14 peripheral device type, 22 vendor
//   (8), 30 product (16), 46 revision (4), 58 vendor-specific signature (3)),
//   the device type again at 280, the serial number at 284 (64) and the
//   OEM identity at 554 (vendor, 8), 562 (product, 16) and 578 (revision, 4);
// - IDENTIFY PHYSICAL DRIVE (15h, 3072 bytes) answers its place:
//   112 short connector name (2)   114 box   115 bay   142 WWID (8 bytes)
//   1736 good-path mask   1737 failed-path mask   1738 active path
//   1739 + 2p short name of path p   1755 + p box of path p
//   1951 + 8p long connector name of path p (8), p = 0 to 7.
// The drive itself is listed by the controller's physical LUN list (a
// "physicalLuns" entry with "tape": true and the same number).
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/storage/identify_paths.h"

namespace sim {
class ScenarioObject;
}

namespace sim::storage {

class BmicHandlerTable;

struct TapeDriveIdentity {
    // Inquiry texts, blank-padded to their widths (NUL-padded with nulPadded).
    std::string vendor = "ZENTARO", product = "ZT LTO TAPE", revision = "T100", serial = "ZTT0000001";
    std::string signature;  // three characters at 58
    std::string oemVendor, oemProduct, oemRevision;
    bool nulPadded = false;
    std::uint8_t deviceType = 0x01;      // byte 280
    std::uint8_t peripheralType = 0x01;  // byte 14
    std::string port = "1I";
    std::uint8_t box = 0, bay = 0;
    std::array<std::uint8_t, 8> wwid{};
    std::uint8_t goodPaths = 0, failedPaths = 0, activePath = 0;
    std::vector<IdentifyPath> paths;  // at most 8
};

struct ControllerTapeDrives {
    std::map<std::uint16_t, TapeDriveIdentity> byNumber;
};

// The scenario member "tapeDrives" of a RAID controller.
ControllerTapeDrives readControllerTapeDrives(ScenarioObject& entry);
std::vector<std::uint8_t> encodeTapeSpecialInquiry(const TapeDriveIdentity& tape);
std::vector<std::uint8_t> encodeTapeIdentity(const TapeDriveIdentity& tape);

// 92h and 15h of the tape drives (after the areas that answer them).
void addBmicTapeDriveHandlers(BmicHandlerTable& table);

}  // namespace sim::storage
