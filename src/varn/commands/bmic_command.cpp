#include "varn/commands/bmic_command.h"

#include <cstring>

#include "varn/common/debug_log.h"
#include "varn/common/retry_watch.h"

namespace {

constexpr std::uint8_t checkCondition = 0x02;

// UNIT ATTENTION, or NOT READY / ILLEGAL REQUEST with ASC 04h (logical unit
// not ready): the controller is worth asking again.
bool worthRetrying(std::uint8_t key, std::uint8_t asc) {
    return key == 0x06 || ((key == 0x02 || key == 0x05) && asc == 0x04);
}
bool worthRetrying(const std::uint8_t* sense) { return worthRetrying(sense[2] & 0x0F, sense[12]); }

}  // namespace

bool retriedByTheRetryRule(std::uint8_t scsiStatus, std::uint8_t senseKey, std::uint8_t asc) {
    return scsiStatus == checkCondition && worthRetrying(senseKey, asc);
}

BmicCommand::BmicCommand() : clock_(&platform::systemClock()) { std::memset(&request_, 0, sizeof(request_)); }

void BmicCommand::preSend(BMICDevice&) {}

bool BmicCommand::send(BMICDevice& device) { return device.send(*this); }

void BmicCommand::postReceive() {}

bool BmicCommand::execute(BMICDevice& device) {
    delivered_ = true;
    lowLevelStatus_ = 0;
    commandStatus_ = 0;
    scsiStatus_ = 0;
    senseKey_ = 0;
    asc_ = 0;
    ascq_ = 0;

    std::uint8_t sense[senseBufferLength] = {};
    request_.sense = sense;
    request_.senseLength = senseBufferLength;
    request_.timeout = timeout_;
    request_.transferred = 0;

    preSend(device);

    // A device that stayed in a retry condition through a whole budget
    // before is asked once: it is not waited on again for every command.
    const std::uint8_t limit = device.retriesExhausted() ? 0 : retryLimit_;
    bool result = false;
    unsigned transmissions = 0;
    for (;;) {
        result = send(device);
        ++transmissions;
        if (request_.scsiStatus != checkCondition) break;
        if (!worthRetrying(sense)) break;
        if (limit > 0) {
            Common::debugLogDefault("BMIC COMMAND RETRY");
            clock_->sleepMs(retryDelayMs);
            Common::RetryWatch::resending();
        }
        if (transmissions > limit) {
            if (limit > 0) {
                Common::debugLogDefault("BMIC COMMAND RETRIES EXHAUSTED: the device is not retried again");
                device.noteRetriesExhausted();
            }
            break;
        }
    }

    postReceive();

    bool outcome;
    if (request_.lowLevelStatus != 0) {
        lowLevelStatus_ = request_.lowLevelStatus;
        delivered_ = false;
        outcome = false;
    } else if (request_.commandStatus == 0 && request_.scsiStatus == 0) {
        outcome = result;
    } else {
        commandStatus_ = request_.commandStatus;
        scsiStatus_ = request_.scsiStatus;
        if (request_.senseLength > 1) {
            senseKey_ = sense[2] & 0x0F;
            asc_ = sense[12];
            ascq_ = sense[13];
        }
        outcome = commandStatus_ == 2 || commandStatus_ == 3;
    }
    // The sense buffer ends with this execution.
    request_.sense = nullptr;
    return outcome;
}
