#pragma once
// What a RAID controller says of itself through its first BMIC replies:
// IDENTIFY CONTROLLER (11h) and the replies that report their own full
// length in a 32-bit field, so that a driver sizes its buffer from a first,
// shorter read.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sim/scenario_reader.h"

namespace sim::storage {

struct ControllerIdentity {
    std::string firmwareVersion = "1.00";  // four characters, running
    std::string pendingFirmwareVersion;    // four characters; empty: nothing pending
    std::uint16_t logicalDrives = 0;       // configured logical drives
    std::uint16_t maxLogicalDrives = 64;
    std::uint16_t maxPhysicalDrives = 256;
    std::string vendorId = "KAVEL";        // up to eight characters
    std::string productId;                 // up to sixteen characters
    std::string serialNumber;              // the subsystem information's controller serial number
    // The slot number the controller reports; unset: unknown (255 in the
    // byte form, 65535 in the word form).
    std::optional<std::uint16_t> slot;
    // The full length of a reply by opcode; the default is the length the
    // controller's records have (IDENTIFY CONTROLLER 1024 bytes ...).
    std::map<std::uint8_t, std::uint32_t> replyLengths;
};

// The scenario members of a "raidController" device that fill its
// identity (sim/README.md).
void readControllerIdentity(ScenarioObject& entry, ControllerIdentity& identity);

}  // namespace sim::storage
