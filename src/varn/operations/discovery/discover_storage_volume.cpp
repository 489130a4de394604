/*
 * Turns the disk addresses listed for an adapter into storage volume children of that adapter.
 * Both visits pass their own SCSI address to discover(), which splits each listed address into
 * text fields, builds a volume from them, adds the capacity details when they can be read, and
 * publishes it last. The filter judges by attributes and drives already in the device tree, so
 * physical drive discovery has to come before it.
 */
#include "varn/operations/discovery/discover_storage_volume.h"

#include "varn/common/text_helpers.h"
#include "varn/core/device_finder.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/readers/drive_location_and_capacity.h"
#include "varn/schema/storage_volume.h"
#include "varn/sysmod/device_address.h"
#include "varn/sysmod/disk_discovery.h"

namespace Operations {

namespace {

using Interface::SysMod::DeviceAddressFields;
namespace Disk = Interface::SysMod::Discovery;

constexpr const char* kNotApplicable = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE";

void setText(Core::Device& device, const std::string& name, const std::string& value) {
    device.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// Each value goes out only when its flag bit is set, so a figure the disk did not report stays
// absent instead of showing as 0.
void publishCapacity(Core::Device& volume, const Disk::DiskCapacityInfo& capacity) {
    const auto has = [&](std::uint16_t flag) { return (capacity.flags & flag) != 0; };
    if (has(Disk::CapacityBlockSize)) setText(volume, "ATTR_NAME_BLOCK_SIZE", Common::toString(capacity.blockSize));
    if (has(Disk::CapacityCylinders)) setText(volume, "ATTR_NAME_CYLINDERS", Common::toString(capacity.cylinders));
    if (has(Disk::CapacityTracksPerCylinder))
        setText(volume, "ATTR_NAME_HEADS", Common::toString(capacity.tracksPerCylinder));
    if (has(Disk::CapacitySectorsPerTrack))
        setText(volume, "ATTR_NAME_SECTORS", Common::toString(capacity.sectorsPerTrack));
    if (has(Disk::CapacityBlocks)) {
        setText(volume, "ATTR_NAME_USEABLE_BLOCKS", Common::toString(capacity.blocks));
        // The byte size is a product and needs both flags: 1000 blocks of 512 bytes give 512000.
        // With the block count alone, only the useable blocks are published.
        if (has(Disk::CapacityBlockSize))
            setText(volume, "ATTR_NAME_USEABLE_BYTES", Common::toString(capacity.blocks * capacity.blockSize));
    }
    if (has(Disk::CapacityPhysicalBlockSize))
        setText(volume, "ATTR_NAME_NATIVE_BLOCK_SIZE", Common::toString(capacity.physicalBlockSize));
    if (has(Disk::CapacityPathId)) setText(volume, "ATTR_NAME_VOLUME_BUS_ID", Common::toString(capacity.pathId));
    if (has(Disk::CapacityTargetId))
        setText(volume, "ATTR_NAME_VOLUME_TARGET_ID", Common::toString(capacity.targetId));
    if (has(Disk::CapacityLun)) setText(volume, "ATTR_NAME_VOLUME_LUN_ID", Common::toString(capacity.lun));
}

}  // namespace

std::string volumeBusTypeText(const std::string& bus) {
    // The comparison is exact and case-sensitive: "SCSIPT" ends in SCSI, while "nvme" or an empty
    // text ends in OTHER.
    const char* type = bus == "RAID"                      ? "RAID"
                       : bus == "SCSI" || bus == "SCSIPT" ? "SCSI"
                       : bus == "ATA"                     ? "ATA"
                       : bus == "NVME"                    ? "NVME"
                                                          : "OTHER";
    return std::string("ATTR_VALUE_VOLUME_BUS_TYPE_") + type;
}

Common::shared_ptr<Core::Filter> DiscoverStorageVolume::pFilterImpl() {
    class DiscoverStorageVolumeFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn verdict;
            if (device->hasAttributeValue(Core::ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) {
                // The firmware activation check runs first and its verdict is returned unchanged,
                // so its reason takes precedence over the drive count.
                verdict = FilterOFAStatus(false).check(device);
                if (!verdict.available) return verdict;
                if (device->hasAttribute("ATTR_NAME_PHYSICAL_DRIVE_COUNT") &&
                    Common::toUInt16(device->getAttributeString("ATTR_NAME_PHYSICAL_DRIVE_COUNT")) != 0)
                    return verdict;
                verdict.setUnavailableReason(kNotApplicable);
                verdict.setUnavailableComment("No physical drives means no possible logical drives or storage volumes");
                return verdict;
            }
            // A device that is neither an array controller nor a host bus adapter skips both
            // branches and gets the default verdict.
            if (device->hasAttributeValue(Core::ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_HBA")) {
                Core::DeviceFinder finder(device);
                finder.addAttribute(Core::ATTR_NAME_TYPE,
                                    Core::AttributeValue("ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE"));
                Core::DeviceFinder::Devices drives;
                // One drive found in the subtree is enough; only an empty list changes the
                // verdict.
                finder.findAll(drives, Core::DeviceFinder::Subtree);
                if (drives.empty()) {
                    verdict.setUnavailableReason(kNotApplicable);
                    verdict.setUnavailableComment("No physical drives means no possible storage volumes");
                }
            }
            return verdict;
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverStorageVolumeFilter());
}

Core::OperationReturn DiscoverStorageVolume::visit(Schema::ArrayController& controller) {
    return discover(controller, controller.scsiAddress());
}

Core::OperationReturn DiscoverStorageVolume::visit(Schema::HostBusAdapter& adapter) {
    return discover(adapter, adapter.scsiAddress());
}

Core::OperationReturn DiscoverStorageVolume::discover(Core::Device& parent, const std::string& adapterAddress) {
    // Nothing below writes to this result, so an empty disk list or an unreadable capacity still
    // returns the default one.
    Core::OperationReturn result;
    for (const std::string& address : getIDEChannelList(adapterAddress)) {
        DeviceAddressFields fields;
        Interface::SysMod::SplitDeviceAddress(address, fields);
        Common::shared_ptr<Core::Device> volume(new Schema::StorageVolume(
            address, fields[Interface::SysMod::FieldDeviceIdentifier], fields[Interface::SysMod::FieldProduct],
            fields[Interface::SysMod::FieldSerialNumber], fields[Interface::SysMod::FieldDiskDevicePath]));
        // The disk device path is used twice: as a constructor argument above and as the access
        // name here.
        setText(*volume, "ATTR_NAME_DRIVE_ACCESS_NAME", fields[Interface::SysMod::FieldDiskDevicePath]);
        setText(*volume, "ATTR_NAME_VOLUME_DISK_ID", fields[Interface::SysMod::FieldDeviceNumber]);
        setText(*volume, "ATTR_NAME_VOLUME_BUS_TYPE", volumeBusTypeText(fields[Interface::SysMod::FieldDiskBus]));
        const std::string& inUse = fields[Interface::SysMod::FieldUnknownMarker];
        if (inUse == "YES") setText(*volume, "ATTR_NAME_VOLUME_IN_USE", "ATTR_VALUE_VOLUME_IN_USE_TRUE");
        else if (inUse == "NO") setText(*volume, "ATTR_NAME_VOLUME_IN_USE", "ATTR_VALUE_VOLUME_IN_USE_FALSE");
        // Declared inside the loop so that each disk starts with a fresh structure and no flags
        // from the previous one. When the read fails, the volume is still published, just without
        // capacity attributes.
        Disk::DiskCapacityInfo capacity;
        if (Disk::ReadDiskCapacity(address, capacity)) publishCapacity(*volume, capacity);
        publish(parent, volume);
    }
    return result;
}

}  // namespace Operations
