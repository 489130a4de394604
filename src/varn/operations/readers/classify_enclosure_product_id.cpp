#include "varn/operations/readers/classify_enclosure_product_id.h"

#include <cstring>

#include "varn/common/process_mutex.h"
#include "varn/core/device.h"

namespace Operations {
namespace {

struct FamilyMember {
    const char* productId;
    const char* familyKey;
};

// Product identifications (16 characters, blank-filled) that share the
// firmware of their family.
constexpr FamilyMember kFamilies[] = {
    {"KV EVAL BOARD 1 ", kInternalEnclosureFamilyKey},
    {"KV EVAL BOARD 2 ", kInternalEnclosureFamilyKey},
    {"KV SRV ENC 2U   ", kServerEnclosureFamilyKey},
    {"KV SRV ENC 4U   ", kServerEnclosureFamilyKey},
    {"KV SBLADE 2A    ", kStorageBladeFamilyKey},
    {"KV SBLADE 2B    ", kStorageBladeFamilyKey},
    {"KV DSHELF OLD 1 ", kOlderDiskShelfFamilyKey},
    {"KV DSHELF OLD 2 ", kOlderDiskShelfFamilyKey},
    {"KV ENC NEW 24   ", kNewerEnclosureFamilyKey},
    {"KV ENC NEW 12   ", kNewerEnclosureFamilyKey},
    {"KV SAS SW 12G A ", kSasSwitchFamilyKey},
    {"KV SAS SW 12G B ", kSasSwitchFamilyKey},
};

Common::Synchronization::ProcessMutex& classificationLock() {
    static Common::Synchronization::ProcessMutex lock;
    return lock;
}

bool underOskelUlvaneController(const Common::shared_ptr<Core::Device>& device) {
    for (Common::shared_ptr<Core::Device> at = device; at; at = at->GetParent())
        if (at->hasAttribute("ATTR_NAME_CONTROLLER_NAME"))
            return at->hasAttributeValue("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY",
                                         "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OSKEL_ULVANE");
    return false;
}

}  // namespace

std::string classifyEnclosureProductId(const Common::shared_ptr<Core::Device>& device) {
    Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex> hold(classificationLock());
    if (!device) return std::string();
    std::string key = device->getAttributeString("ATTR_NAME_PRODUCT_ID");
    if ((key.rfind("IE ", 0) == 0 || key.rfind("EE ", 0) == 0) && underOskelUlvaneController(device))
        return key[0] == 'I' ? kInternalEnclosureFamilyKey : kExternalEnclosureFamilyKey;
    for (const FamilyMember& member : kFamilies)
        if (key == member.productId) return member.familyKey;
    return key;
}

}  // namespace Operations
