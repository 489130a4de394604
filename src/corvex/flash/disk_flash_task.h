#pragma once
// The disk flash task: the drives of one controller and array combination.
//
// A drive is flashed directly (WRITE BUFFER, or ATA DOWNLOAD MICROCODE for a
// SATA drive behind a plain or CSMI host bus adapter) or through its array
// controller: the image is wrapped into a Fenrik image, written to the
// controller and marked pending; the controller applies it at once or at
// the next reboot. Each way walks the drive's write-buffer modes until one
// succeeds. Every flash ends with a result exception.
#include <cstdint>
#include <string>
#include <vector>

#include "corvex/devices/flash_device_base.h"
#include "corvex/flash/flash_task.h"

namespace Corvex {

template <class Device>
class DeviceFlashTask;

// A task whose devices are all of one node class: flash checks and casts
// the device and hands it on.
template <>
class DeviceFlashTask<hal::FlashDevice::Disk> : public FlashTask {
public:
    using FlashTask::FlashTask;

protected:
    void flash(hal::DeviceBase* device) override;
    virtual void flashDisk(hal::FlashDevice::Disk* drive) = 0;
};

class DiskFlashTask : public DeviceFlashTask<hal::FlashDevice::Disk> {
public:
    // Building the Fenrik image failed, or every Fenrik attempt failed.
    class FenrikFlashFailedException : public FlashFailedException {
    public:
        CORVEX_FLASH_RESULT_PARTS(FenrikFlashFailedException, 107)
        FenrikFlashFailedException(const std::string& file, std::int32_t line)
            : FlashFailedException("Fenrik flash failed", file, line) {}
    };
    // Every direct download attempt failed.
    class DirectFlashFailedException : public FlashFailedException {
    public:
        CORVEX_FLASH_RESULT_PARTS(DirectFlashFailedException, 107)
        DirectFlashFailedException(const std::string& file, std::int32_t line)
            : FlashFailedException("Direct flash failed", file, line) {}
    };

    // Deferred-update status values the task sets through the controller.
    static constexpr std::uint32_t kStatusPending = 2;
    static constexpr std::uint32_t kStatusCancel = 8;
    static constexpr std::uint32_t kStatusImmediateDone = 0x100000;
    // The deferred-update status reply: its size, the least length that
    // carries the version, the signature that means "not applied yet" and
    // the version's offset.
    static constexpr std::uint32_t kStatusReplySize = 156;
    static constexpr std::uint32_t kStatusReplyLeast = 92;
    static constexpr std::uint32_t kNotAppliedSignature = 0x436C4272;
    static constexpr std::uint32_t kStatusVersionOffset = 88;
    // The drive's status word in that reply (kStatusPending while queued).
    static constexpr std::uint32_t kStatusWordOffset = 8;
    // The unit a SATA drive takes microcode in.
    static constexpr std::uint64_t kAtaBlockSize = 512;

    using DeviceFlashTask::DeviceFlashTask;

    // For a drive that takes ATA commands, WRITE BUFFER mode 7 becomes
    // DOWNLOAD MICROCODE subcommand 3 and mode 5 becomes 7; every other mode
    // is kept.
    static std::uint8_t toAtaMicrocodeMode(const hal::FlashDevice::Disk& drive, std::uint8_t mode);
    // Whether an unconfirmed immediate download may still activate at the
    // next reboot: a SAS drive of SPC revision "6" whose activate-microcode
    // value reads "0", with mode 5 or 7.
    virtual bool mayActivateOnReboot(hal::FlashDevice::Disk* drive, std::uint8_t mode);
    // Whether the controller reports the drive's deferred update applied
    // with the expected version.
    bool confirmDeferredUpdate(hal::FlashDevice::Disk* drive);

protected:
    // The base re-check, then the serial number read again (from the drive
    // itself for a drive behind a host bus adapter,
    // StorageApiInterface::ReadDriveSerialNumber) against the one the
    // inventory read (for a node the inventory did not build, the one
    // before the re-check), then the associates' status. A read that brings
    // no serial number is sent once more where the drive itself is asked,
    // and fails the drive as a failed command when it still brings none;
    // another serial number is another drive (DeviceReplacedException).
    void checkDeviceStatus(hal::DeviceBase* device) override;
    std::string getExpectedVersion(hal::DeviceBase* device) override;
    // After a failed flash that sent the drive a download: what its
    // downloads reached, and the version it runs; then, unless that tells
    // (the package's version on a drive that ran another, or a third
    // revision), through its controller the image queued for it, directly a
    // download it saved or an NVMe drive's firmware slots.
    void readImageBack(hal::DeviceBase* device, DeviceFacts& facts) override;
    hal::RequestAnswer readAfterFlash(hal::DeviceBase* device, const std::string& revision, bool pending) override;
    // After a success: what the controller holds queued for the drive (the
    // deferred-update status the road read), or what an NVMe drive's
    // firmware slot for its next reset holds (read after its deferred
    // download). A drive flashed directly at once was read by its road.
    std::string revisionAfterFlash(hal::DeviceBase* device, bool& pending) override;

