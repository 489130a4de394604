#pragma once
// A simulated storage adapter: what the configuration manager knows of it,
// and the model that answers the I/O controls sent to its device node.
//
// Requests are dispatched by control code to a handler; a code without a
// handler is answered "invalid function" (error 1), as a driver that does
// not know the request answers (a bus rescan is always accepted). The protocol decoders (miniport
// signatures, SCSI and ATA pass-through, storage queries) are handlers that
// later models install.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim::storage {

// Error codes the simulated drivers answer (Windows system error codes).
enum : std::uint32_t {
    kErrorInvalidFunction = 1,
    kErrorFileNotFound = 2,
    kErrorInvalidHandle = 6,
    kErrorBusy = 170,
};

// One I/O control as the driver sees it. Input and output may be the same
// buffer.
struct IoControl {
    std::uint32_t controlCode = 0;
    const std::uint8_t* in = nullptr;
    std::uint32_t inSize = 0;
    std::uint8_t* out = nullptr;
    std::uint32_t outSize = 0;
    // Answers.
    std::uint32_t bytesReturned = 0;
    std::uint32_t error = 0;
};

// What the scenario says of an adapter.
struct AdapterInfo {
    std::string name;            // label in traces and faults
    std::string interfacePath;   // storage-port device interface path (opened by the product)
    std::string instanceId;      // device instance id
    std::vector<std::string> hardwareIds;
    std::string service;         // driver service name
    std::string driverVersion;
    std::optional<std::uint32_t> slot;  // UI number
    std::string location;        // "PCI bus 2, device 0, function 0"
    std::string description;
};

class AdapterModel {
public:
    using Handler = std::function<bool(IoControl&)>;

    // Every adapter accepts a bus rescan (IOCTL_SCSI_RESCAN_BUS).
    explicit AdapterModel(AdapterInfo info);
    virtual ~AdapterModel() = default;

    const AdapterInfo& info() const { return info_; }

    // Answers one I/O control: true on success, false with request.error.
    virtual bool ioControl(IoControl& request);
    // Installs (or replaces) the handler of a control code.
    void setHandler(std::uint32_t controlCode, Handler handler) { handlers_[controlCode] = std::move(handler); }

private:
    AdapterInfo info_;
    std::map<std::uint32_t, Handler> handlers_;
};

}  // namespace sim::storage
