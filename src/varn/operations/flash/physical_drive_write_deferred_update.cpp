/*
 * Hands a drive's firmware to its array controller for a later update. visit checks the arguments,
 * lets PhysicalDriveFenrik wrap the firmware in an image of instructions, sends that image with
 * transferImage and marks the update as pending with queueUpdate. The order matters: the pending
 * mark is set only after each chunk has arrived, and the builder has to live until the transfer
 * ends because it owns the image. A filter decides beforehand whether the operation is available
 * for a drive, and pCapabilityImpl describes its arguments.
 */
#include "varn/operations/flash/physical_drive_write_deferred_update.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "varn/commands/deferred_update_commands.h"
#include "varn/commands/fenrik_instructions.h"
#include "varn/commands/publish_command_status.h"
#include "varn/commands/scsi_commands.h"
#include "varn/common/debug_log.h"
#include "varn/common/text_helpers.h"
#include "varn/core/device.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/flash/sense_deferred_update.h"
#include "varn/operations/settings/publish_argument_status.h"
#include "varn/transport/concrete_scsi_device.h"

namespace Operations {
namespace {

using Common::DebugFlash;
constexpr std::int32_t kDebugChunks = 0x1FFF;
constexpr std::uint32_t kMaxTransferSize = 0xFFFFFF;  // the WRITE BUFFER length field
constexpr std::size_t kDumpPiece = 2046;

constexpr std::uint8_t kInquiryVersionSpc4 = 6;
constexpr std::uint16_t kLongSleep = 10000;
constexpr std::uint16_t kShortSleep = 2000;

// ACTIVATE_MICROCODE of the Extended INQUIRY Data page (byte 4, bits 7-6).
enum ActivateMicrocode : int {
    ActivateBeforeCompletion = 1,  // before the WRITE BUFFER sequence completes
    ActivateAfterReset = 2,        // after a hard reset or power on
};

// The fallback is an "unknown" value that matches none of the modes the filter compares with, so a
// missing attribute doesn't rule a drive out.
std::string text(const Core::Device& device, const char* name, const char* fallback) {
    return device.hasAttribute(name) ? device.getAttributeString(name) : std::string(fallback);
}

// The drive's port: the first device of its port association.
Common::shared_ptr<Core::Device> portOf(Core::Device& drive) {
    Common::shared_ptr<Core::DeviceAssociation> ports = drive.GetAssociation("ASSOCIATION_PORT_DEVICE");
    // A drive without a port association, or with an empty one, gives null; the filter then takes
    // both port modes as unknown.
    if (!ports || ports->size() == 0) return {};
    return *ports->devicesBegin();
}

// Starts from the verdict on the controller and adds the tests that concern the drive, its type,
// its port and its firmware revision.
class SenseDeferredUpdateFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> drive) override {
        Core::FilterReturn verdict = deferredUpdateControllerVerdict(drive, true);
        if (!verdict.available) return verdict;
        if (!drive->hasAttribute("ATTR_NAME_DRIVE_TYPE")) {
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_UNAVAILABLE");
            return verdict;
        }
        // The controller is dereferenced below without a null test, which relies on the verdict
        // above having ended the call when there is none.
        Common::shared_ptr<Core::Device> controller = deferredUpdateController(drive);
        Common::shared_ptr<Core::Device> port = portOf(*drive);
        const std::string driveType = drive->getAttributeString("ATTR_NAME_DRIVE_TYPE");
        const std::string controllerMode =
            text(*controller, "ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_UNKNOWN");
        const std::string pendingControllerMode =
            text(*controller, "ATTR_NAME_PENDING_CONTROLLER_MODE", "ATTR_VALUE_PENDING_CONTROLLER_MODE_UNKNOWN");
        const std::string portMode =
            port ? text(*port, "ATTR_NAME_PORT_MODE", "ATTR_VALUE_PORT_MODE_UNKNOWN") : "ATTR_VALUE_PORT_MODE_UNKNOWN";
        const std::string pendingPortMode = port ? text(*port, "ATTR_NAME_PENDING_PORT_MODE",
                                                        "ATTR_VALUE_PENDING_PORT_MODE_UNKNOWN")
                                                 : "ATTR_VALUE_PENDING_PORT_MODE_UNKNOWN";

