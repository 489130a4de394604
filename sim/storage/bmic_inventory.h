#pragma once
// What a RAID controller reports about its licences, its UBM backplanes and
// the PHYs of the devices behind it (sim/README.md, "Licence keys, UBM
// backplanes and PHYs"):
//   73h  the key records entered on the controller (1044 bytes: u16 byte
//        length of the records, then 130-byte records from offset 4);
//   5Ch  the UBM backplanes behind the SEP named by the block field (4096
//        bytes: byte 1 the count, 117-byte entries from offset 4);
//   15h  the PHY section of a device's identify reply (device type at 120,
//        PHY count at 194, then per PHY the attached type, attached BMIC
//        index, and the negotiated, maximum and physical link rates).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {
class ScenarioObject;
}

namespace sim::storage {

struct LicenceKeyItem {
    std::uint8_t type = 0;
    std::uint32_t value = 0;
    std::string text;  // type 2: a product's two characters
};

struct LicenceKeyRecord {
    std::string feature;  // up to 8 characters
    std::string key;      // up to 27 characters
    std::uint16_t year = 0;
    std::uint8_t month = 0, day = 0;
    std::uint16_t statusFlags = 0;
    std::vector<LicenceKeyItem> items;
};

struct UbmBackplaneEntry {
    std::uint8_t instance = 0, versionMajor = 1, versionMinor = 0, programmingCaps = 1;
    std::uint8_t box = 1, bays = 8;
    std::uint16_t pciVendor = 0;
    std::uint32_t deviceCode = 0;
    std::string productId, productPartNumber, boardPartNumber;  // 40, 32, 32 characters, blank-padded
    std::uint8_t flashStatus = 0;
};

struct PhyEntry {
    bool attached = true;
    std::uint8_t attachedType = 1;
    std::uint16_t bmicIndex = 0;
    std::uint8_t negotiated = 11, maximum = 11, physical = 11;
};

struct PhyReport {
    std::optional<std::uint8_t> deviceType;  // byte 120 of the identify reply
    std::vector<PhyEntry> phys;
};

struct ControllerInventory {
    std::vector<LicenceKeyRecord> licenceKeys;
    // By the SEP's device number.
    std::map<std::uint32_t, std::vector<UbmBackplaneEntry>> ubmBackplanes;
    // By device number.
    std::map<std::uint16_t, PhyReport> phyReports;
};

// "licenceKeys", "ubmBackplanes" and "phyReports" of a controller entry.
ControllerInventory readControllerInventory(ScenarioObject& controllerEntry);

}  // namespace sim::storage
