#include "varn/commands/scsi_command.h"

#include <algorithm>
#include <cstring>

#include "varn/commands/retry_rule.h"

namespace {

// Sense byte at an index, 0 when the sense data is shorter.
std::uint8_t senseByte(const std::uint8_t* sense, std::uint32_t length, std::uint32_t index) {
    return index < length ? sense[index] : 0;
}

}  // namespace

SenseFields decodeSense(const std::uint8_t* sense, std::uint32_t length) {
    SenseFields fields;
    if (sense == nullptr || length <= 1) return fields;
    auto at = [&](std::uint32_t index) { return senseByte(sense, length, index); };
    switch (sense[0] & 0x7F) {
    case 0x70:
    case 0x71:
        fields.senseKey = at(2) & 0x0F;
        fields.asc = at(12);
        fields.ascq = at(13);
        fields.senseKeySpecific[0] = at(15);
        fields.senseKeySpecific[1] = at(16);
        fields.senseKeySpecific[2] = at(17);
        break;
    case 0x72:
    case 0x73:
        fields.senseKey = at(1) & 0x0F;
        fields.asc = at(2);
        fields.ascq = at(3);
        // The sense-key-specific descriptor, when it comes first.
        if (at(7) != 0 && at(8) == 0x02 && at(9) == 0x06) {
            fields.senseKeySpecific[0] = at(12);
            fields.senseKeySpecific[1] = at(13);
            fields.senseKeySpecific[2] = at(14);
        }
        break;
    default:
        break;
    }
    return fields;
}

std::uint32_t senseInformation(const std::uint8_t* sense, std::uint32_t length) {
    if (sense == nullptr || length <= 1) return 0;
    auto at = [&](std::uint32_t index) { return std::uint32_t{senseByte(sense, length, index)}; };
    switch (sense[0] & 0x7F) {
    case 0x70:
    case 0x71:
        return at(3) << 24 | at(4) << 16 | at(5) << 8 | at(6);
    case 0x72:
    case 0x73: {
        // Walk the descriptors for the information descriptor (00h, 0Ah).
        std::uint32_t end = std::min<std::uint32_t>(length, 8 + at(7));
        for (std::uint32_t pos = 8; pos + 1 < end; pos += 2 + at(pos + 1)) {
            if (at(pos) == 0x00 && at(pos + 1) == 0x0A && pos + 12 <= end)
                return at(pos + 8) << 24 | at(pos + 9) << 16 | at(pos + 10) << 8 | at(pos + 11);
        }
        return 0;
    }
    default:
        return 0;
    }
}

ScsiCommand::ScsiCommand() : clock_(&platform::systemClock()) {}

bool ScsiCommand::send(SCSIDevice& device) { return sendWithRetry(device); }

bool ScsiCommand::transmit(SCSIDevice& device, std::uint8_t* cdb, std::uint8_t cdbLength, std::uint32_t direction,
                           std::uint8_t* data, std::uint32_t dataLength) {
    request_.cdb = cdb;
    request_.cdbLength = cdbLength;
    request_.direction = direction;
    request_.data = data;
    request_.dataLength = dataLength;
    request_.transferred = 0;
    bool result = ScsiCommand::send(device);
    request_.cdb = nullptr;
    return result;
}

bool ScsiCommand::execute(SCSIDevice& device) {
    delivered_ = true;
    lowLevelStatus_ = 0;
    commandStatus_ = 0;
    scsiStatus_ = 0;
    senseKey_ = 0;
    asc_ = 0;
    ascq_ = 0;
    std::memset(senseKeySpecific_, 0, sizeof senseKeySpecific_);
    request_.lowLevelStatus = 0;
    request_.commandStatus = 0;
    request_.scsiStatus = 0;

    std::uint8_t sense[senseBufferLength] = {};
    request_.sense = sense;
    request_.senseLength = senseBufferLength;
    request_.timeout = timeout_;

    bool result = send(device);

    bool outcome;
    if (request_.lowLevelStatus != 0) {
        lowLevelStatus_ = request_.lowLevelStatus;
        delivered_ = false;
        outcome = false;
    } else if (request_.commandStatus == 0 && request_.scsiStatus == scsiStatusGood) {
        outcome = result;
    } else {
        commandStatus_ = request_.commandStatus;
        scsiStatus_ = request_.scsiStatus;
        SenseFields fields = decodeSense(sense, std::min(request_.senseLength, senseBufferLength));
        senseKey_ = fields.senseKey;
        asc_ = fields.asc;
        ascq_ = fields.ascq;
        std::memcpy(senseKeySpecific_, fields.senseKeySpecific, sizeof senseKeySpecific_);
        outcome = commandStatus_ == 2 || commandStatus_ == 3;
    }
    // The sense buffer ends with this execution.
    request_.sense = nullptr;
    request_.senseLength = 0;
    return outcome;
}

bool ScsiCommand::sendWithRetry(SCSIDevice& device) {
    std::uint8_t* sense = request_.sense;
    const std::uint32_t senseCapacity = request_.senseLength;
    request_.scsiStatus = scsiStatusGood;
    request_.commandStatus = 0;
    request_.lowLevelStatus = 0;

    RetryRule rule(*clock_, device.retryKey(), scsiCommandKey(request_));
    const bool sent = sendRequestByTheRule(rule, request_, [&] { return device.send(*this); });
    if (sent && request_.scsiStatus == scsiStatusGood) return true;
    const std::uint32_t senseLength = std::min(request_.senseLength, senseCapacity);
    const bool checkCondition = request_.lowLevelStatus == 0 && request_.scsiStatus == scsiStatusCheckCondition;
    senseInformation_ = checkCondition ? senseInformation(sense, senseLength) : 0;
    return false;
}
