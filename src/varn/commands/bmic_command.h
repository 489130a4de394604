#pragma once
// One controller management (BMIC) command, addressed to a RAID controller
// or to a device behind it. The command carries its request record, runs the
// transmission with the retry rule for busy or freshly reset controllers,
// calls the byte-order hooks of derived commands and keeps the outcome in
// its status part.
//
// Each command goes by the library's retry rule (retry_rule.h): an answer
// the rule waits on (not ready, unit attention, busy, task set full) sends
// the whole command again after the rule's wait, at most the command's
// retry limit (60) of times in all, the rule's budget for each kind of
// answer and the request's deadline. A device that answers so until its
// request's end is remembered: its later commands are sent once until it
// answers otherwise. NOT READY is remembered by the device the command is
// for (a physical drive by the controller and its number,
// BMICDevice::retryKeyOfDrive); BUSY, TASK SET FULL and UNIT ATTENTION by the
// controller that took the command (BMICDevice::targetRetryKey).
#include <cstdint>

#include "platform/clock.h"
#include "varn/commands/bmic_device.h"
#include "varn/commands/bmic_request.h"
#include "varn/common/scsi_status.h"

// Whether an answer (SCSI status, and the sense key and ASC of a CHECK
// CONDITION) is one the retry rule sends a command again for: a command
// that failed with it had its resends already.
bool retriedByTheRetryRule(std::uint8_t scsiStatus, std::uint8_t senseKey, std::uint8_t asc);

class BmicCommand : public SCSIStatus {
public:
    static constexpr std::uint8_t defaultRetryLimit = 60;
    // The controller's command status for a command it ended at its
    // pass-through's time-out, and that time-out: the command got no answer
    // within it (noAnswerSeconds), delivered all the same.
    static constexpr std::uint16_t kCommandTimedOut = 0x0B;
    static constexpr std::uint32_t kPassThroughTimeoutSeconds = 180;
    static constexpr std::uint32_t senseBufferLength = 32;

    BmicCommand();
    ~BmicCommand() override = default;

    // Sends the command by the retry rule and judges the outcome: true when
    // the controller completed it (command status 0, 2 or 3 with the last
    // transmission's result), false with the low-level status when it was
    // not delivered, false with the statuses and sense fields otherwise.
    bool execute(BMICDevice& device);

    // Hook before the first transmission (converts a sent record to
    // controller byte order in derived commands).
    virtual void preSend(BMICDevice& device);
    // One transmission: the device's send of this command.
    virtual bool send(BMICDevice& device);
    // The physical drive the command is for, by its number (false: the
    // controller itself); the retry rule remembers the drive by it.
    virtual bool addressedDrive(std::uint16_t& driveNumber) const;
    // Hook after the last transmission (converts a reply record to host byte
    // order in derived commands).
    virtual void postReceive();
    // The controller's opcode the command goes with (0: none known before
    // its send).
    virtual std::uint8_t controllerOpcode() const { return 0; }

    // The data bytes the last transmission moved, as its transport counted
    // them: for data in, the bytes of the reply that arrived (never more
    // than the request's data length).
    std::uint32_t receivedLength() const {
        return request_.transferred < request_.dataLength ? request_.transferred : request_.dataLength;
    }

    // The last transmission went out and no answer came back: the
    // controller may have carried it out.
    bool answerLost() const { return !delivered() && !request_.notSent; }

    BMICRequest* request() { return &request_; }
    const BMICRequest* request() const { return &request_; }

    void setSkipCacheUpdate(const bool& skip) { skipCacheUpdate_ = skip; }
    void setSkipCacheLookup(const bool& skip) { skipCacheLookup_ = skip; }
    bool skipCacheUpdate() const { return skipCacheUpdate_; }
    bool skipCacheLookup() const { return skipCacheLookup_; }
    void setTimeout(const std::uint32_t& seconds) { timeout_ = seconds; }
    std::uint32_t timeout() const { return timeout_; }
    void setRetryLimit(std::uint8_t limit) { retryLimit_ = limit; }
    std::uint8_t retryLimit() const { return retryLimit_; }

    // The clock the retry waits run on (the platform clock by default).
    void setClock(platform::Clock& clock) { clock_ = &clock; }

private:
    BMICRequest request_;
    bool skipCacheUpdate_ = false;
    bool skipCacheLookup_ = false;
    std::uint32_t timeout_ = 0;
    std::uint8_t retryLimit_ = defaultRetryLimit;
    platform::Clock* clock_;
};
