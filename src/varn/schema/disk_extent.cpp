/*
 * Turns one partition's data into text attributes and keeps no members of its own. The identity
 * test and the key both read the number back from the attribute that the constructor publishes, so
 * all three must use the same attribute name.
 */
#include "varn/schema/disk_extent.h"

#include "varn/common/text_helpers.h"
#include "varn/core/device_finder.h"

namespace Schema {

DiskExtent::DiskExtent(const std::uint32_t& number, const std::uint64_t& offset, const std::uint64_t& length,
                       const std::string& mountPoint, const std::string& name, bool dynamicDisk) {
    publish("ATTR_NAME_DISK_EXTENT_NUMBER", Common::toString(number));
    publish("ATTR_NAME_DISK_EXTENT_OFFSET", Common::toString(offset));
    publish("ATTR_NAME_DISK_EXTENT_SIZE", Common::toString(length));
    publish("ATTR_NAME_DISK_EXTENT_NAME", name);
    publish("ATTR_NAME_DISK_EXTENT_MOUNT_POINT", mountPoint);
    publish("ATTR_NAME_DISK_EXTENT_WINDOWS_DYNAMIC_DISK", dynamicDisk
                                                              ? "ATTR_VALUE_DISK_EXTENT_WINDOWS_DYNAMIC_DISK_TRUE"
                                                              : "ATTR_VALUE_DISK_EXTENT_WINDOWS_DYNAMIC_DISK_FALSE");
}

bool DiskExtent::IsSameDevice(Core::Device& other) {
    // The volume is not compared: partitions numbered 1 on two volumes match here, and only their
    // keys tell them apart.
    return sameTypeAndAttribute(other, "ATTR_NAME_DISK_EXTENT_NUMBER");
}

std::string DiskExtent::UniqueIdText() {
    Common::shared_ptr<Core::Device> parent = GetParent();
    if (!parent) return std::string();
    Core::DeviceFinder finder(parent);
    finder.addAttribute(Core::ATTR_NAME_TYPE, std::string("ATTR_VALUE_TYPE_STORAGE_VOLUME"));
    Common::shared_ptr<Core::Device> volume = finder.find(Core::DeviceFinder::TowardRoot);
    // Partition 2 below a volume with key K gets "K,DE:2"; without such a volume the key is empty.
    return volume ? volume->UniqueId() + ",DE:" + getAttributeString("ATTR_NAME_DISK_EXTENT_NUMBER") : std::string();
}

}  // namespace Schema
