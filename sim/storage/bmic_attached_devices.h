#pragma once
// The devices a RAID controller manages beside its drives, as the controller
// takes their firmware and NVRAM (sim/README.md, "Attached devices"): its
// write-cache module, the managed carriers of its drives, the PIC
// microcontrollers of its backplanes, and the NVRAM of its I2C devices.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/scenario_reader.h"

namespace sim::storage {

struct AttachedBackplane {
    std::uint8_t picVersion = 0;    // PIC application firmware version
    std::uint32_t ubmVersion = 0;   // 0: not a UBM backplane
    std::uint32_t flashes = 0;      // images taken
};

struct NvramDevice {
    std::optional<std::uint8_t> bus;         // the bus (box) whose probe reports it
    std::vector<std::uint8_t> contents;      // 256 bytes
};

struct AttachedDevices {
    // The cache module's firmware revision (four characters); none: no module.
    std::optional<std::string> cacheModuleVersion;
    std::uint32_t cacheModuleFlashes = 0;
    // By box number.
    std::map<std::uint8_t, AttachedBackplane> backplanes;
    // Carrier application firmware versions, by drive number.
    std::map<std::uint16_t, std::uint8_t> carrierVersions;
    // By I2C id.
    std::map<std::uint8_t, NvramDevice> nvram;

    // The collect buffer of images for devices behind the controller (D3h and
    // D2h with drive byte 1): the segments of an image of componentCount.
    std::vector<std::uint8_t> componentCollected;
    std::uint16_t componentCount = 0;
    std::uint16_t componentSegments = 0;
};

// The scenario members of a "raidController" device: "cacheModule",
// "backplanes", "carriers", "nvram".
AttachedDevices readAttachedDevices(ScenarioObject& entry);

}  // namespace sim::storage
