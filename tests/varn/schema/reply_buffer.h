#pragma once
// Controller replies built in the tests from the byte layouts: a zeroed
// buffer and little-endian fields written at given offsets.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace SchemaTest {

class ReplyBuffer {
public:
    explicit ReplyBuffer(std::size_t size) : bytes_(size, 0) {}

    // The value's low width bytes, least significant first.
    ReplyBuffer& put(std::size_t offset, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) bytes_.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
        return *this;
    }
    ReplyBuffer& byte(std::size_t offset, std::uint8_t value) { return put(offset, value, 1); }
    ReplyBuffer& word(std::size_t offset, std::uint16_t value) { return put(offset, value, 2); }
    ReplyBuffer& dword(std::size_t offset, std::uint32_t value) { return put(offset, value, 4); }
    ReplyBuffer& qword(std::size_t offset, std::uint64_t value) { return put(offset, value, 8); }

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::span<std::uint8_t> mutableBytes() { return bytes_; }
    std::uint8_t at(std::size_t offset) const { return bytes_.at(offset); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace SchemaTest
