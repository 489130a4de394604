#pragma once
// The single retry of the framework's SCSI commands sent inside a library
// SCSI command: a failed attempt is sent once more, with no pause, unless
// the device refused the CDB for good (CHECK CONDITION with fixed-format
// sense, ILLEGAL REQUEST, additional sense code 20h or 24h, qualifier 0).
//
// hal::ScsiCommandBase and its data, no-data forms derive from the storage
// library's SCSI command and send through sendWithSingleRetry; they are
// added here once the library's command class exists.
#include <cstdint>

namespace hal {

// True when a failed command is not to be sent again: SCSI status 02h,
// more than 13 sense bytes, sense key 5, ASC 20h or 24h, ASCQ 0.
bool isFinalScsiRefusal(std::uint8_t scsiStatus, const std::uint8_t* sense, std::uint32_t senseLength);

// At most two attempts: the first that succeeds answers true; after a
// failure, refusedForGood() decides whether the second is made.
template <class Attempt, class RefusedForGood>
bool sendWithSingleRetry(Attempt&& attempt, RefusedForGood&& refusedForGood) {
    if (attempt()) return true;
    if (refusedForGood()) return false;
    return attempt();
}

}  // namespace hal
