#pragma once
// One SCSI command sent to a drive, an enclosure processor or a tape drive
// through the device's SCSIDevice transport. Derived classes fix the CDB: each
// fills the CDB, the data buffer and the direction in its send, and some
// decode the reply afterwards. Each transmission goes by the library's
// retry rule (retry_rule.h, sendWithRetry): an answer the rule waits on sends
// the same transmission again, a download segment whole at its own offset.
//
// Outcome of an execution: not delivered (the transport's low-level status),
// or delivered with the command status, the SCSI status and, when sense data
// came back, the sense key, ASC, ASCQ and the three sense-key-specific bytes
// decoded from fixed (70h/71h) or descriptor (72h/73h) sense data.
#include <cstdint>

#include "platform/clock.h"
#include "varn/commands/retry_rule.h"
#include "varn/commands/device_access.h"
#include "varn/commands/scsi_request.h"
#include "varn/common/scsi_status.h"

// SCSI status bytes the commands look at.
enum : std::uint8_t {
    scsiStatusGood = 0x00,
    scsiStatusCheckCondition = 0x02,
    scsiStatusTaskSetFull = 0x28,
};

class ScsiCommand : public SCSIStatus {
public:
    static constexpr std::uint32_t senseBufferLength = 32;

    ScsiCommand();
    ~ScsiCommand() override = default;
    ScsiCommand(const ScsiCommand&) = delete;
    ScsiCommand& operator=(const ScsiCommand&) = delete;

    // Runs one send and judges its outcome: the send's result when the
    // command completed with command status 0 and GOOD status; false with
    // the low-level status when it was not delivered; otherwise the statuses
    // and sense fields are kept and the result is true only for command
    // status 2 or 3 (data under-run or over-run).
    bool execute(SCSIDevice& device);

    // One transmission (sendWithRetry); true when the device took it and
    // answered GOOD.
    virtual bool send(SCSIDevice& device);

    // One transmission by the retry rule: the device's send of this
    // command, made again as the rule says while the device answers not
    // ready, unit attention, busy or task set full (the device is remembered
    // by SCSIDevice::retryKey). The sense data of an answer is read only when
    // it came with CHECK CONDITION, and the sense buffer is cleared before
    // each resend. On failure the INFORMATION field of the last answer's
    // sense data is kept (senseInformationOfLastFailure).
    bool sendWithRetry(SCSIDevice& device);

    // The data bytes the last transmission moved, as its transport counted
    // them: for data in, the bytes of the reply that arrived (never more
    // than the data length).
    std::uint32_t receivedLength() const {
        return request_.transferred < request_.dataLength ? request_.transferred : request_.dataLength;
    }
    Interface::SysMod::Command::SCSIRequest* request() { return &request_; }
    const Interface::SysMod::Command::SCSIRequest* request() const { return &request_; }

    void setSkipCacheUpdate(const bool& skip) { skipCacheUpdate_ = skip; }
    void setSkipCacheLookup(const bool& skip) { skipCacheLookup_ = skip; }
    bool skipCacheUpdate() const { return skipCacheUpdate_; }
    bool skipCacheLookup() const { return skipCacheLookup_; }
    void setTimeout(const std::uint32_t& seconds) { timeout_ = seconds; }
    std::uint32_t timeout() const { return timeout_; }

    // The clock the retry waits run on (the platform clock by default).
    void setClock(platform::Clock& clock) { clock_ = &clock; }

protected:
    // Points the request at a CDB, a data buffer and a direction and runs
    // the base send. The CDB must live until the call returns; the request's
    // CDB pointer is cleared afterwards.
    bool transmit(SCSIDevice& device, std::uint8_t* cdb, std::uint8_t cdbLength, std::uint32_t direction,
                  std::uint8_t* data, std::uint32_t dataLength);

    // The INFORMATION field of the sense data of the last failed
    // sendWithRetry (0 when none failed).
    std::uint32_t senseInformationOfLastFailure() const { return senseInformation_; }

    platform::Clock& clock() { return *clock_; }

    // The retry rule's budget of each sendWithRetry (retry_rule.h).
    virtual const RetryBudget& retryBudget() const { return retry::kRequest; }

    Interface::SysMod::Command::SCSIRequest request_;

private:
    bool skipCacheUpdate_ = false;
    bool skipCacheLookup_ = false;
    std::uint32_t timeout_ = 0;
    std::uint32_t senseInformation_ = 0;
    platform::Clock* clock_;
};

// The sense fields of one reply, decoded from fixed (response code 70h or
// 71h) or descriptor (72h or 73h) sense data; any other response code, or
// fewer than two bytes, gives all zeros. Bytes beyond length are never read.
struct SenseFields {
    std::uint8_t senseKey = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    std::uint8_t senseKeySpecific[3] = {0, 0, 0};
};
SenseFields decodeSense(const std::uint8_t* sense, std::uint32_t length);

// Keeps a SCSI request that failed as the thread's last failed command: its
// CDB and its status fields (sense as far as senseLength).
void noteFailedScsiRequest(const Interface::SysMod::Command::SCSIRequest& request, const std::uint8_t* sense,
                           std::uint32_t senseLength);

// The INFORMATION field of sense data: fixed-format bytes 3 to 6, or the low
// 32 bits of a descriptor-format information descriptor (type 00h); 0 when
// there is none.
std::uint32_t senseInformation(const std::uint8_t* sense, std::uint32_t length);
