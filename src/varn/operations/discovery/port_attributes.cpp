/*
 * Decodes the port tables of a controller's subsystem reply into names, counts, modes, rates and
 * cable details for port devices. Tables are addressed through record and clip, which return an
 * empty span for a position or offset outside the table or reply, and the byte readers then see
 * zero there. Internal and external ports have separate tables with the same record layout, picked
 * by the internal flag. publishPortModeInfo takes a mode record as cut out by portModeRecord,
 * together with the parameters that hold the pending modes.
 */
#include "varn/operations/discovery/port_attributes.h"

#include <bit>

#include "varn/common/text_helpers.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

constexpr std::size_t kInternalCount = 492, kExternalCount = 493;
// Eight records of 12 bytes fill 496 to 591, so the external connectors follow directly at 592;
// the mode tables adjoin the same way, 708 + 8 x 32 = 964, and so do the long names, 1584 + 8 x 8
// = 1648.
constexpr std::size_t kInternalConnectors = 496, kExternalConnectors = 592, kConnectorWidth = 12;
constexpr std::size_t kLength = 704;
constexpr std::size_t kInternalModes = 708, kExternalModes = 964, kModeWidth = 32;
constexpr std::size_t kCables = 1260, kCableWidth = 40;
constexpr std::size_t kInternalLongNames = 1584, kExternalLongNames = 1648, kLongNameWidth = 8;
constexpr std::size_t kPendingModes = 207;

const char* const kModes[4] = {"ATTR_VALUE_PORT_MODE_VOREL", "ATTR_VALUE_PORT_MODE_HBA", "ATTR_VALUE_PORT_MODE_MIXED",
                               "ATTR_VALUE_PORT_MODE_UNKNOWN"};
const char* const kPendingModeTexts[4] = {"ATTR_VALUE_PENDING_PORT_MODE_VOREL", "ATTR_VALUE_PENDING_PORT_MODE_HBA",
                                          "ATTR_VALUE_PENDING_PORT_MODE_MIXED", "ATTR_VALUE_PENDING_PORT_MODE_UNKNOWN"};

void setText(Core::Device& device, const char* name, const std::string& value, bool always = false) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), always);
}
void setByte(Core::Device& device, const char* name, std::uint8_t value) {
    setText(device, name, Common::toString<std::uint8_t>(value));
}
void setTrueFalse(Core::Device& device, const char* name, const std::string& prefix, bool value) {
    setText(device, name, prefix + (value ? "_TRUE" : "_FALSE"));
}

// length bytes at offset, clipped to the reply (empty outside it).
Schema::ReplyBytes clip(Schema::ReplyBytes reply, std::size_t offset, std::size_t length) {
    // Has to come before the subtraction below, which would wrap for an offset past the end;
    // subspan also needs an offset within the span.
    if (offset >= reply.size()) return {};
    return reply.subspan(offset, std::min(length, reply.size() - offset));
}

// The record of a position in an eight-record table; empty for 8 or more.
Schema::ReplyBytes record(Schema::ReplyBytes reply, std::size_t table, std::size_t width, std::size_t index) {
    if (index >= kPortsPerGroup) return {};
    return clip(reply, table + width * index, width);
}

std::string text(Schema::ReplyBytes field, std::size_t width) {
    // stringFromField stops at the first NUL; never read past the bytes.
    std::string bytes(reinterpret_cast<const char*>(field.data()), std::min(width, field.size()));
    return Common::trim(stringFromField(bytes.data(), bytes.size()));
}

// Folds every mode above 2 into index 3, the UNKNOWN text, so both four-entry tables can be
// indexed directly; 7 and 200 then also compare as the same mode.
std::uint8_t clampMode(std::uint8_t mode) { return mode > 2 ? 3 : mode; }

}  // namespace

std::size_t internalPortCount(Schema::ReplyBytes subsystem) {
    return std::min<std::size_t>(Schema::replyByte(subsystem, kInternalCount), kPortsPerGroup);
}
std::size_t externalPortCount(Schema::ReplyBytes subsystem) {
    return std::min<std::size_t>(Schema::replyByte(subsystem, kExternalCount), kPortsPerGroup);
}

Schema::ReplyBytes portModeRecord(Schema::ReplyBytes subsystem, bool internal, std::size_t index) {
    return record(subsystem, internal ? kInternalModes : kExternalModes, kModeWidth, index);
}