        // One sign is enough: the drive's type, the controller's mode or the port's mode. A
        // pending HBA mode counts like a current one.
        const bool hbaMode = driveType == "ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID" ||
                             driveType == "ATTR_VALUE_DRIVE_TYPE_HBA_MODE" ||
                             driveType == "ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING" ||
                             controllerMode == "ATTR_VALUE_CONTROLLER_MODE_HBA" ||
                             pendingControllerMode == "ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA" ||
                             portMode == "ATTR_VALUE_PORT_MODE_HBA" ||
                             pendingPortMode == "ATTR_VALUE_PENDING_PORT_MODE_HBA";
        // On a mixed port just the unassigned drives are ruled out; a drive of another type there
        // passes unless an HBA sign above applies.
        const bool unassignedOnMixedPort =
            driveType == "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED" &&
            (portMode == "ATTR_VALUE_PORT_MODE_MIXED" || pendingPortMode == "ATTR_VALUE_PENDING_PORT_MODE_MIXED");
        if (hbaMode || unassignedOnMixedPort)
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_HBA");
        // The image has four characters for the revision; the test is on the
        // text as it stands.
        if (drive->hasAttribute("ATTR_NAME_FIRMWARE_REVISION") &&
            drive->getAttributeString("ATTR_NAME_FIRMWARE_REVISION").size() > 4)
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_FW_REVISION_LENGTH_NOT_SUPPORTED_BY_DDFF");
        return verdict;
    }
};

Common::shared_ptr<Core::Capability> numericArgument(const char* name) {
    return argumentClass(name, "ATTR_VALUE_INSTANCE_TYPE_NUMERIC", "ATTR_VALUE_INSTANCE_RANGE_OPEN");
}

Common::shared_ptr<Core::Capability> modeInstance(std::uint8_t mode, const char* sizeMaximum) {
    const bool isDefault = mode == PhysicalDriveWriteDeferredUpdate::defaultMode;
    auto instance = argumentInstance(Common::toString<std::uint32_t>(mode), isDefault, isDefault);
    // Mode 5 gets no transfer size, because the image isn't split there. For the other modes
    // 131072 is the largest size offered, although visit itself accepts up to kMaxTransferSize.
    // The default of 32768 is stated here separately from defaultTransferSize, which visit uses
    // when the argument is absent, so a change concerns both.
    if (mode != 5) {
        auto transfer = numericArgument("ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE");
        setMaximumValue(*transfer, "131072");
        transfer->add(argumentInstance("32768", true, true));
        instance->add(transfer);
    }
    auto size = numericArgument("ATTR_NAME_BUFFER_SIZE");
    setMaximumValue(*size, sizeMaximum);
    size->add(argumentInstance(""));
    instance->add(size);
    return instance;
}

// Splits a long text into several log entries: 5000 characters give pieces of 2046, 2046 and 908.
// An empty text logs nothing.
void logDump(const std::string& dump) {
    for (std::size_t at = 0; at < dump.size(); at += kDumpPiece)
        Common::debugLog(kDebugChunks, "\n%s", dump.substr(at, kDumpPiece).c_str());
}

std::uint16_t driveNumberOf(Schema::PhysicalDrive& drive) {
    return Common::toUInt16(drive.getAttributeString("ATTR_NAME_DEVICE_NUMBER"));
}

}  // namespace

// ---- the builder -----------------------------------------------------------

std::string PhysicalDriveWriteDeferredUpdate::PhysicalDriveFenrik::deviceModel() {
    return deviceAttribute("ATTR_NAME_DRIVE_MODEL");
}

