/*
 * Writes and reads integers most significant byte first, one byte at a time, so neither host byte
 * order nor alignment matters. The caller must provide the full width of the field.
 */
#pragma once
// Big-endian fields of CDBs and SCSI replies.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace Commands::BigEndian {

inline void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}
// Bits 24 to 31 are dropped: 0x01020304 is stored as 02 03 04.
inline void put24(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 16);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value);
}
inline void put32(std::uint8_t* at, std::uint32_t value) {
    put16(at, static_cast<std::uint16_t>(value >> 16));
    put16(at + 2, static_cast<std::uint16_t>(value));
}
inline void put64(std::uint8_t* at, std::uint64_t value) {
    put32(at, static_cast<std::uint32_t>(value >> 32));
    put32(at + 4, static_cast<std::uint32_t>(value));
}
inline std::uint16_t get16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }
inline std::uint32_t get32(const std::uint8_t* at) {
    // Widened before shifting, since a byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// Turns a big-endian field of a reply buffer into host order in place.
inline void toHostInPlace(std::uint8_t* field, std::size_t size) {
    // A second call on the same field turns it back, so convert each field once.
    if constexpr (std::endian::native == std::endian::little) std::reverse(field, field + size);
}

}  // namespace Commands::BigEndian
