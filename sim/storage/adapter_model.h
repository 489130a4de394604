#pragma once
// A simulated storage adapter: what the configuration manager knows of it,
// the devices behind it, and the driver that answers the I/O controls sent
// to its device node.
//
// Requests are dispatched by control code to a handler; a code without a
// handler is answered "invalid function" (error 1), as a driver that does
// not know the request answers (a bus rescan is always accepted).
// IOCTL_SCSI_MINIPORT is dispatched further by the signature of its
// SRB_IO_CONTROL header to the driver interface that owns it ("TVKCISS",
// "CSMISAS", "AACAPI" ...). The adapter kinds (adapter_kinds.h) install the
// interfaces of their drivers; each decodes its request as the driver would
// and hands the command to the addressed device (target_directory.h).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/storage/sas_phy.h"
#include "sim/storage/target_directory.h"

namespace sim::storage {

// Error codes the simulated drivers answer (Windows system error codes).
enum : std::uint32_t {
    kErrorInvalidFunction = 1,
    kErrorFileNotFound = 2,
    kErrorInvalidHandle = 6,
    kErrorInvalidParameter = 87,
    kErrorSemaphoreTimeout = 121,
    kErrorBusy = 170,
    kErrorIoDevice = 1117,
};

// I/O control codes the models answer.
enum : std::uint32_t {
    kIoctlScsiMiniport = 0x0004D008,
    kIoctlScsiPassThroughDirect = 0x0004D014,
    kIoctlAtaPassThroughDirect = 0x0004D030,
    kIoctlScsiRescanBus = 0x0004101C,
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
    // A request whose data moves through a buffer of the caller's that the
    // request points to (the pass-through direct requests): that buffer,
    // its size, and how many bytes of it the device filled (data in).
    std::uint8_t* data = nullptr;
    std::uint32_t dataSize = 0;
    std::uint32_t dataReceived = 0;
    // Lines the models add below the request's trace line (the commands
    // delivered to devices, with their outcome).
    std::vector<std::string> notes;
    // Product time the I/O control takes before it returns (a device that
    // holds a command).
    std::uint32_t holdMs = 0;
};

// An IOCTL_SCSI_MINIPORT request as a miniport driver sees it: one buffer
// of max(in, out) bytes that holds the input (SRB_IO_CONTROL first) and
// takes the answer in place; bytesReturned of it go back to the caller.
struct MiniportRequest {
    std::vector<std::uint8_t> buffer;
    std::uint32_t inSize = 0;
    std::uint32_t outSize = 0;
    std::uint32_t controlCode = 0;   // of the SRB_IO_CONTROL header
    std::uint32_t bytesReturned = 0;
    std::uint32_t error = 0;         // not 0: the I/O control fails with it

    std::uint8_t* at(std::size_t offset) { return buffer.data() + offset; }
    // Bytes both given and taken back: what a record may span.
    std::uint32_t usable() const { return inSize < outSize ? inSize : outSize; }
    void setReturnCode(std::uint32_t code);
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
    using MiniportHandler = std::function<void(MiniportRequest&)>;

    // Every adapter accepts a bus rescan (IOCTL_SCSI_RESCAN_BUS).
    explicit AdapterModel(AdapterInfo info);
    virtual ~AdapterModel() = default;

    const AdapterInfo& info() const { return info_; }
    // The devices behind the adapter.
    TargetDirectory& devices() { return devices_; }
    // The adapter's own SAS phys (a host bus adapter's SAS topology,
    // sas_topology.h); empty on other adapters.
    HbaSasPhys& sasPhys() { return sasPhys_; }

    // Answers one I/O control: true on success, false with request.error.
    virtual bool ioControl(IoControl& request);
    // Installs (or replaces) the handler of a control code.
    void setHandler(std::uint32_t controlCode, Handler handler) { handlers_[controlCode] = std::move(handler); }
    // Installs (or replaces) the driver interface of a miniport signature.
    void setMiniportHandler(const std::string& signature, MiniportHandler handler);

private:
    bool miniport(IoControl& request);

    AdapterInfo info_;
    std::map<std::uint32_t, Handler> handlers_;
    std::map<std::string, MiniportHandler> miniportHandlers_;
    TargetDirectory devices_;
    HbaSasPhys sasPhys_;
};

}  // namespace sim::storage
