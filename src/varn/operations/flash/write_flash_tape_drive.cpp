#include "varn/operations/flash/write_flash_tape_drive.h"

#include "varn/commands/firmware_download.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/debug_log.h"
#include "varn/common/text_helpers.h"
#include "varn/core/device.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/settings/publish_argument_status.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {
namespace {

using Common::DebugFlash;
constexpr std::uint8_t kDefaultMode = 7;
constexpr std::int32_t kDefaultTransferSize = 0x8000;
constexpr std::uint32_t kWriteBufferLimit = 0xFFFFFF;  // the 24-bit length and offset of the CDB
constexpr std::uint8_t kModeDeferred = 0x0E;
constexpr std::uint8_t kModeActivate = 0x0F;
constexpr std::uint8_t kModeTwoStep = 0xEF;

class WriteFlashTapeDriveFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> tapeDrive) override {
        Core::FilterReturn verdict = FilterControllerStatus().apply(tapeDrive);
        if (!verdict.available) return verdict;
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
    publishCommandStatus(command, static_cast<SCSIDevice*>(&tapeDrive), result);
    logStatusBlock(command);
}

Common::shared_ptr<Core::Capability> numericArgument(const char* name) {
    return argumentClass(name, "ATTR_VALUE_INSTANCE_TYPE_NUMERIC", "ATTR_VALUE_INSTANCE_RANGE_OPEN");
}

Common::shared_ptr<Core::Capability> emptyInstanceArgument(const char* name) {
    auto argument = numericArgument(name);
    argument->add(argumentInstance(""));
    return argument;
}

}  // namespace

std::uint32_t writeBufferDriverMaximum(const Common::shared_ptr<Core::Device>& device) {
    Common::shared_ptr<Core::Device> owner = findOwningArrayController(device);
    if (owner && (owner->hasAttributeValue("ATTR_NAME_DRIVER_NAME", "archba.sys") ||
                  owner->hasAttributeValue("ATTR_NAME_DRIVER_NAME", "aacraid")))
        return 0x3F000;
    return kWriteBufferLimit;
}

Core::OperationReturn WriteFlashTapeDrive::visit(Schema::TapeDrive& tapeDrive) {
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    const std::uint8_t mode = hasArgument("ATTR_NAME_SCSI_WRITE_BUFFER_MODE")
                                  ? Common::stringToUInt8(getArgument("ATTR_NAME_SCSI_WRITE_BUFFER_MODE"))
                                  : kDefaultMode;
    const std::uint8_t bufferId = hasArgument("ATTR_NAME_SCSI_WRITE_BUFFER_ID")
                                      ? Common::stringToUInt8(getArgument("ATTR_NAME_SCSI_WRITE_BUFFER_ID"))
                                      : 0;
    if (mode != kModeActivate) {
        if (!hasArgument("ATTR_NAME_BUFFER_ADDRESS"))
            publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BUFFER_ADDRESS", &result);
        if (!hasArgument("ATTR_NAME_BUFFER_SIZE"))
            publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BUFFER_SIZE", &result);
    }
    if (!result.isSuccess()) return result;

    const bool whole = mode == 4 || mode == 5;
    const bool segmented = mode == 6 || mode == 7 || mode == kModeDeferred || mode == kModeTwoStep;
    if (!whole && !segmented) {
        result = Core::OperationReturn(ATTR_VALUE_STATUS_ARGUMENT_INVALID);
    } else {
        FirmwareImage image;
        std::int32_t transferSize = kDefaultTransferSize;
        if (segmented && hasArgument("ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE"))
            transferSize = Common::stringToInt(getArgument("ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE"));
        // Lengths the command cannot carry are refused, never cut to 24 bits;
        // a segment of no bytes would never end the download.
        if (readImageArguments(*this, image, result)) {
            if (whole && image.size() > kWriteBufferLimit)
                publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_BUFFER_SIZE", &result);
            else if (segmented && (transferSize < 1 || static_cast<std::uint32_t>(transferSize) > kWriteBufferLimit))
                publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE",
                                      &result);
        }
        if (result.isSuccess()) {
            Common::debugLog(DebugFlash, "Flash started SCSI WRITE BUFFER - mode:0x%02X id:0x%02X",
                             static_cast<unsigned>(mode), static_cast<unsigned>(bufferId));
            const auto size = static_cast<std::uint32_t>(image.size());
            if (whole) {
                download(tapeDrive, mode, image.bytes().data(), size, size, bufferId, result);
            } else {
                const std::uint8_t sent = mode == kModeTwoStep ? kModeDeferred : mode;
                download(tapeDrive, sent, image.bytes().data(), size, static_cast<std::uint32_t>(transferSize),
                         bufferId, result);
                if (mode == kModeTwoStep && result.isSuccess()) {
                    Common::debugLog(DebugFlash, "Activating firmware SCSI WRITE BUFFER");
                    download(tapeDrive, kModeActivate, nullptr, 0, 0, bufferId, result);
                }
            }
        }
    }
    Common::debugLog(DebugFlash, "%s", result.isSuccess() ? "Flash succeeded" : "Flash failed");
    publishAttribute(&result,
                     Core::Attribute("ATTR_NAME_UNIQUE_ID",
                                     Core::AttributeValue(tapeDrive.getAttributeString("ATTR_NAME_UNIQUE_ID"))),
                     false);
    return result;
}

Common::shared_ptr<Core::Capability> WriteFlashTapeDrive::pCapabilityImpl(Common::shared_ptr<Core::Device> device) {
    const std::string driverMaximum = Common::toString<std::uint32_t>(writeBufferDriverMaximum(device));
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    auto bufferId = numericArgument("ATTR_NAME_SCSI_WRITE_BUFFER_ID");
    setMaximumValue(*bufferId, "255");
    bufferId->add(argumentInstance("0", true, true));
    root->add(bufferId);
    auto modes = argumentClass("ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "ATTR_VALUE_INSTANCE_TYPE_STRING",
                               "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    for (std::uint32_t mode : {4u, 5u, 6u, 7u, 14u, 239u}) {
        auto instance = argumentInstance(Common::toString<std::uint32_t>(mode));
        const bool whole = mode == 4 || mode == 5;
        if (!whole) {
            auto transfer = numericArgument("ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE");
            setMaximumValue(*transfer, driverMaximum);
            transfer->add(argumentInstance("4096", true, true));
            instance->add(transfer);
        }
        instance->add(emptyInstanceArgument("ATTR_NAME_BUFFER_ADDRESS"));
        auto size = emptyInstanceArgument("ATTR_NAME_BUFFER_SIZE");
        setMaximumValue(*size, whole ? driverMaximum : "4294967295");
        instance->add(size);
        modes->add(instance);
    }
    root->add(modes);
    return root;
}

Common::shared_ptr<Core::Filter> WriteFlashTapeDrive::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashTapeDriveFilter());
}

}  // namespace Operations
