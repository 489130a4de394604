#pragma once
// Reply sizes of controller commands. Controllers answer one opcode with
// records of different lengths, so the first data-in command of an opcode on
// a controller settles the size (the trait's length, or the length a first,
// probing reply reports) and the controller's transport keeps it for every
// later command of that opcode.
#include <cstddef>
#include <cstdint>
#include <map>

// The largest reply the 16-bit transfer length of a controller command can
// ask for.
inline constexpr std::uint32_t kMaxBmicTransferLength = 0xFFFF;

// The reply length a probing reply reports in the little-endian 32-bit field
// at the offset: 0 when the field does not lie wholly inside the reply, at
// most kMaxBmicTransferLength.
std::uint32_t probedReplySize(const std::uint8_t* reply, std::size_t length, std::uint32_t offset);

// The learnt reply sizes of one controller, by opcode (0: none learnt). A
// controller's transport keeps one for as long as it lives.
class BmicReplySizes {
public:
    std::uint32_t get(std::uint8_t opcode) const {
        auto it = sizes_.find(opcode);
        return it == sizes_.end() ? 0 : it->second;
    }
    void set(std::uint8_t opcode, std::uint32_t size) { sizes_[opcode] = size; }
    void clear() { sizes_.clear(); }

private:
    std::map<std::uint8_t, std::uint32_t> sizes_;
};
