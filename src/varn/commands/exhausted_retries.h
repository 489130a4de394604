#pragma once
// What the library's retry rules remember between requests: the devices that
// answered every try of one request's whole retry budget with a condition the
// rule waits on (a controller command's NOT READY or UNIT ATTENTION, an I/O
// control's busy driver). Such a device stays so: it is not waited on again,
// each later request to it is tried once, so that it costs one budget of
// waiting, not one for every request.
//
// Process-wide, by a key that names the device (a controller's address, a
// device node's path), so that every object made for the device shares it;
// each start of the storage library (a new inventory) begins with none.
#include <string>

class ExhaustedRetries {
public:
    static bool contains(const std::string& device);
    static void add(const std::string& device);
    static void clear();
};
