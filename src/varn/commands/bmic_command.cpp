#include "varn/commands/bmic_command.h"

#include <cstring>

#include "varn/commands/background_activity.h"
#include "varn/commands/bmic_traits.h"
#include "varn/commands/retry_rule.h"
#include "varn/common/debug_log.h"
#include "varn/common/failed_request.h"
#include "varn/common/sense_data.h"

namespace {

// The command as the retry rule remembers it: its CDB (26h reads, 27h the
// others) and its controller opcode.
std::string commandKey(const BMICRequest& request) {
    static const char digits[] = "0123456789ABCDEF";
    std::string key = request.direction == DataIn ? "BMIC 26/" : "BMIC 27/";
    key += digits[request.opcode >> 4];
    key += digits[request.opcode & 0x0F];
    return key;
}

// A Pause or Resume Background Activity is noted by the controller it goes
// to from its send to its answer (background_activity.h); other commands
// are not.
class BackgroundActivityNote {
public:
    BackgroundActivityNote(BMICDevice& device, std::uint8_t opcode)
        : pause_(opcode == PauseBackgroundActivityTrait::opcode) {
        if (!pause_ && opcode != ResumeBackgroundActivityTrait::opcode) return;
        controller_ = device.targetRetryKey();
        if (!controller_.empty())
            ticket_ = Common::noteBackgroundActivitySent(
                controller_, pause_ ? Common::BackgroundActivity::Paused : Common::BackgroundActivity::Running);
    }
    // Taken: the controller does what it was told. Refused, or never sent:
    // it does what it did. Lost: unknown.
    void answered(bool taken, bool lost) const {
        if (ticket_ == 0) return;
        if (taken || lost) {
            const auto now = !taken ? Common::BackgroundActivity::Unknown
                             : pause_ ? Common::BackgroundActivity::Paused
                                      : Common::BackgroundActivity::Running;
            Common::noteBackgroundActivityAnswered(controller_, ticket_, now);
        } else {
            Common::noteBackgroundActivityRefused(controller_, ticket_);
        }
    }

private:
    bool pause_;
    std::string controller_;
    std::uint64_t ticket_ = 0;
};

}  // namespace

bool retriedByTheRetryRule(std::uint8_t scsiStatus, std::uint8_t senseKey, std::uint8_t asc) {
    return transientAnswer(scsiStatus, senseKey, asc) != Transient::None;
}

BmicCommand::BmicCommand() : clock_(&platform::systemClock()) { std::memset(&request_, 0, sizeof(request_)); }

void BmicCommand::preSend(BMICDevice&) {}

bool BmicCommand::send(BMICDevice& device) { return device.send(*this); }

bool BmicCommand::addressedDrive(std::uint16_t&) const { return false; }

void BmicCommand::postReceive() {}

bool BmicCommand::execute(BMICDevice& device) {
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

    std::uint8_t sense[senseBufferLength] = {};
    request_.sense = sense;
    request_.senseLength = senseBufferLength;
    request_.timeout = timeout_;
    request_.transferred = 0;
    request_.notSent = false;
    request_.carrierCut = false;
    request_.carrierBytes = 0;

    preSend(device);

    const BackgroundActivityNote activity(device, controllerOpcode());
    Common::forgetFailedRequest();
    bool result = send(device);
    // The command's send fills in its opcode and direction. A command for a
    // drive is remembered by the drive.
    std::uint16_t drive = 0;
    RetryRule rule(*clock_, addressedDrive(drive) ? device.retryKeyOfDrive(drive) : device.retryKey(),
                   commandKey(request_), retryLimit_, retry::kRequest, device.targetRetryKey());
    for (;;) {
        const bool delivered = request_.lowLevelStatus == 0;
        const Transient answer =
            delivered ? transientAnswer(request_.scsiStatus, Common::SenseData(sense, request_.senseLength, sizeof sense))
                      : Transient::None;
        if (!rule.again(answer, delivered)) break;
        Common::debugLogDefault("BMIC COMMAND RETRY");
        // Nothing of this answer may be taken for the next.
        std::memset(sense, 0, sizeof sense);
        request_.senseLength = senseBufferLength;
        request_.transferred = 0;
        request_.notSent = false;
        request_.carrierCut = false;
        request_.carrierBytes = 0;
        result = send(device);
    }
    if (rule.spent()) Common::debugLogDefault("BMIC COMMAND RETRIES EXHAUSTED: the device is not retried again");

    postReceive();

    bool outcome;
    if (request_.lowLevelStatus != 0) {
        lowLevelStatus_ = request_.lowLevelStatus;
        noAnswerSeconds_ = request_.noAnswerSeconds;
        // What its status tells of the I/O control that carried it: one
        // that came back cut is named so, not by the route's error.
        carrierCut_ = request_.carrierCut;
        carrierBytes_ = request_.carrierBytes;
        delivered_ = false;
        outcome = false;
    } else if (request_.commandStatus == 0 && request_.scsiStatus == 0) {
        outcome = result;
    } else {
        commandStatus_ = request_.commandStatus;
        scsiStatus_ = request_.scsiStatus;
        // The command status 0Bh: the controller ended the command at its
        // pass-through's time-out (fixed at 180 seconds), no answer came.
        if (commandStatus_ == kCommandTimedOut) noAnswerSeconds_ = kPassThroughTimeoutSeconds;
        // Fixed or descriptor format, as far as it came.
        const Common::SenseData answer(sense, request_.senseLength, sizeof sense);
        senseKey_ = answer.senseKey();
        asc_ = answer.asc();
        ascq_ = answer.ascq();
        outcome = commandStatus_ == 2 || commandStatus_ == 3;
    }
    // The sense buffer ends with this execution.
    request_.sense = nullptr;
    // A controller that ended the command at its time-out may have carried
    // it out, as may one whose answer never came back.
    activity.answered(outcome, !outcome && (answerLost() || noAnswerSeconds_ != 0));
    if (!outcome) {
        Common::FailedRequest failed;
        failed.kind = "bmic";
        failed.opcode = request_.direction == DataIn ? 0x26 : 0x27;
        failed.bmicOpcode = request_.opcode;
        failed.answer = {lowLevelStatus_, noAnswerSeconds_, commandStatus_, scsiStatus_, senseKey_, asc_, ascq_};
        // A reply that came cut short of its record is no system's error,
        // whatever the route made of it.
        if (lowLevelStatus_ != 0 && request_.carrierCut) {
            failed.answer = {};
            failed.cutBytes = request_.carrierBytes;
        }
        Common::noteFailedRequest(failed);
    }
    return outcome;
}