std::string portConnectorName(Schema::ReplyBytes subsystem, bool internal, std::size_t index, bool longNames) {
    std::string name;
    if (longNames)
        name = text(record(subsystem, internal ? kInternalLongNames : kExternalLongNames, kLongNameWidth, index),
                    kLongNameWidth);
    if (name.empty())
        name = text(clip(record(subsystem, internal ? kInternalConnectors : kExternalConnectors, kConnectorWidth, index),
                         8, 2),
                    2);
    // With no name in the reply the one-based position serves: internal index 0 becomes 1I,
    // external index 2 becomes 3E.
    if (name.empty()) name = std::to_string(index + 1) + (internal ? "I" : "E");
    return name;
}

void publishPortModeInfo(Core::Device& controller, Core::Device& port, Schema::ReplyBytes modeRecord,
                         Schema::ReplyBytes /*identify*/, Schema::ReplyBytes parameters, std::uint8_t portId) {
    static const char digits[] = "0123456789ABCDEF";
    std::string address;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint8_t b = Schema::replyByte(modeRecord, i);
        address += digits[b >> 4];
        address += digits[b & 0x0F];
    }
    setText(port, "ATTR_NAME_SAS_ADDRESS", address);
    const std::uint8_t connection = Schema::replyByte(modeRecord, 8);
    setByte(port, "ATTR_NAME_PORT_CONNECTION_NUMBER", connection);
    // Without mixed mode support the connection number just set from the record is replaced by
    // portId, and none of the mode attributes below are published.
    if (!controller.isTrue("ATTR_NAME_HBA_MIXED_MODE_SUPPORTED")) {
        setByte(port, "ATTR_NAME_PORT_CONNECTION_NUMBER", portId);
        return;
    }
    const std::uint8_t mode = clampMode(Schema::replyByte(modeRecord, 9));
    // The pending modes form a byte table indexed by the record's connection number, not by
    // portId: connection 2 reads parameter byte 209.
    const std::uint8_t pending = clampMode(Schema::replyByte(parameters, kPendingModes + connection));
    setText(port, "ATTR_NAME_PORT_MODE", kModes[mode]);
    // Only the pending text depends on this; the changed flag below is published either way.
    if (!controller.isTrue("ATTR_NAME_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED"))
        setText(port, "ATTR_NAME_PENDING_PORT_MODE", kPendingModeTexts[pending]);
    const std::uint8_t support = Schema::replyByte(modeRecord, 10);
    setByte(port, "ATTR_NAME_PORT_MODE_SUPPORT_BITMAP", support);
    // Bit 7 is masked out before counting: 82h leaves one bit and gives TRUE, 03h leaves two and
    // gives FALSE, and an empty bitmap also gives TRUE.
    setTrueFalse(port, "ATTR_NAME_PORT_HAS_ONE_MODE", "ATTR_VALUE_PORT_HAS_ONE_MODE",
                 std::popcount(static_cast<unsigned>(support & 0x7F)) <= 1);
    setTrueFalse(port, "ATTR_NAME_PORT_MODE_CHANGED", "ATTR_VALUE_PORT_MODE_CHANGED", mode != pending);
    setTrueFalse(port, "ATTR_NAME_PORT_IS_BOOT_CONNECTOR", "ATTR_VALUE_PORT_IS_BOOT_CONNECTOR",
                 (Schema::replyByte(modeRecord, 12) & 0x01) != 0);
}

void publishPhyMaxRateLimit(Core::Device& port, Schema::ReplyBytes subsystem, bool internal, std::size_t index) {
    // An index of 8 or more, or a reply without the record, reads as code 0 and so publishes the
    // DISABLE value.
    setText(port, "ATTR_NAME_PORT_PHY_RATE_MAX_LIMIT",
            phyRateMaxLimitValue(Schema::replyByte(portModeRecord(subsystem, internal, index), 11)));
}

std::string phyRateMaxLimitValue(std::uint8_t code) {
    switch (code) {
        case 8: return "ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_1GB";
        case 9: return "ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_3GB";
        case 10: return "ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_6GB";
        case 11: return "ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_12GB";
        case 12: return "ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_24GB";
        default: return "ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_DISABLE";
    }
}

