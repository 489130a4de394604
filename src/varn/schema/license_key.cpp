/*
 * Keeps the key text as an attribute and reads it back for the comparison and the key, so changing
 * that attribute changes the record's identity.
 */
#include "varn/schema/license_key.h"

namespace Schema {

LicenseKey::LicenseKey(const std::string& keyText) { publish("ATTR_NAME_LICENSE_KEY", keyText); }

bool LicenseKey::IsSameDevice(Core::Device& other) { return sameTypeAndAttribute(other, "ATTR_NAME_LICENSE_KEY"); }

std::string LicenseKey::UniqueIdText() {
    return keyBelow(Above::Owner, ",LK:" + getAttributeString("ATTR_NAME_LICENSE_KEY"));
}

}  // namespace Schema
