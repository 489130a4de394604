#pragma once
// The base of the ATA commands: the request record sent through the
// device's ATADevice transport, the two cache flags handed to the transport
// (ATA replies are never cached) and the command's time-out. The execution
// with its returned registers is built on the full ATA request record.
//
// Status slots: the low-level status is the request's; command status and
// SCSI status 0; no pattern is known and the text is empty.
#include <cstdint>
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
    bool skipCacheUpdate_ = false;
    bool skipCacheLookup_ = false;
    std::uint32_t timeout_ = 0;
};