void publishPortPhyCount(Core::Device& port, Schema::ReplyBytes subsystem, std::size_t index, bool internal) {
    const Schema::ReplyBytes connector =
        record(subsystem, internal ? kInternalConnectors : kExternalConnectors, kConnectorWidth, index);
    // Each set bit is one phy, so 0Fh counts as 4, and a missing connector record counts as 0.
    const auto count = static_cast<std::uint16_t>(std::popcount(Schema::replyQword(connector, 0)));
    setText(port, "ATTR_NAME_PORT_PHY_COUNT", Common::toString<std::uint16_t>(count));
}

void publishManagedCableInfo(Core::Device& /*controller*/, Core::Device& port, Schema::ReplyBytes subsystem,
                             std::size_t externalIndex) {
    // Cleared first, so that a cable unplugged since the last call leaves none of its old values
    // behind on any of the returns below.
    for (const char* name :
         {"ATTR_NAME_MANAGED_CABLE_CONNECTED", "ATTR_NAME_MANAGED_CABLE_NON_ZJ_CABLE_CONNECTED",
          "ATTR_NAME_MANAGED_CABLE_HAS_LINK_FAULTS", "ATTR_NAME_MANAGED_CABLE_FW_COMMUNICATION_ERROR",
          "ATTR_NAME_MANAGED_CABLE_FW_DISABLED", "ATTR_NAME_MANAGED_CABLE_LENGTH", "ATTR_NAME_MANAGED_CABLE_SERIALNO",
          "ATTR_NAME_MANAGED_CABLE_REVISION", "ATTR_NAME_MANAGED_CABLE_PARTNO"})
        port.removeAttribute(name);
    if (Schema::replyDword(subsystem, kLength) <= kCables) return;
    // A cable record the length names but the reply does not hold whole is
    // as one the length does not name.
    if (externalIndex < kPortsPerGroup &&
        !Schema::replyHolds(subsystem, kCables + kCableWidth * externalIndex, kCableWidth))
        return;
    // A position of 8 or more passes the check above and gets an empty record here, whose zero
    // flags publish CONNECTED as FALSE; a record cut off by the reply publishes nothing.
    const Schema::ReplyBytes cable = record(subsystem, kCables, kCableWidth, externalIndex);
    const std::uint32_t flags = Schema::replyDword(cable, 0);
    if ((flags & 0x1u) == 0) {
        setText(port, "ATTR_NAME_MANAGED_CABLE_CONNECTED", "ATTR_VALUE_MANAGED_CABLE_CONNECTED_FALSE");
        return;
    }
    setText(port, "ATTR_NAME_MANAGED_CABLE_CONNECTED", "ATTR_VALUE_MANAGED_CABLE_CONNECTED_TRUE");
    const struct {
        std::uint32_t bit;
        const char* name;
    } conditions[] = {
        {0x4u, "ATTR_NAME_MANAGED_CABLE_NON_ZJ_CABLE_CONNECTED"},
        {0x8u, "ATTR_NAME_MANAGED_CABLE_HAS_LINK_FAULTS"},
        {0x10000u, "ATTR_NAME_MANAGED_CABLE_FW_COMMUNICATION_ERROR"},
        {0x20000u, "ATTR_NAME_MANAGED_CABLE_FW_DISABLED"},
    };
    // Skipping 9 characters drops "ATTR_NAME", so the link fault attribute takes the value
    // ATTR_VALUE_MANAGED_CABLE_HAS_LINK_FAULTS_TRUE. A clear bit publishes no FALSE; the attribute
    // stays absent.
    for (const auto& c : conditions)
        if (flags & c.bit) setText(port, c.name, "ATTR_VALUE" + std::string(c.name + 9) + "_TRUE");
    // The length is the last two of the record's 40 bytes, right after the serial number at 22 to
    // 37.
    setText(port, "ATTR_NAME_MANAGED_CABLE_LENGTH", Common::toString<std::uint16_t>(Schema::replyWord(cable, 38)));
    // Blank texts are published empty all the same.
    setText(port, "ATTR_NAME_MANAGED_CABLE_SERIALNO", text(clip(cable, 22, 16), 16), true);
    setText(port, "ATTR_NAME_MANAGED_CABLE_REVISION", text(clip(cable, 20, 2), 2), true);
    setText(port, "ATTR_NAME_MANAGED_CABLE_PARTNO", text(clip(cable, 4, 16), 16), true);
}

}  // namespace Operations
