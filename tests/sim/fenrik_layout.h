#pragma once
// Fenrik images laid out byte by byte from the format's tables (header,
// status and request blocks, 40-byte instruction records, data), for the
// tests of the simulated controller's reader and of the drive updates it
// keeps: written here, never by the library's builder, so that a layout
// fault on either side shows.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/storage/fenrik_reader.h"

namespace fenriktest {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t get32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
inline void putText(Bytes& b, std::size_t at, std::size_t width, const std::string& text, std::uint8_t pad = ' ') {
    for (std::size_t i = 0; i < width; ++i) b[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : pad;
}

// The CRCs from the header's own offsets and sizes, the header's last.
inline void seal(Bytes& image) {
    const std::uint32_t requestSize = get32(image, 28), dataOffset = get32(image, 36), dataSize = get32(image, 40);
    put32(image, 20, sim::storage::crc32(image.data() + 48, 44));
    put32(image, 32, sim::storage::crc32(image.data() + 92, requestSize));
    put32(image, 44, sim::storage::crc32(image.data() + dataOffset, dataSize));
    put32(image, 8, sim::storage::crc32(image.data() + 12, 36));
}

// A SCSI instruction ("S").
inline Bytes scsi(std::uint8_t timeout, std::uint16_t flags, std::uint32_t transfer, std::uint32_t dataOffset,
                  std::uint32_t dataLength, std::uint16_t repeat, std::uint16_t delay, const Bytes& cdb) {
    Bytes r(40, 0);
    r[0] = 0x53;
    r[1] = timeout;
    put16(r, 2, flags);
    put32(r, 4, transfer);
    put32(r, 8, dataOffset);
    put32(r, 12, dataLength);
    put16(r, 16, repeat);
    put16(r, 18, delay);
    r[23] = static_cast<std::uint8_t>(cdb.size());
    std::memcpy(r.data() + 24, cdb.data(), cdb.size());
    return r;
}

// A controller instruction ("C").
inline Bytes ctrl(std::uint8_t command, const Bytes& parameters) {
    Bytes r(40, 0);
    r[0] = 0x43;
    r[23] = static_cast<std::uint8_t>(1 + parameters.size());
    r[24] = command;
    if (!parameters.empty()) std::memcpy(r.data() + 25, parameters.data(), parameters.size());
    return r;
}

// A whole, sealed image of the instructions and the data, for a drive that
// runs revision (the status's old revision, the request's versions and the
// drive's revision), built on 28 February 2026 at 23:59:01.
inline Bytes image(const std::vector<Bytes>& instructions, const Bytes& data, const std::string& revision) {
    const std::uint32_t count = static_cast<std::uint32_t>(instructions.size());
    const std::uint32_t requestSize = 112 + 40 * count;
    const std::uint32_t dataSize = static_cast<std::uint32_t>(data.size());
    Bytes image(92 + requestSize + dataSize, 0);
    put32(image, 0, 0x436C4272);
    put32(image, 4, 48);
    put32(image, 12, 48);
    put32(image, 16, 44);
    put32(image, 24, 92);
    put32(image, 28, requestSize);
    put32(image, 36, 92 + requestSize);
    put32(image, 40, dataSize);
    // Status.
    put32(image, 48, 44);
    put32(image, 56, 1);
    put32(image, 60, 2026 << 16 | 2 << 8 | 28);
    put32(image, 64, 23 << 16 | 59 << 8 | 1);
    putText(image, 76, 4, revision);
    // Request.
    put32(image, 92, 112);
    put32(image, 96, 0x04);
    putText(image, 100, 32, "ZERIVAR 6.30.8.0");
    putText(image, 132, 4, revision);
    putText(image, 136, 4, revision);
    putText(image, 140, 4, "0102");
    putText(image, 144, 8, "ORIOLE");
    putText(image, 152, 16, "");
    putText(image, 168, 4, revision);
    putText(image, 172, 20, "S3RIAL0042", 0);
    put32(image, 192, 112);
    put32(image, 196, count);
    put32(image, 200, 40);
    for (std::uint32_t i = 0; i < count; ++i) std::memcpy(image.data() + 204 + 40 * i, instructions[i].data(), 40);
    std::copy(data.begin(), data.end(), image.begin() + 92 + requestSize);
    seal(image);
    return image;
}

}  // namespace fenriktest
