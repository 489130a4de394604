#pragma once
// Physical drive discovery ("OPERATION_DISCOVER_PHYSICAL_DRIVES"): the
// drives behind an array controller, one PhysicalDrive child per drive and
// one more per further LUN of a multi-LUN drive, each with its role (data
// drive, spare, unassigned, HBA mode, HBA mode pending, unsupported for
// RAID) taken from the controller's drive maps: identify controller, the
// bus parameters, the configuration and status of every logical drive, and
// the arrays without logical drives already in the tree. Drives on a bus
// that the bus parameters mark belong to that bus's drive cage, not to the
// controller. A pass over the devices the controller reports outside its
// drive maps adds the direct-access disks among them as unsupported for
// RAID.
#include <cstdint>

#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/drive_map.h"

namespace Operations {

class DiscoverPhysicalDrive : public Schema::VisitorArrayController,
                              public Schema::VisitorDriveCage,
                              public DiscoverOperation<DiscoverPhysicalDrive> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_PHYSICAL_DRIVES";
    using Core::DeviceOperation::visit;

    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    // Below a cage: its controller is the array controller above it; without
    // one the result is a failure and nothing is sent.
    Core::OperationReturn visit(Schema::DriveCage& cage) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // The worker, for a parent that is the controller itself (cageMap null:
    // the drives of the marked buses are left out) or one of its drive
    // cages (cageMap: only the drives of the cage's map are published).
    // Commands go through the parent's BMIC interface.
    Core::OperationReturn discover(Core::Device& parent, BMICDevice& bmic, Schema::ArrayController& controller,
                                          const Schema::DriveMap* cageMap);
};

}  // namespace Operations
