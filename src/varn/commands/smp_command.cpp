/*
 * Sends an SMP request; execute first clears the function result an earlier run left.
 */
#include "varn/commands/smp_command.h"

bool SMPCommand::send(SCSIDevice& device) { return device.sendSMP(*this) && request_.functionResult == 0; }

bool SMPCommand::execute(SCSIDevice& device) {
    request_.functionResult = 0;
    bool result = send(device);
    return request_.functionResult == 0 && result;
}