// Blanks are trimmed before the cut, so they don't use up any of the four characters: "  AB12 "
// gives "AB12".
std::string PhysicalDriveWriteDeferredUpdate::PhysicalDriveFenrik::deviceFirmwareRevision() {
    return Common::trim(deviceAttribute("ATTR_NAME_FIRMWARE_REVISION")).substr(0, 4);
}

std::string PhysicalDriveWriteDeferredUpdate::PhysicalDriveFenrik::deviceSerialNumber() {
    return deviceAttribute("ATTR_NAME_SERIAL_NUMBER");
}

// Only a drive with a known interface and the SATA or SAS protocol gets its own version; in other
// cases the base class decides.
std::string PhysicalDriveWriteDeferredUpdate::PhysicalDriveFenrik::minimumEngineVersion() {
    if (deviceAttribute("ATTR_NAME_INTERFACE").empty()) return Fenrik::minimumEngineVersion();
    const std::string protocol = deviceAttribute("ATTR_NAME_PROTOCOL");
    if (protocol == "ATTR_VALUE_PROTOCOL_SATA") return "0102";
    if (protocol == "ATTR_VALUE_PROTOCOL_SAS") return "0101";
    return Fenrik::minimumEngineVersion();
}

bool PhysicalDriveWriteDeferredUpdate::PhysicalDriveFenrik::buildInstructions(const std::uint8_t* data,
                                                                              std::uint32_t size, std::uint8_t mode,
                                                                              bool immediate,
                                                                              std::uint32_t segmentSize) {
    // The base class writes the download itself, and what is added here runs after it in the order
    // of the calls. If the base fails, nothing is appended and build can report the failure to
    // visit.
    if (!Fenrik::buildInstructions(data, size, mode, immediate, segmentSize)) return false;
    if ((mode == modeDownload || mode == modeDownloadSegmented) &&
        deviceAttribute("ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")
        addActivationInstructions();
    // Closes the sequence in each mode: wait, start the unit, then check that it is ready. A reset
    // added by addActivationInstructions has to come before these steps, so that the drive is
    // started again after it.
    addInstruction(std::make_unique<CtrlSleepInstruction>(kShortSleep));
    addInstruction(std::make_unique<StartStopUnitInstruction>());
    addInstruction(std::make_unique<TestUnitReadyInstruction>());
    return true;
}

// What the drive needs after the download to run the new firmware, from
// its INQUIRY data and its Extended INQUIRY Data page; asked through the
// drive's own SCSI transport, never judged.
void PhysicalDriveWriteDeferredUpdate::PhysicalDriveFenrik::addActivationInstructions() {
    // Without a SCSI transport the drive can't be asked. The sequence then goes without activation
    // steps, and the build still succeeds.
    auto* scsi = dynamic_cast<ConcreteSCSIDevice*>(device().get());
    if (scsi == nullptr) return;
    std::uint8_t inquiry[ReportStandardInquiry::length] = {};
    ReportStandardInquiry standard(inquiry);
    // The inquiries report into results of their own, so a drive that doesn't answer them doesn't
    // make the flash fail. The version is compared for equality, and the zeroed buffer can't match
    // it by chance.
    Core::OperationReturn scratch("ATTR_VALUE_STATUS_SUCCESS");
    if (!publishCommandStatus(standard, scsi, scratch) || !scratch.isSuccess() ||
        inquiry[2] != kInquiryVersionSpc4)
        return;

    // Without a known interface the Extended INQUIRY page isn't asked for; the long wait and the
    // reset are added regardless.
    if (deviceAttribute("ATTR_NAME_INTERFACE").empty()) {
        addInstruction(std::make_unique<CtrlSleepInstruction>(kLongSleep));
        addInstruction(std::make_unique<CtrlBusDeviceResetInstruction>());
        return;
    }
    if (deviceAttribute("ATTR_NAME_PROTOCOL") == "ATTR_VALUE_PROTOCOL_SATA") return;

    std::uint8_t page[VPDPage86::length] = {};
    VPDPage86 extended(page);
    Core::OperationReturn pageResult("ATTR_VALUE_STATUS_SUCCESS");
    const bool answered = publishCommandStatus(extended, scsi, pageResult) && pageResult.isSuccess();
    // The top two bits give 0 to 3, so -1 can stand for a page that wasn't answered. Byte 4 = 0x40
    // gives 1 and adds nothing; 0x80 gives 2 and adds just the reset; 0x00 or no answer adds the
    // long wait and then the reset.
    const int activate = answered ? page[4] >> 6 : -1;
    if (activate == ActivateBeforeCompletion) return;
    if (activate != ActivateAfterReset) addInstruction(std::make_unique<CtrlSleepInstruction>(kLongSleep));
    addInstruction(std::make_unique<CtrlBusDeviceResetInstruction>());
}

// ---- the operation ---------------------------------------------------------

Core::OperationReturn PhysicalDriveWriteDeferredUpdate::visit(Schema::PhysicalDrive& drive) {
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // Captures the result by reference, so it logs and returns the state at the moment of the
    // call, including a result that transferImage or queueUpdate has replaced.
    auto finish = [&result]() -> Core::OperationReturn {
        Common::debugLog(DebugFlash, "%s", result.isSuccess() ? "Flash succeeded" : "Flash failed");
        return result;
    };
    // Both arguments are tested before the return, so one call can report both as missing.
    if (!hasArgument("ATTR_NAME_BUFFER_ADDRESS"))
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BUFFER_ADDRESS", &result);
    if (!hasArgument("ATTR_NAME_BUFFER_SIZE"))
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BUFFER_SIZE", &result);
    if (!result.isSuccess()) return finish();

    FirmwareImage firmware;
    if (!readImageArguments(*this, firmware, result)) return finish();
    const std::int32_t transferSize = hasArgument("ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE")
                                          ? Common::stringToInt(getArgument("ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE"))
                                          : static_cast<std::int32_t>(defaultTransferSize);
    const std::uint8_t mode = hasArgument("ATTR_NAME_SCSI_WRITE_BUFFER_MODE")
                                  ? Common::stringToUInt8(getArgument("ATTR_NAME_SCSI_WRITE_BUFFER_MODE"))
                                  : defaultMode;
    // A segment the WRITE BUFFER instructions cannot carry (none, or longer
    // than their 24-bit length) would make an image the controller cannot
    // run.
    if (transferSize < 1 || static_cast<std::uint32_t>(transferSize) > kMaxTransferSize) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", &result);
        return finish();
    }

    // The chunk limit below is applied to the size of the built image, which holds the
    // instructions besides the firmware, so it can't be tested on the size argument alone.
    auto fenrik = std::make_unique<PhysicalDriveFenrik>();
    const bool built = fenrik->build(drive.SharedThis(), firmware.bytes().data(),
                                     static_cast<std::uint32_t>(firmware.size()), mode, false,
                                     static_cast<std::uint32_t>(transferSize));
    // Beyond 255 chunks the one-byte chunk numbers would repeat and the
    // controller would put the image together wrongly.
    if (!built || (std::uint64_t{fenrik->imageSize()} + chunkSize - 1) / chunkSize > maxChunks) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_BUFFER_SIZE", &result);
        return finish();
    }
    // Taken before the transfer, while the builder still exists, but written to the log only if
    // the transfer fails.
    const std::string dump = fenrik->dump();
    Common::debugLog(DebugFlash, "Flash Started Fenrik Deferred");

    result = transferImage(drive, fenrik->image(), fenrik->imageSize());
    // The update is queued only after a complete transfer; otherwise the controller would be told
    // to run an image that has pieces missing.
    if (!result.isSuccess()) logDump(dump);
    else result = queueUpdate(drive);
    fenrik.reset();
    return finish();
}

