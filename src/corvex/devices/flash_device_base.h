#pragma once
// A device of the framework's tree that can be flashed, and the three kinds
// of flash device: controllers (array controllers and host bus adapters),
// SEPs and physical drives.
#include <cstdint>

#include "corvex/devices/device_base.h"

namespace hal {

class FlashDeviceBase : public DeviceBase {
public:
    // Flash modes.
    enum : std::int32_t {
        FlashModeImmediate = 0,  // the new firmware takes effect at once
        FlashModeDeferred = 1,   // it takes effect at the next start
        FlashModeUndecided = 2,  // the mode of a newly built tree
    };

    ~FlashDeviceBase() override = default;

    // True when the device can be flashed in mode. A pure query.
    virtual bool supportsFlashMode(std::int32_t mode) const { return (void)mode, false; }

    std::int32_t getFlashMode() const { return flashMode_; }
    void setFlashMode(std::int32_t mode) { flashMode_ = mode; }

protected:
    explicit FlashDeviceBase(StorageApiInterface* storage) : DeviceBase(storage) {}

private:
    std::int32_t flashMode_ = FlashModeUndecided;
};

// The kinds of flash device, told apart by a checked down-cast.
struct FlashDevice {
    // Array controllers and host bus adapters: deferred flashing only.
    class Ctrl : public FlashDeviceBase {
    public:
        bool supportsFlashMode(std::int32_t mode) const override {
            return getStorageInterface() && mode == FlashModeDeferred;
        }

    protected:
        explicit Ctrl(StorageApiInterface* storage) : FlashDeviceBase(storage) {}
    };

    // SEPs: deferred flashing only.
    class SEP : public FlashDeviceBase {
    public:
        bool supportsFlashMode(std::int32_t mode) const override {
            return getStorageInterface() && mode == FlashModeDeferred;
        }

    protected:
        explicit SEP(StorageApiInterface* storage) : FlashDeviceBase(storage) {}
    };

    // Physical drives (types 4, 5 and 11).
    class Disk : public FlashDeviceBase {
    public:
        // Interface traits; a drive has exactly one of them.
        enum : std::uint32_t {
            TraitSas = 2,
            TraitSata = 4,  // interface SATA or solid-state SATA
            TraitNvme = 8,
        };

        // True when the drive has every trait of mask.
        virtual bool hasTraits(std::uint32_t mask) const = 0;
        // Immediate or deferred, when the drive offers at least one firmware
        // download method for that mode.
        bool supportsFlashMode(std::int32_t mode) const override {
            return getStorageInterface() && (mode == FlashModeImmediate || mode == FlashModeDeferred) &&
                   hasDownloadMethod(mode);
        }

    protected:
        explicit Disk(StorageApiInterface* storage) : FlashDeviceBase(storage) {}
        // Whether the drive's write-buffer or deferred-update capabilities
        // give a download method for mode.
        virtual bool hasDownloadMethod(std::int32_t mode) const = 0;
    };
};

}  // namespace hal
