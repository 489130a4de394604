#pragma once
// The logical I/O transport of a logical drive: block reads and writes go
// to the drive's device address, which chooses between SCSI READ(16) and
// WRITE(16) to the drive and BMIC block commands to its controller.
#include <string>

#include "varn/commands/device_access.h"

class ConcreteLogicalIODevice : public LogicalIODevice {
public:
    explicit ConcreteLogicalIODevice(const std::string& address);

    // Through the command cache's pass-through; true when the entry point
    // succeeded and the request's low-level status is 0.
    bool send(LogicalIOCommand& command) override;

    const std::string& logicalIOAddress() const { return address_; }

private:
    std::string address_;
};
