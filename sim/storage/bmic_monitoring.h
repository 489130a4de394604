#pragma once
// What a RAID controller reports about its temperature sensors, the mirror
// pairs of its logical drives and the external array controllers it
// reaches (sim/README.md, "Sensors, mirror pairs and external
// controllers"):
//   78h  SENSE SENSOR INFO, selector 1 in the drive byte (1516 bytes: u32
//        record count at 0, then 47-byte records from offset 12: u32
//        current temperature at 4, location code at 10, u16 at 13 not 0
//        for the controller's own reading, u32 highest reading at 15);
//   5Dh  MIRROR DRIVE PAIR INFO of a logical drive (1536 bytes: u16 entry
//        per physical drive number: the mirror partner (RAID 1, 10), the
//        mirror set (1ADM, 10ADM), the parity group (50, 60));
//   15h  IDENTIFY PHYSICAL DRIVE of an external array controller's number
//        (vendor 12, product 20, firmware 92, port 112, world wide
//        identifier 142, port mask 1736, active port 1738, port names
//        1739 + 2n).
// Little-endian.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/storage/target_directory.h"

namespace sim {
class ScenarioObject;
}

namespace sim::storage {

struct CissLunLists;
struct RaidLogicalDrive;

struct ControllerSensor {
    std::uint8_t location = 0;  // 0 inlet ambient ... 7 capacitor
    std::uint32_t current = 0;
    std::uint32_t highest = 0;
    bool controllerReading = false;  // the controller's own temperature of its location
};

struct ExternalArrayController {
    std::uint8_t number = 0;  // LUN byte 0, the 15h device number
    LunAddress lun{};
    std::string vendorId, productId, firmwareVersion;  // 8, 16, 8 characters
    std::string port;                                  // 2 characters
    std::vector<std::uint8_t> wwid;                    // 8 bytes
    std::vector<std::string> ports;                    // up to 8 two-character names
    std::uint8_t activePort = 0;
};

struct ControllerMonitoring {
    std::vector<ControllerSensor> sensors;
    std::vector<ExternalArrayController> externalControllers;
};

// The "sensors" and "externalControllers" members of a controller entry.
ControllerMonitoring readControllerMonitoring(ScenarioObject& entry);
// Without the scenario's physical LUNs, a LUN of type 7 for each external
// controller.
void addExternalControllerLuns(const ControllerMonitoring& monitoring, bool physicalGiven, CissLunLists& luns);

std::vector<std::uint8_t> encodeSensorInfo(const std::vector<ControllerSensor>& sensors);
// The pair information of a logical drive (a zero record for a level
// without mirrors or parity groups, or no drive).
std::vector<std::uint8_t> encodeMirrorPairs(const RaidLogicalDrive* drive);
std::vector<std::uint8_t> encodeExternalControllerIdentity(const ExternalArrayController& controller);

}  // namespace sim::storage
