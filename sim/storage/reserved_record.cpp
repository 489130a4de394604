/*
 * Reads a drive's reserved record from the scenario and lays it out as the bytes of its reserved
 * area. The reader checks field widths and fills defaults; the encoder starts from a zeroed area,
 * places each field at its fixed offset and computes the CRC last, since it covers the fields
 * before it.
 */
#include "sim/storage/reserved_record.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "sim/scenario_reader.h"

namespace sim::storage {
namespace {

constexpr std::size_t kSerial = 4192;
constexpr std::size_t kDriveTable = 16437;
constexpr std::size_t kDriveEntry = 28;

// Writes value most significant byte first: 9 with width 2 becomes 00h 09h. Bytes that would fall
// past the end of out are dropped.
void putBe(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width && at + i < out.size(); ++i)
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

// CRC-32 (ISO-HDLC: reflected polynomial EDB88320h, initial and final
// inversion), as zlib's crc32 with the initial value 0 computes it.
std::uint32_t crc32Of(const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // The mask 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace

std::optional<ReservedRecord> readReservedRecord(ScenarioObject& entry, std::uint32_t blockLength) {
    auto item = entry.optionalObject("reservedRecord");
    if (!item) return std::nullopt;
    ReservedRecord r;
    r.lba = item->number<std::uint64_t>("lba", 0);
    // The default is the least number of blocks that holds a table of eight drives: 16437 + 28 * 8
    // = 16661 bytes, which is 33 blocks of 512. The upper limit keeps the area within 64 MiB.
    r.blocks = item->number<std::uint32_t>("blocks", (kDriveTable + kDriveEntry * 8 + blockLength - 1) / blockLength, 1,
                                           (64u << 20) / blockLength);
    r.driveIndex = item->number<std::uint8_t>("driveIndex", 0);
    r.version = item->number<std::uint16_t>("version", r.version);
    r.signature = item->text("signature", r.signature);
    r.serial = item->text("serial", "");
    if (r.signature.size() > 8 || r.serial.size() > 16) item->fail("serial", "or signature is longer than its field (16, 8)");
    if (const nlohmann::json* list = item->raw("drives")) {
        if (!list->is_array()) item->fail("drives", "must be a list of [box, bay] pairs");
        for (std::size_t i = 0; i < list->size(); ++i) {
            const nlohmann::json& pair = (*list)[i];
            const std::string path = item->memberPath("drives") + "[" + std::to_string(i) + "]";
            if (!pair.is_array() || pair.size() != 2) item->fail("drives", "needs [box, bay] pairs");
            r.drives.emplace_back(static_cast<std::uint8_t>(ScenarioObject::wholeNumber(pair[0], path, 0, 255)),
                                  static_cast<std::uint8_t>(ScenarioObject::wholeNumber(pair[1], path, 0, 255)));
        }
    }
    r.length = item->optionalNumber<std::uint32_t>("length");
    r.badCrc = item->flag("badCrc", false);
    item->finish();
    return r;
}

std::vector<std::uint8_t> encodeReservedRecord(const ReservedRecord& r, std::uint32_t blockLength) {
    std::vector<std::uint8_t> out(std::size_t{r.blocks} * blockLength, 0);
    if (out.empty()) return out;
    out[0] = r.driveIndex;
    for (std::size_t i = 0; i < r.signature.size() && 8 + i < out.size(); ++i) out[8 + i] = static_cast<std::uint8_t>(r.signature[i]);
    putBe(out, 16, r.version, 2);
    // A given length goes into the record as it stands, even when it differs from the area's size.
    const std::uint32_t length = r.length.value_or(static_cast<std::uint32_t>(out.size()));
    putBe(out, 24, length, 4);
    for (std::size_t i = 0; i < r.serial.size() && kSerial + i < out.size(); ++i)
        out[kSerial + i] = static_cast<std::uint8_t>(r.serial[i]);
    for (std::size_t i = 0; i < r.drives.size(); ++i) {
        const std::size_t at = kDriveTable + kDriveEntry * i;
        // Both bytes of an entry must fit, or the entry is left out. An area of 33 blocks of 512
        // bytes has room for entries 0 to 16.
        if (at + 1 < out.size()) {
            out[at] = r.drives[i].first;
            out[at + 1] = r.drives[i].second;
        }
    }
    // The CRC covers bytes 8 to length - 1, as far as the area holds them.
    const std::size_t end = std::min<std::size_t>(length, out.size());
    std::uint32_t crc = 0;
    // With 8 bytes or fewer there is nothing to cover; the test also keeps end - 8 from wrapping
    // around, and the CRC stays 0.
    if (end > 8) crc = crc32Of(out.data() + 8, end - 8);
    // The CRC's own field, bytes 4 to 7, lies outside the covered range, so storing it does not
    // alter the result. Flipping one bit is enough for a mismatch.
    putBe(out, 4, r.badCrc ? crc ^ 1u : crc, 4);
    return out;
}

}  // namespace sim::storage
