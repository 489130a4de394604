/*
 * Publishes a LogicalDrive child for each logical drive of an array, taking one of two paths.
 * Normally the number and address pairs already stored on the array are used; when the
 * reenumeration context names this array as its source, the numbers come from the drive map and
 * the addresses from a freshly built address map.
 */
#include "varn/operations/discovery/discover_logical_drive.h"

#include "varn/core/reenumerate_context.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/transport/logical_device_address_map.h"

namespace Operations {

namespace {

constexpr const char* kSourceDeviceId = "ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID";

}  // namespace

Common::shared_ptr<Core::Filter> DiscoverLogicalDrive::pFilterImpl() {
    class DiscoverLogicalDriveFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            return FilterOFAStatus(false).check(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverLogicalDriveFilter());
}

Core::OperationReturn DiscoverLogicalDrive::visit(Schema::Array& array) {
    Core::OperationReturn result;
    Common::shared_ptr<Core::ReenumerateContext> context = getReenumerateContext();
    // The context may be null, so it is tested first. A reenumeration started at another device
    // fails the identifier comparison and takes the stored list.
    const bool rebuild = context && context->hasValue(kSourceDeviceId) &&
                         context->getValue(kSourceDeviceId) == array.getAttributeString("ATTR_NAME_UNIQUE_ID");
    if (!rebuild) {
        for (const Schema::LogicalDriveEntry& entry : array.GetLogicalDriveEntries())
            publish(array, Common::shared_ptr<Core::Device>(new Schema::LogicalDrive(entry.second, entry.first)));
        return result;
    }

    Common::shared_ptr<Core::Device> owner =
        array.HasParent() ? findOwningArrayController(array.GetParent()) : Common::shared_ptr<Core::Device>();
    auto* controller = dynamic_cast<Schema::ArrayController*>(owner.get());
    // An array without a parent, or one whose owner is not an ArrayController, leaves this pointer
    // null, and nothing is published.
    if (controller == nullptr) return result;
    LogicalDeviceAddressMap addresses(*controller);
    const Schema::LogicalDriveMap& drives = array.GetLogicalDriveMap();
    // A negative number marks the end of the map, so an empty map publishes nothing.
    for (std::int64_t n = drives.firstSet(); n >= 0; n = drives.nextSet(n)) {
        const auto number = static_cast<std::uint16_t>(n);
        auto entry = addresses.find(number);
        // A drive the address map does not know is still published, with an empty address.
        const std::string address = entry != addresses.end() ? entry->second : std::string();
        publish(array, Common::shared_ptr<Core::Device>(new Schema::LogicalDrive(number, address)));
    }
    return result;
}

}  // namespace Operations
