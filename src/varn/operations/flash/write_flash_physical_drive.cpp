/*
 * Downloads a firmware image into one physical drive by SCSI WRITE BUFFER, ATA DOWNLOAD MICROCODE
 * or NVMe commands, and describes the arguments for doing so. The visit overloads pick the route
 * by kind of drive and protocol; flashScsiOrAtaDrive then picks the mode, loads the image and
 * calls ataFlash or scsiFlash. Those two check the sizes against the command's fields before the
 * first command goes out. One result travels by reference through these steps, and activation
 * depends on its success. The capability functions follow the same split by drive and protocol, so
 * a change of routing has to be made in both places.
 */
#include "varn/operations/flash/write_flash_physical_drive.h"

#include "varn/commands/device_access.h"
#include "varn/commands/firmware_download.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/debug_log.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/flash/nvme_firmware_flash.h"
#include "varn/operations/settings/publish_argument_status.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {
namespace {

constexpr const char* kProtocolNvme = "ATTR_VALUE_PROTOCOL_NVME";
constexpr const char* kModeArgument = "ATTR_NAME_SCSI_WRITE_BUFFER_MODE";
constexpr const char* kScsiTransferArgument = "ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE";
constexpr const char* kAtaSubcommandArgument = "ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_SUBCOMMAND";
constexpr const char* kAtaTransferArgument = "ATTR_NAME_ATA_PASSTHRU_DOWNLOAD_MICROCODE_TRANSFER_SIZE";
// This value selects a sequence and is not sent as it stands: ataFlash and scsiFlash use 0x0E for
// the download and 0x0F for the activation.
constexpr std::uint8_t kTwoStep = 0xEF;
constexpr std::uint32_t kAtaBlock = 512;
// 65535 blocks of 512 bytes are 33553920 bytes, the longest single ATA transfer the checks below
// let through.
constexpr std::uint32_t kMaxAtaBlocks = 0xFFFF;

bool isType(const Core::Device& device, const char* type) { return device.hasAttributeValue("ATTR_NAME_TYPE", type); }

// The transfer size argument (default 32768), refused when it is 0 or
// below (the segments would never advance).
bool transferSize(const Core::DeviceOperation& operation, const char* name, std::uint32_t& size,
                  Core::OperationReturn& result) {
    if (!operation.hasArgument(name)) {
        size = kDefaultDriveTransferSize;
        return true;
    }
    // The value is kept in a signed 64-bit integer until it is tested, so that one below zero can
    // be told from a large size.
    std::int64_t value = parseByteCount(operation.getArgument(name));
    if (value < 1) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, name, &result);
        return false;
    }
    size = static_cast<std::uint32_t>(value);
    return true;
}

// Whether a segmented download of the image fits the command's fields: the
// length of a segment and the offset of the last one, in units, at most
// limit. Names the argument that does not fit.
bool segmentsFit(std::uint32_t imageSize, std::uint32_t transfer, std::uint32_t unit, std::uint32_t limit,
                 const char* transferName, Core::OperationReturn& result) {
    // A transfer size larger than the image sends just one segment of the image's length, so that
    // length is what has to fit. With unit 1, a 1000-byte image passes even with a transfer size
    // of 20000000, which is above the 24-bit limit.
    std::uint32_t segment = transfer < imageSize ? transfer : imageSize;
    if (transfer % unit != 0 || segment / unit > limit) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, transferName, &result);
        return false;
    }
    // Subtracting 1 gives the start of the last segment instead of the end of the image: 65536
    // bytes in steps of 32768 give 32768. The image must hold at least 1 byte, or the subtraction
    // wraps, and transfer must not be 0. For WRITE BUFFER with the default step, 16777216 bytes
    // still fit, as the last offset is 16744448; one byte more puts it at 16777216, beyond the
    // limit.
    std::uint32_t lastOffset = (imageSize - 1) / transfer * transfer;
    if (imageSize % unit != 0 || lastOffset / unit > limit) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_BUFFER_SIZE", &result);
        return false;
    }
    return true;
}

// The counterpart of segmentsFit for methods that send the image in one command: there is no
// offset, so only the length in units has to fit.
bool wholeFits(std::uint32_t imageSize, std::uint32_t unit, std::uint32_t limit, Core::OperationReturn& result) {
    if (imageSize % unit == 0 && imageSize / unit <= limit) return true;
    publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_BUFFER_SIZE", &result);
    return false;
}

// Replaces the whole result, so the answer carries the status alone and names no argument.
void invalidMode(Core::OperationReturn& result) { result = Core::OperationReturn(ATTR_VALUE_STATUS_ARGUMENT_INVALID); }

