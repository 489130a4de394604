#pragma once
// One partition of an operating-system disk, below the disk's storage
// volume. Everything it knows is in its attributes; it is known by its
// partition number, so a resized partition keeps its identity.
#include <cstdint>
#include <string>

#include "varn/schema/device_frame.h"

namespace Schema {

class DiskExtent : public DeviceFrame<DiskExtent> {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_DISK_EXTENT";

    // Publishes, after "ATTR_NAME_TYPE": "ATTR_NAME_DISK_EXTENT_NUMBER",
    // "ATTR_NAME_DISK_EXTENT_OFFSET" and "ATTR_NAME_DISK_EXTENT_SIZE" (bytes)
    // in decimal, "ATTR_NAME_DISK_EXTENT_NAME", "ATTR_NAME_DISK_EXTENT_MOUNT_POINT"
    // and "ATTR_NAME_DISK_EXTENT_WINDOWS_DYNAMIC_DISK" (…_TRUE or …_FALSE).
    DiskExtent(const std::uint32_t& number, const std::uint64_t& offset, const std::uint64_t& length,
               const std::string& mountPoint, const std::string& name, bool dynamicDisk);
    DiskExtent(const DiskExtent& other) = default;
    ~DiskExtent() override = default;

    // The other's type attribute is a disk extent's and both carry equal
    // partition numbers.
    bool IsSameDevice(Core::Device& other) override;
    // The key of the nearest storage volume at or above the parent +
    // ",DE:" + the partition number.
    std::string UniqueIdText() override;
};

using VisitorDiskExtent = Visitor<DiskExtent>;

}  // namespace Schema
