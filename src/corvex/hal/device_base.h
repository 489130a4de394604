#pragma once
// A node of the framework's device tree, as the installer, its filters and
// the XML rules see it: identity, type code, product id, firmware version,
// attributes read through the device's storage interface, and its place in
// the tree. How the answers are read from the storage library belongs to the
// concrete devices.
#include <cstdint>
#include <set>
#include <string>

#include "corvex/hal/storage_api_interface.h"
#include "corvex/runtime/runtime_exception_base.h"
#include "corvex/runtime/unique_interface.h"

namespace hal {

class DeviceBase;

// Devices ordered by their unique identifiers.
using DeviceSet = std::set<DeviceBase*, Corvex::UniqueInterface::compare_ptr>;

class DeviceBase : public Corvex::UniqueInterface {
public:
    CORVEX_RUNTIME_EXCEPTION(UseOfNullInterfaceException, Corvex::RuntimeExceptionBase,
                             "Tried to get attribute from null HW interface");

    // Type codes (getType).
    enum Type : std::int32_t {
        TypeUnknown = 0,
        TypeExpander = 1,
        TypeSep = 2,
        TypeEnclosure = 3,
        TypePhysicalDrive = 4,
        TypePhysicalDrive4Kn = 5,
        TypeDriveCage = 6,
        TypeHba = 7,
        TypeCsmiHba = 8,
        TypeNvmeAdapter = 9,
        TypeArrayController = 10,
        TypeNonVorelPhysicalDrive = 11,
        TypeArray = 12,
        TypeLogicalDrive = 13,
        TypeMirrorGroup = 14,
        TypeParityGroup = 15,
        TypePort = 16,
    };

    std::string getUniqueId() const override = 0;
    ~DeviceBase() override = default;
    virtual std::string getDisplayName() const = 0;

    // The type code from the device's type attribute; TypeUnknown for an
    // unknown type or a device without a storage interface.
    virtual std::int32_t getType() const = 0;
    // Host bus adapters: the PCI device id; array controllers: the subsystem
    // id; other devices: the model. Empty without a storage interface.
    virtual std::string getProductId() const = 0;
    // Empty for an unknown type, a type above 11 and without a storage
    // interface.
    virtual std::string getFirmwareVersion() const = 0;
    // The text of the attribute named by a qualified identifier (enumerated
    // values in the qualified form of their value identifiers). Throws
    // UseOfNullInterfaceException without a storage interface.
    virtual std::string getAttribute(const std::string& identifier) const = 0;

    // Null for a device without hardware access.
    StorageApiInterface* getStorageInterface() const { return storage_; }
    // Null for the topmost node.
    DeviceBase* getParent() const { return parent_; }
    const DeviceSet& getChildren() const { return children_; }
    const DeviceSet& getAssociatedDevices() const { return associated_; }
    // The host device above this one (a controller, host bus adapter or NVMe
    // adapter is its own controller); null when there is none.
    DeviceBase* getController() const { return controller_; }

    // Tree building. Links a child below this device; devices are not owned
    // by their parents (the tree's owner frees them).
    void addChild(DeviceBase* child) {
        children_.insert(child);
        child->parent_ = this;
    }
    void addAssociatedDevice(DeviceBase* device) { associated_.insert(device); }
    void setController(DeviceBase* controller) { controller_ = controller; }

protected:
    explicit DeviceBase(StorageApiInterface* storage) : storage_(storage) {}
    DeviceBase(const DeviceBase&) = delete;
    DeviceBase& operator=(const DeviceBase&) = delete;

private:
    StorageApiInterface* storage_ = nullptr;
    DeviceBase* parent_ = nullptr;
    DeviceSet children_;
    DeviceSet associated_;
    DeviceBase* controller_ = nullptr;
};

}  // namespace hal
