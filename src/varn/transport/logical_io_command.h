#pragma once
// One read or write of blocks of a logical drive, sent through the drive's
// LogicalIODevice transport. The command holds the request record; the
// caller fills it (direction, first block, buffer, length, block size) and
// owns the buffer.
#include "varn/commands/device_access.h"
#include "varn/sysmod/logical_io_request.h"

class LogicalIOCommand {
public:
    LogicalIOCommand() = default;
    virtual ~LogicalIOCommand() = default;
    LogicalIOCommand(const LogicalIOCommand&) = delete;
    LogicalIOCommand& operator=(const LogicalIOCommand&) = delete;

    // One transmission through the device's transport.
    bool execute(LogicalIODevice& device) { return device.send(*this); }

    Interface::SysMod::Command::LogicalIORequest* request() { return &request_; }
    const Interface::SysMod::Command::LogicalIORequest* request() const { return &request_; }

private:
    Interface::SysMod::Command::LogicalIORequest request_{};
};
