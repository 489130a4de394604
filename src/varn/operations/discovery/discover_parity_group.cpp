/*
 * Turns a logical drive's mirror-pair information into numbered drive groups and publishes each as
 * a child of that logical drive. The visit reads the information first, then lets a pure function
 * do the grouping, so the grouping depends on nothing but its arguments. RAID 10 entries are read
 * as partner drive numbers, while the other three levels read them as group numbers.
 */
#include "varn/operations/discovery/discover_parity_group.h"

#include <map>

#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/schema/drive_group.h"

namespace Operations {

namespace {

const char* const kParityLevels[] = {"ATTR_VALUE_RAID_50", "ATTR_VALUE_RAID_60", "ATTR_VALUE_RAID_10",
                                     "ATTR_VALUE_RAID_10ADM"};

}  // namespace

std::vector<DriveGroupList> parityGroupLists(const std::string& raid, std::span<const std::uint16_t> entries,
                                             const DriveList& members, std::uint32_t memberBits) {
    std::vector<DriveGroupList> groups;
    if (raid == "ATTR_VALUE_RAID_10") {
        // Marks members not yet placed. With members 0 to 3, entries[0] = 2 and entries[1] = 3,
        // the groups are 0 {0, 2} and 1 {1, 3}; drives 2 and 3 are then skipped as already placed.
        std::vector<bool> open(memberBits, false);
        for (std::uint16_t drive : members)
            if (drive < memberBits) open[drive] = true;
        std::uint8_t number = 0;
        for (std::uint16_t drive : members) {
            if (drive >= memberBits || !open[drive] || drive >= entries.size()) continue;
            const std::uint16_t partner = entries[drive];
            groups.push_back({number, {drive, partner}});
            open[drive] = false;
            if (partner < memberBits) open[partner] = false;
            ++number;
        }
        return groups;
    }
    if (raid != "ATTR_VALUE_RAID_50" && raid != "ATTR_VALUE_RAID_60" && raid != "ATTR_VALUE_RAID_10ADM")
        return groups;
    // The ordered map yields ascending group numbers, and drives keep their member order inside a
    // group. An entry of 0x0102 puts its drive in group 2.
    std::map<std::uint8_t, DriveList> byNumber;
    for (std::uint16_t drive : members)
        if (drive < entries.size()) byNumber[static_cast<std::uint8_t>(entries[drive])].push_back(drive);
    for (auto& [number, drives] : byNumber) groups.push_back({number, std::move(drives)});
    return groups;
}

Common::shared_ptr<Core::Filter> DiscoverParityGroup::pFilterImpl() {
    class DiscoverParityGroupFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            return FilterOFAStatus(false).check(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverParityGroupFilter());
}

Core::OperationReturn DiscoverParityGroup::visit(Schema::LogicalDrive& logicalDrive) {
    Core::OperationReturn result;
    MirrorPairInfo info;
    // On false the untouched result goes back, so the visit still reports success, just without
    // children.
    if (!readMirrorPairInfo(logicalDrive, kParityLevels, info)) return result;
    for (const DriveGroupList& group : parityGroupLists(info.raid, info.entries, info.members, info.memberBits)) {
        Schema::ParityGroup::DriveNumbers drives;
        for (std::uint16_t drive : group.drives) drives.push_back(drive);
        publish(logicalDrive, Common::shared_ptr<Core::Device>(new Schema::ParityGroup(group.number, drives)));
    }
    return result;
}

}  // namespace Operations