Core::OperationReturn PhysicalDriveWriteDeferredUpdate::transferImage(Schema::PhysicalDrive& drive,
                                                                      const std::uint8_t* image, std::uint32_t size) {
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    const std::uint16_t number = driveNumberOf(drive);
    // Serves the log line only: 1000 bytes are shown as padded to 1024. The chunks themselves are
    // sent at their full chunkSize.
    const std::uint64_t padded = (std::uint64_t{size} + 511) / 512 * 512;
    // Rounds up, in 64 bits so that the addition can't wrap: chunkSize + 1 bytes need 2 chunks. A
    // size of 0 gives no chunks, and the loop then leaves the result a success.
    const std::uint32_t chunks = static_cast<std::uint32_t>((std::uint64_t{size} + chunkSize - 1) / chunkSize);
    Common::debugLog(kDebugChunks, "size:%d padded:%d chunksize:%d chunks:%d\n", static_cast<int>(size),
                     static_cast<int>(padded), static_cast<int>(chunkSize), static_cast<int>(chunks));

    // The part of the last chunk past the image is zero: the padding to 512
    // bytes and whatever follows it.
    std::vector<std::uint8_t> buffer(chunkSize);
    std::uint32_t offset = 0;
    // Chunk numbers start at 1 and end at the total. The test of the result stops the loop after
    // the first chunk that fails, so no later chunk is sent.
    for (std::uint32_t index = 1; index <= chunks && result.isSuccess(); ++index) {
        const std::uint32_t length = std::min(size - offset, chunkSize);
        std::memcpy(buffer.data(), image + offset, length);
        // The buffer is reused, so without this the tail of a short last chunk would still hold
        // bytes of the chunk before it.
        std::fill(buffer.begin() + length, buffer.end(), 0);
        WriteDeferredUpdateChunk chunk(buffer, number, chunks, index);
        publishCommandStatus(chunk, &drive, result);
        Common::debugLog(kDebugChunks,
                         result.isSuccess() ? "Fenrik segment %d/%d transferred" : "Fenrik segment %d/%d transfer FAILED",
                         static_cast<int>(index), static_cast<int>(chunks));
        offset += length;
    }
    return result;
}

