/*
 * Links physical drive entries that are actuators of the same multi-actuator drive. visit passes
 * one predicate and the owning controller to associateFromDevice, and the predicate pairs entries
 * by location and tells them apart by unique id.
 */
#include "varn/operations/settings/association_multi_actuator_physical_drive.h"

#include "varn/operations/settings/association_predicates.h"
#include "varn/schema/physical_drive.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

// The test is symmetric: swapping the two drives gives the same answer, which suits a link made in
// both directions.
class MADrivePredicate : public AssociationPredicate {
public:
    MADrivePredicate()
        : AssociationPredicate("ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE",
                               LinkCandidateIntoVisited | LinkVisitedIntoCandidate) {}
    bool match(Common::shared_ptr<Core::Device> drive, Common::shared_ptr<Core::Device> candidate) override {
        if (dynamic_cast<Schema::PhysicalDrive*>(drive.get()) == nullptr ||
            dynamic_cast<Schema::PhysicalDrive*>(candidate.get()) == nullptr)
            return false;
        if (!drive->isTrue("ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE") || !candidate->isTrue("ATTR_NAME_IS_MULTI_ACTUATOR_DRIVE"))
            return false;
        // All three parts of the location must be present on both sides before they are compared,
        // so a drive of unknown position is not paired.
        for (const char* name : {"ATTR_NAME_PORT", "ATTR_NAME_BOX", "ATTR_NAME_BAY"})
            if (!drive->hasAttribute(name) || !candidate->hasAttribute(name)) return false;
        // An equal id means the same entry, so a drive is not linked to itself.
        if (drive->getAttributeString("ATTR_NAME_UNIQUE_ID") == candidate->getAttributeString("ATTR_NAME_UNIQUE_ID"))
            return false;
        // Two entries at port 1, box 1, bay 4 with different ids match; a differing bay alone
        // rejects them.
        for (const char* name : {"ATTR_NAME_PORT", "ATTR_NAME_BOX", "ATTR_NAME_BAY"})
            if (drive->getAttributeString(name) != candidate->getAttributeString(name)) return false;
        return true;
    }
};

}  // namespace

Core::OperationReturn AssociationMultiActuatorPhysicalDrive::visit(Core::Device& device) {
    Common::shared_ptr<Core::Device> source = device.SharedThis();
    MADrivePredicate predicate;
    Common::list<AssociationPredicate*> predicates;
    predicates.push_back(&predicate);
    associateFromDevice(source, predicates, findOwningController(source));
    return Core::OperationReturn();
}

}  // namespace Operations
