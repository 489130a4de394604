/*
 * Resolves the controller above a visited device into the two transports that discovery workers
 * send commands through, and folds every way this can fail into one plain failure result.
 */
#include "varn/operations/discovery/discover_operation.h"

#include "varn/schema/publishing_and_tree_search.h"
#include "varn/transport/concrete_bmic_device.h"
#include "varn/transport/concrete_scsi_device.h"

namespace Operations {

bool findControllerInterfaces(Core::Device& visited, Owner owner, ControllerInterfaces& found,
                              Core::OperationReturn& result) {
    Common::shared_ptr<Core::Device> parent = visited.GetParent();
    found.controller =
        owner == Owner::ArrayController ? findOwningArrayController(parent) : findOwningController(parent);
    // Casting a null controller also gives null, so a missing owner ends in the same failure
    // branch below.
    found.bmic = dynamic_cast<ConcreteBMICDevice*>(found.controller.get());
    found.scsi = dynamic_cast<ConcreteSCSIDevice*>(found.controller.get());
    if (found.bmic != nullptr && found.scsi != nullptr) return true;
    result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    return false;
}

}  // namespace Operations
