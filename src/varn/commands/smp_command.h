#pragma once
// One SAS management (SMP) request to an expander, sent through the device's
// SCSIDevice transport. It has no status part: the outcome is the record's
// function result (0 accepted) and low-level status.
#include <cstdint>

#include "varn/commands/device_access.h"
#include "varn/commands/smp_request.h"

class SMPCommand {
public:
    SMPCommand() = default;
    virtual ~SMPCommand() = default;
    SMPCommand(const SMPCommand&) = delete;
    SMPCommand& operator=(const SMPCommand&) = delete;

    // One transmission: true when the device took it and the function
    // result is 0.
    virtual bool send(SCSIDevice& device);
    // Clears the function result and sends; false whenever the function
    // result is not 0 afterwards.
    bool execute(SCSIDevice& device);

    Interface::SysMod::Command::SMPRequest* request() { return &request_; }
    const Interface::SysMod::Command::SMPRequest* request() const { return &request_; }

protected:
    Interface::SysMod::Command::SMPRequest request_;
};
