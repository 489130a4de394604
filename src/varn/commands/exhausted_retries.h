#pragma once
// What the library's retry rule (retry_rule.h) remembers between requests:
// the devices that answered every send of one request's whole budget with
// an answer the rule waits on (not ready, unit attention, busy, task set
// full, a driver's busy I/O control), and the commands they so answered.
//
// A device stuck so is not waited on again while it stays so: each later
// request to it is sent once, so that a device that stays not ready costs
// one budget, not one for every request. Any other answer from it (it
// answered well, or failed in a way the rule does not wait on) frees it: a
// device that answers again gets a whole budget for each request. Only the
// command that used up the budget is still sent once until the device
// answers that command otherwise: a device that never takes one command
// costs one budget for it, not one each time it is sent.
//
// Process-wide, by a key that names the device (a controller's address, a
// drive's address, a device node's path), so that every object made for the
// device shares it; each start of the storage library (a new inventory)
// begins with none.
#include <string>

class ExhaustedRetries {
public:
    // Whether a request of command to the device is sent once.
    static bool contains(const std::string& device, const std::string& command = std::string());
    // The device answered every send of command's whole budget so.
    static void add(const std::string& device, const std::string& command = std::string());
    // The device gave command another answer than those the rule waits on.
    static void answered(const std::string& device, const std::string& command = std::string());
    static void clear();
};
