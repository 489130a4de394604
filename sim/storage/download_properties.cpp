/*
 * Encodes a drive's firmware download properties as a vendor page and as a mode page. Both take
 * the two flags from one helper, so the pages cannot disagree about them.
 */
#include "sim/storage/download_properties.h"

#include <algorithm>

namespace sim::storage {
namespace {

constexpr std::size_t kPageSize = 60;
constexpr std::uint8_t kPageCode = 0xD0;
constexpr std::size_t kBufferAt = 10, kFlagsAt = 53;
constexpr std::uint8_t kTfwdl = 0x80, kFfwdl = 0x40;
constexpr std::uint8_t kModePage = 0x09;
constexpr std::size_t kModePageSize = 16, kModeFlagsAt = 14;

std::uint8_t flagBits(const DownloadProperties& p) {
    return static_cast<std::uint8_t>((p.tfwdl ? kTfwdl : 0) | (p.ffwdl ? kFfwdl : 0));
}

// Modes without a bit of their own are ignored and duplicates change nothing: 05h, 07h and 0Fh
// give 10h | 08h | 01h = 19h.
std::uint8_t modeBits(const Bytes& modes) {
    auto takes = [&modes](std::uint8_t mode) { return std::find(modes.begin(), modes.end(), mode) != modes.end(); };
    std::uint8_t bits = 0;
    if (takes(0x0F)) bits |= 0x01;
    if (takes(0x0E)) bits |= 0x02;
    if (takes(0x0D)) bits |= 0x04;
    if (takes(0x07)) bits |= 0x08;
    if (takes(0x05)) bits |= 0x10;
    return bits;
}

}  // namespace

Bytes encodeDownloadPropertiesPage(std::uint8_t peripheral, const DownloadProperties& properties) {
    Bytes page(kPageSize, 0);
    page[0] = peripheral;
    page[1] = kPageCode;
    putBig16(page, 2, static_cast<std::uint16_t>(kPageSize - 4));
    // Rounds down to whole KiB, so 1023 bytes reads as 0, and caps at FFFFh instead of wrapping.
    putBig16(page, kBufferAt, static_cast<std::uint16_t>(std::min<std::uint32_t>(properties.bufferBytes / 1024, 0xFFFF)));
    // The mode bits end at bit 4, clear of the flags: mode 07h with ffwdl gives 48h.
    page[kFlagsAt] = static_cast<std::uint8_t>(modeBits(properties.modes) | flagBits(properties));
    return page;
}

Bytes encodeDownloadFlagsModePage(const DownloadProperties& properties, bool changeable) {
    Bytes page(kModePageSize, 0);
    page[0] = kModePage;
    page[1] = static_cast<std::uint8_t>(kModePageSize - 2);
    // The changeable form keeps its header but leaves the flags zero.
    if (!changeable) page[kModeFlagsAt] = flagBits(properties);
    return page;
}

}  // namespace sim::storage
