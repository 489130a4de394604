#pragma once
// Data direction of a request record, as every transport numbers it.
#include <cstdint>

enum DataDirection : std::uint32_t {
    DataIn = 0,    // device to host
    DataOut = 2,   // host to device
    DataBoth = 4,  // both ways through the same buffer
    NoData = 5,
};
