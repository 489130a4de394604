#pragma once
// NVMe admin commands to NVMe drives: the base that sends the request record
// (submission queue entry, direction, buffer, queue) through the device's
// NVMEDevice transport, the two IDENTIFY commands of the controller and of
// namespace 1, and GET LOG PAGE. NVMe replies are never cached.
//
// Status slots: the low-level status is the request's; the command status
// and the SCSI status are the request's NVMe status (written by the storage
// I/O layer on failure); no status pattern is known and the text is empty.
#include <cstdint>
#include <optional>
#include <string>

#include "varn/commands/device_access.h"
#include "varn/commands/nvme_request.h"
#include "varn/common/command_status.h"
#include "varn/common/copy_ptr.h"

class NVMECommand : public CommandStatus {
public:
    NVMECommand() = default;
    ~NVMECommand() override = default;
    NVMECommand(const NVMECommand&) = delete;
    NVMECommand& operator=(const NVMECommand&) = delete;

    std::uint32_t lowLevelStatus() const override { return request_.lowLevelStatus; }
    std::uint32_t noAnswerSeconds() const override { return request_.noAnswerSeconds; }
    std::uint16_t commandStatus() const override { return request_.nvmeStatus; }
    std::uint8_t scsiStatus() const override { return static_cast<std::uint8_t>(request_.nvmeStatus); }
    bool isKnownStatus() const override { return false; }
    std::string statusString() const override { return {}; }
    // The SCSI miniport's I/O control that carried the last transmission
    // came back without its record: the bytes that came.
    bool carrierCut(std::uint32_t& bytes) const override {
        bytes = carrierBytes_.value_or(0);
        return carrierBytes_.has_value();
    }

    // Runs after a successful send.
    virtual void postReceive() {}
    // One transmission: the device's send of this command.
    virtual bool send(NVMEDevice& device) { return device.send(*this); }

    // Copies the time-out into the request, sends, and runs postReceive when
    // the send succeeded. The statuses of an earlier execution are cleared
    // first. Answers the send's result.
    bool execute(NVMEDevice& device);

    // The data bytes the last transmission moved, as its transport counted
    // them: for data in, the bytes of the reply that arrived (never more
    // than the data length).
    std::uint32_t receivedLength() const {
        return request_.transferred < request_.dataLength ? request_.transferred : request_.dataLength;
    }

    Interface::SysMod::Command::NVMERequest* request() { return &request_; }
    const Interface::SysMod::Command::NVMERequest* request() const { return &request_; }
    void setTimeout(const std::uint32_t& seconds) { timeout_ = seconds; }
    std::uint32_t timeout() const { return timeout_; }

protected:
    // Command dword n of the submission queue entry (little-endian).
    void setCommandDword(unsigned n, std::uint32_t value);

    Interface::SysMod::Command::NVMERequest request_{};

private:
    std::uint32_t timeout_ = 0;
    std::optional<std::uint32_t> carrierBytes_;
};

// IDENTIFY (06h) into the command's own 4096-byte buffer, filled with 55h
// before the first execution so that a failed one leaves it recognisable.
// The controller's data (CNS 01h) or that of namespace 1 (CNS 00h).
class NVMEIdentify : public NVMECommand {
public:
    static constexpr std::uint32_t length = 4096;
    static constexpr std::uint8_t fill = 0x55;

    const std::uint8_t* data() const { return buffer_.get(); }
    std::uint8_t* data() { return buffer_.get(); }

protected:
    NVMEIdentify(std::uint32_t namespaceId, std::uint8_t cns);

private:
    Common::copy_ptr<std::uint8_t> buffer_;
};

class NVMEIdentifyController : public NVMEIdentify {
public:
    NVMEIdentifyController() : NVMEIdentify(0, 0x01) {}
};

class NVMEIdentifyNamespace : public NVMEIdentify {
public:
    NVMEIdentifyNamespace() : NVMEIdentify(1, 0x00) {}
};

// GET LOG PAGE (02h) of one 512-byte log for every namespace, into the
// command's own buffer, filled with 55h before the first execution.
class NVMEGetLogPage : public NVMECommand {
public:
    static constexpr std::uint32_t length = 512;
    static constexpr std::uint8_t fill = 0x55;

    explicit NVMEGetLogPage(std::uint8_t logIdentifier);

    const std::uint8_t* data() const { return buffer_.get(); }

private:
    Common::copy_ptr<std::uint8_t> buffer_;
};
