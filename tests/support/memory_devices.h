#pragma once
// In-memory hal devices for tests: plain devices, controllers, SEPs and
// drives whose type code, product id, firmware version and attributes are
// set directly, and a storage interface that knows a given list of
// identifiers.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "corvex/devices/device_base.h"
#include "corvex/devices/flash_device_base.h"

namespace testsupport {

class MemoryStorageApi : public hal::StorageApiInterface {
public:
    MemoryStorageApi() = default;
    explicit MemoryStorageApi(const std::vector<std::string>& identifiers) {
        for (const std::string& name : identifiers) addIdentifier(name);
    }
};

// A device of kind Base (hal::DeviceBase, or hal::FlashDevice::Ctrl, SEP or
// Disk). Without a storage interface it answers as the hal's devices do:
// no type, no product, no firmware, and attribute reads throw.
template <class Base>
class MemoryFlash : public Base {
public:
    MemoryFlash(std::string id, hal::StorageApiInterface* storage, std::int32_t type = hal::DeviceBase::TypeUnknown)
        : Base(std::move(id), storage), type_(type) {}

    using Base::setController;
    std::string getDisplayName() const override { return "Device " + this->getUniqueId(); }
    std::int32_t getType() const override { return this->getStorageApi() ? type_ : hal::DeviceBase::TypeUnknown; }
    std::string getProductId() const override { return this->getStorageApi() ? productId : std::string(); }
    std::string getFirmwareVersion() const override {
        if (!this->getStorageApi() || type_ == hal::DeviceBase::TypeUnknown ||
            type_ > hal::DeviceBase::TypeNonVorelPhysicalDrive)
            return {};
        return firmware;
    }
    std::string getAttribute(const std::string& identifier) const override {
        if (!this->getStorageApi()) throw hal::DeviceBase::UseOfNullInterfaceException(__FILE__, __LINE__);
        auto found = attributes.find(identifier);
        return found == attributes.end() ? std::string() : found->second;
    }
    // By short identifier name; a value that names a value identifier is
    // stored in its qualified form.
    void set(const std::string& identifier, const std::string& value, bool valueIsIdentifier = false) {
        attributes[hal::StorageApiInterface::qualify(identifier)] =
            valueIsIdentifier ? hal::StorageApiInterface::qualify(value) : value;
    }

    std::string productId;
    std::string firmware;
    std::map<std::string, std::string> attributes;

private:
    std::int32_t type_;
};

using MemoryDevice = MemoryFlash<hal::DeviceBase>;
using MemorySep = MemoryFlash<hal::FlashDevice::SEP>;

// Array controllers and host bus adapters are their own controllers.
class MemoryCtrl : public MemoryFlash<hal::FlashDevice::Ctrl> {
public:
    MemoryCtrl(std::string id, hal::StorageApiInterface* storage,
               std::int32_t type = hal::DeviceBase::TypeArrayController)
        : MemoryFlash(std::move(id), storage, type) {
        this->setController(this);
    }
};

class MemoryDisk : public MemoryFlash<hal::FlashDevice::Disk> {
public:
    MemoryDisk(std::string id, hal::StorageApiInterface* storage, std::uint32_t traitsIn = KindSas,
               std::int32_t type = hal::DeviceBase::TypePhysicalDrive)
        : MemoryFlash(std::move(id), storage, type), traits(traitsIn) {}
    bool isKind(std::uint32_t mask) const override { return (traits & mask) == mask; }
    std::uint32_t getInterfaceKind() const override { return traits; }
    // Immediate or deferred as the flags say.
    bool supportsFlashMode(std::int32_t mode) const override {
        if (!this->getStorageApi()) return false;
        if (mode == FlashModeImmediate) return immediate;
        return mode == FlashModeDeferred && deferred;
    }

    std::uint32_t traits;
    bool immediate = true;
    bool deferred = true;
};

}  // namespace testsupport
