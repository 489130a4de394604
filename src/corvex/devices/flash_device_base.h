#pragma once
// A node of the hardware tree that the flash tasks can work with: a log text
// of its own and the chosen flash mode; and the three kinds of flashable
// node: controllers (array controllers and host bus adapters), SEPs and
// physical drives. Every answer is read from the storage API at the moment
// of the call; nothing is kept in the node but a drive's serial number as
// the inventory read it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvex/devices/device_base.h"
#include "corvex/runtime/io_base.h"

namespace hal {

// One way a drive takes its firmware: a WRITE BUFFER mode and the
// mode-specific bits (bits 7 to 5 of CDB byte 1).
struct WriteBufferModeEntry {
    // 1 in entries of the direct-deferred list, 0 in the general list.
    std::uint32_t directDeferred = 0;
    std::uint8_t mode = 0;
    std::uint8_t modeSpecific = 0;

    bool operator==(const WriteBufferModeEntry&) const = default;
};

class FlashDeviceBase : public DeviceBase, public Corvex::OutputStreamableInterface {
public:
    // Flash modes.
    enum : std::int32_t {
        FlashModeImmediate = 0,  // the new firmware runs when the update ends
        FlashModeDeferred = 1,   // it runs after the next reboot or power cycle
        FlashModeUndecided = 2,  // the mode every node starts with
    };

    FlashDeviceBase(std::string uniqueId, StorageApiInterface* storageApi)
        : DeviceBase(std::move(uniqueId), storageApi) {}
    ~FlashDeviceBase() override = default;

    // The detail text, then the node's log when it has one.
    std::string toString() const override;
    // Whether the device now runs expectedVersion.
    virtual bool confirmFirmwareVersion(std::string expectedVersion) const {
        return (void)expectedVersion, false;
    }
    // Whether the device can be flashed in mode.
    virtual bool supportsFlashMode(std::int32_t mode) const { return (void)mode, false; }

    // Appends to the log text.
    using Corvex::OutputStreamableInterface::write;
    std::int32_t write(const char* text, std::int32_t length) override;
    std::int32_t write(const char* text) override;
    const std::string& getLog() const { return log_; }

    // Stores mode when the device supports it or when forced; answers
    // whether the device supports it.
    bool setFlashMode(std::int32_t mode, bool force);
    std::int32_t getFlashMode() const { return flashMode_; }
    void setFlashMode(std::int32_t mode) { flashMode_ = mode; }

private:
    std::string log_;
    std::int32_t flashMode_ = FlashModeUndecided;
};

struct FlashDevice {
    // Array controllers and host bus adapters: deferred flashing only.
    class Ctrl : public FlashDeviceBase {
    public:
        using FlashDeviceBase::FlashDeviceBase;
        bool supportsFlashMode(std::int32_t mode) const override;
        // Whether drives behind this array controller may be updated through
        // an image it holds, in mode.
        virtual bool allowsDriveFlash(std::int32_t mode) const;
    };

    // Storage enclosure processors: deferred flashing only.
    class SEP : public FlashDeviceBase {
    public:
        using FlashDeviceBase::FlashDeviceBase;
        bool supportsFlashMode(std::int32_t mode) const override;
    };

    // Physical drives (types 4, 5 and 11).
    class Disk : public FlashDeviceBase {
    public:
        // Kind bits: one interface kind and one medium kind per drive.
        enum : std::uint32_t {
            KindOther = 1,
            KindSas = 2,
            KindSata = 4,
            KindNvme = 8,
            KindUnknownMedium = 16,
            KindSolidState = 32,
            KindRotating = 64,
        };
        // WRITE BUFFER modes a drive takes firmware with.
        enum : std::uint8_t {
            ModeDownloadSave = 0x05,
            ModeOffsetsSave = 0x07,
            ModeOffsetsSelectDefer = 0x0D,
            ModeOffsetsDefer = 0x0E,
        };

