#pragma once
// "OPERATION_WRITE_CACHE_SETTINGS": switches the command cache
// (varn/transport/command_cache.h). Sends no command.
//
// On the module root:
//     "ATTR_NAME_COMMAND_CACHE"        ..._COMMAND_CACHE_ENABLED or _DISABLED, required;
//     "ATTR_NAME_DEVICE_CACHE_DEFAULT" ..._DEVICE_CACHE_DEFAULT_ENABLED or _DISABLED,
//                                      required with an enabling command cache.
// The command-cache switch is set first (switching it off also turns the
// device-cache default off), then the device-cache default, so a default
// given with a disabling switch stands.
//
// On an array controller, for its cache entry:
//     "ATTR_NAME_DEVICE_CACHE"         ..._DEVICE_CACHE_ENABLED or _DISABLED, required;
//     "ATTR_NAME_CLEAR_DEVICE_CACHE"   ..._CLEAR_DEVICE_CACHE_TRUE drops the stored
//                                      replies of an entry left on.
//
// Any text other than the enabling value counts as disabling. A missing
// argument answers "ATTR_VALUE_STATUS_ARGUMENT_MISSING" and changes nothing.
#include <string>

#include "varn/core/capability.h"
#include "varn/core/device_operation.h"

namespace Operations {

class WriteCacheSettings : public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    WriteCacheSettings() : Core::DeviceOperation(7) {}

    Core::OperationReturn visit(Core::Device& device) override;
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_CACHE_SETTINGS"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    // The module root always; an array controller while the command cache
    // is on and has an entry for it, and its activation check passes.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

private:
    Core::OperationReturn writeController(const std::string& address);
};

}  // namespace Operations
