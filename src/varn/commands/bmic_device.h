#pragma once
// The controller-command (BMIC) access of a device. A controller's transport
// sends; every device below a controller forwards to it (BMICForwardDevice).
#include <cstdint>
#include <string>

class BmicCommand;

class BMICDevice {
public:
    virtual std::uint16_t maxLogicalDrives() = 0;
    virtual std::uint16_t maxPhysicalDrives() = 0;
    // One transmission of the command's request.
    virtual bool send(BmicCommand& command) = 0;
    // The reply size learnt for an opcode (0 when none was learnt).
    virtual std::uint32_t replySize(std::uint8_t& opcode) = 0;
    virtual void setReplySize(std::uint8_t& opcode, std::uint32_t& size) = 0;
    virtual ~BMICDevice() = default;

    // The key the retry rule remembers the device by (retry_rule.h): the
    // controller's address; for a drive (or enclosure processor) behind it,
    // the controller's address and the drive's number, so that what one
    // drive answered is never held against another. Empty: an access that
    // is remembered by nothing.
    virtual std::string retryKey() { return std::string(); }
    // The key of the device that takes this device's commands: the
    // controller's.
    virtual std::string targetRetryKey() { return retryKey(); }
    // The key of the drive of a number behind this device's controller (a
    // command that names the drive it is for).
    virtual std::string retryKeyOfDrive(std::uint16_t driveNumber) {
        const std::string controller = retryKey();
        return controller.empty() ? controller : controller + " drive " + std::to_string(driveNumber);
    }
};
