/*
 * Turns fixed byte positions of a drive's IDENTIFY reply into attributes for its connectors, its
 * port, box and bay, and the paths that lead to it. Each publisher takes the same visit, reads its
 * reply and writes to its drive, and hands no result to the others. The controllers in the visit
 * decide which steps apply and whether long or short connector names are used. The port mode step
 * also searches the controller's device tree, so the port devices and their attributes must be
 * there before it runs.
 */
#include "varn/operations/readers/drive_location_and_paths.h"

#include <array>
#include <bit>
#include <cstdint>
#include <string>

#include "varn/common/text_helpers.h"
#include "varn/core/device_finder.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

using Schema::replyByte;

constexpr std::size_t kConnectorName = 112;
constexpr std::size_t kBox = 114;
constexpr std::size_t kBay = 115;
constexpr std::size_t kPresentPaths = 1736;
constexpr std::size_t kFailedPaths = 1737;
constexpr std::size_t kActivePath = 1738;
constexpr std::size_t kPathConnectorNames = 1739;
constexpr std::size_t kPathBoxes = 1755;
constexpr std::size_t kPortMode = 1946;
constexpr std::size_t kConnectionNumbers = 1947;
constexpr std::size_t kLongConnectorNames = 1951;
constexpr std::size_t kLongBoxConnectorName = 2543;
// One bit per path in the present and failed bytes. The tables have the same count: eight two-byte
// names from 1739 end at 1754, right before the boxes at 1755.
constexpr unsigned kPaths = 8;

void publishOn(Core::Device& drive, const char* name, const Core::AttributeValue& value) {
    publishAttribute(&drive, Core::Attribute(name, value), false);
}

// A fixed-width text field up to its first NUL; empty when it lies outside
// the reply.
std::string field(Schema::ReplyBytes reply, std::size_t offset, std::size_t width) {
    if (!Schema::replyHolds(reply, offset, width)) return {};
    return stringFromField(reply.data() + offset, width);
}

// Indexed by the port mode byte of the reply. The same texts are compared with the mode attribute
// of the port devices, so order and spelling both matter.
const std::array<const char*, 4>& portModes() {
    static const std::array<const char*, 4> kModes = {
        "ATTR_VALUE_PORT_MODE_VOREL", "ATTR_VALUE_PORT_MODE_HBA", "ATTR_VALUE_PORT_MODE_MIXED",
        "ATTR_VALUE_PORT_MODE_UNKNOWN"};
    return kModes;
}

const char* yesNo(bool value, const char* yes, const char* no) { return value ? yes : no; }

std::string decimal(unsigned value) { return std::to_string(value); }

}  // namespace