// Subcommand 0x07 sends the image whole here, whereas in scsiFlash mode 0x07 sends it in segments.
// The two switches therefore cannot share their cases.
void ataFlash(const Core::DeviceOperation& operation, Core::Device& drive, std::uint8_t subcommand,
              const FirmwareImage& image, Core::OperationReturn& result) {
    Common::debugLog(Common::DebugFlash, "Flash started ATA DOWNLOAD UCODE - mode:0x%02X", unsigned(subcommand));
    auto* data = const_cast<std::uint8_t*>(image.bytes().data());
    auto size = static_cast<std::uint32_t>(image.size());
    std::uint32_t transfer = 0;
    switch (subcommand) {
    case 0x07: {
        if (!wholeFits(size, kAtaBlock, kMaxAtaBlocks, result)) return;
        FlashATAPhysicalDriveFirmware download(0x07, data, size, size);
        publishCommandStatus(download, &drive, result);
        return;
    }
    case 0x03:
    case 0x0E:
    case kTwoStep: {
        // The order matters: segmentsFit divides by the transfer size that transferSize has just
        // read. Each of them publishes the offending argument itself, so a plain return is enough.
        if (!transferSize(operation, kAtaTransferArgument, transfer, result) ||
            !segmentsFit(size, transfer, kAtaBlock, kMaxAtaBlocks, kAtaTransferArgument, result))
            return;
        FlashATAPhysicalDriveFirmware download(subcommand == kTwoStep ? 0x0E : subcommand, data, size, transfer);
        publishCommandStatus(download, &drive, result);
        // Activation follows only a complete download. After a failed one the drive gets no 0x0F,
        // and the result keeps the download's status.
        if (subcommand != kTwoStep || !result.isSuccess()) return;
        Common::debugLog(Common::DebugFlash, "Activating firmware ATA DOWNLOAD UCODE");
        FlashATAPhysicalDriveFirmware activate(0x0F, nullptr, 0, 0);
        publishCommandStatus(activate, &drive, result);
        return;
    }
    default:
        invalidMode(result);
    }
}

// Follows the same pattern as ataFlash, but counts in bytes: unit 1 means that no size is refused
// for alignment, and lengths and offsets may go up to 0xFFFFFF.
void scsiFlash(const Core::DeviceOperation& operation, Core::Device& drive, std::uint8_t mode,
               const FirmwareImage& image, Core::OperationReturn& result) {
    Common::debugLog(Common::DebugFlash, "Flash started SCSI WRITE BUFFER - mode:0x%02X", unsigned(mode));
    auto* data = const_cast<std::uint8_t*>(image.bytes().data());
    auto size = static_cast<std::uint32_t>(image.size());
    std::uint32_t transfer = 0;
    switch (mode) {
    case 0x05: {
        // The image is a single transfer in this mode, so it can be at most 16777215 bytes long.
        if (!wholeFits(size, 1, kMaxWriteBufferTransfer, result)) return;
        FlashPhysicalDriveFirmware download(0x05, data, size, size, 0);
        publishCommandStatus(download, &drive, result);
        return;
    }
    case 0x07:
    case 0x0E:
    case kTwoStep: {
        if (!transferSize(operation, kScsiTransferArgument, transfer, result) ||
            !segmentsFit(size, transfer, 1, kMaxWriteBufferTransfer, kScsiTransferArgument, result))
            return;
        FlashPhysicalDriveFirmware download(mode == kTwoStep ? 0x0E : mode, data, size, transfer, 0);
        publishCommandStatus(download, &drive, result);
        // Modes 0x07 and 0x0E end with their segments. Only the two-step mode goes on to activate,
        // and only when the download succeeded.
        if (mode != kTwoStep || !result.isSuccess()) return;
        Common::debugLog(Common::DebugFlash, "Activating firmware SCSI WRITE BUFFER");
        FlashPhysicalDriveFirmware activate(0x0F, nullptr, 0, 0, 0);
        publishCommandStatus(activate, &drive, result);
        return;
    }
    default:
        invalidMode(result);
    }
}

// The drive's own unique identifier, into the answer.
Core::OperationReturn withUniqueId(Core::OperationReturn result, Core::Device& drive) {
    // The identifier is added to failed results as well, so a caller can tell which drive an
    // answer belongs to. A drive without the attribute leaves the result as it was.
    if (drive.hasAttribute("ATTR_NAME_UNIQUE_ID"))
        publishAttribute(&result,
                         Core::Attribute("ATTR_NAME_UNIQUE_ID",
                                         Core::AttributeValue(drive.getAttributeString("ATTR_NAME_UNIQUE_ID"))),
                         true);
    return result;
}

