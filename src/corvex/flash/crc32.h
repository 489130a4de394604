#pragma once
// The standard CRC-32 (reflected, polynomial 04C11DB7h, initial value
// FFFFFFFFh, final complement: the CRC of IEEE 802.3 and zlib), used by the
// image decoder. The Fenrik images carry the same CRC (fenrik_format.h).
//
// One table of 256 entries serves every computation; it is a constant,
// built by the compiler, so no thread ever sees it half made.
#include <array>
#include <cstddef>
#include <cstdint>

namespace crc32_table {

// Entry n is the reflected CRC of the single byte n.
constexpr std::array<std::uint32_t, 256> make() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

}  // namespace crc32_table

class Crc32 {
public:
    Crc32() { reset(); }
    // Resets, then takes the bytes.
    Crc32(const void* bytes, std::size_t length) {
        reset();
        update(bytes, length);
    }
    virtual ~Crc32() = default;

    void reset() { running_ = 0xFFFFFFFFu; }
    void update(const void* bytes, std::size_t length) {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        for (std::size_t i = 0; i < length; ++i) running_ = kTable[(running_ ^ p[i]) & 0xFFu] ^ (running_ >> 8);
    }
    std::uint32_t value() const { return ~running_; }

    static constexpr std::array<std::uint32_t, 256> kTable = crc32_table::make();

private:
    std::uint32_t running_ = 0xFFFFFFFFu;
};

static_assert(Crc32::kTable[1] == 0x77073096u && Crc32::kTable[128] == 0xEDB88320u);
