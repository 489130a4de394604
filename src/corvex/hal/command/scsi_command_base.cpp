/*
 * Sends a SCSI command through the library and judges a failed attempt by its status and sense
 * data. send hands two lambdas to sendWithSingleRetry: one transmits, the other either ends the
 * matter with true or wipes the first answer and lets the second attempt run. The request must be
 * filled before send is called here, as the derived commands do.
 */
#include "corvex/hal/command/scsi_command_base.h"

#include <algorithm>
#include <cstring>

#include "varn/commands/retry_rule.h"
#include "varn/common/sense_data.h"

namespace hal {

bool isFinalScsiRefusal(std::uint8_t scsiStatus, const std::uint8_t* sense, std::uint32_t senseLength) {
    constexpr std::uint8_t checkCondition = 0x02;
    constexpr std::uint8_t illegalRequest = 0x05;
    const Common::SenseData answer(sense, senseLength);
    if (scsiStatus != checkCondition || !answer.codesCame()) return false;
    // Both codes reject the CDB itself, so the same bytes would be refused again: 5, 24h, 0 gives
    // true, but 5, 25h, 0 gives false.
    return answer.senseKey() == illegalRequest && (answer.asc() == 0x20 || answer.asc() == 0x24) &&
           answer.ascq() == 0x00;
}

ScsiCommandBase::ScsiCommandBase(const CDBInterface& descriptor, int direction, void* data, std::uint64_t dataLength)
    : support_(descriptor, direction, data, dataLength) {
    setTimeout(timeoutSeconds);
}

bool ScsiCommandBase::send(SCSIDevice& device) {
    // The sense buffer is the library command's; the transport may lower
    // the length it reports, never raise it.
    std::uint8_t* const sense = request_.sense;
    // Kept from before the first attempt: if the transport lowers 32 to 18, the retry must still
    // offer all 32 bytes.
    const std::uint32_t senseCapacity = request_.senseLength;
    return sendWithSingleRetry([&] { return ScsiCommand::send(device); },
                               [&] {
                                   const std::uint32_t senseLength = std::min(request_.senseLength, senseCapacity);
                                   // Returning true leaves status and sense data untouched, so the
                                   // caller can still read why the command failed.
                                   if (isFinalScsiRefusal(request_.scsiStatus, sense, senseLength)) return true;
                                   // The retry rule sent it again already.
                                   if (request_.lowLevelStatus == 0 &&
                                       transientAnswer(request_.scsiStatus, sense, senseLength) != Transient::None)
                                       return true;
                                   // Nothing of the first answer may be taken for the second.
                                   request_.lowLevelStatus = 0;
                                   request_.commandStatus = 0;
                                   request_.scsiStatus = 0;
                                   request_.senseLength = senseCapacity;
                                   if (sense != nullptr) std::memset(sense, 0, senseCapacity);
                                   return false;
                               });
}

}  // namespace hal
