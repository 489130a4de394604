#pragma once
// A drive (or one LUN of a multi-LUN drive) as a RAID controller sees it,
// below the controller or below one of its drive cages.
//
// Its device number is its bit index in every physical-drive map of its
// controller. The LUNs of a drive at bit d that reports two or more LUNs
// are numbered d x 1000 + 500 + LUN; such a number maps back to d.
//
// Its static functions turn the codes of the identify-physical-drive reply
// into attribute values.
#include <cstdint>
#include <set>
#include <string>

#include "varn/commands/bmic_forward_device.h"
#include "varn/schema/device_frame.h"
#include "varn/schema/reply_fields.h"
#include "varn/transport/concrete_ata_device.h"
#include "varn/transport/concrete_scsi_device.h"

namespace Schema {

class PhysicalDrive : public DeviceFrame<PhysicalDrive>,
                      public BMICForwardDevice,
                      public ConcreteSCSIDevice,
                      public ConcreteATADevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_PHYSICAL_DRIVE";

    // Drive-type codes.
    enum DriveType : std::int32_t {
        DriveTypeData = 0,
        DriveTypeSpare = 1,
        DriveTypeUnassigned = 2,
        DriveTypeHBAMode = 3,            // unassigned, controller in HBA mode
        DriveTypeHBAModePending = 4,     // unassigned, HBA mode pending
        DriveTypeDataNoLogical = 5,      // data drive of an array without logical drives
        DriveTypeSpareNoLogical = 6,     // spare drive of an array without logical drives
        DriveTypeUnsupportedForRAID = 7, // a further LUN, or a disk outside the drive maps
    };

    // Publishes "ATTR_NAME_TYPE", "ATTR_NAME_DEVICE_NUMBER",
    // "ATTR_NAME_LUN_NUMBER" and, for codes 0 to 7, "ATTR_NAME_DRIVE_TYPE".
    PhysicalDrive(const std::string& address, std::uint32_t deviceNumber, std::int32_t driveType, std::uint8_t lun);
    PhysicalDrive(const PhysicalDrive& other) = default;
    ~PhysicalDrive() override = default;

    // Another physical drive with the same device number.
    bool IsSameDevice(Core::Device& other) override;
    // The owning controller's key + ",PD:" + the device number + "." + LUN.
    std::string UniqueIdText() override;
    // Takes over a rediscovered drive's drive-type code (the merge then
    // brings the newer copy's attributes). What the drive held stays until
    // its reader reads it again: a read that failed, or one that never came
    // (a reenumeration cut short), is no finding about the drive.
    void Update(Common::shared_ptr<Core::Device> newer) override;
    // An attribute set since the rediscovery is no longer one it held.
    Common::pair<Core::AttributeMap::iterator, bool> setAttribute(const Core::Attribute& attribute) override;
    // The drive reader's end: a read that succeeded drops what the drive held
    // that nothing set again since its rediscovery; one that read nothing
    // keeps it.
    void DropFormerAttributes();
    void KeepFormerAttributes();

    std::uint32_t GetDeviceNumber();
    // The drive's number behind its controller (a LUN's: the drive's that
    // carries it): the retry rule remembers the drive by it.
    bool driveNumberBehindController(std::uint16_t& number) override;
    // The drive reader points a LUN's number at the drive that carries it;
    // "ATTR_NAME_DEVICE_NUMBER" keeps the number the drive was found with.
    void SetDeviceNumber(std::uint32_t deviceNumber) { deviceNumber_ = deviceNumber; }
    std::uint8_t GetLunNumber();
    std::int32_t GetDriveType();

    // d x 1000 + 500 + LUN.
    static std::uint32_t MakeLunDeviceNumber(std::uint32_t driveBitIndex, std::uint8_t lun);
    static bool IsLunDeviceNumber(std::uint32_t deviceNumber);
    // The drive bit index of a LUN device number.
    static std::uint32_t LunDriveNumber(std::uint32_t deviceNumber);

    // Decoders of the identify-physical-drive reply and its codes. A field
    // that the reply does not hold reads 0.
    static std::string BaseInterfaceValue(std::uint8_t deviceType);
    static std::string InterfaceTypeValue(ReplyBytes identifyReply);
    static std::string MediaTypeValue(ReplyBytes identifyReply);
    static std::string ProtocolValue(ReplyBytes identifyReply);
    static std::string SMRSupportValue(ReplyBytes identifyReply);
    static std::string LastFailureReasonValue(std::uint8_t failureCode);
    // SAS link-rate codes; the NVMe flag names PCIe generations instead.
    static std::string MaximumLinkRateValue(std::uint8_t rate, bool nvme);
    static std::string NegotiatedLinkRateValue(std::uint8_t rate, bool nvme);
    static std::string NegotiatedPhysicalLinkRateValue(std::uint8_t rate, bool nvme);

private:
    std::uint32_t deviceNumber_;
    std::uint8_t lun_;
    std::int32_t driveType_;
    // The names of what the drive held at its rediscovery, not set since.
    std::set<std::string> former_;
};

using VisitorPhysicalDrive = Visitor<PhysicalDrive>;

}  // namespace Schema
