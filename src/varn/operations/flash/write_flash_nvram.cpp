/*
 * Writes an image into the NVRAM behind an I2C id and proves the write by reading it back. visit
 * checks the arguments and passes them to flashNVRAM, which sends the write and the read in that
 * order and compares the bytes. Both commands publish into one result, so success means that the
 * write, the read and the comparison all passed.
 */
#include "varn/operations/flash/write_flash_nvram.h"

#include <algorithm>
#include <cstring>

#include "varn/commands/attached_device_flash_commands.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/debug_log.h"
#include "varn/operations/flash/backplane_nvram.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/flash/image_buffer_arguments.h"
#include "varn/operations/settings/publish_argument_status.h"

namespace Operations {

Core::OperationReturn flashNVRAM(Core::Device& controller, std::uint8_t i2cId, std::span<const std::uint8_t> image) {
    Core::OperationReturn result;
    Common::debugLog(Common::DebugFlash, "Flashing NVRAM with I2C ID of %u", unsigned(i2cId));
    NVRAMWrite write(i2cId, image);
    if (!publishCommandStatus(write, &controller, result)) {
        Common::debugLog(Common::DebugFlash, "Failed to flash NVRAM");
        return result;
    }
    // A failure from here on does not mean that the NVRAM is unchanged, because the write has
    // already gone through.
    NVRAMRead readBack(i2cId, static_cast<std::uint32_t>(image.size()));
    if (!publishCommandStatus(readBack, &controller, result)) {
        Common::debugLog(Common::DebugFlash, "Failed to verify (read back) NVRAM flash");
        return result;
    }
    // Only what both sides can hold is compared: 100 bytes for a 100-byte image, 256 for a
    // 300-byte one. The length test below keeps memcmp inside the data received, so a short answer
    // counts as a mismatch.
    const std::size_t compared = std::min<std::size_t>(image.size(), nvramLength);
    if (readBack.dataLength() >= compared && std::memcmp(readBack.data(), image.data(), compared) == 0) {
        Common::debugLog(Common::DebugFlash, "NVRAM Flash verified");
    } else {
        Common::debugLog(Common::DebugFlash, "NVRAM Flash verification failed (data mismatch)");
        failOperation(result, ATTR_VALUE_STATUS_FAILURE, ATTR_VALUE_OPERATION_FAILURE_REASON_VERIFICATION_FAILED);
    }
    return result;
}

Core::OperationReturn WriteFlashNVRAM::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    // The loop publishes each missing argument before visit gives up, rather than stopping at the
    // first.
    for (const char* name : {"ATTR_NAME_BUFFER_ADDRESS", "ATTR_NAME_BUFFER_SIZE", "ATTR_NAME_BMIC_I2C_ID"})
        if (!hasArgument(name)) publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, name, &result);
    if (!result.isSuccess()) return result;
    std::uint8_t id = 0;
    if (!readI2CId(*this, controller, id, result)) return result;
    FirmwareImage image;
    if (!readImageBuffer(*this, image, result)) return result;
    // Id 8 exists only on some controllers. This test comes after the image is read, so a bad
    // buffer is reported first, and it answers with a fresh result that names no argument.
    if (id == 8 && !hasNVRAMId8(controller)) return Core::OperationReturn(ATTR_VALUE_STATUS_ARGUMENT_INVALID);
    return flashNVRAM(controller, id, image.bytes());
}

Common::shared_ptr<Core::Capability> WriteFlashNVRAM::pCapabilityImpl(Common::shared_ptr<Core::Device> device) {
    // The argument tree depends on the controller, so without a device there is only an empty one.
    if (!device) return Common::shared_ptr<Core::Capability>(new Core::Capability());
    return nvramArgumentTree(*device, NVRAMAccess::Write);
}

Common::shared_ptr<Core::Filter> WriteFlashNVRAM::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new NVRAMFilter(*this, NVRAMAccess::Write));
}

}  // namespace Operations
