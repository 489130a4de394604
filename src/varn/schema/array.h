#pragma once
// A RAID array of a controller: the physical drives its logical drives are
// built on. A child of its controller (after the controller's other
// children) and the parent of its logical drives.
//
// Arrays have no stable number of their own (the number is the array's
// place in the discovery's list), so an array is known by its drives: a
// rediscovered array is the same when its data drives are the same, or when
// it has the same logical drives and still shares a data drive.
#include <cstdint>
#include <string>

#include "varn/commands/bmic_forward_device.h"
#include "varn/common/list.h"
#include "varn/common/pair.h"
#include "varn/schema/device_frame.h"
#include "varn/schema/drive_map.h"

namespace Schema {

// One logical drive of an array: its operating-system device address and
// its logical-drive number.
using LogicalDriveEntry = Common::pair<std::string, std::uint16_t>;
using LogicalDriveEntries = Common::list<LogicalDriveEntry>;

class Array : public DeviceFrame<Array>, public BMICForwardDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_ARRAY";

    // Keeps copies of the maps and the list; publishes "ATTR_NAME_TYPE",
    // "ATTR_NAME_ARRAY_NUMBER" and, for mode 0 (dedicated) or 1 (roaming),
    // "ATTR_NAME_SPARE_REBUILD_MODE".
    Array(std::uint16_t arrayNumber, const LogicalDriveMap& logicalDrives, const PhysicalDriveMap& dataDrives,
          const PhysicalDriveMap& transientDataDrives, const PhysicalDriveMap& spareDrives,
          const PhysicalDriveMap& activeSpareDrives, const PhysicalDriveMap& failedDrives,
          const LogicalDriveEntries& logicalDriveEntries, std::uint32_t spareRebuildMode, bool acceleratedIOPath);
    Array(const Array& other) = default;
    ~Array() override = default;

    // Another array with the same data drives, or with the same logical
    // drives and a data drive in common.
    bool IsSameDevice(Core::Device& other) override;
    // The owner's key + ",A:" + the array number.
    std::string UniqueIdText() override;
    // Takes over every member of a rediscovered array; the merge refreshes
    // the attributes.
    void Update(Common::shared_ptr<Core::Device> newer) override;

    std::uint16_t GetArrayNumber();
    const LogicalDriveMap& GetLogicalDriveMap();
    const PhysicalDriveMap& GetDataDriveMap();
    const PhysicalDriveMap& GetTransientDataDriveMap();
    const PhysicalDriveMap& GetSpareDriveMap();
    // Kept and taken over with the others; no operation reads it.
    const PhysicalDriveMap& GetActiveSpareDriveMap();
    const PhysicalDriveMap& GetFailedDriveMap();
    // The logical drives to discover below the array, in discovery order.
    LogicalDriveEntries GetLogicalDriveEntries();
    // 0 dedicated, 1 roaming.
    std::uint32_t GetSpareRebuildMode();
    bool IsAcceleratedIOPath();
    void SetAcceleratedIOPath(bool accelerated);
    // An array left out of the drive roles of the discovery; never set
    // unless SetExcluded is called.
    bool IsExcluded();
    void SetExcluded(bool excluded);

private:
    LogicalDriveEntries logicalDriveEntries_;
    std::uint16_t arrayNumber_;
    LogicalDriveMap logicalDriveMap_;
    PhysicalDriveMap dataDriveMap_;
    PhysicalDriveMap transientDataDriveMap_;
    PhysicalDriveMap spareDriveMap_;
    PhysicalDriveMap activeSpareDriveMap_;
    PhysicalDriveMap failedDriveMap_;
    std::uint32_t spareRebuildMode_;
    bool acceleratedIOPath_;
    bool excluded_ = false;
};

using VisitorArray = Visitor<Array>;

}  // namespace Schema
