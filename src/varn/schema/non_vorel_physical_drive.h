#pragma once
// A drive that no array controller manages: a SAS or SATA drive behind a
// host bus adapter, or an NVMe drive on its own adapter. Every command goes
// to one of its two device addresses; it has no drive-map bit.
//
// Its key, "NONXVPD:" and a decimal CRC-32 of its two addresses, is fixed at
// construction and leads with no other device's key.
#include <string>

#include "varn/schema/device_frame.h"
#include "varn/transport/concrete_ata_device.h"
#include "varn/transport/concrete_csmi_device.h"
#include "varn/transport/concrete_nvme_device.h"
#include "varn/transport/concrete_scsi_device.h"

namespace Schema {

class NonVorelPhysicalDrive : public DeviceFrame<NonVorelPhysicalDrive>,
                              public ConcreteSCSIDevice,
                              public ConcreteATADevice,
                              public ConcreteCSMIDevice,
                              public ConcreteNVMEDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE";

    // The drive's device address (SCSI, ATA and CSMI commands) and the
    // address NVMe commands go to: the drive's own for a drive behind a
    // CSMI adapter, its adapter's for a drive of any other adapter.
    // Publishes "ATTR_NAME_TYPE" only, and computes the key.
    NonVorelPhysicalDrive(const std::string& address, const std::string& nvmeAddress);
    // Copies the key as it is.
    NonVorelPhysicalDrive(const NonVorelPhysicalDrive& other) = default;
    ~NonVorelPhysicalDrive() override = default;

    // Another non-Vorel drive with the same key.
    bool IsSameDevice(Core::Device& other) override;
    std::string UniqueIdText() override;
    // Drops every attribute and takes nothing over but the serial number's
    // source: the merge then leaves exactly the newer copy's attributes.
    void Update(Common::shared_ptr<Core::Device> newer) override;

    // Where discovery took the drive's serial number from, so that a later
    // check can ask the drive itself the same way: nowhere (none came), the
    // unit serial number page (INQUIRY 80h), IDENTIFY DEVICE, NVMe Identify
    // Controller through the drive's NVMe transport or through the
    // operating system's storage query on the drive's node.
    enum class SerialSource { None, UnitSerialNumberPage, IdentifyDevice, NvmeIdentify, SystemNvmeIdentify };
    SerialSource GetSerialSource() const { return serialSource_; }
    void SetSerialSource(SerialSource source) { serialSource_ = source; }

    // The key of a drive with these two addresses: each address brought to
    // its 28 fields, the two run together, at most the first 1023 bytes of
    // that in a zero-filled 1024-byte buffer, and "NONXVPD:" + the decimal
    // CRC-32 of the whole buffer.
    static std::string KeyText(const std::string& address, const std::string& nvmeAddress);

private:
    std::string key_;
    SerialSource serialSource_ = SerialSource::None;
};

using VisitorNonVorelPhysicalDrive = Visitor<NonVorelPhysicalDrive>;

}  // namespace Schema
