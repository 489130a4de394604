/*
 * Sends the pause or resume selector in a zero-filled eight-byte request.
 */
#include "varn/commands/csmi_command.h"

bool CSMIPauseResumeActivity::execute(CSMIDevice& device) {
    std::uint8_t request[requestLength] = {};
    request[0] = selector_;
    return device.send(request);
}
