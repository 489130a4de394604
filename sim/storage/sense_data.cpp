/*
 * Encodes one SenseData as fixed or descriptor format sense bytes. Both encoders write the key and
 * codes first, then the optional parts that are set, and share fieldPointerBytes() for the field
 * pointer. Fixed format has set places for its parts and no room for the ATA return, which it
 * leaves out; descriptor format grows by one block for each part.
 */
#include "sim/storage/sense_data.h"

namespace sim::storage {
namespace {

// The three sense-key-specific bytes of a field pointer: SKSV, C/D, BPV and
// the bit pointer, then the field pointer, most significant byte first.
void fieldPointerBytes(const FieldPointer& field, std::uint8_t out[3]) {
    // Bit 3 of a CDB byte gives 80h + 40h + 08h + 3 = CBh; without a bit number the byte is C0h.
    out[0] = static_cast<std::uint8_t>(0x80 | (field.inCdb ? 0x40 : 0x00) | (field.bit ? 0x08 | (*field.bit & 0x07) : 0));
    out[1] = static_cast<std::uint8_t>(field.byte >> 8);
    out[2] = static_cast<std::uint8_t>(field.byte);
}

}  // namespace

std::vector<std::uint8_t> encodeFixedSense(const SenseData& sense) {
    std::vector<std::uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = sense.code.key & 0x0F;
    if (sense.information) {
        s[0] |= 0x80;  // VALID
        std::uint32_t info = static_cast<std::uint32_t>(*sense.information);
        s[3] = static_cast<std::uint8_t>(info >> 24);
        s[4] = static_cast<std::uint8_t>(info >> 16);
        s[5] = static_cast<std::uint8_t>(info >> 8);
        s[6] = static_cast<std::uint8_t>(info);
    }
    s[7] = 10;  // additional sense length
    s[12] = sense.code.asc;
    s[13] = sense.code.ascq;
    // Fills bytes 15 to 17, the last three of the 18.
    if (sense.field) fieldPointerBytes(*sense.field, &s[15]);
    return s;
}

std::vector<std::uint8_t> encodeDescriptorSense(const SenseData& sense) {
    std::vector<std::uint8_t> s = {0x72, static_cast<std::uint8_t>(sense.code.key & 0x0F), sense.code.asc,
                                   sense.code.ascq, 0, 0, 0, 0};
    if (sense.field) {
        std::uint8_t sks[3];
        fieldPointerBytes(*sense.field, sks);
        // Descriptor type 02h with 6 bytes after its two-byte head, 8 in all.
        for (std::uint8_t b : {std::uint8_t{0x02}, std::uint8_t{0x06}, std::uint8_t{0}, std::uint8_t{0}, sks[0],
                               sks[1], sks[2], std::uint8_t{0}})
            s.push_back(b);
    }
    if (sense.information) {
        s.push_back(0x00);
        s.push_back(0x0A);
        s.push_back(0x80);  // VALID
        s.push_back(0x00);
        for (int shift = 56; shift >= 0; shift -= 8) s.push_back(static_cast<std::uint8_t>(*sense.information >> shift));
    }
    if (sense.ataReturn) {
        s.push_back(0x09);
        s.push_back(0x0C);
        // The head promises 12 bytes, so shorter input is filled up with zeros and longer input is
        // cut.
        for (std::size_t i = 0; i < 12; ++i) s.push_back(i < sense.ataReturn->size() ? (*sense.ataReturn)[i] : 0);
    }
    // Known only once the descriptors are in: with all three, 8 + 12 + 14 = 34.
    s[7] = static_cast<std::uint8_t>(s.size() - 8);
    return s;
}

}  // namespace sim::storage
