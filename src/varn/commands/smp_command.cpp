#include "varn/commands/smp_command.h"

#include <cstring>

SMPCommand::SMPCommand() { std::memset(&request_, 0, sizeof request_); }

bool SMPCommand::send(SCSIDevice& device) { return device.sendSMP(*this) && request_.functionResult == 0; }

bool SMPCommand::execute(SCSIDevice& device) {
    request_.functionResult = 0;
    bool result = send(device);
    return request_.functionResult == 0 && result;
}
