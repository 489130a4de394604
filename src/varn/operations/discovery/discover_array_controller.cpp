#include "varn/operations/discovery/discover_array_controller.h"

#include <cstring>
#include <vector>

#include "varn/commands/bmic_command_classes.h"
#include "varn/commands/controller_command.h"
#include "varn/common/text_helpers.h"
#include "varn/core/device.h"
#include "varn/operations/discovery/unread_devices.h"
#include "varn/operations/readers/controller_firmware_versions.h"
#include "varn/operations/readers/controller_marketing_names.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/failed_array_controller.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/sysmod/devices_behind_controllers.h"
#include "varn/sysmod/storage_adapter_discovery.h"
#include "varn/transport/allowed_controller_discovery.h"
#include "varn/transport/concrete_bmic_device.h"
#include "varn/transport/controller_identification.h"
#include "varn/transport/storage_adapter_iterator.h"

namespace Operations {

namespace {

using Interface::SysMod::DeviceAddressFields;

// The sort key of an address: its location text, "UNKNOWN" read as "S:0".
std::string locationKey(const std::string& address) {
    DeviceAddressFields fields;
    Interface::SysMod::SplitDeviceAddress(address, fields);
    const std::string& location = fields[Interface::SysMod::FieldSlot];
    return location == "UNKNOWN" ? std::string("S:0") : location;
}

// Bytes first (unsigned), then length: a prefix sorts first.
bool keyLess(const std::string& a, const std::string& b) {
    std::size_t common = a.size() < b.size() ? a.size() : b.size();
    int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    return order != 0 ? order < 0 : a.size() < b.size();
}

void publishText(Core::Device& controller, const char* name, const std::string& value) {
    publishAttribute(&controller, Core::Attribute(name, value), false);
}

std::string hexToDecimal(const std::string& text) {
    std::uint32_t value = 0;
    Common::parseHex32(text, value);
    return Common::toString<std::uint32_t>(value);
}

// A part of a "C:" location: "-1" stands for an unknown one.
std::string cellPart(const std::string& part) { return part == "UNKNOWN" ? std::string("-1") : part; }

// The reported slot number is known: read from a reply, and not the
// unknown value of its form.
bool isKnown(const ReportedSlot& slot) {
    if (slot.number == "UNKNOWN") return false;
    return slot.number != (slot.longForm ? "65535" : "255");
}

// What a controller is built with before it learns its own limits.
constexpr std::uint16_t kDefaultMaxLogicalDrives = 32;
constexpr std::uint16_t kDefaultMaxPhysicalDrives = 128;
constexpr std::size_t kFeaturePagesLength = 1024;
constexpr std::uint32_t kAllFeaturePages = 0xFFFF0000;

// IDENTIFY CONTROLLER fields.
constexpr std::size_t kMaxLogicalDrives = 152;
constexpr std::size_t kMaxPhysicalDrives = 156;
constexpr std::size_t kShortSlot = 189;
constexpr std::size_t kValidLength = 240;
constexpr std::size_t kLongSlot = 453;
constexpr std::uint8_t kUnknownShortSlot = 255;
constexpr std::uint16_t kUnknownLongSlot = 65535;
// A reply that ends before the valid length (240-243) lacks fields read
// here: the controller's identity could not be read.
constexpr std::size_t kIdentifyFieldsRead = kValidLength + 4;

// A live controller whose identity could not be read is named among the
// devices the inventory could not read, and so are the drives and enclosure
// processors it lists (its physical LUN report needs no identity), each by
// its number: none of them is reached through it.
// Its line keeps the request that failed (none when the driver's status
// decided it).
void noteUnreadController(Core::Device& failed, const std::string& address, const std::string& why,
                          const std::optional<Common::FailedRequest>& request) {
    noteUnreadDevice(failed, "Controller: " + why, request);
    noteListedDevicesUnread(failed, address, kUnreadForController);
}

}  // namespace

Core::OperationReturn DiscoverArrayController::visit(Schema::ModRoot& root) {
    StorageAdapterIterator adapters;
    Common::list<std::string> addresses(adapters.arrayControllers);
    sortByLocation(addresses);
    for (const std::string& address : addresses) discoverController(root, address);
    // A controller's failure shows on its failed controller, never here.
    return Core::OperationReturn();
}

void DiscoverArrayController::discoverController(Schema::ModRoot& root, const std::string& address) {
    using namespace Interface::SysMod;
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    std::string status = fields[FieldAdapterStatus];
    std::uint32_t subsystemId = 0, deviceId = 0;
    Common::parseHex32(fields[FieldPciSubsystemId], subsystemId);
    Common::parseHex32(fields[FieldPciId], deviceId);

    ConcreteBMICDevice temporary(address, kDefaultMaxLogicalDrives, kDefaultMaxPhysicalDrives);
    const std::string identity = Schema::ArrayController::MakeIdentityText(address);
    const std::string name = identifyController(Common::toString<std::uint32_t>(subsystemId),
                                                Common::toString<std::uint32_t>(deviceId));
    if (name.empty() || !isControllerDiscoveryAllowed(name)) return;

    ReportedSlot slot;
    Common::shared_ptr<Core::Device> controller;
    std::string unread;
    std::optional<Common::FailedRequest> unreadRequest;
    if (status == "OK") {
        SenseControllerCommand<IdentifyControllerTrait> identify(0, 0, 0);
        // A read that failed or came back too short to identify the
        // controller is sent once more (unless the retry rule sent it again
        // already).
        bool answered = false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            answered = identify.execute(temporary);
            if (answered && identify.receivedLength() >= kIdentifyFieldsRead) break;
            if (!answered && retriedByTheRetryRule(identify.scsiStatus(), identify.senseKey(), identify.asc())) break;
        }
        if (!answered || identify.receivedLength() < kIdentifyFieldsRead) {
            status = "FAILED_COMMUNICATION";
            // Its last sending's failure, or its reply cut to the bytes
            // that came.
            unreadRequest = Common::lastFailedRequest();
            if (answered) {
                unreadRequest = Common::FailedRequest();
                unreadRequest->kind = "bmic";
                unreadRequest->opcode = 0x26;
                unreadRequest->bmicOpcode = IdentifyControllerTrait::opcode;
                unreadRequest->cutBytes = identify.receivedLength();
            }
            if (!answered)
                unread = "IDENTIFY CONTROLLER failed";
            else if (identify.receivedLength() == 0)
                unread = "IDENTIFY CONTROLLER came back with no bytes";
            else
                unread = "IDENTIFY CONTROLLER answered with " + std::to_string(identify.receivedLength()) +
                         " bytes, too few to identify it";
        } else {
            // Fields beyond the bytes that arrived read as absent.
            Schema::ReplyBytes reply(identify.data(), identify.receivedLength());
            const bool featurePagesUsed = supportsSenseFeaturePages(reply);
            std::vector<std::uint8_t> featurePages(kFeaturePagesLength, 0);
            if (featurePagesUsed) {
                // The first answer is not looked at; the second one counts.
                GetSenseFeaturePages(kAllFeaturePages, 0, 0).execute(temporary);
                GetSenseFeaturePages pages(kAllFeaturePages, 0, 0);
                if (pages.execute(temporary)) featurePages.assign(pages.data(), pages.data() + pages.dataLength());
            }
            std::uint16_t maxLogical = Schema::replyWord(reply, kMaxLogicalDrives);
            std::uint16_t maxPhysical = Schema::replyWord(reply, kMaxPhysicalDrives);
            slot = reportedSlot(reply);
            Schema::ArrayController* live =
                new Schema::ArrayController(address, maxLogical != 0 ? maxLogical : kDefaultMaxLogicalDrives,
                                            maxPhysical != 0 ? maxPhysical : kDefaultMaxPhysicalDrives, identity);
            controller = Common::shared_ptr<Core::Device>(live);
            live->SetRAIDCapabilities(reply, Schema::ReplyBytes(featurePages), featurePagesUsed);
        }
    }
    // A status the driver could not report (its status request, or the
    // query for its interface, failed or came back cut) is not the
    // controller's: it could not be read, named by the request that failed.
    if (status == "UNKNOWN" || status.empty()) {
        unread = fields[FieldUnreadIdentity].empty() ? "its driver could not report its status" : fields[FieldUnreadIdentity];
        // The I/O control its discovery gave up on, where one failed.
        unreadRequest = fields[FieldUnreadIdentity].empty() ? std::nullopt
                                                            : Discovery::unreadIdentityRequest(fields[FieldNodePath]);
    }
    if (!controller) {
        controller = Common::shared_ptr<Core::Device>(new Schema::FailedArrayController(identity));
        std::string lockupCode;
        publishText(*controller, "ATTR_NAME_STATUS", failedControllerStatus(status, lockupCode));
        publishText(*controller, "ATTR_NAME_FAILED_ARRAY_CONTROLLER_LOCKUP_CODE", lockupCode);
        if (!unread.empty()) noteUnreadController(*controller, address, unread, unreadRequest);
    }
    publishControllerAttributes(*controller, fields, name, slot);
    publish(root, controller);
}

