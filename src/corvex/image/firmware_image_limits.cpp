/*
 * Sorts a device by its run-time class to pick its image size cap and the word for its kind.
 */
#include "corvex/image/firmware_image_limits.h"

#include "corvex/devices/flash_device_base.h"

// The header's extern declarations give these consts external linkage; without that include, other
// files could not link to them.
const std::uint64_t kLargestControllerImage = 65535ull * 16384;
const std::uint64_t kLargestSepImage = (1ull << 24) + 16384;
const std::uint64_t kLargestDiskImage = 65535ull * 512;

std::uint64_t largestFirmwareImage(const hal::DeviceBase* device) {
    if (dynamic_cast<const hal::FlashDevice::SEP*>(device)) return kLargestSepImage;
    if (dynamic_cast<const hal::FlashDevice::Disk*>(device)) return kLargestDiskImage;
    // Controllers reach this without a cast of their own, and so does null, since dynamic_cast of
    // null yields null.
    return kLargestControllerImage;
}

std::string firmwareImageKindName(const hal::DeviceBase* device) {
    if (dynamic_cast<const hal::FlashDevice::Ctrl*>(device)) return "controller";
    if (dynamic_cast<const hal::FlashDevice::SEP*>(device)) return "SEP";
    if (dynamic_cast<const hal::FlashDevice::Disk*>(device)) return "drive";
    // A null device ends here too.
    return "device";
}
