/*
 * Builds SCSI exchanges for the simulated targets and takes their answers apart. A test makes an
 * exchange with dataIn, dataOut or noData, lets a target execute it, then compares byte ranges or
 * passes it to senseOf, whose result can be compared with one from sense() whichever format the
 * target used.
 */
#pragma once
// Building exchanges for the simulated SCSI targets and reading their
// answers by the layouts of the standards.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/storage/scsi_target.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;
using sim::storage::ScsiExchange;

inline ScsiExchange dataIn(Bytes cdb, std::uint32_t allocation = 4096) {
    ScsiExchange e;
    e.cdb = std::move(cdb);
    e.direction = ScsiExchange::Direction::In;
    e.allocation = allocation;
    return e;
}

inline ScsiExchange dataOut(Bytes cdb, Bytes data) {
    ScsiExchange e;
    e.cdb = std::move(cdb);
    e.direction = ScsiExchange::Direction::Out;
    e.dataOut = std::move(data);
    return e;
}

inline ScsiExchange noData(Bytes cdb) {
    ScsiExchange e;
    e.cdb = std::move(cdb);
    return e;
}

// Offset and length are 24-bit fields, high byte first, and higher bits are dropped: 4096 becomes
// 00h, 10h, 00h.
inline Bytes writeBufferCdb(std::uint8_t mode, std::uint32_t offset, std::uint32_t length, std::uint8_t id = 0) {
    return {0x3B, mode, id, static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 8),
            static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0};
}

// The range is not checked, so at + n must not pass the end of b.
inline Bytes slice(const Bytes& b, std::size_t at, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

inline std::string text(const Bytes& b, std::size_t at, std::size_t n) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

inline std::uint32_t big32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The sense key, ASC, ASCQ and sense-key-specific bytes of an answer, read
// from fixed (70h) or descriptor (72h) sense data.
struct Sense {
    // A real sense key has four bits, so FFh marks an answer without readable sense data.
    std::uint8_t key = 0xFF, asc = 0xFF, ascq = 0xFF;
    Bytes sks;
    bool operator==(const Sense&) const = default;
};

inline Sense senseOf(const ScsiExchange& e) {
    Sense s;
    const Bytes& b = e.sense;
    if (b.size() >= 18 && (b[0] & 0x7F) == 0x70) {
        s = {static_cast<std::uint8_t>(b[2] & 0x0F), b[12], b[13], (b[15] & 0x80) ? slice(b, 15, 3) : Bytes{}};
    } else if (b.size() >= 8 && (b[0] & 0x7F) == 0x72) {
        s = {static_cast<std::uint8_t>(b[1] & 0x0F), b[2], b[3], {}};
        // Steps over each descriptor by its 2 header bytes and its own length.
        for (std::size_t at = 8; at + 2 <= b.size(); at += 2 + b[at + 1])
            if (b[at] == 0x02 && b[at + 1] == 0x06) s.sks = slice(b, at + 4, 3);
    }
    return s;
}

inline Sense sense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, Bytes sks = {}) {
    return Sense{key, asc, ascq, std::move(sks)};
}

}  // namespace simtest
