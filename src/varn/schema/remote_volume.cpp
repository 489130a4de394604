/*
 * Identifies a remote volume by its key text: two volumes are the same device when their keys
 * match, so the attributes forming the key must be published before comparing.
 */
#include "varn/schema/remote_volume.h"

namespace Schema {

bool RemoteVolume::IsSameDevice(Core::Device& other) {
    RemoteVolume* same = sameClass(other);
    return same != nullptr && same->UniqueId() == UniqueId();
}

std::string RemoteVolume::UniqueIdText() {
    std::string key = "RV:" + getAttributeString("ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER");
    if (hasAttribute("ATTR_NAME_VOLUME_NUMBER")) key += ",V:" + getAttributeString("ATTR_NAME_VOLUME_NUMBER");
    return key;
}

}  // namespace Schema