ReportedSlot reportedSlot(Schema::ReplyBytes identifyReply) {
    ReportedSlot slot;
    slot.longForm = Schema::replyDword(identifyReply, kValidLength) > kLongSlot;
    // A slot the reply does not hold whole is the unknown one of its form.
    if (slot.longForm)
        slot.number = Common::toString<std::uint16_t>(
            Schema::heldReplyWord(identifyReply, kLongSlot).value_or(kUnknownLongSlot));
    else
        slot.number = Common::toString<std::uint8_t>(
            Schema::heldReplyByte(identifyReply, kShortSlot).value_or(kUnknownShortSlot));
    return slot;
}

ControllerLocation parseControllerLocation(const std::string& location) {
    ControllerLocation parsed;
    if (location == "UNKNOWN") return parsed;
    std::size_t colon = location.find(':');
    parsed.kind = location.substr(0, colon);
    std::string rest = colon == std::string::npos ? std::string() : location.substr(colon + 1);

    std::vector<std::string*> parts;
    if (parsed.kind == "S")
        parts = {&parsed.slot};
    else if (parsed.kind == "T")
        parts = {&parsed.bladeSlot, &parsed.slot};
    else if (parsed.kind == "M")
        parts = {&parsed.rootPort, &parsed.slot, &parsed.cabinet, &parsed.blade, &parsed.mezzanine};
    else if (parsed.kind == "C")
        parts = {&parsed.cabinet, &parsed.cell, &parsed.ioCabinet, &parsed.ioBay, &parsed.ioChassis, &parsed.slot};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::size_t end = i + 1 == parts.size() ? std::string::npos : rest.find(':');
        if (end == std::string::npos) {
            *parts[i] = rest;
            continue;
        }
        *parts[i] = rest.substr(0, end);
        rest = rest.substr(end + 1);
    }
    return parsed;
}

