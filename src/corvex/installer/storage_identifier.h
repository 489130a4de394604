#pragma once
// The qualified text of a storage-API identifier, as the device's storage
// interface names it.
#include <string>

#include "corvex/devices/device_base.h"

namespace Corvex {

inline std::string storageIdentifier(const hal::DeviceBase* device, const char* shortName) {
    if (const hal::StorageApiInterface* storage = device ? device->getStorageApi() : nullptr) {
        const auto& identifiers = storage->getIdentifierMap();
        if (auto found = identifiers.find(shortName); found != identifiers.end()) return found->second;
    }
    return hal::StorageApiInterface::qualify(shortName);
}

}  // namespace Corvex
