/*
 * Turns four reported texts into a volume's identity. The constructor publishes them first and
 * only then settles the identifier, which IsSameDevice compares and UniqueIdText puts into the
 * key.
 */
#include "varn/schema/storage_volume.h"

#include "varn/common/text_helpers.h"
#include "varn/schema/key_crc.h"

namespace Schema {

StorageVolume::StorageVolume(const std::string& address, const std::string& uniqueIdentifier,
                             const std::string& model, const std::string& serialNumber, const std::string& accessName)
    : ConcreteSCSIDevice(address),
      uniqueIdentifier_(uniqueIdentifier),
      model_(model),
      serialNumber_(serialNumber),
      accessName_(accessName) {
    publish("ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", uniqueIdentifier_);
    publish("ATTR_NAME_VOLUME_MODEL", model_);
    publish("ATTR_NAME_VOLUME_SERIAL_NUMBER", serialNumber_);
    publish("ATTR_NAME_DRIVE_ACCESS_NAME", accessName_);
    // Must stay after the publishing, so that the published attribute keeps the given text, even
    // an empty one.
    uniqueIdentifier_ = UniqueIdentifierOf(scsiAddress(), uniqueIdentifier_, serialNumber_);
}

std::string StorageVolume::UniqueIdentifierOf(const std::string& address, const std::string& uniqueIdentifier,
                                              const std::string& serialNumber) {
    if (!uniqueIdentifier.empty()) return uniqueIdentifier;
    if (!serialNumber.empty()) return "VSN_" + Common::trim(serialNumber);
    // Rests on the address alone, so the same disk under another address gets another identifier
    // here.
    return "CHK_" + Common::toString<std::uint32_t>(keyCrc32(address));
}

bool StorageVolume::IsSameDevice(Core::Device& other) {
    StorageVolume* same = sameClass(other);
    // The null test comes first: the members are read only once sameClass has returned a volume.
    return same != nullptr && same->uniqueIdentifier_ == uniqueIdentifier_ &&
           Common::trim(same->accessName_) == Common::trim(accessName_);
}

std::string StorageVolume::UniqueIdText() {
    return keyBelow(Above::Owner, ",SV:" + uniqueIdentifier_ + accessName_);
}

}  // namespace Schema