    void flashDisk(hal::FlashDevice::Disk* drive) override;
    virtual void flashDirect(hal::FlashDevice::Disk* drive);
    virtual void flashFenrik(hal::FlashDevice::Disk* drive);

    // The drive's write-buffer modes for its flash mode. None:
    // CommandFailureException naming the commands that failed while what
    // the modes come from was read (the drive's, and for a drive behind an
    // array controller the controller's), else UnexpectedErrorException.
    void requireWriteBufferModes(hal::FlashDevice::Disk* drive, std::vector<hal::WriteBufferModeEntry>& entries);
    // Names in failure the request of the device's failed read and the
    // answer its sender kept, when they are known.
    static void answerWithRead(CommandFailureException& failure, const hal::DeviceBase& device, const std::string& read);

private:
    // What the downloads of the drive being flashed reached.
    struct SentDownloads {
        bool whole = false;       // one went out whole
        bool answerLost = false;  // and lost its last answer
        // or lost the last answer of a mode whose image runs once that last
        // command completes: a drive read back on its former revision
        // afterwards took nothing.
        bool activationLost = false;
        bool accepted = false;    // or the drive took its last command
        // and that command was the one that runs the image (an activation,
        // or a mode that runs it once its last command completes).
        bool activated = false;
        bool pendingSet = false;  // a queued image was marked pending
        bool throughController = false;
        // What the drive holds for its next start once its flash succeeded
        // (queued on its controller, or in an NVMe drive's next slot).
        std::string heldAfterFlash;
        // and it runs that already (an NVMe drive whose commit ran it).
        bool heldRuns = false;
        // The command the last way tried failed on, with the drive's answer
        // (empty: none failed), and the same as facts.
        std::string failure;
        hal::RequestAnswer answer;
    };
    static HeldImage heldUntil(const hal::FlashDevice::Disk& drive);
    // After step, the drive read back running, which is neither its former
    // revision nor expected (noteOtherRevision): its flash fails, on its
    // road's failure, and no other mode is tried. Returns otherwise.
    void failOnOtherRevision(hal::FlashDevice::Disk* drive, const std::string& running, const std::string& expected,
                             const char* step);
    // What the drive's Fenrik image is built from could not be read (a
    // read of its attributes failed, or cut: a reply that came cut short):
    // CommandFailureException marked as a read that failed before anything
    // was sent (readFailedBeforeFlash), naming the read. Returns when no read
    // failed.
    void failOnUnreadRead(hal::FlashDevice::Disk* drive, const std::string& cut);
    void keepDownloadReach(const hal::FlashDevice::Disk* drive, const hal::StorageApiInterface::DownloadReach& reach,
                           bool activatesAtOnce = false, bool endsWithActivation = false);
    // The version the drive's controller holds queued for it (empty for
    // none); false when its deferred-update status could not be read.
    bool readQueuedVersion(hal::FlashDevice::Disk* drive, std::string& version);
    std::string describeFailure(const hal::DeviceBase* drive, const char* what) const;
    // The serial number the drive reports now, and the command that read it;
    // fromDrive tells whether the drive itself was asked (else the refreshed
    // attribute answers).
    std::string readSerialNumber(hal::DeviceBase* device, std::string& command, bool& fromDrive);

    SentDownloads sent_;
};

}  // namespace Corvex