// Compares what the drive reports about its connectors with the port devices found under the
// controller. It does nothing unless the controller supports mixed mode.
void publishPortModeAndConnectors(PhysicalDriveVisit& visit) {
    const auto& controller = visit.arrayController;
    if (!controller || !controller->hasAttributeValue("ATTR_NAME_HBA_MIXED_MODE_SUPPORTED",
                                                      "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE"))
        return;
    Core::Device& drive = visit.drive;
    Schema::ReplyBytes reply = visit.identify;
    unsigned mode = replyByte(reply, kPortMode);
    // Values above 3 share the unknown entry, which keeps the index inside the table. Mode 3 also
    // switches off the comparison with the ports below.
    if (mode > 3) mode = 3;
    publishOn(drive, "ATTR_NAME_PORT_MODE", portModes()[mode]);
    static constexpr const char* kPhyNames[] = {"ATTR_NAME_DRIVE_CONNECTOR_PHY0", "ATTR_NAME_DRIVE_CONNECTOR_PHY1",
                                                "ATTR_NAME_DRIVE_CONNECTOR_PHY2", "ATTR_NAME_DRIVE_CONNECTOR_PHY3"};
    // The raw numbers are published, so an unused connector shows as 255.
    for (unsigned i = 0; i < 4; ++i) publishOn(drive, kPhyNames[i], decimal(replyByte(reply, kConnectionNumbers + i)));

    unsigned count = 0;
    bool match = true, hba = false, pending = false, boot = false;
    for (unsigned i = 0; i < 4; ++i) {
        const std::uint8_t c = replyByte(reply, kConnectionNumbers + i);
        // FFh marks a connector without a connection number. It neither counts towards dual domain
        // nor starts a search.
        if (c != 0xFF) {
            ++count;
            Core::DeviceFinder finder(controller);
            finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PORT"));
            finder.addAttribute("ATTR_NAME_PORT_CONNECTION_NUMBER", Core::AttributeValue(decimal(c)));
            // A number with no matching port device still counts as a connection but leaves the
            // four flags as they were, so a missing port is not reported as a mismatch.
            if (Common::shared_ptr<Core::Device> port = finder.find(Core::DeviceFinder::Subtree)) {
                const std::string portMode = port->getAttributeString("ATTR_NAME_PORT_MODE");
                if (mode < 3 && portMode != portModes()[mode]) match = false;
                if (portMode == "ATTR_VALUE_PORT_MODE_HBA") hba = true;
                if (port->hasAttributeValue("ATTR_NAME_PENDING_PORT_MODE", "ATTR_VALUE_PENDING_PORT_MODE_HBA"))
                    pending = true;
                if (port->isTrue("ATTR_NAME_PORT_IS_BOOT_CONNECTOR")) boot = true;
            }
        }
        // Published on each pass. The flag only ever goes from true to false, so the fourth pass
        // carries the verdict for all connectors.
        publishOn(drive, "ATTR_NAME_DRIVE_PORTS_MATCH",
                  yesNo(match, "ATTR_VALUE_DRIVE_PORTS_MATCH_TRUE", "ATTR_VALUE_DRIVE_PORTS_MATCH_FALSE"));
    }
    // A port already in HBA mode outranks one that is waiting for it. With neither, the drive type
    // is left untouched.
    if (hba)
        publishOn(drive, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_HBA_MODE");
    else if (pending)
        publishOn(drive, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING");
    publishOn(drive, "ATTR_NAME_DRIVE_ON_BOOT_CONNECTOR",
              yesNo(boot, "ATTR_VALUE_DRIVE_ON_BOOT_CONNECTOR_TRUE", "ATTR_VALUE_DRIVE_ON_BOOT_CONNECTOR_FALSE"));
    // Two connection numbers are enough: 01h 02h FFh FFh gives a count of 2 and so dual domain.
    publishOn(drive, "ATTR_NAME_DRIVE_CONNECTOR_DUAL_DOMAIN",
              yesNo(count >= 2, "ATTR_VALUE_DRIVE_CONNECTOR_DUAL_DOMAIN_TRUE",
                    "ATTR_VALUE_DRIVE_CONNECTOR_DUAL_DOMAIN_FALSE"));
}

void publishPortBoxAndBay(PhysicalDriveVisit& visit) {
    Core::Device& drive = visit.drive;
    Schema::ReplyBytes reply = visit.identify;
    std::string name;
    // The long box connector name has priority. If it is blank, the short name is used next; the
    // long names per path are not tried.
    if (visit.controller && visit.controller->isTrue("ATTR_NAME_LONG_BOX_CONNECTOR_NAME_SUPPORTED")) {
        name = Common::trim(field(reply, kLongBoxConnectorName, 8));
    } else if (visit.controller && visit.controller->isTrue("ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED")) {
        // Only eight long names exist; a larger active path number keeps
        // the short name below.
        const unsigned active = replyByte(reply, kActivePath);
        // Names are eight bytes apart, so active path 3 reads bytes 1975 to 1982.
        if (active < kPaths) name = Common::trim(field(reply, kLongConnectorNames + 8 * active, 8));
    }
    if (name.empty()) name = field(reply, kConnectorName, 2);
    publishOn(drive, "ATTR_NAME_PORT", name == "??" ? std::string("ATTR_VALUE_PORT_UNKNOWN") : name);
    const std::uint8_t box = replyByte(reply, kBox);
    const std::uint8_t bay = replyByte(reply, kBay);
    publishOn(drive, "ATTR_NAME_BOX", box == 0xFF ? std::string("ATTR_VALUE_BOX_UNKNOWN") : decimal(box));
    publishOn(drive, "ATTR_NAME_BAY", bay == 0xFF ? std::string("ATTR_VALUE_BAY_UNKNOWN") : decimal(bay));
}

// Support is asked of the path controller, but the choice of long names comes from the visit's
// other controller; the two pointers are tested separately.
void publishMultiDomainPaths(PhysicalDriveVisit& visit) {
    if (!visit.pathController ||
        !visit.pathController->hasAttributeValue("ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE"))
        return;
    Core::Device& drive = visit.drive;
    Schema::ReplyBytes reply = visit.identify;
    const std::uint8_t present = replyByte(reply, kPresentPaths);
    const std::uint8_t failed = replyByte(reply, kFailedPaths);
    const std::uint8_t active = replyByte(reply, kActivePath);
    const std::string bay = decimal(replyByte(reply, kBay));
    const bool longNames = visit.controller && visit.controller->isTrue("ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED");

    // Two lists put the active path first while the others keep their numeric order. If the active
    // number matches no listed path, head starts empty and only that order remains.
    Common::list<Core::AttributeValue> head, rest;
    for (unsigned i = 0; i < kPaths; ++i) {
        // A failed path is listed even when its present bit is clear. Present 03h with failed 04h
        // lists paths 0, 1 and 2, and the total below counts the same combined bits, giving 3.
        if ((((present | failed) >> i) & 1u) == 0) continue;
        const std::string name = longNames ? Common::trim(field(reply, kLongConnectorNames + 8 * i, 8))
                                           : Common::trim(field(reply, kPathConnectorNames + 2 * i, 2));
        Core::AttributeMap entry;
        entry["ATTR_NAME_PORT"] = Core::AttributeValue(name);
        entry["ATTR_NAME_BOX"] = Core::AttributeValue(decimal(replyByte(reply, kPathBoxes + i)));
        entry["ATTR_NAME_BAY"] = Core::AttributeValue(bay);
        // The failed bit decides alone, so a path that is both present and failed is shown as
        // failed.
        entry["ATTR_NAME_MULTI_DOMAIN_STATUS"] =
            Core::AttributeValue(((failed >> i) & 1u) != 0 ? "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE"
                                                            : "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK");
        entry["ATTR_NAME_IS_PATH_ACTIVE"] =
            Core::AttributeValue(i == active ? "ATTR_VALUE_IS_PATH_ACTIVE_TRUE" : "ATTR_VALUE_IS_PATH_ACTIVE_FALSE");
        (i == active ? head : rest).push_back(Core::AttributeValue(entry));
    }
    for (const auto& entry : rest) head.push_back(entry);
    publishOn(drive, "ATTR_NAME_MULTI_DOMAIN_PATHS", Core::AttributeValue(head));
    publishOn(drive, "ATTR_NAME_MULTI_DOMAIN_PATH_ACTIVE_PATH", decimal(active));
    publishOn(drive, "ATTR_NAME_MULTI_DOMAIN_PATH_TOTAL_PATHS",
              decimal(static_cast<unsigned>(std::popcount(static_cast<unsigned>(present | failed)))));
    static constexpr const char* kPathNames[] = {"ATTR_NAME_MULTI_DOMAIN_PATH_0", "ATTR_NAME_MULTI_DOMAIN_PATH_1",
                                                 "ATTR_NAME_MULTI_DOMAIN_PATH_2", "ATTR_NAME_MULTI_DOMAIN_PATH_3"};
    // Unlike the list above, these texts need the present bit and use the short names even where
    // long ones are supported. Paths 4 to 7 have no text of their own.
    for (unsigned k = 0; k < 4; ++k)
        if (((present >> k) & 1u) != 0)
            publishOn(drive, kPathNames[k],
                      field(reply, kPathConnectorNames + 2 * k, 2) + ":" + decimal(replyByte(reply, kPathBoxes + k)) +
                          ":" + bay);
}

// One failed path is enough to mark the whole drive. With no present path no status is set,
// whatever the failed byte says.
void publishMultiDomainStatus(PhysicalDriveVisit& visit) {
    const std::uint8_t present = replyByte(visit.identify, kPresentPaths);
    if (present == 0) return;
    visit.drive.setAttribute(Core::Attribute(
        "ATTR_NAME_MULTI_DOMAIN_STATUS", Core::AttributeValue(replyByte(visit.identify, kFailedPaths) != 0
                                                                  ? "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE"
                                                                  : "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK")));
}

}  // namespace Operations
