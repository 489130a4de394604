/*
 * Turns each entry of the partition layout found for a volume's SCSI address into a child device
 * published under that volume, and supplies the filter that decides from the array controller
 * above a device whether the operation is available.
 */
#include "varn/operations/discovery/discover_disk_extent.h"

#include "varn/core/device_finder.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/schema/disk_extent.h"
#include "varn/sysmod/disk_discovery.h"

namespace Operations {

Common::shared_ptr<Core::Filter> DiscoverDiskExtent::pFilterImpl() {
    class DiscoverDiskExtentFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::DeviceFinder finder(device);
            finder.addAttribute(Core::ATTR_NAME_TYPE, Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER"));
            // The device being filtered is not itself the controller, so the search climbs toward
            // the root and the firmware activation check is made on what it finds.
            Common::shared_ptr<Core::Device> controller = finder.find(Core::DeviceFinder::TowardRoot);
            // With no controller above there is no activation state to test, and the default
            // return leaves the operation available.
            if (!controller) return Core::FilterReturn();
            return FilterOFAStatus(false).check(controller);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverDiskExtentFilter());
}

Core::OperationReturn DiscoverDiskExtent::visit(Schema::StorageVolume& volume) {
    Core::OperationReturn result;
    // An empty list skips the loop, so the default result is returned with nothing published.
    for (const auto& info : Interface::SysMod::Discovery::GetDiskExtents(volume.scsiAddress())) {
        Common::shared_ptr<Core::Device> extent(
            new Schema::DiskExtent(info.number, info.offset, info.length, info.mountPoints, info.name, info.dynamic));
        // Both GUIDs are set before publish, so the extent already carries them when it joins the
        // volume.
        extent->setAttribute(Core::Attribute("ATTR_NAME_DISK_EXTENT_GUID", Core::AttributeValue(info.partitionGuid)));
        extent->setAttribute(Core::Attribute("ATTR_NAME_DISK_EXTENT_TYPE_GUID", Core::AttributeValue(info.typeGuid)));
        publish(volume, extent);
    }
    return result;
}

}  // namespace Operations
