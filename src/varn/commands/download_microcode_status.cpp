/*
 * Fetches the download status page, picks out the primary subenclosure's descriptor and words its
 * status for people. A send must come before primary(), which reads only the page and byte count
 * that the last send left behind. The describing function needs no device and works on any
 * descriptor value.
 */
#include "varn/commands/download_microcode_status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "varn/commands/big_endian.h"
#include "varn/common/reply_length.h"

namespace {

constexpr std::uint8_t kReceiveDiagnosticResults = 0x1C;
constexpr std::uint8_t kPageCode = 0x0E;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kDescriptorSize = 16;

const char* meaning(std::uint8_t status) {
    switch (status) {
    case 0x00: return "no download in progress";
    case 0x01: return "download in progress, more microcode expected";
    case 0x02: return "complete, saving the microcode";
    case 0x03: return "complete, saving the deferred microcode";
    case 0x10: return "complete, the new microcode runs";
    case 0x11: return "complete, the new microcode runs after a hard reset or power on";
    case 0x12: return "complete, the new microcode runs after power on";
    case 0x13: return "complete, the new microcode runs after its activation";
    case 0x80: return "error in a field of the download, microcode discarded";
    case 0x81: return "error in the microcode image, microcode discarded";
    case 0x82: return "download timed out, microcode discarded";
    case 0x83: return "internal error, a new image is needed before a reset";
    case 0x84: return "internal error, a reset is safe";
    case 0x85: return "activation without deferred microcode";
    default: break;
    }
    // Codes without their own text fall through to these ranges, and the order matters because
    // each test relies on the ones before it. 0x05 is interim, 0x20 complete without error, 0x75
    // vendor specific, 0x90 an error and 0xF3 a vendor specific error.
    if (status < 0x10) return "interim status";
    if (status < 0x70) return "complete without error";
    if (status < 0x80) return "vendor specific";
    if (status < 0xF0) return "error";
    return "vendor specific error";
}

}  // namespace

std::string describeDownloadMicrocodeStatus(const DownloadMicrocodeStatus& status) {
    char text[160];
    std::snprintf(text, sizeof text, "%02Xh (%s", status.status, meaning(status.status));
    std::string out = text;
    // Only status 01h waits for more data, so only then is the expected buffer position added. The
    // parenthesis opened above stays open until the return.
    if (status.status == 0x01) {
        std::snprintf(text, sizeof text, " at buffer ID %u offset %lu", static_cast<unsigned>(status.expectedBufferId),
                      static_cast<unsigned long>(status.expectedBufferOffset));
        out += text;
    }
    if (status.additionalStatus != 0) {
        std::snprintf(text, sizeof text, ", additional status %02Xh", status.additionalStatus);
        out += text;
    }
    return out + ")";
}

bool ReadDownloadMicrocodeStatus::send(SCSIDevice& device) {
    // Clearing the page and the count first means a failed send leaves nothing of an earlier reply
    // for primary() to find.
    std::memset(&page_, 0, sizeof page_);
    received_ = 0;
    std::uint8_t cdb[6] = {kReceiveDiagnosticResults, 0x01, kPageCode, 0, 0, 0};
    // The allocation length is the whole record, 4104 bytes, stored big-endian as 10 08 in CDB
    // bytes 3 and 4.
    Commands::BigEndian::put16(cdb + 3, static_cast<std::uint16_t>(sizeof page_));
    const bool result =
        transmit(device, cdb, sizeof cdb, DataIn, reinterpret_cast<std::uint8_t*>(&page_), sizeof page_);
    // Only the bytes that came back are read.
    if (result) received_ = std::min<std::uint32_t>(receivedLength(), sizeof page_);
    return result;
}

std::optional<DownloadMicrocodeStatus> ReadDownloadMicrocodeStatus::primary() const {
    // A count below 8 also covers an object never sent or whose send failed.
    if (received_ < kHeaderSize || page_.pageCode != kPageCode) return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&page_);
    const std::size_t end = Common::ReplyExtent(bytes, sizeof page_, received_, Common::kPageLength).bytes().size();
    // A descriptor must fit whole before the end: with an end of 40 those at 8 and 24 are read,
    // with 39 only the one at 8.
    for (std::size_t at = kHeaderSize; at + kDescriptorSize <= end; at += kDescriptorSize) {
        const std::uint8_t* d = bytes + at;
        // Secondary subenclosures are passed over, so the primary one need not come first.
        if (d[1] != 0) continue;
        DownloadMicrocodeStatus status;
        status.subenclosure = d[1];
        status.status = d[2];
        status.additionalStatus = d[3];
        status.maximumImageSize = Commands::BigEndian::get32(d + 4);
        status.expectedBufferId = d[11];
        status.expectedBufferOffset = Commands::BigEndian::get32(d + 12);
        return status;
    }
    return std::nullopt;
}
