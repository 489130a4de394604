/*
 * Pauses or resumes background activity on one device, with the transport chosen by the device's
 * type: a BMIC command for an array controller, a CSMI request for a SEP or non-Vorel drive. The
 * filter decides whether the operation is offered and the capability describes its arguments;
 * visit then tests the type for itself. Both paths stop before sending anything when the state
 * argument is missing. The outcome of a sent command is not put into the result, so a success
 * there says only that the arguments were accepted.
 */
#include "varn/operations/flash/write_background_activity.h"

#include "varn/commands/controller_firmware_commands.h"
#include "varn/commands/device_access.h"
#include "varn/core/device.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/settings/publish_argument_status.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/visitor_dispatch.h"

namespace Operations {
namespace {

constexpr const char* kState = "ATTR_NAME_BACKGROUND_ACTIVITY_STATE";
constexpr const char* kDisable = "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE";
constexpr const char* kEnable = "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE";
constexpr const char* kHotplug = "ATTR_NAME_DISABLE_HOTPLUG_EVENTS";

bool isType(const Core::Device& device, const char* type) { return device.hasAttributeValue("ATTR_NAME_TYPE", type); }

// Shared by the filter and visit, so both agree on which types take the CSMI path. It looks at the
// type alone; how the device is attached is tested only in the filter.
bool isCSMIVisited(const Core::Device& device) {
    return isType(device, "ATTR_VALUE_TYPE_SEP") || isType(device, "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE");
}

class WriteBackgroundActivityFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict;
        if (!device) return verdict;
        if (isType(*device, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) {
            // The activation check runs only when the status check passes, so the reason given by
            // a failed status check is kept.
            verdict = FilterControllerStatus().check(device);
            if (verdict.available) verdict = ofaStatusVerdict(device, true);
            return verdict;
        }
        // A device without an owner is not applicable either.
        Common::shared_ptr<Core::Device> owner = findOwningController(device);
        // The type does not tell how a SEP or drive is attached, so its owner must also be a host
        // bus adapter of the CSMI kind. The null test has to stay first, as the later terms
        // dereference the owner.
        const bool qualifies = owner && isType(*owner, "ATTR_VALUE_TYPE_HBA") &&
                               owner->hasAttributeValue("ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA") &&
                               isCSMIVisited(*device);
        if (!qualifies) verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        return verdict;
    }
};

// Builds a closed choice of two texts. Only the first can be marked as the default; passing false
// leaves the argument without one.
Common::shared_ptr<Core::Capability> choice(const char* name, const char* first, bool firstDefault,
                                            const char* second) {
    auto argument = argumentClass(name, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    argument->add(argumentInstance(first, firstDefault));
    argument->add(argumentInstance(second));
    return argument;
}

}  // namespace

Core::OperationReturn WriteBackgroundActivity::visit(Core::Device& device) {
    if (isType(device, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) return visitController(device);
    if (isCSMIVisited(device)) return visitCSMIDevice(device);
    return Core::OperationReturn(Schema::ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
}

Core::OperationReturn WriteBackgroundActivity::visitController(Core::Device& controller) {
    Core::OperationReturn result;
    if (!hasArgument(kState)) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, kState, &result);
        return result;
    }
    // The conditional operator binds more loosely than ||, so the whole test selects the flag: an
    // absent argument or the TRUE text gives 1, the FALSE text gives 0.
    const std::uint32_t hotplugOff =
        !hasArgument(kHotplug) || argumentEquals(kHotplug, "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE") ? 1 : 0;
    auto* bmic = dynamic_cast<BMICDevice*>(&controller);
    if (bmic == nullptr) return result;
    // Each state text is compared by itself, so an unknown text sends neither command. The CSMI
    // path differs: there, whatever is not the enable text pauses.
    if (argumentEquals(kState, kDisable)) {
        PauseBackgroundActivity pause(hotplugOff);
        pause.execute(*bmic);
    } else if (argumentEquals(kState, kEnable)) {
        ResumeBackgroundActivity resume(hotplugOff);
        resume.execute(*bmic);
    }
    return result;
}

Core::OperationReturn WriteBackgroundActivity::visitCSMIDevice(Core::Device& device) {
    Core::OperationReturn result;
    if (!hasArgument(kState)) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, kState, &result);
        return result;
    }
    // The pause-or-resume request: the selector, then seven zero bytes.
    std::uint8_t request[8] = {static_cast<std::uint8_t>(argumentEquals(kState, kEnable) ? 0 : 1)};
    // A resume sends eight zero bytes; a pause sends 1 followed by seven zeros, since the
    // initializer clears the elements it does not name.
    if (auto* csmi = dynamic_cast<CSMIDevice*>(&device)) csmi->send(request);
    return result;
}

Common::shared_ptr<Core::Capability> WriteBackgroundActivity::pCapabilityImpl(Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    // Neither state is a default, because both visit paths insist on the argument.
    root->add(choice(kState, kEnable, false, kDisable));
    // Only visitController reads the hot-plug argument, so other devices are not offered it. The
    // TRUE default matches how an absent argument is treated there.
    if (device && isType(*device, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER"))
        root->add(choice(kHotplug, "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE", true,
                         "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE"));
    return root;
}

Common::shared_ptr<Core::Filter> WriteBackgroundActivity::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteBackgroundActivityFilter());
}

}  // namespace Operations
