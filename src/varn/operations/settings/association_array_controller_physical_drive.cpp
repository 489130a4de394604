/*
 * Lists the unassigned drives of an array controller on that controller. visit gives a predicate
 * and the owning controller to the inherited associate, and the predicate decides on each
 * candidate it is asked about; the filter from pFilterImpl governs availability separately.
 */
#include "varn/operations/settings/association_array_controller_physical_drive.h"

#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/settings/association_predicates.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

// Judges the candidate by its drive type alone and ignores the visited device. The single link
// flag keeps the association one-way.
class ArrayControllerUnassignedDrivePredicate : public AssociationPredicate {
public:
    ArrayControllerUnassignedDrivePredicate()
        : AssociationPredicate("ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE", LinkCandidateIntoVisited) {}
    bool match(Common::shared_ptr<Core::Device>, Common::shared_ptr<Core::Device> candidate) override {
        return attributeIs(candidate, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED");
    }
};

}  // namespace

Core::OperationReturn AssociationArrayControllerPhysicalDrive::visit(Core::Device& device) {
    Common::shared_ptr<Core::Device> source = device.SharedThis();
    ArrayControllerUnassignedDrivePredicate predicate;
    associate(source, predicate, findOwningController(source));
    return Core::OperationReturn();
}

Common::shared_ptr<Core::Filter> AssociationArrayControllerPhysicalDrive::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new FilterControllerStatusNoEncryptionLockoutCheck());
}

}  // namespace Operations
