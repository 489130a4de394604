/*
 * Switches the command cache at two levels: on the module root the global cache and the default
 * for device caches, on an array controller that controller's own cache. Visit, capability and
 * filter each branch on the device's type attribute, and all of them work on the static state of
 * CommandCache, so a change made through one device is visible to the next query. A controller is
 * identified there by its BMIC address. The filter ties the levels together, since a controller's
 * setting is offered only while the global cache is on and already knows that controller.
 */
#include "varn/operations/settings/write_cache_settings.h"

#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/settings/publish_argument_status.h"
#include "varn/schema/array_controller.h"
#include "varn/transport/command_cache.h"

namespace Operations {

namespace {

const char* const kModRoot = "ATTR_VALUE_TYPE_MOD_ROOT";
const char* const kArrayController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";

const char* const kCommandCache = "ATTR_NAME_COMMAND_CACHE";
const char* const kCommandCacheOn = "ATTR_VALUE_COMMAND_CACHE_ENABLED";
const char* const kCommandCacheOff = "ATTR_VALUE_COMMAND_CACHE_DISABLED";
const char* const kDefault = "ATTR_NAME_DEVICE_CACHE_DEFAULT";
const char* const kDefaultOn = "ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED";
const char* const kDefaultOff = "ATTR_VALUE_DEVICE_CACHE_DEFAULT_DISABLED";
const char* const kDeviceCache = "ATTR_NAME_DEVICE_CACHE";
const char* const kDeviceCacheOn = "ATTR_VALUE_DEVICE_CACHE_ENABLED";
const char* const kDeviceCacheOff = "ATTR_VALUE_DEVICE_CACHE_DISABLED";
const char* const kClear = "ATTR_NAME_CLEAR_DEVICE_CACHE";
const char* const kClearTrue = "ATTR_VALUE_CLEAR_DEVICE_CACHE_TRUE";
const char* const kClearFalse = "ATTR_VALUE_CLEAR_DEVICE_CACHE_FALSE";

// The address the command cache knows a controller by, empty for a device
// that is not one.
std::string controllerAddress(Core::Device& device) {
    auto* controller = dynamic_cast<Schema::ArrayController*>(&device);
    return controller != nullptr ? controller->bmicAddress() : std::string();
}

// One yes/no class: the disabling value first, the enabling one the default.
Common::shared_ptr<Core::Capability> switchClass(const char* name, const char* off, const char* on, bool isOn) {
    // The value lists are closed and exactly one instance is current, as both flags come from the
    // same isOn. The enabling value stays the default even while the switch is off.
    auto argument = argumentClass(name, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    argument->add(argumentInstance(off, false, !isOn));
    argument->add(argumentInstance(on, true, isOn));
    return argument;
}

}  // namespace

Core::OperationReturn WriteCacheSettings::visit(Core::Device& device) {
    Core::OperationReturn result;
    const std::string type = device.getAttributeString(Core::ATTR_NAME_TYPE);
    if (type == kArrayController) return writeController(controllerAddress(device));
    // A device of any other type gets the untouched result, and no cache setting is changed.
    if (type != kModRoot) return result;

    const bool hasCommandCache = hasArgument(kCommandCache);
    const bool hasDefault = hasArgument(kDefault);
    const std::string commandCache = hasCommandCache ? getArgument(kCommandCache) : std::string();
    if (!hasCommandCache) publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, kCommandCache, &result);
    // The default is required only when the cache is being enabled. Enabling without it is
    // refused, while disabling without it is accepted and leaves the stored default alone. If the
    // command cache argument itself is missing, the text is empty, so this test fails and just
    // that one argument is reported.
    if (commandCache == kCommandCacheOn && !hasDefault)
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, kDefault, &result);
    // Both checks have run by now and nothing has been written yet, so a refused call leaves both
    // settings as they were.
    if (!result.isSuccess()) return result;

    // The comparison is with the enabling text alone: any other text, not just the disabling one,
    // turns the cache off.
    CommandCache::setEnabled(commandCache == kCommandCacheOn);
    // An argument given along with a disabling request is still stored, so the device cache
    // default can be changed while the global cache is being turned off.
    if (hasDefault) CommandCache::setDeviceCacheEnabled(getArgument(kDefault) == kDefaultOn);
    return result;
}

Core::OperationReturn WriteCacheSettings::writeController(const std::string& address) {
    Core::OperationReturn result;
    if (!hasArgument(kDeviceCache)) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, kDeviceCache, &result);
        return result;
    }
    const bool on = getArgument(kDeviceCache) == kDeviceCacheOn;
    CommandCache::setControllerCacheEnabled(address, on);
    // Clearing is tied to enabling: a clear request sent together with a disabling value has no
    // effect. A missing clear argument counts as no.
    if (on && hasArgument(kClear) && getArgument(kClear) == kClearTrue) CommandCache::clearController(address);
    return result;
}

Common::shared_ptr<Core::Capability> WriteCacheSettings::pCapabilityImpl(Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    // Without a device there is no type to branch on, so the caller gets an empty capability
    // rather than a null pointer.
    if (device.get() == nullptr) return root;
    const std::string type = device->getAttributeString(Core::ATTR_NAME_TYPE);
    if (type == kModRoot) {
        root->add(switchClass(kCommandCache, kCommandCacheOff, kCommandCacheOn, CommandCache::isEnabled()));
        root->add(switchClass(kDefault, kDefaultOff, kDefaultOn, CommandCache::isDeviceCacheEnabled()));
    } else if (type == kArrayController) {
        const std::string address = controllerAddress(*device);
        root->add(switchClass(kDeviceCache, kDeviceCacheOff, kDeviceCacheOn,
                              CommandCache::isControllerCacheEnabled(address)));
        // The clear argument is offered only when this controller has something cached. The visit
        // does not repeat that test and accepts the argument regardless.
        if (CommandCache::hasCachedCommands(address)) {
            auto clear = argumentClass(kClear, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
            // Neither instance is marked current, because clearing is a one-time action and not a
            // state that could be read back. Not clearing is the default.
            clear->add(argumentInstance(kClearFalse, true, false));
            clear->add(argumentInstance(kClearTrue, false, false));
            root->add(clear);
        }
    }
    return root;
}

Common::shared_ptr<Core::Filter> WriteCacheSettings::pFilterImpl() {
    class WriteCacheSettingsFilter : public Core::Filter {
    public:
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn verdict;
            const std::string type = device->getAttributeString(Core::ATTR_NAME_TYPE);
            // The root is accepted before any cache test, so the global cache can be turned on
            // again from here after it was disabled.
            if (type == kModRoot) return verdict;
            if (type != kArrayController) {
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
                return verdict;
            }
            verdict = FilterOFAStatus(true).check(device);
            // This reason replaces an activation reason.
            if (!CommandCache::isEnabled()) {
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_CACHE_DISABLED");
                return verdict;
            }
            // This is asked only while the verdict is still available, so an activation reason
            // survives here. With the cache on and an activation blocking the controller, the
            // caller sees the activation reason even if the controller is not cached yet.
            if (verdict.available && !CommandCache::hasController(controllerAddress(*device)))
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_DEVICE_NOT_YET_CACHED");
            return verdict;
        }
    };
    return Common::shared_ptr<Core::Filter>(new WriteCacheSettingsFilter());
}

}  // namespace Operations
