/*
 * Reads one connector's current, next-reboot and default records with three commands and publishes
 * them on the port, then adds what a controller feature page says the connector supports. The
 * caller's result gates the three commands: once it holds a failure the remaining ones are not
 * sent, and their records stay unread and are published as UNKNOWN or width 0. The feature page is
 * requested with a result of its own, so its failure stays out of the caller's. The target counts
 * come last because they test the protocol attributes published earlier in the same call.
 */
#include "varn/operations/readers/backplane_discovery_protocol.h"

#include <iterator>

#include "varn/commands/bmic_command_classes.h"
#include "varn/commands/controller_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/text_helpers.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

namespace {

// The sub-code is part of the command's type, which is why getCurrent is a template and its three
// calls are written out instead of looped.
template <std::uint32_t SubCode>
using GetCurrent = SenseBPDiscoveryProtocolClass<SenseControllerCommand<SenseBPDiscoveryProtocolGetCurrentTrait>,
                                                 SenseBPDiscoveryProtocolGetCurrentTrait, SubCode>;

constexpr std::uint8_t kConnectors = 16;
// The field offsets already include the two bytes in front of the first record. The last width
// byte is at 6 * 15 + 4 = 94, inside the 98-byte reply.
constexpr std::size_t kRecord = 6, kProtocol = 2, kFound = 3, kWidth = 4;
// Offsets into the feature page, not into the GET_CURRENT reply.
constexpr std::size_t kSupportedProtocols = 4, kSupportedWidths = 22;
constexpr std::uint8_t kDirectAttach = 7;

// One connector's record of a GET_CURRENT reply, read only when that
// sub-code was sent (the result held no failure yet) and succeeded.
struct ConnectorRecord {
    // Tells a missing reply from a real protocol code 0, which means AUTODETECT.
    bool read = false;
    std::uint8_t protocol = 0, found = 0, width = 0;
};

template <std::uint32_t SubCode>
ConnectorRecord getCurrent(Core::OperationReturn& result, BMICDevice& bmic, std::uint8_t connector) {
    ConnectorRecord record;
    if (!result.isSuccess()) return record;  // nothing would be sent
    GetCurrent<SubCode> command;
    // A false return and a failure left in the result both count as no reply, so the bytes are not
    // decoded.
    if (!publishCommandStatus(command, &bmic, result) || !result.isSuccess()) return record;
    const Schema::ReplyBytes reply(command.data(), command.dataLength());
    // Connector 2 starts at 12, so its protocol, found and width bytes are 14, 15 and 16.
    const std::size_t at = kRecord * connector;
    record.read = true;
    record.protocol = Schema::replyByte(reply, at + kProtocol);
    record.found = Schema::replyByte(reply, at + kFound);
    record.width = Schema::replyByte(reply, at + kWidth);
    return record;
}

void publishOn(Core::Device& device, const std::string& name, const Core::AttributeValue& value) {
    publishAttribute(&device, Core::Attribute(name, value), false);
}

// The stem names both the attribute and its value, so the two cannot drift apart:
// PORT_LINK_WIDTH_1_SUPPORTED gives the attribute of that name and a value ending in
// _SUPPORTED_TRUE or _SUPPORTED_FALSE.
void publishYesNo(Core::Device& device, const std::string& stem, bool yes) {
    publishOn(device, "ATTR_NAME_" + stem, "ATTR_VALUE_" + stem + (yes ? "_TRUE" : "_FALSE"));
}

// "<prefix>_1", "_2", "_4" or "_8" for those target counts; nothing else.
void publishTargetCount(Core::Device& port, const char* stem, std::uint8_t phys, std::uint8_t width) {
    // Width 0 would divide by zero and counts as no targets. 16 PHYs at width 4 give 4 targets,
    // which is published; at width 1 they give 16, which is not.
    const unsigned targets = width == 0 ? 0 : phys / width;
    if (targets != 1 && targets != 2 && targets != 4 && targets != 8) return;
    publishOn(port, std::string("ATTR_NAME_") + stem,
              std::string("ATTR_VALUE_") + stem + "_" + std::to_string(targets));
}

}  // namespace

std::string discoveryProtocolName(std::uint8_t code) {
    switch (code) {
    case 0: return "AUTODETECT";
    case 1: return "UBM_SAS_SATA";
    case 2: return "SGPIO";
    case 5: return "UBM_PCIE";
    case 6: return "VPP";
    case 7: return "DIRECT_ATTACH";
    default: return "UNKNOWN";
    }
}

std::string foundConnectorProtocolValue(std::uint8_t code) {
    // The code is the index, so the order is fixed. The numbering differs from the discovery
    // protocol codes: DIRECT_ATTACH is 11 here and 7 there.
    static const char* const kNames[] = {"NO_MANAGEMENT",
                                         "DIRECT_SGPIO",
                                         "SGPIO_OVER_SMP",
                                         "SES_OVER_STP_ATAPI",
                                         "I2C_ZJE_TESSEL",
                                         "I2C_ZJE_QUILL_BACKPLANE",
                                         "I2C_ZJE_UBM_BACKPLANE",
                                         "I2C_ZJE_UBM_TYPE1_BACKPLANE",
                                         "NOT_CONNECTED",
                                         "MIXED",
                                         "VPP",
                                         "DIRECT_ATTACH"};
    const char* name = code < std::size(kNames) ? kNames[code] : "UNKNOWN";
    return std::string("ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_") + name;
}