Core::OperationReturn PhysicalDriveWriteDeferredUpdate::queueUpdate(Schema::PhysicalDrive& drive) {
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    Common::debugLog(DebugFlash, "Queuing update on next reboot");
    // Changes only the status kept for this drive number; the number has to be the one
    // transferImage sent with the chunks, so both take it from driveNumberOf.
    SetDeferredUpdateStatus pending(driveNumberOf(drive), SetDeferredUpdateStatus::statusPending);
    publishCommandStatus(pending, &drive, result);
    return result;
}

// The device isn't looked at: the description is the same for each drive, and what rules a drive
// out is left to the filter.
Common::shared_ptr<Core::Capability> PhysicalDriveWriteDeferredUpdate::pCapabilityImpl(
    Common::shared_ptr<Core::Device>) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    auto address = numericArgument("ATTR_NAME_BUFFER_ADDRESS");
    address->add(argumentInstance(""));
    root->add(address);
    auto modes = argumentClass("ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "ATTR_VALUE_INSTANCE_TYPE_STRING",
                               "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    // In mode 5 one WRITE BUFFER carries the whole firmware, so its 24-bit length limits the size
    // to 16777215. The other modes work in segments and list the largest 32-bit value, while visit
    // still applies the limit on chunks.
    modes->add(modeInstance(5, "16777215"));
    modes->add(modeInstance(7, "4294967295"));
    modes->add(modeInstance(14, "4294967295"));
    modes->add(modeInstance(239, "4294967295"));
    root->add(modes);
    return root;
}

Common::shared_ptr<Core::Filter> PhysicalDriveWriteDeferredUpdate::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new SenseDeferredUpdateFilter());
}

}  // namespace Operations
