// Reenumeration: how the device tree is built and refreshed.
//
// Started on a device, a run walks the subtree below it in four passes after
// a pre-pass that clears the associations: top-down (rebuild the operation
// lists, run the automatic Read and Discover operations, remove the children
// that were not found again), associations, bottom-up (run again the Read
// operations that need what was found below), and the registration of the
// Write operations. A predicate answers seven questions at each step. The
// whole run holds the process-wide tree lock and the tree's device lock.
#include <cstdio>

#include "platform/process.h"
#include "platform/thread.h"
#include "varn/common/debug_log.h"
#include "varn/common/output_stream.h"
#include "varn/common/stopwatch.h"
#include "varn/core/device.h"
#include "varn/core/device_event_publisher.h"
#include "varn/core/device_factory.h"
#include "varn/core/module_state.h"
#include "varn/core/operation_registry.h"
#include "varn/core/visitor_debug_xml.h"

namespace Core {

using Common::shared_ptr;

namespace {

using TreeLockHold = Common::Synchronization::ScopedMutexLock<Common::Synchronization::ProcessMutex>;

// Category of the Write-registration lines: operation filters and reenumeration.
constexpr std::int32_t writeFilterCategory = Common::DebugRescanFilter | Common::DebugReenumerate;

// A device class has a registry only if it also derives from OperationRegistry. For others the
// cast gives null, which registryOperations turns into an empty list.
OperationRegistry* registryOf(Device& device) { return dynamic_cast<OperationRegistry*>(&device); }

// The registry's operations, copied so that a pass can run them while the
// list stays untouched.
OperationRegistry::Operations registryOperations(Device& device) {
    // Only the list is copied. Its entries are the same operation objects the registry holds, so a
    // context or argument set through the copy is seen through the registry too.
    OperationRegistry* registry = registryOf(device);
    if (registry == nullptr) return OperationRegistry::Operations();
    return OperationRegistry::Operations(registry->begin(), registry->end());
}

// Either bit is enough: flags 0xA (0x2 and 0x8) pass, while 0x8 alone does not.
bool isTopDown(std::int32_t flags) { return (flags & (DeviceOperation::FlagTopDown | DeviceOperation::FlagTopDownAlso)) != 0; }

// Six decimals are written, so 1.5 becomes "1.500000". Even the largest float, with 39 digits
// before the point, fits the buffer.
std::string secondsText(float seconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(seconds));
    return buffer;
}

FilterReturn checkFilter(DeviceOperation& operation, const shared_ptr<Device>& device) {
    shared_ptr<Filter> filter = operation.pFilterImpl();
    if (!filter) return FilterReturn();
    return filter->check(device);
}

}  // namespace

// The state one run shares between its passes. The results and the predicate belong to the caller
// and are held by reference, so the object must not outlive the call that made it.
struct Device::Reenumeration {
    Device::Results& results;
    Device::ReenumeratePredicate& predicate;
    shared_ptr<ReenumerateContext> context;

    // Returns a copy of the list, so a pass can go on looping while operations add children or
    // RemoveDevice takes them out.
    static Device::Children children(Device& device) {
        return Device::Children(device.ChildrenBegin(), device.ChildrenEnd());
    }

    // Every pass takes the lock of a device that the run may hold already, as ReenumerateImpl does
    // for the starting device. The lock must therefore let the same thread take it again.
    void clearAssociations(Device& device) {
        Guard hold(device.lock_);
        device.ClearAssociations(false);
        // A predicate that refuses to descend leaves the associations of the whole subtree below
        // as they are.
        if (!predicate.descend(device.SharedThis())) return;
        for (auto& child : children(device)) clearAssociations(*child);
    }

