/*
 * Sets and describes which controllers discovery may use, as a mask type plus a list of names kept
 * outside this class. The visit validates the mask type before it touches that shared state, then
 * rebuilds the name list from the arguments. The capability reads the same state back and offers
 * the mask types and known controller names, flagged with what is set at that moment.
 */
#include "varn/operations/settings/write_allowed_controller_discovery.h"

#include "varn/operations/settings/publish_argument_status.h"
#include "varn/transport/allowed_controller_discovery.h"
#include "varn/transport/controller_identification.h"

namespace Operations {

namespace {

const char* const kMaskType = "ATTR_NAME_MASK_TYPE";
const char* const kControllerName = "ATTR_NAME_CONTROLLER_NAME";

// Both arguments are closed classes of strings, so they differ just in name and in cardinality:
// single for the mask type, multiple for the controller names.
Common::shared_ptr<Core::Capability> stringClass(const char* name, const char* cardinality) {
    return Common::shared_ptr<Core::Capability>(
        new CapabilityClass(Core::AttributeValue(name), Core::AttributeValue("ATTR_VALUE_INSTANCE_TYPE_STRING"),
                            Core::AttributeValue(cardinality), Core::AttributeValue("ATTR_VALUE_ACTION_ABSOLUTE"),
                            Core::AttributeValue("ATTR_VALUE_INSTANCE_RANGE_CLOSED")));
}

Common::shared_ptr<Core::Capability> instance(const std::string& value, bool isDefault, bool isCurrent) {
    return Common::shared_ptr<Core::Capability>(
        new CapabilityInstance(Core::AttributeValue(value), isDefault, isCurrent));
}

}  // namespace

Core::OperationReturn WriteAllowedControllerDiscovery::visit(Schema::ModRoot&) {
    Core::OperationReturn result;
    if (!hasArgument(kMaskType)) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, kMaskType, &result);
        return result;
    }
    const std::string type = getArgument(kMaskType);
    if (type != ATTR_VALUE_MASK_TYPE_ENABLED && type != ATTR_VALUE_MASK_TYPE_DISABLED) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, kMaskType, &result);
        return result;
    }
    setAllowedControllerMaskType(type);
    Core::AllowedControllerMask& mask = allowedControllerMask();
    // Clearing first makes the call a replacement, not an addition. A call with a valid mask type
    // and no controller names therefore leaves the list empty.
    mask.clear();
    // The name argument may occur several times, so the whole argument list is walked instead of
    // asking for one value. Each entry is keyed by its action tag, with the name and value as a
    // pair; entries with another tag or name are passed over.
    for (auto it = argumentsBegin(); it != argumentsEnd(); ++it)
        if (it->first == ActionStorageApi && it->second.first == kControllerName)
            mask.add(it->second.second.toString());
    return result;
}

Common::shared_ptr<Core::Capability> WriteAllowedControllerDiscovery::pCapabilityImpl(
    Common::shared_ptr<Core::Device>) {
    identifyController(std::string(), std::string());
    const std::string type = allowedControllerMaskType();
    Core::AllowedControllerMask& mask = allowedControllerMask();

    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> maskType = stringClass(kMaskType, "ATTR_VALUE_CARDINALITY_SINGLE");
    // Current is tested against the enabled text in both lines, so exactly one of the two is
    // marked. A stored type that is neither text shows as disabled.
    maskType->add(instance(ATTR_VALUE_MASK_TYPE_DISABLED, true, type != ATTR_VALUE_MASK_TYPE_ENABLED));
    maskType->add(instance(ATTR_VALUE_MASK_TYPE_ENABLED, false, type == ATTR_VALUE_MASK_TYPE_ENABLED));
    root->add(maskType);

    Common::shared_ptr<Core::Capability> names = stringClass(kControllerName, "ATTR_VALUE_CARDINALITY_MULTIPLE");
    for (const auto& entry : subsystemIdToControllerName())
        names->add(instance(entry.second, false, mask.contains(entry.second)));
    // The table carries no length: a row with vendorId 0 ends it and is not listed, so any new row
    // must go before that one and have a nonzero vendorId.
    for (const KnownControllerEntry* row = knownControllerTable; row->vendorId != 0; ++row)
        names->add(instance(row->name, false, false));
    root->add(names);
    return root;
}

}  // namespace Operations