void publishBackplaneDiscoveryProtocol(Core::OperationReturn& result, Core::Device& controller, BMICDevice& bmic,
                                       Core::Device& port, std::uint8_t connector) {
    if (!controller.isTrue("ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT")) return;
    if (connector >= kConnectors) return;

    // The order matters, as a failure in one call stops the later ones. A result that already
    // holds a failure on entry stops all three.
    const ConnectorRecord current = getCurrent<0>(result, bmic, connector);
    const ConnectorRecord next = getCurrent<1>(result, bmic, connector);
    const ConnectorRecord defaults = getCurrent<3>(result, bmic, connector);
    // Without the read test an unread record would show its initial 0 as AUTODETECT.
    auto protocol = [](const ConnectorRecord& record) {
        return record.read ? discoveryProtocolName(record.protocol) : std::string("UNKNOWN");
    };
    // Without a current reply this attribute is left as it is, while the next-reboot width below
    // falls back to 0.
    if (current.read) publishOn(port, "ATTR_NAME_LINK_WIDTH", Core::AttributeValue(current.width));
    // Both replies are needed, since the initial 0 of an unread record could look like a pending
    // change. Equal protocols write nothing, so a mark made for another connector stays.
    if (current.read && next.read && current.protocol != next.protocol)
        publishOn(controller, "ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL",
                  "ATTR_VALUE_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL_TRUE");
    publishOn(port, "ATTR_NAME_BP_CURRENT_DISCOVERY_PROTOCOL",
              "ATTR_VALUE_BP_CURRENT_DISCOVERY_PROTOCOL_" + protocol(current));
    publishOn(port, "ATTR_NAME_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL",
              "ATTR_VALUE_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL_" + protocol(next));
    publishOn(port, "ATTR_NAME_BP_NEXT_REBOOT_LINK_WIDTH", Core::AttributeValue(next.read ? next.width : std::uint8_t{0}));
    publishOn(port, "ATTR_NAME_BP_DEFAULT_DISCOVERY_PROTOCOL",
              "ATTR_VALUE_BP_DEFAULT_DISCOVERY_PROTOCOL_" + protocol(defaults));
    publishOn(port, "ATTR_NAME_BP_FOUND_CONNECTOR_PROTOCOL",
              current.read ? foundConnectorProtocolValue(current.found)
                           : std::string("ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_UNKNOWN"));

    GetSenseFeaturePages pages(0xFFFF0000u);
    // The separate result also lets this page be requested after a GET_CURRENT command has failed.
    Core::OperationReturn own("ATTR_VALUE_STATUS_SUCCESS");
    if (!publishCommandStatus(pages, &bmic, own) || !own.isSuccess()) return;
    const Schema::ReplyBytes page =
        Schema::ArrayController::FindFeaturePage(Schema::ReplyBytes(pages.data(), pages.dataLength()), 14, 7);
    if (page.empty()) return;
    // One byte per connector: connector 3 reads byte 7, and connector 15 reads byte 19, still
    // before the widths byte.
    const std::uint8_t supported = Schema::replyByte(page, kSupportedProtocols + connector);
    static const struct {
        const char* name;
        unsigned bit;
    } kSupported[] = {{"AUTODETECT", 0}, {"UBM_SAS_SATA", 1}, {"SGPIO", 2},
                      {"UBM_PCIE", 5},   {"VPP", 6},          {"DIRECT_ATTACH", 7}};
    // Each protocol gets a TRUE or a FALSE. A byte of 0x83 has bits 0, 1 and 7 set, so AUTODETECT,
    // UBM_SAS_SATA and DIRECT_ATTACH are TRUE and the other three FALSE.
    for (const auto& s : kSupported)
        publishYesNo(port, std::string("BP_DISCOVERY_PROTOCOL_") + s.name + "_SUPPORTED",
                     (supported >> s.bit & 1) != 0);
    // Link widths and target counts are published for direct attach only.
    if ((supported >> kDirectAttach & 1) == 0) return;

    // The port needs its PHY count before this call, or the target counts have nothing to divide.
    const std::uint8_t phys = Common::stringToUInt8(port.getAttributeString("ATTR_NAME_PORT_PHY_COUNT"));
    const std::uint8_t widths = Schema::replyByte(page, kSupportedWidths);
    static const char* const kWidths[] = {"PORT_LINK_WIDTH_1_SUPPORTED", "PORT_LINK_WIDTH_2_SUPPORTED",
                                          "PORT_LINK_WIDTH_4_SUPPORTED"};
    // All three start as FALSE and the set bits then overwrite them: bits 0 and 2 leave widths 1
    // and 4 TRUE and width 2 FALSE.
    for (const char* stem : kWidths) publishYesNo(port, stem, false);
    for (unsigned bit = 0; bit < 3; ++bit)
        if ((widths >> bit & 1) != 0) publishYesNo(port, kWidths[bit], true);
    // An unread record was published as UNKNOWN above and fails this test, so its initial width is
    // not used.
    if (port.hasAttributeValue("ATTR_NAME_BP_CURRENT_DISCOVERY_PROTOCOL",
                               "ATTR_VALUE_BP_CURRENT_DISCOVERY_PROTOCOL_DIRECT_ATTACH"))
        publishTargetCount(port, "CURRENT_TARGET_COUNT", phys, current.width);
    if (port.hasAttributeValue("ATTR_NAME_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL",
                               "ATTR_VALUE_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL_DIRECT_ATTACH"))
        publishTargetCount(port, "PENDING_TARGET_COUNT", phys, next.width);
}

}  // namespace Operations
