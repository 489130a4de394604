#pragma once
// The sense data a device returns with CHECK CONDITION, read in one place
// for every road that sends a command (controller commands, SCSI commands
// to drives and enclosure processors, firmware downloads, the framework's
// pass-through requests).
//
// Two formats: fixed (response code 70h current, 71h deferred; sense key in
// byte 2, ASC and ASCQ in bytes 12 and 13, INFORMATION in bytes 3 to 6, the
// sense-key-specific bytes 15 to 17) and descriptor (72h current, 73h
// deferred; sense key in byte 1, ASC and ASCQ in bytes 2 and 3, then the
// descriptors from byte 8, as many bytes as byte 7 says). Only what came is
// read: the length the request reports, never more than the buffer the data
// came in; a field past it reads 0, and a descriptor that does not end within
// it is not there. Any other response code, or fewer than two bytes, is no
// sense data: every field reads 0. A SenseData reads its bytes while it
// lives (descriptorOffset): it lives no longer than the buffer.
#include <cstdint>

namespace Common {

class SenseData {
public:
    enum class Format : std::uint8_t { None, Fixed, Descriptor };

    SenseData() = default;
    // length: the bytes the request says came; capacity: the size of the
    // buffer they came in (the smaller of the two bounds every read).
    SenseData(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t capacity);
    SenseData(const std::uint8_t* bytes, std::uint32_t length) : SenseData(bytes, length, length) {}

    Format format() const { return format_; }
    // Response code 71h or 73h: the answer is of an earlier command.
    bool deferred() const { return deferred_; }
    // The sense key, ASC and ASCQ all came (a refusal is told by all three).
    bool codesCame() const { return codesCame_; }
    std::uint8_t senseKey() const { return senseKey_; }
    std::uint8_t asc() const { return asc_; }
    std::uint8_t ascq() const { return ascq_; }
    // The three sense-key-specific bytes: fixed bytes 15 to 17; in descriptor
    // format those of a sense-key-specific descriptor (02h, 06h) that comes
    // first. Zero when there are none.
    const std::uint8_t* senseKeySpecific() const { return senseKeySpecific_; }
    // The INFORMATION field: fixed bytes 3 to 6, or the low 32 bits of the
    // information descriptor (00h, 0Ah) wherever it stands; 0 when none.
    std::uint32_t information() const { return information_; }
    // The offset of the first descriptor of a type whose header and at least
    // minimumLength more bytes came (descriptor format only); -1 when none.
    int descriptorOffset(std::uint8_t type, std::uint8_t minimumLength) const;
    // The byte at an index, 0 past what came.
    std::uint8_t at(std::uint32_t index) const { return index < length_ ? bytes_[index] : 0; }

private:
    // The end of the descriptors that came.
    std::uint32_t descriptorsEnd() const;

    const std::uint8_t* bytes_ = nullptr;
    std::uint32_t length_ = 0;
    Format format_ = Format::None;
    bool deferred_ = false;
    bool codesCame_ = false;
    std::uint8_t senseKey_ = 0;
    std::uint8_t asc_ = 0;
    std::uint8_t ascq_ = 0;
    std::uint8_t senseKeySpecific_[3] = {0, 0, 0};
    std::uint32_t information_ = 0;
};

}  // namespace Common
