#include "corvex/flash/disk_flash_task.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "corvex/flash/cv_fenrik.h"
#include "corvex/runtime/component_logger.h"
#include "corvex/runtime/text_helpers.h"
#include "corvex/xml/component_xml_handler.h"

namespace Corvex {
namespace {

constexpr std::int32_t kComponent = ComponentLogger::ComponentLog;
constexpr std::int32_t kBoth = ComponentLogger::SetupLog | ComponentLogger::ComponentLog;
constexpr int kAtaAttempts = 3;

const char* answerText(bool answer) { return answer ? "success" : "failure"; }
const char* modeWord(bool immediate) { return immediate ? "immediate" : "deferred"; }
std::string modeText(std::uint8_t mode) { return toHexString(mode, true); }

// A decimal unsigned 32-bit number; 0 for anything else.
std::uint32_t decimalOrZero(const std::string& text) {
    const std::string digits = trim(text);
    if (digits.empty() || digits.size() > 10) return 0;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(value);
}

}  // namespace

void DeviceFlashTask<hal::FlashDevice::Disk>::flash(hal::DeviceBase* device) {
    requireHardware(device);
    auto* drive = dynamic_cast<hal::FlashDevice::Disk*>(device);
    if (!drive) {
        throw InternalErrorException(__FILE__, __LINE__) << "Device " << device->getDisplayName() << " of type "
                                                          << std::to_string(device->getType())
                                                          << " is not a flashable device";
    }
    flashDisk(drive);
}

std::string DiskFlashTask::describeFailure(const hal::DeviceBase* drive, const char* what) const {
    return "Device " + drive->getDisplayName() + " of type " + std::to_string(drive->getType()) + " " + what;
}

std::uint8_t DiskFlashTask::toAtaMicrocodeMode(const hal::FlashDevice::Disk& drive, std::uint8_t mode) {
    if (!drive.usesAtaCommands()) return mode;
    if (mode == hal::FlashDevice::Disk::ModeOffsetsSave) return 0x03;
    if (mode == hal::FlashDevice::Disk::ModeDownloadSave) return 0x07;
    return mode;
}

bool DiskFlashTask::mayActivateOnReboot(hal::FlashDevice::Disk* drive, std::uint8_t mode) {
    const hal::StorageApiInterface& api = *drive->getStorageApi();
    return drive->isKind(hal::FlashDevice::Disk::KindSas) && drive->getAttribute(api.PhysicalDriveAttrSPCRev) == "6" &&
           (mode == hal::FlashDevice::Disk::ModeDownloadSave || mode == hal::FlashDevice::Disk::ModeOffsetsSave) &&
           drive->getAttribute(api.PhysicalDriveAttrActivateUcode) == "0";
}

void DiskFlashTask::requireWriteBufferModes(hal::FlashDevice::Disk* drive,
                                            std::vector<hal::WriteBufferModeEntry>& entries) {
    entries.clear();
    drive->getWriteBufferModes(entries);
    if (!entries.empty()) return;
    const char* flash =
        drive->getFlashMode() != hal::FlashDeviceBase::FlashModeImmediate ? "deferred flash" : "immediate flash";
    // The modes come from what the drive (and for a drive behind an array
    // controller, the controller) answered: when a command that read them
    // failed, the drive failed a command rather than offering no mode.
    hal::StorageApiInterface& api = *drive->getStorageApi();
    std::vector<std::string> failed = api.GetFailedAttributeReads(drive->getUniqueId());
    if (drive->isType(hal::DeviceBase::TypePhysicalDrive)) {
        for (const std::string& command : api.GetFailedAttributeReads(drive->getController()->getUniqueId()))
            if (std::find(failed.begin(), failed.end(), command) == failed.end()) failed.push_back(command);
    }
    if (!failed.empty()) {
        throw CommandFailureException(__FILE__, __LINE__)
            << describeFailure(drive, "failed ") << join(failed, ", ") << ": its Write Buffer modes for online "
            << flash << " could not be read";
    }
    throw UnexpectedErrorException(__FILE__, __LINE__) << "no Write Buffer modes available for "
                                                       << "online " << flash << "\n";
}

void DiskFlashTask::flashDisk(hal::FlashDevice::Disk* drive) {
    requireHardware(drive);
    const std::uint32_t bufferSize =
        decimalOrZero(drive->getAttribute(drive->getStorageApi()->PhysicalDriveAttrDevBufSize));
    ImageInterface* image = getImage(drive);
    if (bufferSize != 0 && bufferSize < image->getSize()) {
        throw InternalErrorException(__FILE__, __LINE__)
            << "Device " << drive->getDisplayName() << " buffer size of " << std::to_string(bufferSize)
            << " is too small for FW image of size " << std::to_string(image->getSize());
    }
    if (drive->isType(hal::DeviceBase::TypeNonVorelPhysicalDrive) || !drive->canUseFenrikImage(drive->getFlashMode())) {
        flashDirect(drive);
        return;
    }
    // The controller hands a SATA drive its image by DOWNLOAD MICROCODE,
    // which counts 512-byte blocks: an image of another length would be held
    // pending and refused by the drive at every reboot, so none is queued
    // (the direct road refuses such an image as well).
    if (drive->isKind(hal::FlashDevice::Disk::KindSata) && image->getSize() % kAtaBlockSize != 0) {
        throw FenrikFlashFailedException(__FILE__, __LINE__)
            << describeFailure(drive, "cannot take a FW image of size ") << std::to_string(image->getSize())
            << ": a SATA drive takes whole blocks of " << std::to_string(kAtaBlockSize) << " bytes";
    }
    flashFenrik(drive);
}

void DiskFlashTask::flashDirect(hal::FlashDevice::Disk* drive) {
    requireHardware(drive);
    const bool immediate = drive->getFlashMode() == hal::FlashDeviceBase::FlashModeImmediate;
    hal::StorageApiInterface& api = *drive->getStorageApi();
    const std::string id = drive->getUniqueId();
    beat();
    if (drive->isType(hal::DeviceBase::TypePhysicalDrive)) api.BMIC_SetDeferredUpdateStatus(id, kStatusCancel);
    beat();
    std::vector<hal::WriteBufferModeEntry> entries;
    requireWriteBufferModes(drive, entries);
    beat();
    ImageInterface* image = getImage(drive);
    beat();

    bool done = false;
    std::uint8_t doneMode = 0;
    for (const hal::WriteBufferModeEntry& entry : entries) {
        beat();
        const std::uint8_t mode = toAtaMicrocodeMode(*drive, entry.mode);
        logger().log(kBoth, "Start direct %s mode 0x0%s flash : ", modeWord(immediate), modeText(mode).c_str());
        beat();
        bool answer = false;
        if (drive->usesAtaCommands()) {
            for (int attempt = 0; attempt < kAtaAttempts && !answer; ++attempt) {
                answer = api.ATA_DownloadMicrocode(id, image->getData(), image->getSize(), mode, immediate, *this);
            }
        } else {
            answer = api.SCSI_WriteBuffer(id, image->getData(), image->getSize(), entry.mode, entry.modeSpecific,
                                          immediate, *this);
        }
        beat();
        logger().log(kBoth, "%s\n", answerText(answer));
        if (answer && immediate) {
            if (drive->confirmFirmwareVersion(getExpectedVersion(drive))) {
                logger().log(kBoth, "Immediate flash confirmed successfully\n");
            } else if (mayActivateOnReboot(drive, mode)) {
                logger().log(kBoth, "Immediate flash confirmation failed, firmware may activate on reboot\n");
                throw DeferredFlashSuccessWithLogException(__FILE__, __LINE__);
            } else {
                logger().log(kBoth, "Immediate flash confirmation failed\n");
                answer = false;
            }
        }
        if (answer) {
            done = true;
            doneMode = mode;
            break;
        }
    }

    if (done && !immediate) {
        if (drive->isKind(hal::FlashDevice::Disk::KindSata) && doneMode == hal::FlashDevice::Disk::ModeOffsetsDefer) {
            throw DeferredFlashSuccessPowerCycleException(__FILE__, __LINE__);
        }
        throw DeferredFlashSuccessException(__FILE__, __LINE__);
    }
    if (done) {
        const hal::DeviceBase* controller = drive->getController();
        if (drive->isType(hal::DeviceBase::TypePhysicalDrive) &&
            controller->getAttribute(api.CtrlAttrControllerMode) == api.CtrlAttrControllerModeValueXv) {
            api.BMIC_SetDeferredUpdateStatus(id, kStatusImmediateDone);
        }
        throw ImmediateFlashSuccessException(__FILE__, __LINE__);
    }
    if (drive->isKind(hal::FlashDevice::Disk::KindSata)) {
        logger().log(kBoth, "Quiesce disk before retrying flash, or perform flash offline\n");
    }
    DirectFlashFailedException failed(__FILE__, __LINE__);
    failed << describeFailure(drive, "failed to flash ");
    // A download the drive saved for a deferred activation that was then
    // refused stays on the drive: it runs at the drive's next power on or
    // reset, as a deferred direct flash would.
    if (api.HoldsDeferredMicrocode(id)) {
        failed.holdingImage(drive->isKind(hal::FlashDevice::Disk::KindSata) ? HeldImage::UntilPowerCycle
                                                                             : HeldImage::UntilReboot);
    }
    throw failed;
}

void DiskFlashTask::flashFenrik(hal::FlashDevice::Disk* drive) {
    requireHardware(drive);
    std::vector<hal::WriteBufferModeEntry> entries;
    requireWriteBufferModes(drive, entries);
    const bool immediate = drive->getFlashMode() == hal::FlashDeviceBase::FlashModeImmediate;
    hal::StorageApiInterface& api = *drive->getStorageApi();
    const std::string id = drive->getUniqueId();
    const std::int32_t blockSize = drive->getController()->getAttribute(api.CtrlAttr4KiBFenrik) == "0" ? 1024 : 4096;

    CVFenrik builder;
    CVFenrik::FenrikDump dump;
    builder.setDeviceAccess(&access());
    builder.setTimeSource(&timeSource());

    for (const hal::WriteBufferModeEntry& entry : entries) {
        logger().log(kBoth, "Build %s mode 0x0%s DDFF buffer: ", modeWord(immediate), modeText(entry.mode).c_str());
        beat();
        ImageInterface* image = getImage(drive);
        beat();
        std::string version;
        try {
            version = getExpectedVersion(drive);
            builder.build(drive, getComponentXml(), image, version, entry.mode, immediate, blockSize);
        } catch (const std::exception& failure) {
            logger().log(kBoth, "failure\n");
            throw FenrikFlashFailedException(__FILE__, __LINE__) << "Error when building Fenrik object\n"
                                                                 << failure.what();
        }
        beat();
        logger().log(kBoth, "success\n");
        logger().log(kBoth, "Write DDFF buffer to disk : ");
        if (!api.BMIC_WriteDeferredUpdate(id, builder.getImage(), static_cast<std::uint64_t>(builder.getLength()),
                                          *this)) {
            logger().log(kBoth, "failure\n");
            throw CommandFailureException(__FILE__, __LINE__)
                << describeFailure(drive, "failed BMIC WriteDeferredUpdate");
        }
        logger().log(kBoth, "success\n");
        logger().log(kBoth, "Set DDFF buffer state to PENDING : ");
        const bool pending = api.BMIC_SetDeferredUpdateStatus(id, kStatusPending);
        logger().log(kBoth, "%s\n", answerText(pending));
        if (!pending) continue;

        if (!immediate) {
            // Queued: the controller applies it at the next reboot, whatever
            // its status says now, or whether it could be read at all.
            bool confirmed = false;
            try {
                confirmed = confirmDeferredUpdate(drive);
            } catch (FlashException& unread) {
                unread.holdingImage(HeldImage::UntilReboot);
                throw;
            }
            if (confirmed) logger().log(kBoth, "Deferred DDFF flash queued successfully\n");
            throw DeferredFlashSuccessException(__FILE__, __LINE__);
        }
        if (drive->confirmFirmwareVersion(version)) {
            logger().log(kBoth, "Immediate DDFF flash confirmed successfully\n");
            throw ImmediateFlashSuccessException(__FILE__, __LINE__);
        }
        if (mayActivateOnReboot(drive, entry.mode)) {
            logger().log(kBoth, "Immediate DDFF flash confirmation failed, firmware may activate on reboot\n");
            throw DeferredFlashSuccessWithLogException(__FILE__, __LINE__);
        }
        logger().log(kBoth, "Immediate DDFF flash confirmation failed\n");
    }

    beat();
    api.BMIC_SetDeferredUpdateStatus(id, kStatusCancel);
    beat();
    builder.dumpImage(dump);
    logger().log(kComponent, "%s", dump.text().c_str());
    beat();
    throw FenrikFlashFailedException(__FILE__, __LINE__) << describeFailure(drive, "failed to flash ");
}

bool DiskFlashTask::confirmDeferredUpdate(hal::FlashDevice::Disk* drive) {
    requireHardware(drive);
    std::uint8_t reply[kStatusReplySize] = {};
    std::uint64_t length = sizeof reply;
    if (!drive->getStorageApi()->BMIC_SenseDeferredUpdateStatus(drive->getUniqueId(), reply, length)) {
        throw CommandFailureException(__FILE__, __LINE__)
            << describeFailure(drive, "failed BMIC SenseDeferredUpdateStatus");
    }
    // A status cut short is a read that failed: the command, not the
    // product, went wrong.
    if (length < kStatusReplyLeast) {
        throw CommandFailureException(__FILE__, __LINE__)
            << describeFailure(drive, "failed BMIC SenseDeferredUpdateStatus") << ": its reply came back cut short ("
            << static_cast<std::uint64_t>(length) << " bytes)";
    }
    const std::uint32_t signature = static_cast<std::uint32_t>(reply[0]) | static_cast<std::uint32_t>(reply[1]) << 8 |
                                    static_cast<std::uint32_t>(reply[2]) << 16 |
                                    static_cast<std::uint32_t>(reply[3]) << 24;
    if (signature == kNotAppliedSignature) return false;
    const std::string expected = getExpectedVersion(drive);
    return expected.size() == 4 && std::memcmp(reply + kStatusVersionOffset, expected.data(), 4) == 0;
}

void DiskFlashTask::checkDeviceStatus(hal::DeviceBase* device) {
    requireHardware(device);
    const hal::StorageApiInterface& api = *device->getStorageApi();
    // The drive is held to the serial number the inventory read: another
    // task's re-check may have refreshed the drive since, showing already
    // the serial number of a drive put in its place.
    const auto* drive = dynamic_cast<const hal::FlashDevice::Disk*>(device);
    const std::string serial = drive != nullptr && drive->getInventorySerialNumber()
                                   ? *drive->getInventorySerialNumber()
                                   : device->getAttribute(api.PhysicalDriveAttrSerialNumber);
    FlashTask::checkDeviceStatus(device);
    std::string command;
    bool fromDrive = false;
    std::string now = readSerialNumber(device, command, fromDrive);
    if (!serial.empty() && now.empty()) {
        // No serial number came back: that is no other drive. The drive
        // itself is asked once more (a RAID drive's refresh has already
        // sent its identify as often as the controller's rule allows).
        if (fromDrive) now = readSerialNumber(device, command, fromDrive);
        if (now.empty()) {
            logger().log(kComponent, "Device %s serial number could not be read: %s failed\n",
                         device->getDisplayName().c_str(), command.c_str());
            throw CommandFailureException(__FILE__, __LINE__)
                << describeFailure(device, "failed ") << command << ": its serial number could not be read";
        }
    }
    // Two serial numbers are compared only when both were read.
    if (!serial.empty() && now != serial) {
        logger().log(kComponent, "Device %s serial number mismatch: expected <%s> but was <%s>\n",
                     device->getDisplayName().c_str(), serial.c_str(), now.c_str());
        throw DeviceReplacedException(__FILE__, __LINE__)
            << "The device's serial number has changed. The drive in this bay was replaced during the run: it "
               "now reports serial number "
            << now << " where the inventory read " << serial << ".";
    }
    std::string reason;
    if (!device->areAssociatesOk(reason) || !device->areAssociateRelativesOk(reason)) refuseBadStatus(device, reason);
}

std::string DiskFlashTask::readSerialNumber(hal::DeviceBase* device, std::string& command, bool& fromDrive) {
    // The refresh reads a RAID drive's serial number again; a drive behind a
    // host bus adapter has it from its adapter's discovery alone, so the
    // drive itself is asked.
    std::string now;
    fromDrive = device->getStorageApi()->ReadDriveSerialNumber(device->getUniqueId(), now, command);
    if (fromDrive) return now;
    command = "Identify Physical Drive";
    return device->getAttribute(device->getStorageApi()->PhysicalDriveAttrSerialNumber);
}

std::string DiskFlashTask::getExpectedVersion(hal::DeviceBase* device) { return getPackageVersionChecked(device); }

}  // namespace Corvex
