#pragma once
// The ATA transport of a drive: ATA commands go to the drive's device
// address, which chooses the SAT command through a controller, the
// operating system's SCSI pass-through or its ATA pass-through.
#include <string>

#include "varn/commands/device_access.h"

class ConcreteATADevice : public ATADevice {
public:
    explicit ConcreteATADevice(const std::string& address);

    // Through the command cache's ATA pass-through with the command's cache
    // flags (never cached); the entry point's result unchanged.
    bool send(ATACommand& command) override;

    const std::string& ataAddress() const { return address_; }

private:
    std::string address_;
};
