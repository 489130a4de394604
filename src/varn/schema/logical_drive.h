#pragma once
// A logical drive (a volume) of an array: a child of its array and the
// parent of its mirror and parity groups. It is known by its logical-drive
// number, which it carries as an attribute, and its key runs below its
// controller's (the array plays no part: a number is unique per
// controller).
//
// Its static and member functions turn the controller's replies about a
// logical drive into attribute values (status, RAID level, block counts)
// and compute the drive's RAID geometry and the split-mirror test from its
// attributes.
#include <cstdint>
#include <string>

#include "varn/commands/bmic_forward_device.h"
#include "varn/schema/device_frame.h"
#include "varn/schema/reply_fields.h"
#include "varn/transport/concrete_logical_io_device.h"
#include "varn/transport/concrete_scsi_device.h"

namespace Schema {

class LogicalDrive : public DeviceFrame<LogicalDrive>,
                     public BMICForwardDevice,
                     public ConcreteSCSIDevice,
                     public ConcreteLogicalIODevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_LOGICAL_DRIVE";

    // Publishes "ATTR_NAME_TYPE" and "ATTR_NAME_DRIVE_NUMBER" (decimal); the
    // address is the operating system's address of the logical drive.
    LogicalDrive(const std::uint16_t& driveNumber, const std::string& address);
    LogicalDrive(const LogicalDrive& other) = default;
    ~LogicalDrive() override = default;

    // A device of the logical-drive type (whatever its class) with the same
    // "ATTR_NAME_DRIVE_NUMBER" text.
    bool IsSameDevice(Core::Device& other) override;
    // The owning controller's key + ",LD:" + the drive number; the drive
    // number alone without a controller above.
    std::string UniqueIdText() override;

    // The device's "ATTR_NAME_DRIVE_NUMBER" as a number (0 when absent).
    static std::uint16_t GetDriveNumber(Core::Device* device);
    // The status text of a logical-drive status reply; an erase running on
    // a drive that is otherwise OK shows as erase in progress.
    static std::string StatusValue(ReplyBytes statusReply);
    // The RAID level text of the configuration's fault tolerance; empty for
    // a code without a level.
    static std::string RAIDLevelValue(std::uint8_t faultTolerance, std::uint8_t groupMapping,
                                      std::uint16_t drivesForFaultTolerance);
    // The data offset and the blocks per drive of a configuration reply;
    // the wide fields stand in for 0xFFFFFFFF on a controller that supports
    // physical drives over 2 TiB.
    void ReadBlockCounts(ReplyBytes configReply, std::uint64_t& dataOffset, std::uint64_t& blocksPerDrive);
    // Appends the value to the list attribute "ATTR_NAME_STATE".
    void AddState(const std::string& value);
    // The drives that hold data in the whole logical drive and in one
    // stripe. A drive count of 0, an empty RAID text and a parity group
    // count of 0xFFFF are taken from the device: its array's data drives,
    // "ATTR_NAME_RAID", "ATTR_NAME_PARITY_GROUP_COUNT".
    std::uint16_t GetTotalDataDriveCount(std::uint16_t driveCount, std::string raid, std::uint16_t parityGroups);
    std::int64_t GetStripeDataDriveCount(std::uint16_t driveCount, std::string raid, std::uint16_t parityGroups);
    // The candidate is the other half of a split mirror of the logical
    // drive: the two name each other and agree in size and layout.
    static bool IsSplitMirrorPartner(Core::Device& logicalDrive, const Common::shared_ptr<Core::Device>& controller,
                                     Core::Device& candidate);

private:
    // The completed arguments of the geometry.
    struct Geometry {
        std::uint16_t drives;
        std::string raid;
        std::uint16_t parityGroups;
    };
    Geometry completeGeometry(std::uint16_t driveCount, std::string raid, std::uint16_t parityGroups);
};

using VisitorLogicalDrive = Visitor<LogicalDrive>;

}  // namespace Schema
