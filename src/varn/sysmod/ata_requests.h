#pragma once
// ATA commands to SATA drives: as a SAT ATA PASS-THROUGH(16) CDB through a
// controller's path or the operating system's SCSI pass-through, or through
// the operating system's ATA pass-through. SendATARequest
// (request_workers.h) chooses the path; these are its parts.
#include <cstdint>

#include "varn/commands/ata_request.h"
#include "varn/sysmod/device_node.h"

namespace Interface::SysMod::Command {

// The 16-byte ATA PASS-THROUGH CDB of the request: protocol PIO data-in
// (direction 0), PIO data-out (2, 4) or non-data, 48-bit, with check
// condition; a count of 0 is taken from the data length in 512-byte
// blocks. False, with nothing written, unless size is 16.
bool BuildSATCDB(const ATARequest& request, std::uint8_t* cdb, std::uint32_t size);

// Whether the sense data of an ATA pass-through reports success: an ATA
// status return descriptor first (descriptor format) or the fixed-format
// ATA fields, with ERR clear in the status; no sense (response code 0) too.
bool IsATAPassThroughSuccess(const std::uint8_t* sense, std::uint32_t senseLength);

// The returned registers and the sense response code from SAT sense data
// (both cleared first; left clear for sense in neither form).
void ReturnedRegistersFromSense(ATARequest& request, const std::uint8_t* sense, std::uint32_t senseLength);

// IOCTL_ATA_PASS_THROUGH_DIRECT (48-bit, drive ready required) with the
// caller's data buffer, through the busy retry. Copies up to size bytes
// (at most 8) of the returned current task file to returnedRegisters and,
// when given, both returned task files (previous, then current: 16 bytes)
// to returnedTaskFiles. A record returned short of its 48 bytes, or a
// data-in transfer short of the data length, fails with low-level status
// 13 (invalid data) and task files of zeros; cutTo, when given, tells the
// data bytes that came of a data-in transfer cut short (else
// ATARequest::kNotCut).
bool ATAPassThroughDirect(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint32_t direction,
                          const std::uint8_t previousRegisters[8], const std::uint8_t currentRegisters[8],
                          std::uint8_t* data, std::uint32_t dataLength, std::uint32_t timeout,
                          std::uint8_t* returnedRegisters, std::uint32_t size,
                          std::uint8_t* returnedTaskFiles = nullptr, std::uint32_t* cutTo = nullptr);

}  // namespace Interface::SysMod::Command
