#pragma once
// The controller-command access of every device below a controller: each
// call climbs to the parent until the controller's own transport answers.
#include "varn/commands/bmic_device.h"

class BMICForwardDevice : public BMICDevice {
public:
    std::uint16_t maxLogicalDrives() override;
    std::uint16_t maxPhysicalDrives() override;
    bool send(BmicCommand& command) override;
    std::uint32_t replySize(std::uint8_t& opcode) override;
    void setReplySize(std::uint8_t& opcode, std::uint32_t& size) override;
    // The controller's key; a drive's (driveNumberBehindController) is its
    // own, of the controller and its number.
    std::string retryKey() override;
    std::string retryKeyOfDrive(std::uint16_t driveNumber) override;
    std::string targetRetryKey() override;

protected:
    // The number the controller knows this device by, when it is a drive
    // (or an enclosure processor) behind it; none for the others.
    virtual bool driveNumberBehindController(std::uint16_t& number);

private:
    // The parent's controller-command access; null when this object is not
    // a device, has no parent, or the parent has no such access.
    BMICDevice* parentDevice();
};
