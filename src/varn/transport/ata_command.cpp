/*
 * Wraps the overridable send and postReceive in one fixed sequence that a command object can
 * repeat.
 */
#include "varn/transport/ata_command.h"

#include "varn/common/text_helpers.h"

static_assert(sizeof(Interface::SysMod::Command::ATARequest::returnedRegisters) == 11);

bool ATACommand::execute(ATADevice& device) {
    std::memset(returnedRegisters_, 0, sizeof returnedRegisters_);
    std::memset(request_.returnedRegisters, 0, sizeof request_.returnedRegisters);
    request_.timeout = timeout_;
    bool result = send(device);
    if (result) postReceive();
    // Runs after a failed send too, and after postReceive, so registers that postReceive alters
    // are kept as altered.
    std::memcpy(returnedRegisters_, request_.returnedRegisters, sizeof returnedRegisters_);
    return result;
}

std::string ATACommand::returnedRegistersText() const {
    return Common::toHexString(returnedRegisters_, sizeof returnedRegisters_, " ");
}
