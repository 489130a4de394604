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

// Of the reads of a drive that failed (at least one), the one whose answer
// tells why: the first the host lost (an error of the system, a reply cut
// short, no answer). A read the drive answered and refused is one it refuses
// whenever asked, what it would give being read another way: it tells why
// only where no read was lost, and one every drive answers (its standard
// INQUIRY, its IDENTIFY DEVICE) before one a drive may refuse.
const std::string& decidingRead(const hal::DeviceBase& drive, const std::vector<std::string>& failed) {
    for (const std::string& read : failed) {
        const std::string answer = hal::failedAttributeReadRequest(drive, read).answer;
        if (answer == "system-error" || answer == "cut" || answer == "no-answer") return read;
    }
    for (const std::string& read : failed)
        if (read == "SCSI Inquiry" || read == "ATA Identify Device") return read;
    return failed.front();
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

void DiskFlashTask::answerWithRead(CommandFailureException& failure, const hal::DeviceBase& device,
                                   const std::string& read) {
    hal::RequestAnswer answer = hal::failedAttributeReadRequest(device, read);
    if (answer.empty()) return;
    answer.target = device.getDisplayName();
    failure.answeredBy(answer);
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
    const std::vector<std::string> failed = hal::failedAttributeReads(*drive);
    if (!failed.empty()) {
        CommandFailureException unread(__FILE__, __LINE__);
        answerWithRead(unread, *drive, decidingRead(*drive, failed));
        throw unread << describeFailure(drive, "failed ") << join(failed, ", ") << ": its Write Buffer modes for online "
                     << flash << " could not be read";
    }
    throw UnexpectedErrorException(__FILE__, __LINE__) << "no Write Buffer modes available for "
                                                       << "online " << flash << "\n";
}

void DiskFlashTask::flashDisk(hal::FlashDevice::Disk* drive) {
    requireHardware(drive);
    sent_ = SentDownloads();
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
    bool ranAtOnce = false;
    // The last command of a download activates the image where the flash is
    // immediate, and on an NVMe drive always.
    const bool endsWithActivation = immediate || drive->isKind(hal::FlashDevice::Disk::KindNvme);
    std::uint8_t doneMode = 0;
    for (const hal::WriteBufferModeEntry& entry : entries) {
        beat();
        const std::uint8_t mode = toAtaMicrocodeMode(*drive, entry.mode);
        logger().log(kBoth, "Start direct %s mode 0x0%s flash : ", modeWord(immediate), modeText(mode).c_str());
        beat();
        bool answer = false;
        noteDownloadSent(drive);
        sent_.failure.clear();
        sent_.answer = hal::RequestAnswer();
        // Modes 05h and 07h save the image and run it once their last command
        // completes (unless the drive may wait for its next reset).
        const bool activating = (entry.mode == hal::FlashDevice::Disk::ModeDownloadSave ||
                                 entry.mode == hal::FlashDevice::Disk::ModeOffsetsSave) &&
                                !mayActivateOnReboot(drive, entry.mode);
        if (drive->usesAtaCommands()) {
            for (int attempt = 0; attempt < kAtaAttempts && !answer; ++attempt) {
                answer = api.ATA_DownloadMicrocode(id, image->getData(), image->getSize(), mode, immediate, *this);
                keepDownloadReach(drive, api.LastDownloadReach(id), activating, endsWithActivation);
            }
        } else {
            answer = api.SCSI_WriteBuffer(id, image->getData(), image->getSize(), entry.mode, entry.modeSpecific,
                                          immediate, *this);
            keepDownloadReach(drive, api.LastDownloadReach(id), activating, endsWithActivation);
        }
        // A failure of an activation the drive may do without is kept too.
        sent_.failure = api.LastCommandFailure(id);
        sent_.answer = api.LastCommandAnswer(id);
        // A download the drive saved for later stays on it, whatever follows.
        if (api.HoldsDeferredMicrocode(id)) noteImageTaken(drive, heldUntil(*drive));
        beat();
        logger().log(kBoth, "%s\n", answerText(answer));
        // Modes 05h and 07h of a deferred flash are only listed for a drive
        // whose new firmware runs once the last WRITE BUFFER completes: it may
        // run the image already.
        const bool activatesAtOnce = !immediate && (entry.mode == hal::FlashDevice::Disk::ModeDownloadSave ||
                                                    entry.mode == hal::FlashDevice::Disk::ModeOffsetsSave);
        if (answer && activatesAtOnce) {
            std::string running;
            const std::string expected = getExpectedVersion(drive);
            const hal::FlashDevice::Disk::VersionCheck now = drive->checkFirmwareVersion(expected, &running);
            if (now == hal::FlashDevice::Disk::VersionCheck::Matches) {
                logger().log(kBoth, "Deferred flash activated at once: the drive runs the new firmware\n");
                ranAtOnce = true;
            } else if (now == hal::FlashDevice::Disk::VersionCheck::Differs) {
                failOnOtherRevision(drive, running, expected, "Deferred flash activated at once");
            }
        }
        if (answer && immediate) {
            std::string running;
            const std::string expected = getExpectedVersion(drive);
            const hal::FlashDevice::Disk::VersionCheck confirmed = drive->awaitFirmwareVersion(expected, &running);
            if (confirmed == hal::FlashDevice::Disk::VersionCheck::Differs)
                failOnOtherRevision(drive, running, expected, "Immediate flash confirmation failed");
            if (confirmed == hal::FlashDevice::Disk::VersionCheck::Matches) {
                logger().log(kBoth, "Immediate flash confirmed successfully\n");
            } else if (confirmed == hal::FlashDevice::Disk::VersionCheck::Unread) {
                // Neither confirmed nor refused: the drive may run the image
                // already. Its failure reads it once more.
                logger().log(kBoth, "Immediate flash could not be confirmed: the firmware version could not be read\n");
                const char* read = drive->isKind(hal::FlashDevice::Disk::KindSata) ? "ATA Identify Device" : "SCSI Inquiry";
                CommandFailureException unread(__FILE__, __LINE__);
                unread << describeFailure(drive, "failed ") << read
                       << ": its firmware version could not be read after the download";
                // The read's own answer, when it was sent and failed.
                hal::RequestAnswer answer = api.LastReadAnswer(id, read);
                if (!answer.empty()) {
                    answer.target = drive->getDisplayName();
                    unread.answeredBy(answer);
                }
                throw unread;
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

    // An NVMe drive keeps the image in the firmware slot it runs from its
    // next reset, or runs it already where the commit that activated it ran
    // it at once (no slot waits for the reset): its slots are read back.
    if (done && !immediate && !ranAtOnce && drive->isKind(hal::FlashDevice::Disk::KindNvme)) {
        hal::StorageApiInterface::FirmwareSlots slots;
        beat();
        if (api.NVMe_ReadFirmwareSlots(id, slots)) {
            const int next = slots.next != 0 ? slots.next : slots.active;
            if (next >= 1 && static_cast<std::size_t>(next) <= slots.revisions.size())
                sent_.heldAfterFlash = trim(slots.revisions[next - 1]);
            // No slot waits for the next reset: the commit ran its slot at
            // once, whatever revision that slot reports.
            if (slots.next == 0 && !sent_.heldAfterFlash.empty()) {
                const std::string& runs = sent_.heldAfterFlash;
                const bool runsNew = hal::FlashDevice::Disk::sameRevision(runs, getExpectedVersion(drive));
                // Its former firmware: it took nothing as far as any read tells.
                if (!runsNew && runsFormerRevision(drive, runs)) {
                    logger().log(kBoth, "Deferred flash activated at once: the drive runs its former firmware %s\n",
                                 runs.c_str());
                    DirectFlashFailedException failed(__FILE__, __LINE__);
                    failed << failedToFlash(drive, "it runs its former firmware " + runs + " after its commit");
                    throw failed;
                }
                sent_.heldRuns = true;
                ranAtOnce = true;
                if (runsNew)
                    logger().log(kBoth, "Deferred flash activated at once: the drive runs the new firmware\n");
                else
                    logger().log(kBoth, "Deferred flash activated at once: the drive runs firmware %s\n", runs.c_str());
            }
        }
        beat();
    }
    if (done && !immediate && !ranAtOnce) {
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
    failed << failedToFlash(drive, sent_.failure);
    failed.answeredBy(sent_.answer);
    // A download the drive saved for a deferred activation that was then
    // refused stays on the drive: it runs at the drive's next power on or
    // reset, as a deferred direct flash would.
    if (api.HoldsDeferredMicrocode(id)) failed.holdingImage(heldUntil(*drive));
    throw failed;
}

void DiskFlashTask::failOnUnreadRead(hal::FlashDevice::Disk* drive, const std::string& cut) {
    // The read that failed: the one whose reply came cut, else those whose
    // failure left what the image is built from empty.
    const std::vector<std::string> failed = hal::failedAttributeReads(*drive);
    if (cut.empty() && failed.empty()) return;
    const std::string read = !cut.empty() ? cut : decidingRead(*drive, failed) + " failed";
    CommandFailureException unread(__FILE__, __LINE__);
    // The read's own facts, as its sender kept them, else what its text
    // tells.
    hal::RequestAnswer answer =
        cut.empty() ? hal::failedAttributeReadRequest(*drive, decidingRead(*drive, failed)) : hal::RequestAnswer();
    if (answer.empty()) answer = hal::readFailureText(read);
    answer.target = drive->getDisplayName();
    if (cut.empty()) answer.text = join(failed, ", ") + " failed";
    unread.readFailedBeforeFlash().answeredBy(answer);
    unread << describeFailure(drive, "could not be read: ")
           << (!cut.empty() ? cut : join(failed, ", ") + " failed")
           << "; what its image is built from is not known";
    throw unread;
}

void DiskFlashTask::failOnOtherRevision(hal::FlashDevice::Disk* drive, const std::string& running,
                                        const std::string& expected, const char* step) {
    if (!noteOtherRevision(drive, running, expected)) return;
    logger().log(kBoth, "%s: the drive runs firmware %s, which the image was not named for\n", step, running.c_str());
    if (sent_.throughController)
        throw FenrikFlashFailedException(__FILE__, __LINE__) << describeFailure(drive, "failed to flash ");
    throw DirectFlashFailedException(__FILE__, __LINE__) << describeFailure(drive, "failed to flash ");
}

FlashTask::HeldImage DiskFlashTask::heldUntil(const hal::FlashDevice::Disk& drive) {
    return drive.isKind(hal::FlashDevice::Disk::KindSata) ? HeldImage::UntilPowerCycle : HeldImage::UntilReboot;
}

void DiskFlashTask::keepDownloadReach(const hal::FlashDevice::Disk* drive,
                                      const hal::StorageApiInterface::DownloadReach& reach, bool activatesAtOnce,
                                      bool endsWithActivation) {
    if (!reach.whole) return;
    sent_.whole = true;
    if (!reach.answered) (activatesAtOnce ? sent_.activationLost : sent_.answerLost) = true;
    if (reach.answered && !reach.refused) {
        sent_.accepted = true;
        sent_.activated = activatesAtOnce || endsWithActivation;
        noteDownloadAccepted(drive);
    }
}

void DiskFlashTask::flashFenrik(hal::FlashDevice::Disk* drive) {
    requireHardware(drive);
    sent_.throughController = true;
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
        } catch (const CVFenrik::EmptyStringException& empty) {
            logger().log(kBoth, "failure\n");
            failOnUnreadRead(drive, "");
            throw FenrikFlashFailedException(__FILE__, __LINE__) << "Error when building Fenrik object\n"
                                                                 << empty.what();
        } catch (const CVFenrik::UnreadReplyException& cut) {
            logger().log(kBoth, "failure\n");
            failOnUnreadRead(drive, cut.detail());
            throw FenrikFlashFailedException(__FILE__, __LINE__) << "Error when building Fenrik object\n"
                                                                 << cut.what();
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
            // The piece the controller refused, with its answer.
            const std::string refused = api.LastCommandFailure(id);
            throw CommandFailureException(__FILE__, __LINE__).answeredBy(api.LastCommandAnswer(id))
                << describeFailure(drive, "failed BMIC WriteDeferredUpdate")
                << (refused.empty() ? std::string() : ": " + refused);
        }
        logger().log(kBoth, "success\n");
        logger().log(kBoth, "Set DDFF buffer state to PENDING : ");
        // From here the controller may hold the image queued for the drive.
        noteDownloadSent(drive);
        sent_.failure.clear();
        sent_.answer = hal::RequestAnswer();
        const bool pending = api.BMIC_SetDeferredUpdateStatus(id, kStatusPending);
        // A mark that never left the host marked nothing.
        if (pending || api.DeferredUpdateStatusSent(id)) sent_.pendingSet = true;
        logger().log(kBoth, "%s\n", answerText(pending));
        if (!pending) {
            sent_.failure = api.LastCommandFailure(id);
        sent_.answer = api.LastCommandAnswer(id);
            continue;
        }
        // Queued: the controller holds the image for the drive's bay.
        noteImageTaken(drive, HeldImage::UntilReboot, true);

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
        std::string running;
        const hal::FlashDevice::Disk::VersionCheck confirmed = drive->awaitFirmwareVersion(version, &running);
        if (confirmed == hal::FlashDevice::Disk::VersionCheck::Matches) {
            logger().log(kBoth, "Immediate DDFF flash confirmed successfully\n");
            throw ImmediateFlashSuccessException(__FILE__, __LINE__);
        }
        if (confirmed == hal::FlashDevice::Disk::VersionCheck::Differs)
            failOnOtherRevision(drive, running, version, "Immediate DDFF flash confirmation failed");
        if (mayActivateOnReboot(drive, entry.mode)) {
            logger().log(kBoth, "Immediate DDFF flash confirmation failed, firmware may activate on reboot\n");
            throw DeferredFlashSuccessWithLogException(__FILE__, __LINE__);
        }
        logger().log(kBoth, "Immediate DDFF flash confirmation failed\n");
    }

    beat();
    api.BMIC_SetDeferredUpdateStatus(id, kStatusCancel);
    // What the cancel left queued is read again should the failure need it.
    forgetImageTaken(drive);
    beat();
    builder.dumpImage(dump);
    logger().log(kComponent, "%s", dump.text().c_str());
    beat();
    throw FenrikFlashFailedException(__FILE__, __LINE__).answeredBy(sent_.answer) << failedToFlash(drive, sent_.failure);
}

void DiskFlashTask::readImageBack(hal::DeviceBase* device, DeviceFacts& facts) {
    requireHardware(device);
    auto* drive = dynamic_cast<hal::FlashDevice::Disk*>(device);
    if (drive == nullptr) return;
    hal::StorageApiInterface& api = *drive->getStorageApi();
    const std::string id = drive->getUniqueId();
    const std::string name = drive->getDisplayName();
    const std::string expected = getExpectedVersion(drive);
    // What its downloads reached.
    DownloadFacts& download = facts.download;
    download.whole = sent_.whole;
    download.answerLost = sent_.answerLost;
    download.activationLost = sent_.activationLost;
    download.accepted = sent_.accepted;
    download.activated = sent_.activated;
    download.pendingSet = sent_.pendingSet;
    download.throughController = sent_.throughController;
    download.nvme = drive->isKind(hal::FlashDevice::Disk::KindNvme);
    download.sata = drive->isKind(hal::FlashDevice::Disk::KindSata);

    ReadBackFacts& found = facts.readBack;
    found.road = ReadBackFacts::Road::Drive;
    beat();
    std::string revision;
    const hal::FlashDevice::Disk::VersionCheck running = drive->checkFirmwareVersion(expected, &revision);
    beat();
    found.revision = revision;
    found.version = running == hal::FlashDevice::Disk::VersionCheck::Matches   ? ReadBackFacts::Version::Matches
                    : running == hal::FlashDevice::Disk::VersionCheck::Differs ? ReadBackFacts::Version::Differs
                                                                               : ReadBackFacts::Version::Unread;
    const bool matches = running == hal::FlashDevice::Disk::VersionCheck::Matches;
    const bool asBefore = runsFormerRevision(drive, revision.empty() ? expected : revision);
    // A drive that runs the package's version tells it; through its
    // controller, one that ran that version before is asked what its
    // controller holds queued for it.
    if (matches && !(sent_.throughController && asBefore)) {
        const bool mayHaveSaved = !sent_.throughController && sent_.answerLost && !download.nvme && asBefore;
        logger().log(kComponent, "Device %s read again after its flash: it runs firmware %s%s\n", name.c_str(),
                     expected.c_str(),
                     mayHaveSaved ? ", as before; a download whose answer was lost may have saved the image" : "");
        return;
    }
    if (running == hal::FlashDevice::Disk::VersionCheck::Differs &&
        isOtherRevision(revision, facts.former, expected)) {
        logger().log(kComponent, "Device %s read again after its flash: it runs firmware %s\n", name.c_str(),
                     revision.c_str());
        return;
    }
    const bool versionRead = running != hal::FlashDevice::Disk::VersionCheck::Unread;
    if (sent_.throughController) {
        // Through the controller: its deferred-update status of the drive.
        found.queueAsked = true;
        found.queueRead = readQueuedVersion(drive, found.queued);
        logger().log(kComponent, "Device %s read again after its flash: %s\n", name.c_str(),
                     !found.queueRead      ? "its deferred-update status could not be read"
                     : found.queued.empty() ? "its controller holds no image queued for it"
                                            : ("its controller holds firmware " + found.queued + " queued for it").c_str());
        return;
    }
    // Directly: a download saved for later, or the slots of an NVMe drive.
    found.holdsSaved = api.HoldsDeferredMicrocode(id);
    if (found.holdsSaved) {
        logger().log(kComponent, "Device %s read again after its flash: %s\n", name.c_str(),
                     !versionRead && sent_.answerLost
                         ? "its firmware version could not be read; it holds the saved download, or runs it since "
                           "its activation went unanswered"
                         : "it holds the saved download");
        return;
    }
    if (download.nvme) {
        hal::StorageApiInterface::FirmwareSlots slots;
        found.slotsAsked = true;
        found.slotsRead = api.NVMe_ReadFirmwareSlots(id, slots);
        if (found.slotsRead) {
            const int next = slots.next != 0 ? slots.next : slots.active;
            found.nextSlotHolds = next >= 1 && static_cast<std::size_t>(next) <= slots.revisions.size() &&
                                  hal::FlashDevice::Disk::sameRevision(slots.revisions[next - 1], expected);
            logger().log(kComponent, "Device %s read again after its flash: firmware slot %d %s\n", name.c_str(),
                         next, found.nextSlotHolds ? ("holds " + expected + " for its next reset").c_str()
                                                   : "holds no new image for its next reset");
            return;
        }
        logger().log(kComponent, "Device %s read again after its flash: its firmware slots could not be read\n",
                     name.c_str());
        return;
    }
    logger().log(kComponent, "Device %s read again after its flash: %s\n", name.c_str(),
                 versionRead ? "it runs its former firmware" : "its firmware version could not be read");
}

hal::RequestAnswer DiskFlashTask::readAfterFlash(hal::DeviceBase* device, const std::string& revision, bool pending) {
    hal::RequestAnswer read;
    read.answer = "mismatch";
    if (sent_.throughController) {
        hal::nameRequest(read, "Sense Deferred Update Status");
        read.text = "its controller's deferred-update status names firmware " + revision + " queued for it";
        return read;
    }
    const auto* drive = dynamic_cast<const hal::FlashDevice::Disk*>(device);
    if (drive != nullptr && drive->isKind(hal::FlashDevice::Disk::KindNvme)) {
        hal::nameRequest(read, "NVMe Get Log Page");
        read.request = "GET LOG PAGE (firmware slot information)";
        read.text = "its firmware slot log shows firmware " + revision +
                    (pending ? " in the slot it runs from its next reset" : " in the slot it runs");
        return read;
    }
    return FlashTask::readAfterFlash(device, revision, pending);
}

bool DiskFlashTask::readQueuedVersion(hal::FlashDevice::Disk* drive, std::string& version) {
    version.clear();
    std::uint8_t reply[kStatusReplySize] = {};
    std::uint64_t length = sizeof reply;
    if (!drive->getStorageApi()->BMIC_SenseDeferredUpdateStatus(drive->getUniqueId(), reply, length)) return false;
    if (length < kStatusReplyLeast) return false;
    // The drive's status word: 2 while its image waits for the next start.
    const std::uint32_t status = static_cast<std::uint32_t>(reply[kStatusWordOffset]) |
                                 static_cast<std::uint32_t>(reply[kStatusWordOffset + 1]) << 8 |
                                 static_cast<std::uint32_t>(reply[kStatusWordOffset + 2]) << 16 |
                                 static_cast<std::uint32_t>(reply[kStatusWordOffset + 3]) << 24;
    if (status == kStatusPending) {
        version.assign(reinterpret_cast<const char*>(reply + kStatusVersionOffset), 4);
        const std::size_t end = version.find_last_not_of(std::string(" \0", 2));
        version.erase(end == std::string::npos ? 0 : end + 1);
    }
    return true;
}

bool DiskFlashTask::confirmDeferredUpdate(hal::FlashDevice::Disk* drive) {
    requireHardware(drive);
    std::uint8_t reply[kStatusReplySize] = {};
    std::uint64_t length = sizeof reply;
    if (!drive->getStorageApi()->BMIC_SenseDeferredUpdateStatus(drive->getUniqueId(), reply, length)) {
        CommandFailureException failed(__FILE__, __LINE__);
        hal::RequestAnswer answer = drive->getStorageApi()->LastCommandAnswer(drive->getUniqueId());
        if (!answer.empty()) {
            answer.target = drive->getDisplayName();
            failed.answeredBy(answer);
        }
        throw failed << describeFailure(drive, "failed BMIC SenseDeferredUpdateStatus");
    }
    // A status cut short is a read that failed: the command, not the
    // product, went wrong.
    if (length < kStatusReplyLeast) {
        hal::RequestAnswer answer;
        hal::nameRequest(answer, "Sense Deferred Update Status");
        answer.answer = "cut";
        answer.bytes = length;
        answer.target = drive->getDisplayName();
        answer.text = "Sense Deferred Update Status came back cut short (" + std::to_string(length) + " bytes)";
        CommandFailureException cut(__FILE__, __LINE__);
        cut.answeredBy(answer);
        throw cut << describeFailure(drive, "failed BMIC SenseDeferredUpdateStatus") << ": its reply came back cut short ("
                  << static_cast<std::uint64_t>(length) << " bytes)";
    }
    const std::uint32_t signature = static_cast<std::uint32_t>(reply[0]) | static_cast<std::uint32_t>(reply[1]) << 8 |
                                    static_cast<std::uint32_t>(reply[2]) << 16 |
                                    static_cast<std::uint32_t>(reply[3]) << 24;
    if (signature == kNotAppliedSignature) return false;
    // What the controller holds queued for the drive.
    std::string queued(reinterpret_cast<const char*>(reply + kStatusVersionOffset), 4);
    queued.erase(queued.find_last_not_of(std::string(" \0", 2)) + 1);
    if (queued.find('\0') == std::string::npos) sent_.heldAfterFlash = queued;
    const std::string expected = getExpectedVersion(drive);
    return expected.size() == 4 && std::memcmp(reply + kStatusVersionOffset, expected.data(), 4) == 0;
}

std::string DiskFlashTask::revisionAfterFlash(hal::DeviceBase* device, bool& pending) {
    pending = !sent_.heldAfterFlash.empty() && !sent_.heldRuns;
    if (!pending || !sent_.throughController) return sent_.heldAfterFlash;
    // The controller's status keeps four characters of the version the
    // image was queued for.
    return widenToExpected(sent_.heldAfterFlash, getExpectedVersion(device), 4);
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
            CommandFailureException unread(__FILE__, __LINE__);
            // The read's command and its answer, as its sender kept them.
            if (fromDrive) {
                hal::RequestAnswer answer = device->getStorageApi()->LastCommandAnswer(device->getUniqueId());
                if (!answer.empty()) {
                    answer.target = device->getDisplayName();
                    unread.answeredBy(answer);
                }
            }
            throw unread << describeFailure(device, "failed ") << command << ": its serial number could not be read";
        }
    }
    // Two serial numbers are compared only when both were read.
    if (!serial.empty() && now != serial) {
        logger().log(kComponent, "Device %s serial number mismatch: expected <%s> but was <%s>\n",
                     device->getDisplayName().c_str(), serial.c_str(), now.c_str());
        throw DeviceReplacedException(__FILE__, __LINE__)
            << "The drive in this bay was replaced during the run: it "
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
