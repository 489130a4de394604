#pragma once
// A disk as the operating system sees it: a logical drive that an array
// controller presents, or a disk behind a host bus adapter. SCSI commands
// go straight to the disk. Its disk extents hang below it.
//
// Every volume has a unique identifier: the disk's device identifier when
// it reports one, else "VSN_" + its trimmed serial number, else "CHK_" +
// the decimal CRC-32 of its device address (the same on every run for the
// same address).
#include <string>

#include "varn/schema/device_frame.h"
#include "varn/transport/concrete_scsi_device.h"

namespace Schema {

class StorageVolume : public DeviceFrame<StorageVolume>, public ConcreteSCSIDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_STORAGE_VOLUME";

    // Publishes "ATTR_NAME_TYPE", "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER" (as
    // given, empty when none was), "ATTR_NAME_VOLUME_MODEL",
    // "ATTR_NAME_VOLUME_SERIAL_NUMBER" and "ATTR_NAME_DRIVE_ACCESS_NAME",
    // then falls back to a unique identifier of its own when none was given.
    StorageVolume(const std::string& address, const std::string& uniqueIdentifier, const std::string& model,
                  const std::string& serialNumber, const std::string& accessName);
    // Copies the members as they stand; the fallback is not applied again.
    StorageVolume(const StorageVolume& other) = default;
    ~StorageVolume() override = default;

    // The unique identifier after the fallback.
    const std::string& GetUniqueIdentifier() const { return uniqueIdentifier_; }
    const std::string& GetModel() const { return model_; }
    const std::string& GetSerialNumber() const { return serialNumber_; }
    const std::string& GetAccessName() const { return accessName_; }

    // Another volume with the same unique identifier and the same access
    // name once both are trimmed; model and serial number play no part.
    bool IsSameDevice(Core::Device& other) override;
    // The owning controller's key + ",SV:" + the unique identifier + the
    // access name as stored (untrimmed).
    std::string UniqueIdText() override;

    // The identifier of a volume given these texts.
    static std::string UniqueIdentifierOf(const std::string& address, const std::string& uniqueIdentifier,
                                          const std::string& serialNumber);

private:
    std::string uniqueIdentifier_;
    std::string model_;
    std::string serialNumber_;
    std::string accessName_;
};

using VisitorStorageVolume = Visitor<StorageVolume>;

}  // namespace Schema
