/*
 * Decides whether an operation may run on a device by what the array controller above it last
 * published. Each filter looks up that owner, passes when there is none, and reads the owner's
 * attributes while holding its lock. A default-built verdict lets the operation through, and a
 * refusal carries a reason value and a comment text. No filter here sends a command; the HBA
 * filter alone also looks at the drives below the owner.
 */
#include "varn/operations/discovery/controller_state_filters.h"

#include <string>

#include "varn/core/device.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;

const char* const kOFAStatus = "ATTR_NAME_OFA_STATUS";

Core::FilterReturn unavailable(const char* reason, const char* comment) {
    Core::FilterReturn verdict;
    verdict.setUnavailableReason(reason);
    verdict.setUnavailableComment(comment);
    return verdict;
}

// A yes/no attribute holds its own "_FALSE" value.
bool isFalse(Core::Device& device, const std::string& name) {
    // The 10 characters cut off are "ATTR_NAME_", so "ATTR_NAME_DRIVE_PORTS_MATCH" is tested
    // against "ATTR_VALUE_DRIVE_PORTS_MATCH_FALSE". A name shorter than that prefix would make
    // substr throw.
    return device.hasAttributeValue(name, "ATTR_VALUE_" + name.substr(10) + "_FALSE");
}

// The owner's attributes are read under its lock.
struct OwnerLock {
    // Members are initialised in declaration order, so lock must stay declared before hold, which
    // dereferences it. Destruction runs the other way: the mutex is released before the pointer to
    // it is dropped.
    explicit OwnerLock(const DevicePtr& owner) : lock(owner->GetLock()), hold(*lock) {}
    Core::Device::LockPtr lock;
    Common::Synchronization::ScopedMutexLock<Core::Device::Lock> hold;
};

}  // namespace

Core::FilterReturn FilterOFAStatus::apply(Common::shared_ptr<Core::Device> device) {
    DevicePtr owner = findOwningArrayController(device);
    if (!owner) return Core::FilterReturn();
    OwnerLock hold(owner);
    if (!Schema::ArrayController::IsOFARunning(owner.get())) return Core::FilterReturn();
    // Only the lenient form gets past a pending initiation; with strict_ set this test is skipped
    // and the refusal below applies.
    if (!strict_ && owner->hasAttributeValue(kOFAStatus, "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING"))
        return Core::FilterReturn();
    return unavailable("ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE",
                       "The controller is performing Online Firmware Activation or delay <= 1 minute, config "
                       "changes are disabled.");
}

Core::FilterReturn FilterControllerStatusNoEncryptionLockoutCheck::apply(Common::shared_ptr<Core::Device> device) {
    DevicePtr owner = findOwningArrayController(device);
    if (!owner) return Core::FilterReturn();
    OwnerLock hold(owner);
    if (owner->hasAttributeValue(Core::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_OK")) return Core::FilterReturn();
    return unavailable("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK",
                       "Controller attr ATTR_NAME_STATUS is not OK");
}

Core::FilterReturn FilterControllerStatusHBAMode::apply(Common::shared_ptr<Core::Device> device) {
    DevicePtr owner = findOwningArrayController(device);
    if (!owner) return Core::FilterReturn();
    // Carried out of the locked block, so the owner's lock is already released when the drives are
    // searched and locked one by one.
    bool mixedMode = false;
    {
        OwnerLock hold(owner);
        if (owner->hasAttributeValue("ATTR_NAME_CONTROLLER_MODE", "ATTR_VALUE_CONTROLLER_MODE_HBA") ||
            owner->isTrue("ATTR_NAME_HBA_MODE_ENABLED"))
            return unavailable("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_HBA_MODE",
                               "Controller is in HBA mode, or scheduled to be in HBA mode after the next reboot");
        mixedMode = owner->isTrue("ATTR_NAME_HBA_MIXED_MODE_SUPPORTED");
    }
    if (!mixedMode) return Core::FilterReturn();
    Common::list<DevicePtr> drives =
        findDescendant(owner, Core::Attribute(Core::ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE"));
    for (const DevicePtr& drive : drives) {
        Core::Device::LockPtr lock = drive->GetLock();
        Common::Synchronization::ScopedMutexLock<Core::Device::Lock> hold(*lock);
        // This test comes before the port check, so a failed drive with mismatched ports does not
        // block the controller. The first other drive that reports a mismatch settles the verdict.
        if (drive->hasAttributeValue(Core::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_FAILED")) continue;
        if (isFalse(*drive, "ATTR_NAME_DRIVE_PORTS_MATCH"))
            return unavailable("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_HAS_MISMATCHED_PORTS",
                               "The controller has connected physical drives with mismatched port modes.");
    }
    return Core::FilterReturn();
}

}  // namespace Operations
