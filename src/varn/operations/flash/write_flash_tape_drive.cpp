/*
 * Downloads a firmware image to a tape drive by WRITE BUFFER, whole or in segments, and in the
 * two-step mode activates it afterwards. The visit settles the mode first, because the mode
 * decides which arguments matter, then reads and checks the image and hands each command to a
 * helper that publishes its status into the shared result and logs it. The filter stands apart
 * from this path and looks at the state of the controller above the drive. Unlike the SEP flash,
 * nothing here waits for the device to come back.
 */
#include "varn/operations/flash/write_flash_tape_drive.h"

#include "varn/commands/firmware_download.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/debug_log.h"
#include "varn/common/text_helpers.h"
#include "varn/core/device.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/flash/write_buffer_flash.h"
#include "varn/operations/settings/publish_argument_status.h"

namespace Operations {
namespace {

using Common::DebugFlash;
constexpr std::uint8_t kDefaultMode = 7;
constexpr std::int32_t kDefaultTransferSize = 0x8000;
constexpr std::uint8_t kModeDeferred = 0x0E;
constexpr std::uint8_t kModeActivate = 0x0F;
// Stands for a 0Eh download plus a 0Fh activation; the drive is not sent this value.
constexpr std::uint8_t kModeTwoStep = 0xEF;

class WriteFlashTapeDriveFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> tapeDrive) override {
        Core::FilterReturn verdict = FilterControllerStatus().apply(tapeDrive);
        if (!verdict.available) return verdict;
        // Climbs from the drive itself to the nearest array controller and lets its activation
        // state decide. If there is none up to the root, the controller status verdict stands.
        for (Common::shared_ptr<Core::Device> at = tapeDrive; at; at = at->GetParent())
            if (at->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER"))
                return FilterOFAStatus(true).apply(at);
        return verdict;
    }
};

void logStatusBlock(const SCSIStatus& status) {
    Common::debugLog(DebugFlash,
                     "\nLowLevelStatus...%d\nCommandStatus....0x%X\nScsiStatus.......0x%02X\nSenseKey.........0x%02X\n"
                     "ASC..............0x%02X\nASCQ.............0x%02X\n",
                     static_cast<int>(status.lowLevelStatus()), static_cast<unsigned>(status.commandStatus()),
                     static_cast<unsigned>(status.scsiStatus()), static_cast<unsigned>(status.senseKey()),
                     static_cast<unsigned>(status.asc()), static_cast<unsigned>(status.ascq()));
}

// One download command through the tape drive's transport, its status block
// logged whatever the outcome.
void download(Schema::TapeDrive& tapeDrive, std::uint8_t mode, const std::uint8_t* image, std::uint32_t size,
              std::uint32_t transferSize, std::uint8_t bufferId, Core::OperationReturn& result) {
    FlashPhysicalDriveFirmware command(mode, const_cast<std::uint8_t*>(image), size, transferSize, bufferId);
    // Has to come before the logging, which reads the status fields from the command object
    // itself.
    publishCommandStatus(command, static_cast<SCSIDevice*>(&tapeDrive), result);
    logStatusBlock(command);
}

}  // namespace

Core::OperationReturn WriteFlashTapeDrive::visit(Schema::TapeDrive& tapeDrive) {
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    const std::uint8_t mode = hasArgument("ATTR_NAME_SCSI_WRITE_BUFFER_MODE")
                                  ? Common::stringToUInt8(getArgument("ATTR_NAME_SCSI_WRITE_BUFFER_MODE"))
                                  : kDefaultMode;
    const std::uint8_t bufferId = hasArgument("ATTR_NAME_SCSI_WRITE_BUFFER_ID")
                                      ? Common::stringToUInt8(getArgument("ATTR_NAME_SCSI_WRITE_BUFFER_ID"))
                                      : 0;
    // Mode 0Fh is let through here only to be refused below, so it answers an invalid argument
    // instead of missing buffer arguments.
    if (mode != kModeActivate) requireBufferArguments(*this, result);
    if (!result.isSuccess()) return result;

    // Modes are sorted into two groups, and one in neither is refused. A mode of 3 with both
    // buffer arguments present ends as an invalid argument; without them the visit has already
    // returned.
    const bool whole = mode == 4 || mode == 5;
    const bool segmented = mode == 6 || mode == 7 || mode == kModeDeferred || mode == kModeTwoStep;
    if (!whole && !segmented) {
        result = Core::OperationReturn(ATTR_VALUE_STATUS_ARGUMENT_INVALID);
    } else {
        FirmwareImage image;
        std::int32_t transferSize = kDefaultTransferSize;
        // For modes 4 and 5 a transfer size from the caller is ignored, and the length check gets
        // the default of 32768.
        if (segmented && hasArgument("ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE"))
            transferSize = Common::stringToInt(getArgument("ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE"));
        if (readImageArguments(*this, image, result))
            checkWriteBufferLengths(image, whole ? WriteBufferSend::Whole : WriteBufferSend::Segmented, transferSize,
                                    result);
        if (result.isSuccess()) {
            Common::debugLog(DebugFlash, "Flash started SCSI WRITE BUFFER - mode:0x%02X id:0x%02X",
                             static_cast<unsigned>(mode), static_cast<unsigned>(bufferId));
            const auto size = static_cast<std::uint32_t>(image.size());
            if (whole) {
                // The image size doubles as the transfer size, so a single command covers it all.
                download(tapeDrive, mode, image.bytes().data(), size, size, bufferId, result);
            } else {
                const std::uint8_t sent = mode == kModeTwoStep ? kModeDeferred : mode;
                download(tapeDrive, sent, image.bytes().data(), size, static_cast<std::uint32_t>(transferSize),
                         bufferId, result);
                // The first download's result guards the activation, so an image that did not
                // arrive completely is not activated. The caller's buffer ID is used again here,
                // whereas the SEP flash activates with ID 0.
                if (mode == kModeTwoStep && result.isSuccess()) {
                    Common::debugLog(DebugFlash, "Activating firmware SCSI WRITE BUFFER");
                    download(tapeDrive, kModeActivate, nullptr, 0, 0, bufferId, result);
                }
            }
        }
    }
    // Also reached after a refused mode or a failed download, so those answers are finished in the
    // same way as a success.
    finishWriteBufferFlash(tapeDrive, result);
    return result;
}

Common::shared_ptr<Core::Capability> WriteFlashTapeDrive::pCapabilityImpl(Common::shared_ptr<Core::Device> device) {
    using enum WriteBufferSend;
    // Has to match the two mode groups in the visit; 15 is left out because it is refused as a
    // mode of its own.
    return writeBufferCapability(device, {{4, Whole}, {5, Whole}, {6, Segmented}, {7, Segmented}, {14, Segmented},
                                          {239, Segmented}});
}

Common::shared_ptr<Core::Filter> WriteFlashTapeDrive::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashTapeDriveFilter());
}

}  // namespace Operations
