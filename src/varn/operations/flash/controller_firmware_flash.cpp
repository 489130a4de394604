#include "varn/operations/flash/controller_firmware_flash.h"

#include "varn/commands/controller_firmware_commands.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/debug_log.h"

namespace Operations {
namespace {

constexpr std::uint32_t kFlashTimeoutSeconds = 60;

BMICDevice& transportOf(Core::Device& controller) {
    auto* bmic = dynamic_cast<BMICDevice*>(&controller);
    return bmic != nullptr ? *bmic : unreachableBMICDevice();
}

}  // namespace

void hardwareSecurityUpdate(Core::Device& controller, Core::OperationReturn& result) {
    HardwareSecurityUpdate command;
    publishCommandStatus(command, &controller, result);
    if (!result.isSuccess()) return;
    switch (hardwareSecurityUpdateVerdict(command.data(), command.dataLength())) {
    case HardwareSecurityUpdateVerdict::RefusedCacheEnabled:
        failOperation(result, ATTR_VALUE_STATUS_FAILURE,
                      ATTR_VALUE_OPERATION_FAILURE_REASON_SECURE_UPDATE_WITH_CACHE_ENABLED);
        break;
    case HardwareSecurityUpdateVerdict::InvalidFirmware:
        failOperation(result, ATTR_VALUE_STATUS_FAILURE, ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_FIRMWARE);
        break;
    case HardwareSecurityUpdateVerdict::Accepted:
        break;
    }
}

Core::OperationReturn flashControllerImage(Core::Device& controller, const FirmwareImage& image,
                                           bool trustOnFirstUse) {
    Core::OperationReturn result;
    BMICDevice& bmic = transportOf(controller);

    PauseBackgroundActivity pause;
    pause.execute(bmic);
    FreeCollectedBuffer free;
    free.execute(bmic);

    CollectBufferSegments segments(image.bytes());
    for (std::uint16_t index = 1; index <= segments.count() && index != 0; ++index) {
        CollectBufferSegment segment = segments.command(index);
        publishCommandStatus(segment, &controller, result);
        if (!image.fromFile())
            Common::debugLog(Common::DebugFlash, "Firmware segment (%u B) %u/%u %s",
                             static_cast<unsigned>(segment.dataLength()), unsigned(index), unsigned(segments.count()),
                             result.isSuccess() ? "transferred" : "failed to transfer");
        if (!result.isSuccess()) break;
    }

    if (result.isSuccess() && controller.isTrue("ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED"))
        hardwareSecurityUpdate(controller, result);

    if (result.isSuccess()) {
        FlashControllerFirmware flash(trustOnFirstUse ? flashModeTrustOnFirstUse : flashModeNormal);
        if (!trustOnFirstUse && !image.fromFile()) flash.setTimeout(kFlashTimeoutSeconds);
        publishCommandStatus(flash, &controller, result);
    }

    if (image.fromFile()) {
        FreeCollectedBuffer again;
        again.execute(bmic);
    }
    ResumeBackgroundActivity resume;
    resume.execute(bmic);
    return result;
}

}  // namespace Operations
