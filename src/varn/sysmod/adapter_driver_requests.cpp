// The driver requests of adapter discovery over the miniport interfaces:
// the CSMI information requests and the SIS virtual-SEP search.
#include "platform/module_objects.h"
#include "platform/storage_records.h"
#include "varn/sysmod/csmi_request_context.h"
#include "varn/sysmod/sis_requests.h"
#include "varn/sysmod/storage_adapter_discovery.h"

namespace Interface::SysMod::Discovery {
namespace {

// The reply record after its request header.
template <class Buffer>
void copyReply(const Command::CSMIRequestContext& context, std::vector<std::uint8_t>& reply) {
    Buffer record = context.reply<Buffer>();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    reply.assign(bytes + sizeof(platform::SrbIoControl), bytes + sizeof record);
}

class MiniportAdapterDriverRequests final : public AdapterDriverRequests {
public:
    bool driverInfo(DeviceNode& node, bool makerSignature, std::vector<std::uint8_t>& reply) override {
        Command::CSMIRequestContext context(makerSignature);
        if (!context.getDriverInfo(node)) return false;
        copyReply<platform::CsmiDriverInfoBuffer>(context, reply);
        return true;
    }
    bool controllerStatus(DeviceNode& node, bool makerSignature, std::vector<std::uint8_t>& reply) override {
        Command::CSMIRequestContext context(makerSignature);
        if (!context.getControllerStatus(node)) return false;
        copyReply<platform::CsmiControllerStatusBuffer>(context, reply);
        return true;
    }
    bool controllerConfig(DeviceNode& node, bool makerSignature, std::vector<std::uint8_t>& reply) override {
        Command::CSMIRequestContext context(makerSignature);
        if (makerSignature) {
            if (!context.getVendorControllerConfig(node)) return false;
            copyReply<platform::CsmiVendorControllerConfigBuffer>(context, reply);
        } else {
            if (!context.getControllerConfig(node)) return false;
            copyReply<platform::CsmiControllerConfigBuffer>(context, reply);
        }
        return true;
    }
    bool findVirtualSEP(DeviceAddressFields& fields) override { return FindSISVirtualSEP(fields); }
};

}  // namespace

AdapterDriverRequests& miniportAdapterDriverRequests() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static MiniportAdapterDriverRequests& requests = platform::untilUnload(new MiniportAdapterDriverRequests());
    return requests;
}

}  // namespace Interface::SysMod::Discovery
