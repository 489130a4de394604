/*
 * Runs a SCSI command against a device and sorts the outcome into not delivered, completed, or
 * ended with statuses and sense fields. execute lends the request a sense buffer from its own
 * stack and calls the virtual send, which in the base class leads to sendWithRetry; a derived send
 * gets there through transmit. sendWithRetry has sendRequestByTheRule repeat the device's send,
 * and notes a failure for the thread. The answer comes back in request_, from which execute copies
 * the fields before it takes the buffer away.
 */
#include "varn/commands/scsi_command.h"

#include <algorithm>
#include <cstring>

#include "varn/commands/retry_rule.h"
#include "varn/common/failed_request.h"
#include "varn/common/sense_data.h"

void noteFailedScsiRequest(const Interface::SysMod::Command::SCSIRequest& request, const std::uint8_t* sense,
                           std::uint32_t senseLength) {
    // What the thread's reads keep of this failure: the CDB sent and its
    // status fields.
    Common::FailedRequest failed;
    failed.kind = "scsi";
    if (request.cdb != nullptr && request.cdbLength > 0) {
        failed.opcode = request.cdb[0];
        // For an INQUIRY with the EVPD bit set, byte 2 names the page: a CDB starting 12 01 80
        // notes page 80h, while one starting 12 00 leaves vpdPage alone.
        if (failed.opcode == 0x12 && request.cdbLength > 2 && (request.cdb[1] & 0x01) != 0)
            failed.vpdPage = request.cdb[2];
    }
    failed.answer.lowLevel = request.lowLevelStatus;
    failed.answer.noAnswerSeconds = request.noAnswerSeconds;
    // A reply whose I/O control came back cut short of its record is no
    // system's error, whatever the route made of it.
    if (request.lowLevelStatus != 0 && request.carrierCut) {
        // Wipes the low-level status and the seconds stored just above, so this has to come after
        // them.
        failed.answer = {};
        failed.cutBytes = request.carrierBytes;
    }
    if (request.lowLevelStatus == 0) {
        failed.answer.command = request.commandStatus;
        failed.answer.scsi = request.scsiStatus;
        const SenseFields fields = decodeSense(sense, senseLength);
        failed.answer.senseKey = fields.senseKey;
        failed.answer.asc = fields.asc;
        failed.answer.ascq = fields.ascq;
    }
    Common::noteFailedRequest(failed);
}

SenseFields decodeSense(const std::uint8_t* sense, std::uint32_t length) {
    const Common::SenseData data(sense, length);
    SenseFields fields;
    fields.senseKey = data.senseKey();
    fields.asc = data.asc();
    fields.ascq = data.ascq();
    std::memcpy(fields.senseKeySpecific, data.senseKeySpecific(), sizeof fields.senseKeySpecific);
    return fields;
}

std::uint32_t senseInformation(const std::uint8_t* sense, std::uint32_t length) {
    return Common::SenseData(sense, length).information();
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
    // Named with its class on purpose: a plain send would call the derived override, which may be
    // the caller of transmit, and recurse.
    bool result = ScsiCommand::send(device);
    request_.cdb = nullptr;
    return result;
}

bool ScsiCommand::execute(SCSIDevice& device) {
    // Results of an earlier run are cleared first, because the branches below fill in only the
    // fields that belong to their own outcome.
    delivered_ = true;
    lowLevelStatus_ = 0;
    noAnswerSeconds_ = 0;
    carrierCut_ = false;
    carrierBytes_ = 0;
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
    // Tested first, since the command and SCSI statuses mean something only when the request
    // reached the device.
    if (request_.lowLevelStatus != 0) {
        lowLevelStatus_ = request_.lowLevelStatus;
        noAnswerSeconds_ = request_.noAnswerSeconds;
        carrierCut_ = request_.carrierCut;
        carrierBytes_ = request_.carrierBytes;
        carrierControlCode_ = request_.carrierControlCode;
        delivered_ = false;
        outcome = false;
    } else if (request_.commandStatus == 0 && request_.scsiStatus == scsiStatusGood) {
        outcome = result;
    } else {
        commandStatus_ = request_.commandStatus;
        scsiStatus_ = request_.scsiStatus;
        // The length may have been rewritten during the send; a value of 96, say, is cut to the 32
        // bytes the buffer holds.
        SenseFields fields = decodeSense(sense, std::min(request_.senseLength, senseBufferLength));
        senseKey_ = fields.senseKey;
        asc_ = fields.asc;
        ascq_ = fields.ascq;
        std::memcpy(senseKeySpecific_, fields.senseKeySpecific, sizeof senseKeySpecific_);
        // The send's own result is not consulted here: a reply shorter than asked for, with
        // command status 2, counts as success.
        outcome = commandStatus_ == 2 || commandStatus_ == 3;
    }
    // The sense buffer ends with this execution.
    request_.sense = nullptr;
    request_.senseLength = 0;
    return outcome;
}

bool ScsiCommand::sendWithRetry(SCSIDevice& device) {
    // Both are taken before sending: senseCapacity is the true size of the buffer, whatever length
    // the request carries afterwards.
    std::uint8_t* sense = request_.sense;
    const std::uint32_t senseCapacity = request_.senseLength;
    request_.scsiStatus = scsiStatusGood;
    request_.commandStatus = 0;
    request_.lowLevelStatus = 0;

    // Drops the thread's previous failure, so that one noted after this point belongs to this
    // command.
    Common::forgetFailedRequest();
    RetryRule rule(*clock_, device.retryKey(), scsiCommandKey(request_), RetryRule::kNoLimit, retryBudget());
    const bool sent = sendRequestByTheRule(rule, request_, [&] { return device.send(*this); });
    // The command status is not looked at here; a GOOD answer with a nonzero one returns true and
    // is left for execute to judge.
    if (sent && request_.scsiStatus == scsiStatusGood) return true;
    const std::uint32_t senseLength = std::min(request_.senseLength, senseCapacity);
    noteFailedScsiRequest(request_, sense, senseLength);
    const bool checkCondition = request_.lowLevelStatus == 0 && request_.scsiStatus == scsiStatusCheckCondition;
    senseInformation_ = checkCondition ? senseInformation(sense, senseLength) : 0;
    return false;
}
