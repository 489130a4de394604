/*
 * Rebuilds the device tree below a storage controller in one of three scopes and folds the results
 * into a single success or failure. The write operation reads the scope from its argument and
 * either hands the walk to Reenumerate with a predicate or, for the physical scope, refreshes the
 * device and goes through its enclosures itself. During a logical walk the predicate is asked,
 * device by device, what to discover, where to descend and what to mark stale, and it answers from
 * the device's type attribute alone, plus the operation name on a controller. No state is kept
 * between calls.
 */
#include "varn/operations/settings/write_storage_reenumerate.h"

#include "varn/core/device_finder.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/flash/flash_operation_frame.h"

namespace Operations {

namespace {

const char* const kReenumerateType = "ATTR_NAME_REENUMERATE_TYPE";
const char* const kDefault = "ATTR_VALUE_REENUMERATE_TYPE_DEFAULT";
const char* const kLogical = "ATTR_VALUE_REENUMERATE_TYPE_LOGICAL";
const char* const kPhysical = "ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL";
const char* const kArrayController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
const char* const kArray = "ATTR_VALUE_TYPE_ARRAY";
const char* const kLogicalDrive = "ATTR_VALUE_TYPE_LOGICAL_DRIVE";
const char* const kDiscoverEnclosures = "OPERATION_DISCOVER_STORAGE_ENCLOSURES";

// A null device gives empty text, which equals none of the type constants, so the predicate
// methods answer false for it.
std::string typeOf(const Common::shared_ptr<Core::Device>& device) {
    return device.get() != nullptr ? device->getAttributeString(Core::ATTR_NAME_TYPE) : std::string();
}

bool isLogicalSide(const std::string& type) { return type == kArray || type == kLogicalDrive; }

// Every result a success; an empty list is.
bool allSucceeded(const Core::Device::Results& results) {
    for (const Core::OperationReturn& result : results)
        if (!result.isSuccess()) return false;
    return true;
}

}  // namespace

// The operation name matters on a controller only: there the enclosure discovery is turned down
// and the array discovery let through, while an array accepts whatever discovery it is asked
// about.
bool LogicalReenumeratePredicate::runDiscoverOperation(Common::shared_ptr<Core::Device> device,
                                                       const std::string& operation) {
    const std::string type = typeOf(device);
    if (type == kArrayController) return operation == "OPERATION_DISCOVER_ARRAYS";
    return isLogicalSide(type);
}

// The controller has to be accepted here although most of its discoveries are refused, because the
// walk reaches the arrays through it.
bool LogicalReenumeratePredicate::descend(Common::shared_ptr<Core::Device> device) {
    const std::string type = typeOf(device);
    return type == kArrayController || isLogicalSide(type);
}

bool LogicalReenumeratePredicate::registerWriteOperation(Common::shared_ptr<Core::Device> device,
                                                         const std::string&) {
    return descend(device);
}

// The controller is left out on purpose of scope: it also has children that are not arrays, and a
// logical walk does not discover those again.
bool LogicalReenumeratePredicate::markChildrenStale(Common::shared_ptr<Core::Device> device) {
    return isLogicalSide(typeOf(device));
}

Core::OperationReturn WriteStorageReenumerate::visit(Core::Device& device) {
    const std::string scope = hasArgument(kReenumerateType) ? getArgument(kReenumerateType) : std::string(kDefault);
    bool success = true;
    if (scope == kLogical) {
        Core::Device::Results results;
        LogicalReenumeratePredicate predicate;
        success = allSucceeded(device.Reenumerate(results, predicate));
    } else if (scope == kPhysical) {
        // A failed refresh does not end the work; its outcome is kept and joined with that of the
        // enclosures at the end.
        const bool refreshed = allSucceeded(device.Refresh());
        bool enclosures = true;
        // A device without the discovery operation still takes the else branch, so enclosures
        // already in the tree are reenumerated. Just a discovery that ran and failed skips them.
        if (device.HasOperation(kDiscoverEnclosures) &&
            !device.PerformOperation(device.GetOperation(kDiscoverEnclosures)).isSuccess()) {
            enclosures = false;
        } else {
            // The search has to follow the discovery, or enclosures that it has just added would
            // be missed.
            Core::DeviceFinder finder(device.SharedThis());
            finder.addAttribute(Core::ATTR_NAME_TYPE, Core::AttributeValue("ATTR_VALUE_TYPE_STORAGE_ENCLOSURE"));
            Core::DeviceFinder::Devices found;
            finder.findAll(found, Core::DeviceFinder::Subtree);
            for (const auto& enclosure : found) {
                // Each enclosure gets its own result list, and a failure is noted without leaving
                // the loop, so the remaining enclosures are still handled.
                Core::Device::Results results;
                Core::Device::ReenumeratePredicate plain;
                if (!allSucceeded(enclosure->Reenumerate(results, plain))) enclosures = false;
            }
        }
        success = refreshed && enclosures;
    } else {
        Core::Device::Results results;
        Core::Device::ReenumeratePredicate plain;
        success = allSucceeded(device.Reenumerate(results, plain));
    }
    return success ? Core::OperationReturn() : Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
}

Common::shared_ptr<Core::Capability> WriteStorageReenumerate::pCapabilityImpl(
    Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    auto type = argumentClass(kReenumerateType, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    type->add(argumentInstance(kDefault, true, false));
    if (typeOf(device) == kArrayController) {
        type->add(argumentInstance(kLogical));
        type->add(argumentInstance(kPhysical));
    }
    root->add(type);
    return root;
}

Common::shared_ptr<Core::Filter> WriteStorageReenumerate::pFilterImpl() {
    class WriteStorageReenumerateFilter : public Core::Filter {
    public:
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            return FilterControllerStatusNoEncryptionLockoutCheck().check(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteStorageReenumerateFilter());
}

}  // namespace Operations
