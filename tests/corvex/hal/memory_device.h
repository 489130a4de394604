#pragma once
// An in-memory device tree for tests: attributes held in a map by qualified
// identifier, the type code, product id and firmware version set directly.
#include <map>
#include <string>
#include <vector>

#include "corvex/hal/device_base.h"

namespace testsupport {

class MemoryStorageApi : public hal::StorageApiInterface {
public:
    explicit MemoryStorageApi(const std::vector<std::string>& identifiers) {
        for (const std::string& name : identifiers) addIdentifier(name);
    }
};

class MemoryDevice : public hal::DeviceBase {
public:
    MemoryDevice(std::string id, hal::StorageApiInterface* storage, std::int32_t type = TypeUnknown)
        : hal::DeviceBase(storage), id_(std::move(id)), type_(type) {}

    std::string getUniqueId() const override { return id_; }
    std::string getDisplayName() const override { return "Device " + id_; }
    std::int32_t getType() const override { return getStorageInterface() ? type_ : TypeUnknown; }
    std::string getProductId() const override { return getStorageInterface() ? productId : std::string(); }
    std::string getFirmwareVersion() const override {
        if (!getStorageInterface() || type_ == TypeUnknown || type_ > TypeNonVorelPhysicalDrive) return {};
        return firmware;
    }
    std::string getAttribute(const std::string& identifier) const override {
        if (!getStorageInterface()) throw UseOfNullInterfaceException(__FILE__, __LINE__);
        auto found = attributes.find(identifier);
        return found == attributes.end() ? std::string() : found->second;
    }

    // Sets an attribute by short identifier name; a value that names a value
    // identifier is stored in its qualified form.
    void set(const std::string& identifier, const std::string& value, bool valueIsIdentifier = false) {
        attributes[hal::StorageApiInterface::qualify(identifier)] =
            valueIsIdentifier ? hal::StorageApiInterface::qualify(value) : value;
    }

    std::string productId;
    std::string firmware;
    std::map<std::string, std::string> attributes;

private:
    std::string id_;
    std::int32_t type_;
};

}  // namespace testsupport
