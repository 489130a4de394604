#pragma once
// The controller-command (BMIC) access of a device. A controller's transport
// sends; every device below a controller forwards to it (BMICForwardDevice).
#include <cstdint>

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

    // Whether the device answered every transmission of one command's whole
    // retry budget with a condition worth retrying (BmicCommand::execute):
    // such a device is not waited on again, each later command is sent once.
    // The controller's transport keeps the mark; an access without one keeps
    // nothing.
    virtual bool retriesExhausted() { return false; }
    virtual void noteRetriesExhausted() {}
};
