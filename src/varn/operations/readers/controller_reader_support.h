#pragma once
// What the controller readers share: the replies a reader is handed, the
// yes/no attribute values, and bits of the feature pages.
//
// Yes/no attributes: "ATTR_NAME_X" holds "ATTR_VALUE_X_TRUE" or
// "ATTR_VALUE_X_FALSE".
//
// A feature page is handed on as Schema::ArrayController::FindFeaturePage
// answers it: its 4-byte header (page, subpage, 16-bit data length) and
// exactly the data bytes its length covers, so a byte the length does not
// cover reads as 0, and so does every byte of an absent page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "varn/common/attribute_source.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

using Schema::ReplyBytes;

// "ATTR_VALUE_" + what follows "ATTR_NAME_" in the name + "_TRUE" or "_FALSE".
std::string yesNoValue(const std::string& name, bool value);

// Sets the yes/no attribute (replacing an earlier value).
void setYesNo(Core::AttributeSubscriber& sink, const std::string& name, bool value);

// Bit n of a byte of a reply (0 beyond its end).
constexpr bool replyBit(ReplyBytes reply, std::size_t byte, unsigned bit) {
    return ((Schema::replyByte(reply, byte) >> bit) & 1u) != 0;
}

// Bit n of a 32-bit little-endian field of a reply (0 when the field does
// not lie wholly inside it).
constexpr bool replyDwordBit(ReplyBytes reply, std::size_t offset, unsigned bit) {
    return ((Schema::replyDword(reply, offset) >> bit) & 1u) != 0;
}

// The data length of a found feature page (0 for an absent one).
constexpr std::uint16_t pageLength(ReplyBytes page) { return Schema::replyWord(page, 2); }

}  // namespace Operations