    // The order of steps matters: empty the lists, mark the children, run the operations, remove
    // what is still marked, and only then go down into what remains.
    void topDown(Device& device) {
        Guard hold(device.lock_);
        shared_ptr<Device> self = device.SharedThis();
        Common::debugLog(Common::DebugReenumerate, "Processing device: %s", device.UniqueId().c_str());
        device.operations_.clear();
        device.unavailable_.clear();
        // The marks must be set before any Discover operation runs, because the removal loop takes
        // a child that is still marked as not found.
        if (predicate.markChildrenStale(self)) {
            for (auto& child : children(device)) {
                // Removal looks only at the mark, so a child skipped here is not put up for
                // removal by this step.
                if (!child->CanBeMarkedStale()) continue;
                Guard holdChild(child->lock_);
                treeChanged();
                child->stale_ = true;
            }
        }
        for (auto& operation : registryOperations(device)) {
            std::int32_t kind = operation->type();
            if (kind != DeviceOperation::KindRead && kind != DeviceOperation::KindDiscover) continue;
            std::string name = operation->name();
            // The filter is asked right before each operation's turn, in registry order, so it
            // sees the device as the earlier operations of this loop left it.
            FilterReturn verdict = checkFilter(*operation, self);
            if (!verdict.available) {
                device.recordUnavailable(verdict, name);
                continue;
            }
            // The flags and the predicate decide only whether the operation runs now. An available
            // operation is listed below in either case.
            if (isTopDown(operation->flags())) {
                bool run = kind == DeviceOperation::KindRead ? predicate.runReadOperation(self, name)
                                                             : predicate.runDiscoverOperation(self, name);
                if (run) {
                    operation->setReenumerateContext(context);
                    results.push_back(device.PerformOperation(operation));
                }
            }
            // The object stays in the registry and in the device's list after the run, so the
            // run's context is replaced; a later call would otherwise still see this run's phase
            // and source device.
            operation->setReenumerateContext(defaultReenumerateContext());
            device.operations_.push_back(operation);
        }
        // Children that no Discover operation reported again go, with their
        // whole subtree. A thread the run gave up sends nothing (its requests
        // are refused unsent): what it did not find again was not read, and
        // stays as it was.
        const bool unread = platform::currentThreadAbandoned();
        // The answer about the thread was read once before the loop, so all stale children of this
        // device are treated alike.
        for (auto& child : children(device)) {
            if (!child->IsStale()) continue;
            if (!unread) {
                device.RemoveDevice(child);
                continue;
            }
            Guard holdChild(child->lock_);
            child->stale_ = false;
        }
        if (!predicate.descend(self)) return;
        // The list is copied anew here: children discovered a moment ago are visited, and removed
        // ones are not.
        for (auto& child : children(device)) topDown(*child);
    }

    // The top-down pass has finished for the whole subtree by now, so an association operation can
    // find devices in branches other than its own.
    void associations(Device& device) {
        Guard hold(device.lock_);
        shared_ptr<Device> self = device.SharedThis();
        for (auto& operation : registryOperations(device)) {
            if (operation->type() != DeviceOperation::KindAssociation) continue;
            if ((operation->flags() & DeviceOperation::FlagAssociation) == 0) continue;
            std::string name = operation->name();
            // The predicate is asked before the filter, the reverse of topDown. An operation it
            // declines therefore leaves no entry among the unavailable ones.
            if (!predicate.runAssociationOperation(self, name)) continue;
            FilterReturn verdict = checkFilter(*operation, self);
            if (verdict.available)
                results.push_back(device.PerformOperation(operation));
            else
                device.recordUnavailable(verdict, name);
        }
        if (!predicate.descend(self)) return;
        for (auto& child : children(device)) associations(*child);
    }

    // Children come before their parent: for a root with one child and one grandchild the order is
    // grandchild, child, root. A Read operation here can thus use what was just refreshed below
    // its device.
    void bottomUp(Device& device) {
        Guard hold(device.lock_);
        shared_ptr<Device> self = device.SharedThis();
        if (predicate.descend(self))
            for (auto& child : children(device)) bottomUp(*child);
        for (auto& operation : registryOperations(device)) {
            if (operation->type() != DeviceOperation::KindRead) continue;
            FilterReturn verdict = checkFilter(*operation, self);
            // Nothing is recorded here; the device's lists stay as topDown built them.
            if (!verdict.available) continue;
            // Flags 0x9 make a Read operation run in both passes, 0x1 in the top-down pass only.
            if ((operation->flags() & DeviceOperation::FlagBottomUp) != 0 &&
                predicate.runReadOperation(self, operation->name())) {
                operation->setReenumerateContext(context);
                results.push_back(device.PerformOperation(operation));
            }
            operation->setReenumerateContext(defaultReenumerateContext());
        }
    }

