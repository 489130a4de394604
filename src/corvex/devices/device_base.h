#pragma once
// A node of the framework's device tree, as the installer, its filters and
// the XML rules see it: identity, type code, product id, firmware version,
// attributes read through the device's storage interface, and its place in
// the tree. How the answers are read from the storage library belongs to the
// concrete devices.
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "corvex/devices/storage_api_interface.h"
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

    // Status checks. isStatusOk: the per-type status attribute against its
    // OK value (an empty status counts as OK; mirror groups, parity groups
    // and ports are OK; an unknown type is OK with the reason "UNKNOWN
    // DEVICE"); false without a storage interface. reason receives the
    // status read.
    virtual bool isStatusOk(std::string& reason) const;
    // isStatusOk for the parent, the grandparent and so on, leaving out the
    // topmost node.
    virtual bool areAncestorsStatusOk() const;
    virtual bool areChildrenStatusOk() const;
    // For every child that is not a port: its children and its associated
    // devices.
    virtual bool areChildLinksStatusOk() const;
    // SEPs and array controllers by their status (a controller also by its
    // state); every other type is OK with the reason "UNKNOWN DEVICE".
    virtual bool isHostStatusOk(std::string& reason) const;
    // False for a SEP of a zoning-capable product below a controller with
    // zoning enabled.
    virtual bool isSepZoningOk(std::string& reason) const;
    // The enclosure and server products whose SEPs take part in zoning.
    static const std::vector<std::string>& zoningCapableProducts();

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


// Status checks (see the declarations).

namespace detail {

inline std::string qualified(const char* shortName) { return StorageApiInterface::qualify(shortName); }

// Reads the status attribute; OK when empty or one of the OK values.
inline bool statusIs(const DeviceBase& device, const char* attribute, std::initializer_list<const char*> okValues,
                     std::string& reason) {
    reason = device.getAttribute(qualified(attribute));
    if (reason.empty()) return true;
    for (const char* ok : okValues) {
        if (reason == qualified(ok)) return true;
    }
    return false;
}

}  // namespace detail

inline bool DeviceBase::isStatusOk(std::string& reason) const {
    if (!getStorageInterface()) return false;
    switch (getType()) {
        case TypeExpander:
            return detail::statusIs(*this, "ExpanderAttrStatus", {"ExpanderAttrStatusValueOk"}, reason);
        case TypeSep:
            return detail::statusIs(*this, "SEPAttrStatus", {"SEPAttrStatusValueOk"}, reason);
        case TypeEnclosure:
            return detail::statusIs(*this, "EnclosureAttrStatus", {"EnclosureAttrStatusValueOk"}, reason);
        case TypePhysicalDrive:
        case TypePhysicalDrive4Kn:
        case TypeNonVorelPhysicalDrive:
            return detail::statusIs(*this, "PhysicalDriveAttrStatus",
                                    {"PhysicalDriveAttrStatusValueOk", "PhysicalDriveAttrStatusValuePredictiveFailure"},
                                    reason);
        case TypeDriveCage:
            return detail::statusIs(*this, "DriveCageAttrStatus", {"DriveCageAttrStatusValueOk"}, reason);
        case TypeHba:
        case TypeCsmiHba:
        case TypeNvmeAdapter:
            return detail::statusIs(*this, "HbaAttrStatus", {"HbaAttrStatusValueOk"}, reason);
        case TypeArrayController:
            return detail::statusIs(*this, "CtrlAttrStatus", {"CtrlAttrStatusValueOk"}, reason);
        case TypeArray:
            return detail::statusIs(*this, "ArrayAttrStatus", {"ArrayAttrStatusValueOk"}, reason);
        case TypeLogicalDrive:
            return detail::statusIs(*this, "LunAttrStatus", {"LunAttrStatusValueOk"}, reason);
        case TypeMirrorGroup:
        case TypeParityGroup:
        case TypePort:
            return true;
        default:
            reason = "UNKNOWN DEVICE";
            return true;
    }
}

inline bool DeviceBase::areAncestorsStatusOk() const {
    std::string reason;
    for (const DeviceBase* ancestor = getParent(); ancestor && ancestor->getParent(); ancestor = ancestor->getParent()) {
        if (!ancestor->isStatusOk(reason)) return false;
    }
    return true;
}

inline bool DeviceBase::areChildrenStatusOk() const {
    std::string reason;
    for (const DeviceBase* child : getChildren()) {
        if (!child->isStatusOk(reason)) return false;
    }
    return true;
}

inline bool DeviceBase::areChildLinksStatusOk() const {
    std::string reason;
    for (const DeviceBase* child : getChildren()) {
        if (child->getType() == TypePort) continue;
        for (const DeviceBase* grandchild : child->getChildren()) {
            if (!grandchild->isStatusOk(reason)) return false;
        }
        for (const DeviceBase* associated : child->getAssociatedDevices()) {
            if (!associated->isStatusOk(reason)) return false;
        }
    }
    return true;
}

inline bool DeviceBase::isHostStatusOk(std::string& reason) const {
    if (!getStorageInterface()) return false;
    switch (getType()) {
        case TypeSep:
            return detail::statusIs(*this, "SEPAttrStatus", {"SEPAttrStatusValueOk"}, reason);
        case TypeArrayController: {
            if (detail::statusIs(*this, "CtrlAttrStatus", {"CtrlAttrStatusValueOk"}, reason)) return true;
            const std::string state = getAttribute(detail::qualified("CtrlAttrState"));
            return state != detail::qualified("CtrlAttrStateValueCommunicationError") &&
                   state != detail::qualified("CtrlAttrStateValueNotRecognized");
        }
        default:
            reason = "UNKNOWN DEVICE";
            return true;
    }
}

inline const std::vector<std::string>& DeviceBase::zoningCapableProducts() {
    static const std::vector<std::string> products = {"KE3600", "KE3610", "KE3700", "KE3710", "KE6000", "KE6020"};
    return products;
}

inline bool DeviceBase::isSepZoningOk(std::string& reason) const {
    if (!getStorageInterface()) return false;
    if (getType() != TypeSep) {
        reason = "UNKNOWN DEVICE";
        return true;
    }
    const std::string product = getAttribute(detail::qualified("SEPAttrProduct"));
    bool capable = false;
    for (const std::string& candidate : zoningCapableProducts()) {
        if (product == candidate) capable = true;
    }
    if (!capable) return true;
    for (const DeviceBase* ancestor = getParent(); ancestor && ancestor->getParent(); ancestor = ancestor->getParent()) {
        if (ancestor->getStorageInterface() &&
            ancestor->getAttribute(detail::qualified("CtrlAttrZoningEnabled")) ==
                detail::qualified("CtrlAttrZoningEnabledTrue")) {
            return false;
        }
    }
    return true;
}

}  // namespace hal
