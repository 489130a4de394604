/*
 * Decodes SCSI sense data once, in the constructor, so that the accessors just hand back stored
 * values. The first byte picks the layout; each read after that goes through at(), which gives 0
 * past the bytes that came. In descriptor format the constructor also walks the descriptors with
 * descriptorOffset, which stays usable afterwards and still reads the caller's buffer.
 */
#include "varn/common/sense_data.h"

#include <algorithm>

namespace Common {

SenseData::SenseData(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t capacity)
    : bytes_(bytes), length_(bytes == nullptr ? 0 : std::min(length, capacity)) {
    if (length_ < 2) return;
    const std::uint8_t code = bytes_[0] & 0x7F;
    if (code == 0x70 || code == 0x71) {
        format_ = Format::Fixed;
        deferred_ = code == 0x71;
        codesCame_ = length_ > 13;
        senseKey_ = at(2) & 0x0F;
        asc_ = at(12);
        ascq_ = at(13);
        for (std::uint32_t i = 0; i < 3; ++i) senseKeySpecific_[i] = at(15 + i);
        information_ = std::uint32_t{at(3)} << 24 | std::uint32_t{at(4)} << 16 | std::uint32_t{at(5)} << 8 | at(6);
    } else if (code == 0x72 || code == 0x73) {
        // Set before the descriptor reads below, because descriptorsEnd answers 0 for other
        // formats and no descriptor would be found.
        format_ = Format::Descriptor;
        deferred_ = code == 0x73;
        codesCame_ = length_ > 3;
        senseKey_ = at(1) & 0x0F;
        asc_ = at(2);
        ascq_ = at(3);
        // The sense-key-specific descriptor counts only where it comes first,
        // and whole.
        if (descriptorsEnd() >= 16 && at(8) == 0x02 && at(9) == 0x06) {
            for (std::uint32_t i = 0; i < 3; ++i) senseKeySpecific_[i] = at(12 + i);
        }
        const int info = descriptorOffset(0x00, 0x0A);
        if (info >= 0) {
            const auto p = static_cast<std::uint32_t>(info);
            information_ =
                std::uint32_t{at(p + 8)} << 24 | std::uint32_t{at(p + 9)} << 16 | std::uint32_t{at(p + 10)} << 8 | at(p + 11);
        }
    } else {
        length_ = 0;
    }
}

std::uint32_t SenseData::descriptorsEnd() const {
    if (format_ != Format::Descriptor) return 0;
    // With byte 7 at 12 but 18 bytes come, the end is 18, not 20.
    return std::min<std::uint32_t>(length_, 8u + at(7));
}

int SenseData::descriptorOffset(std::uint8_t type, std::uint8_t minimumLength) const {
    const std::uint32_t end = descriptorsEnd();
    // The two header bytes count in each step, so a descriptor of length 0 still moves the walk
    // on.
    for (std::uint32_t pos = 8; pos + 2 <= end; pos += 2u + at(pos + 1)) {
        const std::uint32_t length = at(pos + 1);
        // A descriptor that does not end within what came is not there.
        if (pos + 2 + length > end) return -1;
        if (at(pos) == type && length >= minimumLength) return static_cast<int>(pos);
    }
    return -1;
}

}  // namespace Common