    void registerWrites(Device& device) {
        Guard hold(device.lock_);
        // Must be set before the call below, which returns at once when it is clear. If the
        // predicate defers, the flag stays set and refreshOperations does the work later.
        device.writeRegistrationPending_ = true;
        if (!predicate.deferWriteRegistration()) device.applyOperationFilters(results, predicate);
        if (!predicate.descend(device.SharedThis())) return;
        for (auto& child : children(device)) registerWrites(*child);
    }
};

// Appends to the device's list without looking for entries already there. The pending flag is what
// keeps a second call from listing the same Write operations twice.
void Device::applyOperationFilters(Results&, ReenumeratePredicate& predicate) {
    Guard hold(lock_);
    if (!writeRegistrationPending_) return;
    shared_ptr<Device> self = SharedThis();
    std::string id = getAttributeString(ATTR_NAME_UNIQUE_ID);
    for (auto& operation : registryOperations(*this)) {
        if (operation->type() != DeviceOperation::KindWrite) continue;
        std::string name = operation->name();
        if (!predicate.registerWriteOperation(self, name)) continue;
        Common::debugLog(writeFilterCategory, "Applying operation filter %s for device %s", name.c_str(), id.c_str());
        FilterReturn verdict = checkFilter(*operation, self);
        if (verdict.available) {
            Common::debugLog(writeFilterCategory, "Operation %s allowed for device %s", name.c_str(), id.c_str());
            // The object is shared with the registry, so arguments from an earlier use would
            // otherwise carry over into the next run.
            operation->clearArguments();
            operation->setReenumerateContext(defaultReenumerateContext());
            operations_.push_back(operation);
        } else {
            Common::debugLog(writeFilterCategory, "Operation %s NOT allowed for device %s", name.c_str(), id.c_str());
            recordUnavailable(verdict, name);
        }
    }
    writeRegistrationPending_ = false;
}

// Completes a deferred registration on demand. It asks a plain ReenumeratePredicate, not the one
// of the run that deferred, and does nothing when no registration is pending.
void Device::refreshOperations() {
    Guard hold(lock_);
    if (!writeRegistrationPending_) return;
    Results unused;
    ReenumeratePredicate base;
    applyOperationFilters(unused, base);
}

// Judges the Write operations again without running any operation. With one Read and one Write
// operation listed, the Read entry is carried over, the Write entry is dropped, and
// refreshOperations filters the Write operation afresh. If registration is still pending, there is
// nothing to strip and only the last step is done.
void Device::RegisterOperations() {
    Guard hold(lock_);
    if (!writeRegistrationPending_) {
        Operations operations;
        UnavailableOperations unavailable;
        for (auto& operation : registryOperations(*this)) {
            std::int32_t kind = operation->type();
            if (kind != DeviceOperation::KindRead && kind != DeviceOperation::KindDiscover) continue;
            std::string name = operation->name();
            bool listed = false;
            for (auto& current : operations_) {
                if (current->name() != name) continue;
                listed = true;
                break;
            }
            if (listed) {
                // The registry's own object is listed, so the new list follows registry order.
                operations.push_back(operation);
                continue;
            }
            // Not listed before, so the reason recorded earlier is kept, if there is one; the
            // filter is not asked again.
            for (auto& entry : unavailable_) {
                if (entry->getAttributeString(ATTR_NAME_OPERATION_NAME) != name) continue;
                unavailable.push_back(entry);
                break;
            }
        }
        // The swap puts both new lists in place at once; the old ones are released at the end of
        // the block.
        operations_.swap(operations);
        unavailable_.swap(unavailable);
        writeRegistrationPending_ = true;
    }
    refreshOperations();
}

