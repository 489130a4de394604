/*
 * Requests VPD page 83h into a zeroed local buffer and reads its designators through
 * walkDesignators, which checks the page code and the bounds. One command keeps every complete
 * designator as a list entry, the other copies two kinds into the caller's record.
 */
#include "varn/commands/vpd_page_83.h"

#include <algorithm>
#include <cstring>

#include "varn/common/text_helpers.h"
#include "varn/common/reply_length.h"

namespace {

// 0x9D is 157, the length of both reply buffers.
constexpr std::uint8_t inquiryVpd83[6] = {0x12, 0x01, 0x83, 0x00, 0x9D, 0x00};

}  // namespace

bool VPDPage83::send(SCSIDevice& device) {
    // Reset before the transfer, so a failed send leaves no earlier results.
    designators_.clear();
    whole_ = false;
    std::uint8_t reply[length] = {};
    std::uint8_t cdb[6];
    std::memcpy(cdb, inquiryVpd83, sizeof cdb);
    if (!transmit(device, cdb, sizeof cdb, DataIn, reply, length)) return false;
    // Only the bytes that arrived are read.
    const std::uint32_t received = receivedLength();
    whole_ = Common::ReplyExtent(reply, length, received, Common::kPageLength).whole();
    // A page this short still counts as a successful send, with an empty list.
    if (received < 4 || reply[3] <= 7) return true;
    walkDesignators(reply, received, [&](const std::uint8_t* header, const std::uint8_t* bytes) {
        Designator d;
        // Header bytes 61h and 93h give code set 1, protocol 6, type 3, association 1 and piv
        // true.
        d.codeSet = header[0] & 0x0F;
        d.protocolIdentifier = static_cast<std::uint8_t>(header[0] >> 4);
        d.designatorType = header[1] & 0x0F;
        d.association = (header[1] >> 4) & 0x03;
        d.piv = (header[1] & 0x80) != 0;
        d.designatorLength = header[3];
        d.designator.assign(reinterpret_cast<const char*>(bytes), d.designatorLength);
        d.designatorHex = Common::toHexString(bytes, d.designatorLength, "");
        designators_.push_back(std::move(d));
    });
    return true;
}

bool VolumeIdentification::send(SCSIDevice& device) {
    std::uint8_t reply[length] = {};
    std::uint8_t cdb[6];
    std::memcpy(cdb, inquiryVpd83, sizeof cdb);
    // 28 is the room for both wanted designators with their 4-byte headers: 20 + 8.
    if (transmit(device, cdb, sizeof cdb, DataIn, reply, length) && receivedLength() >= 4 && reply[3] >= 28) {
        walkDesignators(reply, receivedLength(), [&](const std::uint8_t* header, const std::uint8_t* bytes) {
            std::uint8_t type = header[1] & 0x0F;
            std::uint8_t size = header[3];
            // The top four bits of the first byte are the NAA format, so 60h passes. A later match
            // overwrites an earlier one.
            if (type == 0x03 && size == 16 && (bytes[0] >> 4) == 0x6)
                std::memcpy(result_->naa, bytes, 16);
            else if (type == 0x00 && size == 4)
                std::memcpy(result_->vendorSpecific, bytes, 4);
        });
    }
    return std::any_of(std::begin(result_->naa), std::end(result_->naa), [](std::uint8_t b) { return b != 0; });
}
