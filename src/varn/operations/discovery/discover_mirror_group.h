#pragma once
// "OPERATION_DISCOVER_MIRROR_GROUPS": the sides of a mirrored logical drive
// as Schema::MirrorGroup children of the logical drive, from the
// controller's mirror-drive pair information (BMIC 5Dh) of the drive.
//
// The pair information is a list of 16-bit little-endian entries, entry i
// belonging to physical drive i; what an entry holds depends on the RAID
// level ("ATTR_NAME_RAID" of the logical drive):
//   RAID 1, 10        the drive number of drive i's mirror partner
//   RAID 1ADM, 10ADM  the mirror set (a triple of drives) of drive i, 0-95
//   RAID 50, 60       the parity group of drive i (low 8 bits)
// The members are the drives of the data-drive map of the logical drive's
// array. A member beyond the entries the reply holds has no entry and is
// left out of every group.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/logical_drive.h"

namespace Operations {

using DriveList = std::vector<std::uint16_t>;

// One group: its number and its drives, in the order they were found.
struct DriveGroupList {
    std::uint8_t number = 0;
    DriveList drives;
};

// The entries of a pair-information reply (as many as whole words it holds).
std::vector<std::uint16_t> mirrorPairEntries(std::span<const std::uint8_t> reply);

// The mirror groups of a logical drive of the level (the "ATTR_VALUE_RAID_"
// text): two for RAID 1 and 10 (side 0 holds each pair's first drive, side
// 1 its partner), three for 1ADM and 10ADM (group 2 the lowest drive of each
// triple, group 0 the highest), none for other levels or when the triples
// do not come out whole (a set number of 96 or more, a drive count that is
// no multiple of 3, a set with fewer than three drives).
std::vector<DriveGroupList> mirrorGroupLists(const std::string& raid, std::span<const std::uint16_t> entries,
                                             const DriveList& members);

// What the two group discoveries share: the logical drive's RAID level,
// its array's data drives and the pair information. False (nothing to
// publish) when the level is not one of the operation's, there is no array
// above the drive or the command fails.
struct MirrorPairInfo {
    std::string raid;
    DriveList members;                   // ascending
    std::uint32_t memberBits = 0;        // the bit count of the member map
    std::vector<std::uint16_t> entries;  // the reply's entries
};
bool readMirrorPairInfo(Schema::LogicalDrive& logicalDrive, std::span<const char* const> levels,
                        MirrorPairInfo& info);

class DiscoverMirrorGroup : public Schema::VisitorLogicalDrive, public DiscoverOperation<DiscoverMirrorGroup> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_MIRROR_GROUPS";
    using Core::DeviceOperation::visit;
    // Always a success; no status of the command reaches the result.
    Core::OperationReturn visit(Schema::LogicalDrive& logicalDrive) override;
};

}  // namespace Operations
