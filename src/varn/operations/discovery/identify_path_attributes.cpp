/*
 * Copies the location and identity fields of an identify reply onto a device as text attributes.
 * The active path number is read first, since it picks the table entry behind both the long port
 * name and the active path attributes. The flags choose between long and short names and decide
 * whether the active path may be published at all.
 */
#include "varn/operations/discovery/identify_path_attributes.h"

#include <string>

#include "varn/common/text_helpers.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {
namespace {

constexpr std::size_t kVendor = 12, kProduct = 20, kFirmware = 92, kShortPort = 112, kBox = 114, kWwid = 142;
constexpr std::size_t kPathsPresent = 1736, kActivePath = 1738, kPathShortNames = 1739, kPathBoxes = 1755;
constexpr std::size_t kPathLongNames = 1951;
constexpr unsigned kPaths = 8;

void publishText(Core::Device& device, const char* name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

std::string replyText(Schema::ReplyBytes reply, std::size_t offset, std::size_t width) {
    // A field cut off by the end of the reply comes back empty as a whole, never in part.
    if (!Schema::replyHolds(reply, offset, width)) return std::string();
    return stringFromField(reply.data() + offset, width);
}

}  // namespace

void publishIdentifyPathAttributes(Core::Device& device, Schema::ReplyBytes reply, bool longNames, bool multiPath,
                                   bool trimLongName) {
    const std::uint8_t active = Schema::replyByte(reply, kActivePath);
    // Guards the table lookups and the shift further down; a number of 8 or more leaves the long
    // name empty, so the port falls back to the short name.
    const bool activeInTable = active < kPaths;
    const std::string longName = activeInTable ? replyText(reply, kPathLongNames + 8 * std::size_t{active}, 8) : "";
    std::string port;
    if (longNames) port = Common::trim(longName);
    if (port.empty()) port = replyText(reply, kShortPort, 2);
    publishText(device, "ATTR_NAME_PORT", port == "??" ? "ATTR_VALUE_PORT_UNKNOWN" : port);
    const std::uint8_t boxNumber = Schema::replyByte(reply, kBox);
    if (boxNumber != 0 && boxNumber != 0xFF)
        publishText(device, "ATTR_NAME_BOX", Common::toString<std::uint8_t>(boxNumber));
    publishText(device, "ATTR_NAME_VENDOR_ID", replyText(reply, kVendor, 8));
    publishText(device, "ATTR_NAME_PRODUCT_ID", replyText(reply, kProduct, 16));
    publishText(device, "ATTR_NAME_FIRMWARE_REVISION", replyText(reply, kFirmware, 8));
    std::string wwid;
    for (std::size_t i = 0; i < 8; ++i) wwid += Common::byteToHex(Schema::replyByte(reply, kWwid + i));
    publishText(device, "ATTR_NAME_WWID", wwid);
    // Bit p of the bitmap stands for path p: with 00000101b and active path 2 the shift leaves 1
    // and the path is published, with active path 1 it is not.
    if (multiPath && activeInTable && (Schema::replyByte(reply, kPathsPresent) >> active & 1) != 0) {
        const std::string path = !longNames    ? replyText(reply, kPathShortNames + 2 * std::size_t{active}, 2)
                                 : trimLongName ? Common::trim(longName)
                                                : longName;
        publishText(device, "ATTR_NAME_ACTIVE_PATH_PORT", path);
        publishText(device, "ATTR_NAME_ACTIVE_PATH_BOX",
                    Common::toString<std::uint8_t>(Schema::replyByte(reply, kPathBoxes + active)));
    }
}

}  // namespace Operations
