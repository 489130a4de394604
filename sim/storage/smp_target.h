#pragma once
// A device that answers SAS management (SMP) requests: an expander, or a
// controller's virtual expander. Adapter models hand it the request frame
// from its frame type (40h) on, without the CRC, and return its response
// frame (from frame type 41h on) to the initiator.
#include <cstdint>
#include <vector>

namespace sim::storage {

struct SmpExchange {
    std::vector<std::uint8_t> request;   // frame type, function, ... (no CRC)
    std::vector<std::uint8_t> response;  // frame type, function, function result, ... (no CRC)
    bool noResponse = false;             // the request timed out
};

class SmpTarget {
public:
    virtual ~SmpTarget() = default;
    virtual void execute(SmpExchange& exchange) = 0;
};

}  // namespace sim::storage
