/*
 * Finds the SAS expanders that belong to an array controller or a storage enclosure and attaches
 * them as its children. Both visits end in discover: a controller passes box 255 and no device
 * numbers, while an enclosure first asks the owning controller for its bus parameters and passes
 * the numbers found there along with its own box index. Candidates come from the physical device
 * map, are identified through the controller, and get their attributes before they are published.
 * The filter admits an enclosure only with the box index that its visit later parses.
 */
#include "varn/operations/discovery/discover_expander.h"

#include <algorithm>
#include <string>

#include "varn/commands/controller_command.h"
#include "varn/commands/identify_physical_drive.h"
#include "varn/common/text_helpers.h"
#include "varn/core/device_finder.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/discovery/identify_path_attributes.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_fields.h"
#include "varn/transport/physical_device_map.h"

namespace Operations {

namespace {

constexpr std::uint8_t kExpanderKind = 5;
constexpr std::uint8_t kNoBox = 255;
constexpr std::size_t kListCount = 267, kList = 373;
constexpr std::size_t kBoxIndex = 1220;
const char* const kArrayControllerType = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";

}  // namespace

Common::shared_ptr<Core::Filter> DiscoverExpander::pFilterImpl() {
    class DiscoverExpanderFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn verdict;
            Core::DeviceFinder finder(device);
            finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue(kArrayControllerType));
            // Without a controller toward the root no activation state is checked, and the verdict
            // keeps its default value.
            if (Common::shared_ptr<Core::Device> controller = finder.find(Core::DeviceFinder::TowardRoot))
                verdict = FilterOFAStatus(true).check(controller);
            // Returning here keeps the activation reason from being replaced by the not-applicable
            // one below.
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
    // An enclosure without a parent has no owner. The casts below then yield null and the visit
    // ends as a failure before any command is sent.
    Common::shared_ptr<Core::Device> owner =
        enclosure.HasParent() ? findOwningArrayController(enclosure.GetParent()) : Common::shared_ptr<Core::Device>();
    auto* bmic = dynamic_cast<ConcreteBMICDevice*>(owner.get());
    auto* scsi = dynamic_cast<ConcreteSCSIDevice*>(owner.get());
    if (bmic == nullptr || scsi == nullptr) return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    const std::uint8_t box = Common::stringToUInt8(enclosure.getAttributeString("ATTR_NAME_BOX_INDEX"));
    SenseControllerCommand<SenseBusParametersTrait> busParameters(box, 0, 0);
    std::vector<std::uint16_t> listed;
    // A failed command is not reported: the list stays empty and discover selects by box index
    // instead.
    if (busParameters.execute(*bmic)) {
        const Schema::ReplyBytes reply(busParameters.data(), busParameters.dataLength());
        // The count is only an upper limit. With a count of 3 and a reply of 378 bytes, the
        // numbers at 373 and 375 are taken, but the one at 377 would need 379 bytes and ends the
        // loop.
        const std::uint8_t count = Schema::replyByte(reply, kListCount);
        // Only the numbers the reply holds whole are taken.
        for (std::size_t k = 0; k < count && Schema::replyHolds(reply, kList + 2 * k, 2); ++k)
            listed.push_back(Schema::replyWord(reply, kList + 2 * k));
    }
    return discover(enclosure, *bmic, *scsi, box, listed);
}

// A list that is not empty decides alone, and a listed expander is published whatever box its
// reply names. With an empty list the box byte must equal boxFilter, and that byte is known only
// after the identify command.
Core::OperationReturn DiscoverExpander::discover(Core::Device& parent, BMICDevice& bmic, ConcreteSCSIDevice& scsi,
                                                 std::uint8_t boxFilter,
                                                 const std::vector<std::uint16_t>& deviceNumbers) {
    Core::OperationReturn result;
    Common::shared_ptr<Core::Device> controller = findOwningArrayController(parent.SharedThis());
    Core::SysMod::PhysicalDeviceMap devices(scsi);
    if (devices.count(kExpanderKind) == 0) return result;
    // A missing controller counts as false, so short connector names and a single path are then
    // assumed.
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
        // Skipping before the identify command means that an expander outside the list can neither
        // cost a command nor end the walk by failing.
        if (!deviceNumbers.empty() && !listed) continue;
        Common::copy_ptr<std::uint8_t> identify;
        result = identifyPhysicalDrive(Core::OperationReturn(), controller, &bmic, number, identify, 0);
        // The current handle is dropped unpublished, while expanders published in earlier rounds
        // stay below the parent.
        if (!result.isSuccess()) break;
        const Schema::ReplyBytes reply = Schema::replyBytes(identify);
        if (!listed && Schema::replyByte(reply, kBoxIndex) != boxFilter) continue;

        publishIdentifyPathAttributes(expander, reply, longNames, multiPath, true);
        publish(parent, handle);
    }
    return result;
}

}  // namespace Operations
