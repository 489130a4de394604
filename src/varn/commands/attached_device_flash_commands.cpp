/*
 * Turns firmware and NVRAM images into controller commands that each own a full copy of the image,
 * so the caller's bytes may go once the constructor returns. The constructors differ only in the
 * block field and drive byte that pick the target.
 */
#include "varn/commands/attached_device_flash_commands.h"

#include <cstring>

namespace {

// The image as it stands, however long (the trait's length only sizes
// replies).
Common::copy_ptr<std::uint8_t> wholeImage(std::span<const std::uint8_t> image) {
    Common::copy_ptr<std::uint8_t> buffer(image.size());
    // An empty span may have a null data pointer, which memcpy must not be given even for 0 bytes.
    if (!image.empty()) std::memcpy(buffer.get(), image.data(), image.size());
    return buffer;
}

std::uint32_t lengthOf(std::span<const std::uint8_t> image) { return static_cast<std::uint32_t>(image.size()); }

}  // namespace

FlashFBWC::FlashFBWC(std::span<const std::uint8_t> image)
    : SetControllerCommand(wholeImage(image), 0, 0, lengthOf(image)) {}

// Device number 0x0102 gives block field 0x02010000.
FlashDriveTessel::FlashDriveTessel(std::uint16_t deviceNumber, std::span<const std::uint8_t> image)
    : SetControllerCommand(wholeImage(image), carrierFlashBlock(deviceNumber), physicalDriveByte(deviceNumber),
                           lengthOf(image)) {}

FlashQuillBackplane::FlashQuillBackplane(std::uint8_t box, std::span<const std::uint8_t> image)
    : SetControllerCommand(wholeImage(image), backplaneFlashWord(box), 0, lengthOf(image)) {}

NVRAMWrite::NVRAMWrite(std::uint8_t i2cId, std::span<const std::uint8_t> image)
    : SetControllerCommand(wholeImage(image), nvramBlock(i2cId, true), 0, lengthOf(image)) {}
