/*
 * Links an array with the physical drives named in its three drive maps. visit builds one
 * predicate per map, each with its own association name, and passes them together to
 * associateFromDevice along with the owning controller.
 */
#include "varn/operations/settings/association_array_physical_drive.h"

#include "varn/operations/settings/association_predicates.h"
#include "varn/schema/array.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

// A drive whose bit is set in one of the array's maps.
class ArrayMapPredicate : public AssociationPredicate {
public:
    // Both flags are given, so the link is made on the array and on the drive.
    ArrayMapPredicate(const char* name, const Schema::PhysicalDriveMap& map)
        : AssociationPredicate(name, LinkCandidateIntoVisited | LinkVisitedIntoCandidate), map_(map) {}
    bool match(Common::shared_ptr<Core::Device>, Common::shared_ptr<Core::Device> candidate) override {
        return mapHoldsDrive(map_, candidate);
    }

private:
    // Held by value, so the predicate does not depend on the lifetime of the map it was built
    // from.
    Schema::PhysicalDriveMap map_;
};

}  // namespace

Core::OperationReturn AssociationArrayPhysicalDrive::visit(Core::Device& device) {
    auto* array = dynamic_cast<Schema::Array*>(&device);
    // A device of another type is passed over with the same default result as after linking.
    if (array == nullptr) return Core::OperationReturn();
    Common::shared_ptr<Core::Device> source = device.SharedThis();
    ArrayMapPredicate data("ASSOCIATION_DATA_DRIVE", array->GetDataDriveMap());
    ArrayMapPredicate spare("ASSOCIATION_SPARE_DRIVE", array->GetSpareDriveMap());
    ArrayMapPredicate transient("ASSOCIATION_TRANSIENT_DATA_DRIVE", array->GetTransientDataDriveMap());
    // Holds pointers to the three locals above, so the list must not outlive this call.
    Common::list<AssociationPredicate*> predicates;
    predicates.push_back(&data);
    predicates.push_back(&spare);
    predicates.push_back(&transient);
    associateFromDevice(source, predicates, findOwningController(source));
    return Core::OperationReturn();
}

}  // namespace Operations
