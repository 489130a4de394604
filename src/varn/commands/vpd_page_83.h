#pragma once
// The device identification page (INQUIRY VPD page 83h), read into a buffer
// of 157 bytes of the command's own: VPDPage83 lists its designators,
// VolumeIdentification picks a logical volume's identifiers from them.
// Designators that reach beyond the announced page or beyond the bytes that
// arrived (at most 157) are not taken.
#include <cstdint>
#include <string>

#include "varn/commands/scsi_command.h"
#include "varn/common/list.h"

class VPDPage83 : public ScsiCommand {
public:
    static constexpr std::uint32_t length = 157;

    struct Designator {
        std::uint8_t codeSet = 0;             // byte 0, bits 3-0
        std::uint8_t protocolIdentifier = 0;  // byte 0, bits 7-4
        std::uint8_t designatorType = 0;      // byte 1, bits 3-0
        std::uint8_t association = 0;         // byte 1, bits 5-4
        bool piv = false;                     // byte 1, bit 7
        std::uint8_t designatorLength = 0;    // byte 3
        std::string designator;               // the designator bytes
        std::string designatorHex;            // the same as upper-case hexadecimal text
    };
    using const_iterator = Common::list<Designator>::const_iterator;

    // Cleared at the start of every send; filled after a successful one
    // whose reply is page 83h with a page length above 7.
    bool send(SCSIDevice& device) override;
    const_iterator begin() const { return designators_.begin(); }
    const_iterator end() const { return designators_.end(); }
    // Whether the last send's reply held the whole page it announced (as
    // far as the 157 bytes hold it); false after a failed send.
    bool whole() const { return whole_; }

private:
    Common::list<Designator> designators_;
    bool whole_ = false;
};

// The identifiers of a logical volume: the NAA IEEE Registered Extended
// designator (type 3, 16 bytes, NAA 6) and a 4-byte vendor-specific
// designator (type 0).
struct VolumeIdentifier {
    std::uint8_t naa[16];
    std::uint8_t vendorSpecific[8];  // the 4-byte designator in its first 4 bytes
};

class VolumeIdentification : public ScsiCommand {
public:
    static constexpr std::uint32_t length = 157;
    explicit VolumeIdentification(VolumeIdentifier* result) : result_(result) {}
    // True when the record's 16-byte identifier is not all zero afterwards.
    bool send(SCSIDevice& device) override;

private:
    VolumeIdentifier* result_;
};

// Walks the designators of a device identification page held in reply
// (received bytes); calls visit(header, designator bytes) for each complete
// designator from byte 4 up to 4 + page length. Answers false when the reply
// is not page 83h or is shorter than its header.
template <class Visit>
bool walkDesignators(const std::uint8_t* reply, std::uint32_t received, Visit visit) {
    if (received < 4 || reply[1] != 0x83) return false;
    std::uint32_t end = 4u + reply[3];
    if (end > received) end = received;
    for (std::uint32_t pos = 4; pos + 4 <= end;) {
        std::uint32_t next = pos + 4 + reply[pos + 3];
        if (next > end) break;
        visit(reply + pos, reply + pos + 4);
        pos = next;
    }
    return true;
}