class WriteFlashPhysicalDriveFilter : public Core::Filter {
public:
    // Drives behind a RAID controller must pass the controller and drive status checks first; the
    // other kind skips them. Both then meet the lock test at the end, and any other type of device
    // is turned away before it.
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict;
        if (!device) return verdict;
        if (isType(*device, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
            // Each check overwrites the verdict of the one before, so a refusal has to return at
            // once to keep its reason.
            verdict = FilterControllerStatus().check(device);
            if (!verdict.available) return verdict;
            verdict = FilterOFAStatus(true).check(device);
            if (!verdict.available) return verdict;
            if (!device->hasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK")) {
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_HAS_FAILED_PHYSICAL_DRIVE");
                return verdict;
            }
        } else if (!isType(*device, "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE")) {
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE");
            return verdict;
        }
        if (device->hasAttributeValue("ATTR_NAME_DRIVE_SED_SECURITY_STATUS", "ATTR_VALUE_DRIVE_SED_SECURITY_STATUS_LOCKED"))
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_PHYSICAL_DRIVE_SED_LOCKED");
        return verdict;
    }
};

Common::shared_ptr<Core::Capability> numericClass(const char* name) {
    return argumentClass(name, "ATTR_VALUE_INSTANCE_TYPE_NUMERIC", "ATTR_VALUE_INSTANCE_RANGE_OPEN");
}

// The upper limit comes from the drive's path, through maxDriveTransferSize. The literal 32768
// repeats kDefaultDriveTransferSize (0x8000), which transferSize uses when the argument is absent,
// so the two have to change together.
Common::shared_ptr<Core::Capability> transferSizeCapability(const char* name,
                                                            const Common::shared_ptr<Core::Device>& drive) {
    auto size = numericClass(name);
    setMaximumValue(*size, Common::toString<std::uint32_t>(maxDriveTransferSize(drive)));
    size->add(argumentInstance("32768", true, true));
    return size;
}

Common::shared_ptr<Core::Capability> bufferSizeClass(std::uint32_t maximum) {
    auto size = numericClass("ATTR_NAME_BUFFER_SIZE");
    setMaximumValue(*size, Common::toString<std::uint32_t>(maximum));
    size->add(argumentInstance(""));
    return size;
}

// A mode or subcommand instance: the transfer size class unless it sends the
// image whole, then the buffer size class.
Common::shared_ptr<Core::Capability> methodInstance(std::uint8_t value, bool isDefault, bool whole,
                                                    const char* transferName, std::uint32_t maximumImage,
                                                    const Common::shared_ptr<Core::Device>& drive) {
    // The value is widened so that it prints as a decimal number: 0xEF becomes "239", the form in
    // which the mode argument is read back.
    auto instance = argumentInstance(Common::toString<std::uint32_t>(value), isDefault, isDefault);
    if (!whole) instance->add(transferSizeCapability(transferName, drive));
    instance->add(bufferSizeClass(maximumImage));
    return instance;
}

}  // namespace