        using FlashDeviceBase::FlashDeviceBase;
        // One read of the version the drive runs (the revision of its
        // IDENTIFY DEVICE data for a SATA drive, the revision in the firmware
        // slot an NVMe drive runs, that of its standard INQUIRY data for
        // others), held against expectedVersion by the drive version rules
        // (sameRevision). A reply that ends before the revision is a read
        // that failed: Unread. A SATA drive whose IDENTIFY DEVICE data cannot
        // be read is held to the four characters its standard INQUIRY data
        // (its SCSI translation) report of its revision. running, when
        // given, receives the revision read, blanks at its end dropped; it
        // stays empty unless every character of the field came back
        // printable.
        enum class VersionCheck { Matches, Differs, Unread };
        // Whether a revision read from a drive is revision: neither empty,
        // and equal by the drive version rules the installer compares
        // with (05.20 is 5.20), whatever blanks pad either. A revision the
        // rules cannot place (placesRevision) is the same as its own text
        // alone: "ZJ5.", a revision cut after its separator, is not 5.00.
        static bool sameRevision(const std::string& read, const std::string& revision);
        // Whether the drive version rules place a revision, blanks at
        // either end dropped: letters and digits in runs, each separator
        // ("." "-" "_" or a blank) alone between two of them. One that
        // begins or ends with a separator (cut within its field, as "ZJ5."
        // of "ZJ5.20"), holds two in a row or another character, or holds
        // nothing, the rules would read as some other revision.
        static bool placesRevision(const std::string& revision);
        virtual VersionCheck checkFirmwareVersion(const std::string& expectedVersion,
                                                  std::string* running = nullptr) const;
        // Up to five reads of the version (checkFirmwareVersion), one
        // second apart, until one matches: Matches then, else what the last
        // read found (Differs, or Unread when it could not be read), with
        // the revision that read gave.
        virtual VersionCheck awaitFirmwareVersion(const std::string& expectedVersion,
                                                  std::string* running = nullptr) const;
        bool confirmFirmwareVersion(std::string expectedVersion) const override {
            return awaitFirmwareVersion(expectedVersion) == VersionCheck::Matches;
        }
        // Mode 0 or 1 for which the drive has at least one WRITE BUFFER mode.
        bool supportsFlashMode(std::int32_t mode) const override;
        // The ways the drive takes firmware in its flash mode, in the order
        // to try them; false when there is none.
        virtual bool getWriteBufferModes(std::vector<WriteBufferModeEntry>& out) const;
        virtual std::uint32_t getInterfaceKind() const;
        virtual std::uint32_t getMediumKind() const;
        // Every kind bit of mask agrees with the drive (mask 0 always does).
        virtual bool isKind(std::uint32_t mask) const;
        // Whether the drive can be updated in mode through an image its
        // array controller holds.
        virtual bool canUseFenrikImage(std::int32_t mode) const;
        // A SATA drive behind a generic or CSMI host bus adapter.
        virtual bool usesAtaCommands() const;

        // The list getWriteBufferModes computes, for a given flash mode.
        std::vector<WriteBufferModeEntry> writeBufferModesFor(std::int32_t flashMode) const;

        // The serial number the drive reports now, kept as the one the
        // inventory read (the tree builder keeps it as it makes the node):
        // the drive in this place is held to it for the whole run, whatever
        // a later refresh reads.
        void keepInventorySerialNumber();
        // Nothing for a node the inventory did not build.
        const std::optional<std::string>& getInventorySerialNumber() const { return inventorySerial_; }

    private:
        std::optional<std::string> inventorySerial_;
    };
};

// The commands whose failure left attributes of the device unread: its
// own, and for a drive behind an array controller the controller's, each
// once. Empty without a storage interface.
std::vector<std::string> failedAttributeReads(const DeviceBase& device);
// The answer of one of those reads, the device's own or its controller's
// (GetFailedAttributeReadAnswer); empty when it is not known.
std::string failedAttributeReadAnswer(const DeviceBase& device, const std::string& read);
// The same as its sender's facts (GetFailedAttributeReadRequest), the
// device's own first, else its controller's; empty when not known.
RequestAnswer failedAttributeReadRequest(const DeviceBase& device, const std::string& read);

}  // namespace hal
