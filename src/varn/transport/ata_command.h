#pragma once
// The base of the ATA commands: the request record sent through the
// device's ATADevice transport, the two cache flags handed to the transport
// (ATA replies are never cached), the command's time-out, copied into the
// request at every execution, and the registers the drive returned at the
// last execution. Derived commands fill the request in their constructors
// and may decode the reply in postReceive.
//
// Status slots: the low-level status is the request's; command status and
// SCSI status 0; no pattern is known and the text is empty.
#include <cstdint>
#include <cstring>
#include <string>

#include "varn/commands/device_access.h"
#include "varn/common/command_status.h"
#include "varn/sysmod/ata_request.h"

class ATACommand : public CommandStatus {
public:
    ATACommand() = default;
    ~ATACommand() override = default;
    ATACommand(const ATACommand&) = delete;
    ATACommand& operator=(const ATACommand&) = delete;

    std::uint32_t lowLevelStatus() const override { return request_.lowLevelStatus; }
    std::uint16_t commandStatus() const override { return 0; }
    std::uint8_t scsiStatus() const override { return 0; }
    bool isKnownStatus() const override { return false; }
    std::string statusString() const override { return {}; }

    // Runs after a successful send.
    virtual void postReceive() {}
    // One transmission: the device's send of this command.
    virtual bool send(ATADevice& device) { return device.send(*this); }

    // Clears the returned registers, copies the time-out into the request,
    // sends, runs postReceive when the send succeeded, and keeps the
    // request's returned registers (zeros when the transport wrote none).
    // Answers the send's result.
    bool execute(ATADevice& device);

    // The 11 returned registers in the order of the ATA status return
    // descriptor: error, count (15:8), count (7:0), LBA (31:24), LBA (7:0),
    // LBA (39:32), LBA (15:8), LBA (47:40), LBA (23:16), device, status.
    const std::uint8_t* returnedRegisters() const { return returnedRegisters_; }
    // Two upper-case hexadecimal digits per register, one blank between.
    std::string returnedRegistersText() const;

    Interface::SysMod::Command::ATARequest* request() { return &request_; }
    const Interface::SysMod::Command::ATARequest* request() const { return &request_; }
    void setSkipCacheUpdate(const bool& skip) { skipCacheUpdate_ = skip; }
    void setSkipCacheLookup(const bool& skip) { skipCacheLookup_ = skip; }
    bool skipCacheUpdate() const { return skipCacheUpdate_; }
    bool skipCacheLookup() const { return skipCacheLookup_; }
    void setTimeout(const std::uint32_t& seconds) { timeout_ = seconds; }
    std::uint32_t timeout() const { return timeout_; }

protected:
    Interface::SysMod::Command::ATARequest request_{};

private:
    std::uint8_t returnedRegisters_[11] = {};
    bool skipCacheUpdate_ = false;
    bool skipCacheLookup_ = false;
    std::uint32_t timeout_ = 0;
};
