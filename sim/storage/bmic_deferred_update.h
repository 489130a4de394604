#pragma once
// Deferred drive updates as a RAID controller keeps them (sim/README.md,
// "Deferred drive updates"): the host hands the controller a Fenrik image
// for one of its drives in 32 KiB chunks (BMIC 36h), marks it pending (37h)
// and reads the drive's status record back (27h); at the controller's next
// reset (40h) the controller runs the image's instructions against the
// drive, which then reports what its new firmware says.
//
// The status record (27h, 156 bytes) is the image's status block (44
// bytes) followed by the fixed part of its request block (112 bytes), as
// the controller keeps them; all zero for a drive without an image. The
// controller keeps these values in the status block's dwStatus (offset 8):
//   1  received (the image as built)       3  applied
//   2  pending: applied at the next reset  4  failed while applied
// and, once applied, in its outcome fields: bScsiTargetId (36) the drive
// number's low byte, dwInstructionOffset (32) the number of instructions
// run, and for a failure the SCSI status (40) and the sense key, ASC and
// ASCQ (41-43) of the instruction that failed.
//
// While an image is pending the drive's state entry carries the revision
// it brings (DeviceFirmware::holdUpdate): the next run of the machine, a
// power cycle, finds the drive running it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim::storage {

struct DeferredDriveUpdate {
    enum Status : std::uint32_t { Received = 1, Pending = 2, Applied = 3, Failed = 4 };

    // The chunks of the image in progress.
    std::vector<std::uint8_t> chunks;
    std::uint8_t chunkCount = 0;
    std::uint8_t chunksReceived = 0;

    // The last checked image (its bytes, without the padding of its last
    // chunk) and the 156-byte record reported for it; empty without one.
    std::vector<std::uint8_t> image;
    std::vector<std::uint8_t> record;
    // The revision of the firmware image the Fenrik image carries (the
    // test image header of its data); empty when it carries none.
    std::string revision;
};

// By drive number.
using DeferredUpdates = std::map<std::uint16_t, DeferredDriveUpdate>;

}  // namespace sim::storage