// The event goes out before the walk, so it is published while the tree is still unchanged. The
// reference returned is the caller's own list.
Device::Results& Device::Reenumerate(Results& results, ReenumeratePredicate& predicate) {
    TreeLockHold holdTree(treeLock());
    Guard hold(lock_);
    deviceEventPublisher().publish(SharedThis());
    return ReenumerateImpl(results, predicate);
}

Device::Results Device::Refresh() {
    // The tree lock before the device lock, as every reenumeration takes them.
    TreeLockHold holdTree(treeLock());
    Guard hold(lock_);
    Results results;
    RefreshPredicate predicate;
    // Takes both locks a second time on the same thread. The results are filled in place, so the
    // returned reference is not needed.
    Reenumerate(results, predicate);
    return results;
}

Device::Results Device::Reset() {
    TreeLockHold holdTree(treeLock());
    Guard hold(lock_);
    Results results;
    ResetPredicate predicate;
    Reenumerate(results, predicate);
    return results;
}

// Takes only the device lock itself; the tree lock must be held already, as Reenumerate does.
Device::Results& Device::ReenumerateImpl(Results& results, ReenumeratePredicate& predicate) {
    Guard hold(lock_);
    Common::debugLog(Common::DebugReenumerate, "Reenumerate Start: %s.%s.%s.%s",
                     std::to_string(static_cast<unsigned>(getModuleVersionMajor())).c_str(),
                     std::to_string(static_cast<unsigned>(getModuleVersionMinor())).c_str(),
                     std::to_string(static_cast<unsigned>(getModuleVersionBuild())).c_str(),
                     std::to_string(moduleVersionRevision).c_str());
    Common::Stopwatch stopwatch;

    shared_ptr<ReenumerateContext> context(new ReenumerateContext(ReenumerateContext::TopDown));
    // This names the device the run was started on, which need not be the root of the tree.
    context->setValue(ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID, getAttributeString(ATTR_NAME_UNIQUE_ID));
    Reenumeration run{results, predicate, context};

    // Comes first, while children that topDown may remove are still attached and can be reached.
    run.clearAssociations(*this);
    Common::debugLog(Common::DebugReenumerate, "Top-Down Reenumerate");
    run.topDown(*this);
    Common::debugLog(Common::DebugReenumerate, "CreateAssociations");
    run.associations(*this);
    Common::debugLog(Common::DebugReenumerate, "Bottom-Up Reenumerate");
    // The run holds this same context object, so the new phase reaches the Read operations of
    // bottomUp. The association pass still falls under the top-down phase.
    context->setPhase(ReenumerateContext::BottomUp);
    run.bottomUp(*this);
    Common::debugLog(Common::DebugReenumerate, "RegisterWriteOperations");
    // Comes last so that the Write filters judge each device after all Read, Discover and
    // association work.
    run.registerWrites(*this);

    // The dump starts at the factory's root, not at this device, so it covers more than the
    // subtree just walked. Its file sits beside the program: "/opt/tool" gives "/opt/tool.xml".
    if (isTreeDumpEnabled()) {
        shared_ptr<Common::OutputStream> stream(new Common::OutputStreamToFile(platform::executablePath() + ".xml", false));
        VisitorDebugXML dump(stream);
        shared_ptr<Device> root = DeviceFactory().getRoot();
        if (root) dump.visit(*root);
    }

    // The summary of the run is added after the entries of the single operations, whose own
    // outcomes stand in those entries.
    OperationReturn summary("ATTR_VALUE_STATUS_SUCCESS");
    std::string id = UniqueId();
    if (!id.empty()) summary.setAttribute(Attribute(ATTR_NAME_UNIQUE_ID, id));
    summary.setAttribute(Attribute(ATTR_NAME_OPERATION_NAME, std::string("OPERATION_DEVICE_INTERFACE")));
    if (isOperationTimingEnabled())
        summary.setAttribute(Attribute(ATTR_NAME_PERFORM_TIME, secondsText(stopwatch.elapsedSeconds())));
    results.push_back(summary);
    Common::debugLog(Common::DebugReenumerate, "Reenumerate Complete");
    return results;
}

}  // namespace Core
