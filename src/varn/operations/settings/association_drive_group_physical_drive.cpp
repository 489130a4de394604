/*
 * Lists the member drives of a mirror or parity group on the group. Both visit methods run the
 * same template, which differs only in the group type it casts to; its predicate compares a
 * candidate's drive number with the group's members.
 */
#include "varn/operations/settings/association_drive_group_physical_drive.h"

#include "varn/operations/settings/association_predicates.h"
#include "varn/schema/drive_group.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

template <class Group>
class GroupMemberPredicate : public AssociationPredicate {
public:
    GroupMemberPredicate() : AssociationPredicate("ASSOCIATION_DATA_DRIVE", LinkCandidateIntoVisited) {}
    // A source of another group type or a candidate without a usable drive number is no match, not
    // an error.
    bool match(Common::shared_ptr<Core::Device> source, Common::shared_ptr<Core::Device> candidate) override {
        auto* group = dynamic_cast<Group*>(source.get());
        std::uint32_t number = 0;
        if (group == nullptr || !physicalDriveNumber(candidate, number)) return false;
        // The 16-bit member is widened for the comparison, so drive 65541 is not taken for member
        // 5, as it would be if the number were cut to 16 bits.
        for (std::uint16_t member : group->GetDriveNumbers())
            if (member == number) return true;
        return false;
    }
};

template <class Group>
Core::OperationReturn associateGroup(Core::DeviceAssociationOperation& operation, Core::Device& device) {
    Common::shared_ptr<Core::Device> source = device.SharedThis();
    GroupMemberPredicate<Group> predicate;
    operation.associate(source, predicate, findOwningController(source));
    return Core::OperationReturn();
}

}  // namespace

Core::OperationReturn AssociationMirrorGroupPhysicalDrive::visit(Core::Device& device) {
    return associateGroup<Schema::MirrorGroup>(*this, device);
}

Core::OperationReturn AssociationParityGroupPhysicalDrive::visit(Core::Device& device) {
    return associateGroup<Schema::ParityGroup>(*this, device);
}

}  // namespace Operations
