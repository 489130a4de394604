#pragma once
// Array discovery ("OPERATION_DISCOVER_ARRAYS"), on an array controller:
// one Array child per group of logical drives whose data drives overlap,
// then one per array already in the tree that has no logical drive, numbered
// 0, 1, 2, ... in that order. A logical drive in rapid parity initialisation
// on a controller that does not support it is left out of every array; its
// configuration is never written. A failed controller command publishes no
// array at all and leaves its status in the result.
#include <cstdint>
#include <optional>
#include <string>

#include "varn/common/list.h"
#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/array.h"
#include "varn/schema/array_controller.h"

namespace Operations {

class DiscoverArray : public Schema::VisitorArrayController, public DiscoverOperation<DiscoverArray> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_ARRAYS";
    using Core::DeviceOperation::visit;

    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

// The working record of one array, built per logical drive and merged per
// array.
struct ArrayInfo {
    Schema::LogicalDriveMap logicalDrives;
    Schema::PhysicalDriveMap dataDrives;
    Schema::PhysicalDriveMap transientDataDrives;
    Schema::PhysicalDriveMap spareDrives;
    Schema::PhysicalDriveMap activeSpareDrives;
    Schema::PhysicalDriveMap failedDrives;
    Schema::LogicalDriveEntries addresses;
    std::uint32_t spareRebuildMode = 0;
    bool acceleratedIOPath = false;
};

// Places an array record into the list: a new array unless its data drives
// overlap those of an array in the list; an overlapping record is merged
// into the first such array (maps united, roaming mode kept, the
// accelerated flag only while both have it), or, add-only, dropped.
// Answers the array that holds the record's drives.
Common::list<ArrayInfo>::iterator placeArray(Common::list<ArrayInfo>& arrays, const ArrayInfo& info, bool addOnly);

// The number of configured logical drives of an IDENTIFY CONTROLLER reply:
// byte 0, or the word at 154 when byte 0 is 255; none when the reply ends
// before the field that holds it.
std::optional<std::uint16_t> configuredLogicalDrives(Schema::ReplyBytes identifyReply);

}  // namespace Operations
