/*
 * Links a remote volume to the external array controller that carries the same box index. The
 * visit starts the search from the volume's owning controller, and the predicate compares the two
 * index texts without sending a command itself.
 */
#include "varn/operations/settings/association_remote_volume_external_controller.h"

#include "varn/operations/settings/association_predicates.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

class RemoteVolumeExternalControllerPredicate : public AssociationPredicate {
public:
    RemoteVolumeExternalControllerPredicate()
        : AssociationPredicate("ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER",
                               LinkCandidateIntoVisited | LinkVisitedIntoCandidate) {}
    bool match(Common::shared_ptr<Core::Device> volume, Common::shared_ptr<Core::Device> candidate) override {
        // The candidate must have the attribute before the texts are compared, so a controller
        // without a box index is refused. The comparison is on text, not number: "1" and "01"
        // would differ.
        return candidate->hasAttribute("ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX") &&
               candidate->getAttributeString("ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX") ==
                   volume->getAttributeString("ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX");
    }
};

}  // namespace

Core::OperationReturn AssociationRemoteVolumeExternalController::visit(Core::Device& device) {
    Common::shared_ptr<Core::Device> source = device.SharedThis();
    RemoteVolumeExternalControllerPredicate predicate;
    associateWithType(source, predicate, "ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER", findOwningController(source));
    return Core::OperationReturn();
}

}  // namespace Operations
