#pragma once
// The firmware slots of an NVMe drive on a non-RAID adapter: its firmware
// slot information log (03h), read through the drive's NVMe transport, or
// else through the system's storage protocol query on its device node.
//
// Log layout: byte 0 the active firmware info (bits 2-0 the slot that runs,
// bits 6-4 the slot that runs after the next reset, 0 for the same), then
// from byte 8 the revision of slots 1 to 7, eight characters each (all
// zero for an empty slot).
#include <string>
#include <vector>

#include "varn/core/device.h"

namespace Operations {

struct NvmeFirmwareSlots {
    // Slot 1 first; trailing blanks removed, empty for an empty slot.
    std::vector<std::string> revisions;
    int active = 0;
    int next = 0;
};

// Decodes a log of length bytes; false when it is shorter than the seven
// slots or names no running slot.
bool decodeNvmeFirmwareSlots(const std::uint8_t* log, std::size_t length, NvmeFirmwareSlots& slots);
// Reads the drive's log; false when neither road brings a whole one. A
// device that is not an NVMe drive of a non-RAID adapter answers false.
bool readNvmeFirmwareSlots(Core::Device& drive, NvmeFirmwareSlots& slots);

}  // namespace Operations
