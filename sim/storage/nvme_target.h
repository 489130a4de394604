#pragma once
// A device that answers NVMe commands: an NVMe controller as its driver's
// pass-through reaches it. The exchange carries the submission queue entry
// as the host built it (64 bytes, command dwords 0 to 15, little-endian)
// and the data phase; the target answers the completion's command-specific
// dword, its status and its data.
#include <cstdint>
#include <vector>

namespace sim::storage {

// Status code types and generic status codes of NVMe completions.
enum : std::uint8_t {
    kNvmeTypeGeneric = 0,
    kNvmeTypeCommandSpecific = 1,
    kNvmeSuccess = 0x00,
    kNvmeInvalidOpcode = 0x01,
    kNvmeInvalidField = 0x02,
    kNvmeInternalError = 0x06,
    kNvmeInvalidNamespace = 0x0B,
    kNvmeInvalidLogPage = 0x09,  // command specific
};

struct NvmeExchange {
    enum class Direction { None, In, Out, Both };

    std::uint8_t command[64] = {};
    std::uint32_t queue = 0;             // 0: the administration queue
    Direction direction = Direction::None;
    std::vector<std::uint8_t> dataOut;   // Out, Both
    std::uint32_t allocation = 0;        // In, Both: bytes the host takes

    std::uint32_t result = 0;            // completion dword 0
    std::uint8_t statusType = kNvmeTypeGeneric;
    std::uint8_t statusCode = kNvmeSuccess;
    std::vector<std::uint8_t> dataIn;
    bool noResponse = false;

    std::uint8_t opcode() const { return command[0]; }
    std::uint32_t dword(std::size_t n) const {
        const std::uint8_t* p = command + 4 * n;
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    }
    std::uint32_t namespaceId() const { return dword(1); }
    void fail(std::uint8_t type, std::uint8_t code) {
        statusType = type;
        statusCode = code;
        dataIn.clear();
    }
};

class NvmeTarget {
public:
    virtual ~NvmeTarget() = default;
    virtual void execute(NvmeExchange& exchange) = 0;
};

}  // namespace sim::storage