void sortByLocation(Common::list<std::string>& addresses) {
    std::vector<std::string> entries(addresses.begin(), addresses.end());
    std::vector<std::string> keys;
    for (const std::string& address : entries) keys.push_back(locationKey(address));
    for (std::size_t pass = entries.size() < 2 ? 0 : entries.size() - 1; pass >= 1; --pass) {
        for (std::size_t i = 0; i < pass; ++i) {
            if (keyLess(keys[i], keys[i + 1])) continue;
            std::swap(keys[i], keys[i + 1]);
            std::swap(entries[i], entries[i + 1]);
        }
    }
    addresses.assign(entries.begin(), entries.end());
}

std::string failedControllerStatus(const std::string& adapterStatus, std::string& lockupCode) {
    lockupCode.clear();
    if (adapterStatus == "FAILED_COMMUNICATION") return "ATTR_VALUE_STATUS_COMMUNICATION_FAILED";
    if (adapterStatus == "OFFLINE") return "ATTR_VALUE_STATUS_OFFLINE";
    if (adapterStatus == "POWEROFF") return "ATTR_VALUE_STATUS_POWEROFF";
    if (adapterStatus == "BAD_DRIVER") return "ATTR_VALUE_STATUS_SYS_PQI_DRIVER_CONFLICT";
    if (adapterStatus == "MISSING_NODE") return "ATTR_VALUE_STATUS_MISSING_NODE";
    if (adapterStatus.size() >= 6 && adapterStatus.compare(0, 6, "FAILED") == 0) {
        // "FAILED", a colon and the code: a code of more than eight digits
        // has no value, and none is published.
        std::uint32_t code = 0;
        if (adapterStatus.size() > 7 && Common::parseHex32(adapterStatus.substr(7), code) != Common::ParseHexTooLong)
            lockupCode = Common::toString<std::uint32_t>(code);
        return "ATTR_VALUE_STATUS_LOCKED_UP";
    }
    return "ATTR_VALUE_STATUS_UNKNOWN";
}

