#include "varn/operations/discovery/discover_expander.h"

#include <algorithm>
#include <string>

#include "varn/commands/controller_command.h"
#include "varn/commands/identify_physical_drive.h"
#include "varn/common/text_helpers.h"
#include "varn/core/device_finder.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_fields.h"
#include "varn/transport/physical_device_map.h"

namespace Operations {

namespace {

constexpr std::uint8_t kExpanderKind = 5;
constexpr std::uint8_t kNoBox = 255;
constexpr std::size_t kListCount = 267, kList = 373;
constexpr std::size_t kVendor = 12, kProduct = 20, kFirmware = 92, kShortPort = 112, kBox = 114, kWwid = 142;
constexpr std::size_t kBoxIndex = 1220, kPathsPresent = 1736, kActivePath = 1738, kPathShortNames = 1739;
constexpr std::size_t kPathBoxes = 1755, kPathLongNames = 1951;
constexpr unsigned kPaths = 8;
const char* const kArrayControllerType = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";

void publishText(Core::Device& device, const char* name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

std::string replyText(Schema::ReplyBytes reply, std::size_t offset, std::size_t width) {
    if (!Schema::replyHolds(reply, offset, width)) return std::string();
    return stringFromField(reply.data() + offset, width);
}

}  // namespace

Common::shared_ptr<Core::Filter> DiscoverExpander::pFilterImpl() {
    class DiscoverExpanderFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn verdict;
            Core::DeviceFinder finder(device);
            finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue(kArrayControllerType));
            if (Common::shared_ptr<Core::Device> controller = finder.find(Core::DeviceFinder::TowardRoot))
                verdict = FilterOFAStatus(true).check(controller);
            if (!verdict.available) return verdict;
            bool applicable = false;
            if (device->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE"))
                applicable = device->hasAttribute("ATTR_NAME_BOX_INDEX");
            else
                applicable = device->hasAttributeValue("ATTR_NAME_TYPE", kArrayControllerType);
            if (!applicable) verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
            return verdict;
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverExpanderFilter());
}

Core::OperationReturn DiscoverExpander::visit(Schema::ArrayController& controller) {
    return discover(controller, controller, controller, kNoBox, {});
}

Core::OperationReturn DiscoverExpander::visit(Schema::StorageEnclosure& enclosure) {
    Common::shared_ptr<Core::Device> owner =
        enclosure.HasParent() ? findOwningArrayController(enclosure.GetParent()) : Common::shared_ptr<Core::Device>();
    auto* bmic = dynamic_cast<ConcreteBMICDevice*>(owner.get());
    auto* scsi = dynamic_cast<ConcreteSCSIDevice*>(owner.get());
    if (bmic == nullptr || scsi == nullptr) return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    const std::uint8_t box = Common::stringToUInt8(enclosure.getAttributeString("ATTR_NAME_BOX_INDEX"));
    SenseControllerCommand<SenseBusParametersTrait> busParameters(box, 0, 0);
    std::vector<std::uint16_t> listed;
    if (busParameters.execute(*bmic)) {
        const Schema::ReplyBytes reply(busParameters.data(), busParameters.dataLength());
        const std::uint8_t count = Schema::replyByte(reply, kListCount);
        // Only the numbers the reply holds whole are taken.
        for (std::size_t k = 0; k < count && Schema::replyHolds(reply, kList + 2 * k, 2); ++k)
            listed.push_back(Schema::replyWord(reply, kList + 2 * k));
    }
    return discover(enclosure, *bmic, *scsi, box, listed);
}

Core::OperationReturn DiscoverExpander::discover(Core::Device& parent, BMICDevice& bmic, ConcreteSCSIDevice& scsi,
                                                 std::uint8_t boxFilter,
                                                 const std::vector<std::uint16_t>& deviceNumbers) {
    Core::OperationReturn result;
    Common::shared_ptr<Core::Device> controller = findOwningArrayController(parent.SharedThis());
    Core::SysMod::PhysicalDeviceMap devices(scsi);
    if (devices.count(kExpanderKind) == 0) return result;
    auto isTrue = [&](const char* name) { return controller && controller->isTrue(name); };
    const bool longNames = isTrue("ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED");
    const bool multiPath = controller && controller->hasAttributeValue("ATTR_NAME_MULTI_PATH_SUPPORTED",
                                                                       "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE");
    std::vector<std::string> entries(devices.begin(kExpanderKind), devices.end(kExpanderKind));
    for (const std::string& address : entries) {
        if (!result.isSuccess()) break;
        Common::shared_ptr<Core::Device> handle(new Schema::Expander(address));
        auto& expander = dynamic_cast<Schema::Expander&>(*handle);
        const std::uint16_t number = expander.GetDeviceNumber();
        const bool listed = std::find(deviceNumbers.begin(), deviceNumbers.end(), number) != deviceNumbers.end();
        if (!deviceNumbers.empty() && !listed) continue;
        Common::copy_ptr<std::uint8_t> identify;
        result = identifyPhysicalDrive(Core::OperationReturn(), controller, &bmic, number, identify, 0);
        if (!result.isSuccess()) break;
        const Schema::ReplyBytes reply = Schema::replyBytes(identify);
        if (!listed && Schema::replyByte(reply, kBoxIndex) != boxFilter) continue;

        // A path number of 8 or more names no entry of the path tables.
        const std::uint8_t active = Schema::replyByte(reply, kActivePath);
        const bool activeInTable = active < kPaths;
        std::string port;
        if (longNames && activeInTable)
            port = Common::trim(replyText(reply, kPathLongNames + 8 * std::size_t{active}, 8));
        if (port.empty() || port == "  ") port = replyText(reply, kShortPort, 2);
        publishText(expander, "ATTR_NAME_PORT", port == "??" ? "ATTR_VALUE_PORT_UNKNOWN" : port);
        const std::uint8_t boxNumber = Schema::replyByte(reply, kBox);
        if (boxNumber != 0 && boxNumber != 0xFF)
            publishText(expander, "ATTR_NAME_BOX", Common::toString<std::uint8_t>(boxNumber));
        publishText(expander, "ATTR_NAME_VENDOR_ID", replyText(reply, kVendor, 8));
        publishText(expander, "ATTR_NAME_PRODUCT_ID", replyText(reply, kProduct, 16));
        publishText(expander, "ATTR_NAME_FIRMWARE_REVISION", replyText(reply, kFirmware, 8));
        std::string wwid;
        for (std::size_t i = 0; i < 8; ++i) wwid += Common::byteToHex(Schema::replyByte(reply, kWwid + i));
        publishText(expander, "ATTR_NAME_WWID", wwid);
        if (multiPath && activeInTable && (Schema::replyByte(reply, kPathsPresent) >> active & 1) != 0) {
            const std::string path = longNames ? Common::trim(replyText(reply, kPathLongNames + 8 * std::size_t{active}, 8))
                                               : replyText(reply, kPathShortNames + 2 * std::size_t{active}, 2);
            publishText(expander, "ATTR_NAME_ACTIVE_PATH_PORT", path);
            publishText(expander, "ATTR_NAME_ACTIVE_PATH_BOX",
                        Common::toString<std::uint8_t>(Schema::replyByte(reply, kPathBoxes + active)));
        }
        publish(parent, handle);
    }
    return result;
}

}  // namespace Operations
