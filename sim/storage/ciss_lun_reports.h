#pragma once
// What a RAID controller lists in its CISS REPORT PHYSICAL LUNS (C3h) and
// REPORT LOGICAL LUNS (C2h, and C4h on the SIS interface) replies, and the
// encoders of those replies.
//
// Reply: an 8-byte header whose first four bytes hold the list length in
// bytes (big-endian; byte 4 repeats an extended format code), then one entry
// per device: the 8-byte LUN address alone (format 0), or 24 bytes in the
// extended formats:
// - physical (02h): LUN address at 0, device type at 16 (1 SATA, 2 SAS,
//   5 expander, 6 SEP, 7 external array controller, 9 NVMe), device flags at
//   17 (bit 0: tape drive);
// - logical (01h): LUN address at 0 (logical device number in bytes 0 and 1,
//   little-endian; byte 3 40h; byte 4 1 for a volume of an external array),
//   the 16-byte unique volume identifier at 8.
// A controller's drive n is at LUN bytes 6 and 7 = n + 256 (byte 7 also
// 40h); an external array controller at LUN byte 0.
#include <array>
#include <cstdint>
#include <vector>

#include "sim/scenario_reader.h"
#include "sim/storage/target_directory.h"

namespace sim::storage {

struct CissPhysicalLun {
    LunAddress lun{};
    std::uint8_t deviceType = 2;
    std::uint8_t deviceFlags = 0;
};

struct CissLogicalLun {
    LunAddress lun{};
    std::array<std::uint8_t, 16> identifier{};
};

struct CissLunLists {
    std::vector<CissPhysicalLun> physical;
    std::vector<CissLogicalLun> logical;
};

// Device types of the extended physical list.
enum : std::uint8_t {
    kCissSataDrive = 1,
    kCissSasDrive = 2,
    kCissExpander = 5,
    kCissSep = 6,
    kCissExternalController = 7,
    kCissNvmeDrive = 9,
};

LunAddress cissDriveLun(std::uint16_t number);
LunAddress cissExternalControllerLun(std::uint8_t number);
LunAddress cissLogicalLun(std::uint16_t number, bool external);
// A logical entry with its default identifier: NAA 6 of the simulator's
// invented company (6000B5A0), zeros, the external flag in byte 11 and the
// number in the last bytes.
CissLogicalLun cissDefaultLogicalLun(std::uint16_t number, bool external);

// The replies; format 0 gives 8-byte entries, an extended format 24-byte ones.
std::vector<std::uint8_t> encodeReportPhysicalLuns(const std::vector<CissPhysicalLun>& luns, bool extended);
std::vector<std::uint8_t> encodeReportLogicalLuns(const std::vector<CissLogicalLun>& luns, bool extended);

// The "physicalLuns" and "logicalLuns" members of a RAID controller entry;
// without "logicalLuns" the controller's configured logical drives 0 to
// configuredLogicalDrives - 1, as local volumes.
CissLunLists readCissLunLists(ScenarioObject& entry, std::uint16_t configuredLogicalDrives);

class RaidControllerModel;
// Installs the C2h, C3h and C4h handlers, answering from state().luns.
void addReportLunsHandlers(RaidControllerModel& controller);

}  // namespace sim::storage