void publishControllerAttributes(Core::Device& controller, const Interface::SysMod::DeviceAddressFields& fields,
                                 const std::string& controllerName, const ReportedSlot& slot) {
    using namespace Interface::SysMod;
    const std::string& ruvalo = fields[FieldRuvaloSupport];
    const std::string& pciLocation = fields[FieldPciLocation];
    std::string domain = "FFFF", bus = "FF", device = "FF", function = "FF";
    if (pciLocation.size() == 10) {
        domain = pciLocation.substr(0, 4);
        bus = pciLocation.substr(4, 2);
        device = pciLocation.substr(6, 2);
        function = pciLocation.substr(8, 2);
    }
    ControllerLocation location = parseControllerLocation(fields[FieldSlot]);
    std::string slotPart = location.slot == "UNKNOWN" ? slot.number : location.slot;
    std::string slotValue = location.kind == "S" && isKnown(slot) ? slot.number : slotPart;

    publishText(controller, "ATTR_NAME_DRIVER_VERSION", fields[FieldDriverVersion]);
    publishText(controller, "ATTR_NAME_DRIVER_NAME", fields[FieldDriverFile]);
    publishText(controller, "ATTR_NAME_DRIVER_SUPPORTS_RUVALO",
            ruvalo.compare(0, 3, "YES") == 0 ? "ATTR_VALUE_DRIVER_SUPPORTS_RUVALO_TRUE"
                                             : "ATTR_VALUE_DRIVER_SUPPORTS_RUVALO_FALSE");
    publishText(controller, "ATTR_NAME_DRIVER_ENABLES_RUVALO",
            ruvalo == "YES:ENABLED" ? "ATTR_VALUE_DRIVER_ENABLES_RUVALO_TRUE" : "ATTR_VALUE_DRIVER_ENABLES_RUVALO_FALSE");
    publishText(controller, "ATTR_NAME_BUS_TYPE", "ATTR_VALUE_BUS_TYPE_PCI");
    if (location.bladeSlot != "NA") publishText(controller, "ATTR_NAME_BLADE_SLOT", location.bladeSlot);
    if (domain != "FFFF") publishText(controller, "ATTR_NAME_PCI_DOMAIN", hexToDecimal(domain));
    if (bus != "FF") publishText(controller, "ATTR_NAME_PCI_BUS", hexToDecimal(bus));
    if (device != "FF") publishText(controller, "ATTR_NAME_PCI_DEVICE", hexToDecimal(device));
    if (function != "FF") publishText(controller, "ATTR_NAME_PCI_FUNCTION", hexToDecimal(function));
    publishText(controller, "ATTR_NAME_SLOT", slotValue);
    if (location.kind == "C") {
        publishText(controller, "ATTR_NAME_CABINET", cellPart(location.cabinet));
        publishText(controller, "ATTR_NAME_CELL", cellPart(location.cell));
        publishText(controller, "ATTR_NAME_IO_CABINET", cellPart(location.ioCabinet));
        publishText(controller, "ATTR_NAME_IO_BAY", cellPart(location.ioBay));
        publishText(controller, "ATTR_NAME_IO_CHASSIS", cellPart(location.ioChassis));
        publishText(controller, "ATTR_NAME_SLOT", cellPart(location.slot));
    }
    if (location.kind == "M") {
        publishText(controller, "ATTR_NAME_SLOT", slotValue);
        publishText(controller, "ATTR_NAME_CABINET", location.cabinet);
        publishText(controller, "ATTR_NAME_BLADE", location.blade);
        publishText(controller, "ATTR_NAME_ROOT_PORT", location.rootPort);
        publishText(controller, "ATTR_NAME_MEZZ_INFO", location.mezzanine);
    }
    publishText(controller, "ATTR_NAME_SUBSYSTEM_ID", hexToDecimal(fields[FieldPciSubsystemId]));
    publishText(controller, "ATTR_NAME_SUBSYSTEM_ID_HEX", fields[FieldPciSubsystemId]);
    publishText(controller, "ATTR_NAME_DEVICE_ID", hexToDecimal(fields[FieldPciId]));
    publishText(controller, "ATTR_NAME_DEVICE_ID_HEX", fields[FieldPciId]);
    if (controllerFirmwareFamily(controllerName) == "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_LODRIX")
        publishText(controller, "ATTR_NAME_SLOT", "0b");
    publishText(controller, "ATTR_NAME_CONTROLLER_NAME", controllerName);
    std::string marketingName = getControllerMarketingName(controller);
    const std::string& description = fields[FieldDescription];
    if ((marketingName.empty() || marketingName == kDefaultMarketingName) && !description.empty())
        marketingName = description;
    publishText(controller, "ATTR_NAME_MARKETING_NAME", marketingName);
}

}  // namespace Operations
