#pragma once
// The base of the NVMe admin commands: the request record (submission queue
// entry, direction, buffer, queue) sent through the device's NVMEDevice
// transport, and the command's time-out, copied into the request at every
// execution. Derived commands fill the request in their constructors and
// may decode the reply in postReceive.
//
// Status slots: the low-level status is the request's; the command status
// and the SCSI status are the request's NVMe status (written by the storage
// I/O layer on failure only); no pattern is known and the text is empty.
#include <cstdint>
#include <string>

#include "varn/commands/device_access.h"
#include "varn/common/command_status.h"
#include "varn/sysmod/nvme_request.h"

class NVMECommand : public CommandStatus {
public:
    NVMECommand() = default;
    ~NVMECommand() override = default;
    NVMECommand(const NVMECommand&) = delete;
    NVMECommand& operator=(const NVMECommand&) = delete;

    std::uint32_t lowLevelStatus() const override { return request_.lowLevelStatus; }
    std::uint16_t commandStatus() const override { return request_.nvmeStatus; }
    std::uint8_t scsiStatus() const override { return static_cast<std::uint8_t>(request_.nvmeStatus); }
    bool isKnownStatus() const override { return false; }
    std::string statusString() const override { return {}; }

    // Runs after a successful send.
    virtual void postReceive() {}
    // One transmission: the device's send of this command.
    virtual bool send(NVMEDevice& device) { return device.send(*this); }

    // Copies the time-out into the request, sends, and runs postReceive when
    // the send succeeded. Answers the send's result.
    bool execute(NVMEDevice& device) {
        request_.timeout = timeout_;
        bool result = send(device);
        if (result) postReceive();
        return result;
    }

    Interface::SysMod::Command::NVMERequest* request() { return &request_; }
    const Interface::SysMod::Command::NVMERequest* request() const { return &request_; }
    void setTimeout(const std::uint32_t& seconds) { timeout_ = seconds; }
    std::uint32_t timeout() const { return timeout_; }

protected:
    Interface::SysMod::Command::NVMERequest request_{};

private:
    std::uint32_t timeout_ = 0;
};
