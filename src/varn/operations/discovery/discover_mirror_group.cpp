/*
 * Turns the mirror pair entries of a logical drive into MirrorGroup children. readMirrorPairInfo
 * collects the RAID level, the entries and the array's member drives, mirrorGroupLists sorts the
 * members into sides, and visit publishes one child per side. The sorting sends no command and
 * works only on the values it is given.
 */
#include "varn/operations/discovery/discover_mirror_group.h"

#include <algorithm>
#include <array>
#include <deque>

#include "varn/commands/logical_drive_command.h"
#include "varn/core/device_finder.h"
#include "varn/schema/array.h"
#include "varn/schema/drive_group.h"

namespace Operations {

namespace {

constexpr std::size_t kMirrorSets = 96;

// The levels visit accepts; for another level readMirrorPairInfo returns before it sends the
// command.
const char* const kMirrorLevels[] = {"ATTR_VALUE_RAID_1", "ATTR_VALUE_RAID_1ADM", "ATTR_VALUE_RAID_10",
                                     "ATTR_VALUE_RAID_10ADM"};

bool isPairLevel(const std::string& raid) { return raid == "ATTR_VALUE_RAID_1" || raid == "ATTR_VALUE_RAID_10"; }
bool isTripleLevel(const std::string& raid) {
    return raid == "ATTR_VALUE_RAID_1ADM" || raid == "ATTR_VALUE_RAID_10ADM";
}

}  // namespace

std::vector<std::uint16_t> mirrorPairEntries(std::span<const std::uint8_t> reply) {
    // The division drops an odd last byte: 5 bytes give 2 entries. The bytes 34h 12h become 1234h.
    std::vector<std::uint16_t> entries(reply.size() / 2);
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = static_cast<std::uint16_t>(reply[2 * i] | reply[2 * i + 1] << 8);
    return entries;
}

std::vector<DriveGroupList> mirrorGroupLists(const std::string& raid, std::span<const std::uint16_t> entries,
                                             const DriveList& members) {
    std::vector<DriveGroupList> groups;
    if (isPairLevel(raid)) {
        DriveGroupList side0{0, {}}, side1{1, {}};
        for (std::uint16_t drive : members) {
            if (drive >= entries.size()) continue;
            // A drive already placed as a partner is skipped, or each pair would be entered twice.
            // Members 0 to 3 with entries 1, 0, 3, 2 give side 0 the drives 0 and 2, and side 1
            // the drives 1 and 3.
            if (std::find(side1.drives.begin(), side1.drives.end(), drive) != side1.drives.end()) continue;
            side0.drives.push_back(drive);
            side1.drives.push_back(entries[drive]);
        }
        groups.push_back(std::move(side0));
        groups.push_back(std::move(side1));
        return groups;
    }
    if (!isTripleLevel(raid)) return groups;

    std::array<std::deque<std::uint16_t>, kMirrorSets> sets;
    std::size_t queued = 0;
    for (std::uint16_t drive : members) {
        if (drive >= entries.size()) continue;
        const std::uint16_t set = entries[drive];
        // Checked before the set number is used as an index into the array of 96 queues. The
        // groups are still empty here, so the caller gets none.
        if (set >= kMirrorSets) return groups;
        sets[set].push_back(drive);
        ++queued;
    }
    if (queued % 3 != 0) return groups;
    DriveGroupList lists[3] = {{0, {}}, {1, {}}, {2, {}}};
    // Sets must be numbered from 0 without gaps: six drives have to fill sets 0 and 1, and a drive
    // in set 5 would leave one of these short.
    for (std::size_t s = 0; s < queued / 3; ++s) {
        // The members arrive in ascending order, so each queue's front is its lowest drive. A set
        // of drives 3, 7 and 9 puts 3 in group 2, 7 in group 1 and 9 in group 0.
        for (int side = 2; side >= 0; --side) {
            // The lists are moved into the groups only after the loop, so a short set yields no
            // groups rather than partial ones.
            if (sets[s].empty()) return groups;
            lists[side].drives.push_back(sets[s].front());
            sets[s].pop_front();
        }
    }
    for (auto& list : lists) groups.push_back(std::move(list));
    return groups;
}

// The checks that need no command come first. On false the info may be partly filled, so a caller
// must use it only after true.
bool readMirrorPairInfo(Schema::LogicalDrive& logicalDrive, std::span<const char* const> levels,
                        MirrorPairInfo& info) {
    if (!logicalDrive.hasAttribute("ATTR_NAME_RAID")) return false;
    info.raid = logicalDrive.getAttributeString("ATTR_NAME_RAID");
    if (std::find(levels.begin(), levels.end(), info.raid) == levels.end()) return false;

    Core::DeviceFinder finder(logicalDrive.SharedThis());
    finder.addAttribute(Core::ATTR_NAME_TYPE, Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY"));
    Common::shared_ptr<Core::Device> found = finder.find(Core::DeviceFinder::TowardRoot);
    auto* array = dynamic_cast<Schema::Array*>(found.get());
    if (array == nullptr) return false;

    SenseLogicalDriveCommand<MirrorDrivePairInfoTrait> pairs(Schema::LogicalDrive::GetDriveNumber(&logicalDrive));
    if (!pairs.execute(static_cast<BMICDevice&>(logicalDrive))) return false;
    info.entries = mirrorPairEntries({pairs.data(), pairs.dataLength()});

    const Schema::PhysicalDriveMap& map = array->GetDataDriveMap();
    info.memberBits = static_cast<std::uint32_t>(map.entryCount());
    info.members.clear();
    // Walking the map from its first set bit gives the ascending order that the triple sorting
    // relies on.
    for (std::int64_t n = map.firstSet(); n >= 0; n = map.nextSet(n))
        info.members.push_back(static_cast<std::uint16_t>(n));
    return true;
}

Core::OperationReturn DiscoverMirrorGroup::visit(Schema::LogicalDrive& logicalDrive) {
    Core::OperationReturn result;
    MirrorPairInfo info;
    if (!readMirrorPairInfo(logicalDrive, kMirrorLevels, info)) return result;
    for (const DriveGroupList& group : mirrorGroupLists(info.raid, info.entries, info.members)) {
        Schema::MirrorGroup::DriveNumbers drives;
        for (std::uint16_t drive : group.drives) drives.push_back(drive);
        publish(logicalDrive, Common::shared_ptr<Core::Device>(new Schema::MirrorGroup(group.number, drives)));
    }
    return result;
}

}  // namespace Operations
