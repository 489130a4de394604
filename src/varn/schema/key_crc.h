#pragma once
// The CRC-32 behind the device keys that are computed from texts (addresses,
// node names, serial numbers): zlib's crc32, started from 0, so that a key
// is the same on every run for the same text.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Schema {

// The CRC-32 of the bytes, continuing from crc (0 starts a new one).
std::uint32_t keyCrc32(const void* bytes, std::size_t length, std::uint32_t crc = 0);
// The CRC-32 of the text's bytes, its whole length, no terminator.
std::uint32_t keyCrc32(const std::string& text);

}  // namespace Schema