// Chooses the command set and mode, loads the image and runs the flash. The presence of the ATA
// subcommand argument alone selects ATA, and a WRITE BUFFER mode given along with it is ignored.
Core::OperationReturn flashScsiOrAtaDrive(const Core::DeviceOperation& operation, Core::Device& drive) {
    Core::OperationReturn result;
    const bool ata = operation.hasArgument(kAtaSubcommandArgument);
    // The commands go to the device object itself, so it has to be a SCSIDevice. This is tested
    // before the arguments, so an unreachable drive is reported as such even when arguments are
    // missing.
    if (dynamic_cast<SCSIDevice*>(&drive) == nullptr)
        return Core::OperationReturn("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    std::uint8_t mode = drive.hasAttributeValue("ATTR_NAME_PROTOCOL", kProtocolNvme) ? 0x07 : kTwoStep;
    if (ata) mode = Common::stringToUInt8(operation.getArgument(kAtaSubcommandArgument));
    else if (operation.hasArgument(kModeArgument)) mode = Common::stringToUInt8(operation.getArgument(kModeArgument));

    FirmwareImage image;
    // 0x0F carries no data, so no buffer is asked for. As a mode given by the caller it then
    // reaches the default branch of either switch and is refused as invalid.
    if (mode != 0x0F) {
        if (!operation.hasArgument("ATTR_NAME_BUFFER_ADDRESS"))
            publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BUFFER_ADDRESS", &result);
        if (!operation.hasArgument("ATTR_NAME_BUFFER_SIZE"))
            publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BUFFER_SIZE", &result);
        // Both buffer arguments have been looked at by now, so one answer can report the two of
        // them as missing.
        if (!result.isSuccess()) return result;
        // Never an empty or wrapped image, never a null address.
        if (!readBufferArguments(operation, image, result)) return result;
    }

    if (ata) ataFlash(operation, drive, mode, image, result);
    else scsiFlash(operation, drive, mode, image, result);
    Common::debugLog(Common::DebugFlash, result.isSuccess() ? "Flash succeeded" : "Flash failed");
    return result;
}

// This kind of drive sits behind a RAID controller and takes the SCSI or ATA route whatever its
// protocol, NVMe included.
Core::OperationReturn WriteFlashPhysicalDrive::visit(Schema::PhysicalDrive& drive) {
    return withUniqueId(flashScsiOrAtaDrive(*this, drive), drive);
}

// Only here does the protocol change the route: NVMe drives go to flashNvmeDrive. pCapabilityImpl
// makes the same distinction and has to stay in step.
Core::OperationReturn WriteFlashPhysicalDrive::visit(Schema::NonVorelPhysicalDrive& drive) {
    if (drive.hasAttributeValue("ATTR_NAME_PROTOCOL", kProtocolNvme)) return withUniqueId(flashNvmeDrive(*this, drive), drive);
    return withUniqueId(flashScsiOrAtaDrive(*this, drive), drive);
}

// The wide limit is the fallback: it applies to an empty pointer, to a drive of the non-Vorel type
// and to a drive for which no array controller is found.
std::uint32_t maxDriveTransferSize(const Common::shared_ptr<Core::Device>& drive) {
    if (!drive || isType(*drive, "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE")) return kMaxWriteBufferTransfer;
    Common::shared_ptr<Core::Device> controller = findOwningArrayController(drive);
    // Under either of these two drivers the limit drops from 16777215 to 258048 bytes (0x3F000),
    // which is still above the default transfer size of 32768.
    if (controller && (controller->hasAttributeValue("ATTR_NAME_DRIVER_NAME", "archba.sys") ||
                       controller->hasAttributeValue("ATTR_NAME_DRIVER_NAME", "aacraid")))
        return kMaxNarrowDriverTransfer;
    return kMaxWriteBufferTransfer;
}

// Builds a tree in which each mode or subcommand holds the size arguments that belong to it, while
// the buffer address stands at the root because they all need it. The drive must not be empty, as
// its protocol is read without a test; pCapabilityImpl checks that before calling.
Common::shared_ptr<Core::Capability> scsiAtaFlashCapabilities(const Common::shared_ptr<Core::Device>& drive) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    auto address = numericClass("ATTR_NAME_BUFFER_ADDRESS");
    address->add(argumentInstance(""));
    root->add(address);

    const std::uint32_t maxTransfer = maxDriveTransferSize(drive);
    auto modes = argumentClass(kModeArgument, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    if (drive->hasAttributeValue("ATTR_NAME_PROTOCOL", kProtocolNvme)) {
        modes->add(methodInstance(kTwoStep, true, false, kScsiTransferArgument, 4294967295u, drive));
    } else {
        // Mode 5 moves the image in one transfer, so the transfer limit of the path becomes the
        // limit of the image: 258048 bytes behind an "aacraid" driver, for example. The segmented
        // modes do not have that tie.
        modes->add(methodInstance(0x05, false, true, kScsiTransferArgument, maxTransfer, drive));
        modes->add(methodInstance(0x07, true, false, kScsiTransferArgument, 4294967295u, drive));
        modes->add(methodInstance(0x0E, false, false, kScsiTransferArgument, 4294967295u, drive));
        modes->add(methodInstance(kTwoStep, false, false, kScsiTransferArgument, 4294967295u, drive));
    }
    root->add(modes);

    // The ATA subcommands are described for SATA drives only; for others the tree ends with the
    // WRITE BUFFER modes.
    if (drive->hasAttributeValue("ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SATA")) {
        auto subcommands =
            argumentClass(kAtaSubcommandArgument, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
        // The casts give the list one element type. Plain literals would be int beside the
        // std::uint8_t kTwoStep, and the loop would not compile.
        for (std::uint8_t subcommand : {std::uint8_t(0x03), std::uint8_t(0x07), std::uint8_t(0x0E), kTwoStep})
            subcommands->add(
                methodInstance(subcommand, false, subcommand == 0x07, kAtaTransferArgument, kMaxAtaImage, drive));
        root->add(subcommands);
    }
    return root;
}

// Mirrors the routing of the visit overloads, so that the arguments described are those of the
// method that will run. An empty pointer or another type of device gets an empty tree.
Common::shared_ptr<Core::Capability> WriteFlashPhysicalDrive::pCapabilityImpl(Common::shared_ptr<Core::Device> device) {
    if (device && isType(*device, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) return scsiAtaFlashCapabilities(device);
    if (device && isType(*device, "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE"))
        return device->hasAttributeValue("ATTR_NAME_PROTOCOL", kProtocolNvme) ? nvmeFlashCapabilities(device)
                                                                               : scsiAtaFlashCapabilities(device);
    return Common::shared_ptr<Core::Capability>(new Core::Capability());
}

Common::shared_ptr<Core::Filter> WriteFlashPhysicalDrive::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashPhysicalDriveFilter());
}

}  // namespace Operations
