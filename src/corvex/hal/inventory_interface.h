#pragma once
// What the installer asks of the hardware abstraction layer when it takes
// its inventory: hand the storage API layer its process-wide references,
// discover the hardware, build the tree of flashable devices under the
// installer's host root and print it. Also the process-wide path of the
// storage library's debug log.
#include <memory>
#include <string>

#include "corvex/devices/flash_device_base.h"
#include "platform/module_objects.h"

namespace Corvex {
class LogStreamBase;
class OptionParser;
}  // namespace Corvex

namespace hal {

// The root of the framework's tree: the host itself. It owns the devices
// built below it.
class HostRootInterface {
public:
    virtual ~HostRootInterface() = default;
    virtual FlashDeviceBase& getRootDevice() = 0;
    // Takes ownership of a device of the tree (freed with the root).
    virtual DeviceBase* adopt(std::unique_ptr<DeviceBase> device) = 0;
};

class InventoryInterface {
public:
    virtual ~InventoryInterface() = default;
    // The references the storage API layer reads and never owns: diagnostic
    // stream, failure stream, and the option parser (the debug mask of
    // "api-verbose-log").
    virtual void setReferences(Corvex::LogStreamBase* diagnostic, Corvex::LogStreamBase* failure,
                               Corvex::OptionParser* options) = 0;
    // Creates the storage API object when none exists (which discovers the
    // hardware) and builds the tree of flashable devices under root.
    virtual void build(HostRootInterface& root) = 0;
    // The built tree as text, one entry per device.
    virtual std::string print(HostRootInterface& root) = 0;
};

// The storage library's debug-log path: "zerivar_debug.log" until the
// installer names its own file; read when the library starts.
inline std::string& debugLogPath() {
    static auto& path = platform::untilUnload(new std::string("zerivar_debug.log"));
    return path;
}
// Why the debug log asked for could not be opened when the library
// started (the safe open's words); empty when it was opened or not asked
// for. An empty debugLogPath opens none (the installer could not name one,
// and says so).
inline std::string& debugLogRefusal() {
    static auto& refusal = platform::untilUnload(new std::string());
    return refusal;
}

}  // namespace hal
