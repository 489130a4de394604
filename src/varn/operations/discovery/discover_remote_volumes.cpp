/*
 * Publishes a remote volume for each external logical device in the controller's address map. Each
 * address is the sole source of a volume's data: it is split into fields for the identifier and
 * the volume number, and decoded once more for the enclosure's box index.
 */
#include "varn/operations/discovery/discover_remote_volumes.h"

#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/remote_volume.h"
#include "varn/sysmod/device_address.h"
#include "varn/transport/logical_device_address_map.h"

namespace Operations {

namespace {

void publishText(Core::Device& device, const std::string& name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

}  // namespace

Common::shared_ptr<Core::Filter> DiscoverRemoteVolumes::pFilterImpl() {
    class DiscoverRemoteVolumeFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            return FilterOFAStatus(false).check(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverRemoteVolumeFilter());
}

Core::OperationReturn DiscoverRemoteVolumes::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    LogicalDeviceAddressMap addresses(controller);
    // With no external devices the loop does not run, and the result is still a success.
    for (const std::string& address : addresses.externalLogicalDevices()) {
        Interface::SysMod::DeviceAddressFields fields;
        Interface::SysMod::SplitDeviceAddress(address, fields);
        // The volume is created without any address or number, so the three attributes set below
        // are what tells it apart from its siblings.
        Common::shared_ptr<Core::Device> volume(new Schema::RemoteVolume());
        publishText(*volume, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", fields[Interface::SysMod::FieldDeviceIdentifier]);
        // The box index is not taken from the split fields but computed from the whole address,
        // then narrowed to unsigned short before it is turned into text.
        const auto box = static_cast<unsigned short>(Interface::SysMod::GetCISSDeviceNumber(address));
        publishText(*volume, "ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX", Common::toString(box));
        publishText(*volume, "ATTR_NAME_VOLUME_NUMBER", fields[Interface::SysMod::FieldDeviceNumber]);
        publish(controller, volume);
    }
    return result;
}

}  // namespace Operations
