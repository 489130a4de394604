#pragma once
// "OPERATION_DISCOVER_PARITY_GROUPS": the parity groups of a RAID 50 or 60
// logical drive, and one group per mirror pair (RAID 10) or mirror set
// (RAID 10ADM), as Schema::ParityGroup children of the logical drive, from
// the mirror-drive pair information (discover_mirror_group.h).
#include <span>
#include <string>
#include <vector>

#include "varn/operations/discovery/discover_mirror_group.h"

namespace Operations {

// RAID 10: for each member not yet placed, in ascending order, a group of
// it and its partner, numbered from 0. RAID 50, 60 and 10ADM: each member in
// the group of its entry's low 8 bits. Groups in ascending number; none for
// other levels. memberBits bounds the partners that count as placed.
std::vector<DriveGroupList> parityGroupLists(const std::string& raid, std::span<const std::uint16_t> entries,
                                             const DriveList& members, std::uint32_t memberBits);

class DiscoverParityGroup : public Schema::VisitorLogicalDrive, public DiscoverOperation<DiscoverParityGroup> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_PARITY_GROUPS";
    using Core::DeviceOperation::visit;
    // Always a success.
    Core::OperationReturn visit(Schema::LogicalDrive& logicalDrive) override;
    // Unavailable while the owning controller activates firmware online.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
