#include "varn/sysmod/storage_adapter_discovery.h"

// The driver requests of adapter discovery over the miniport interfaces.
//
// The CSMI information requests and the SIS virtual-SEP search are not in
// this layer yet: until they are, no driver answers, and adapters keep what
// the configuration manager reports (status "UNKNOWN", no driver name).

namespace Interface::SysMod::Discovery {
namespace {

class MiniportAdapterDriverRequests final : public AdapterDriverRequests {
public:
    bool driverInfo(DeviceNode&, bool, std::vector<std::uint8_t>&) override { return false; }
    bool controllerStatus(DeviceNode&, bool, std::vector<std::uint8_t>&) override { return false; }
    bool controllerConfig(DeviceNode&, bool, std::vector<std::uint8_t>&) override { return false; }
    bool findVirtualSEP(DeviceAddressFields&) override { return false; }
};

}  // namespace

AdapterDriverRequests& miniportAdapterDriverRequests() {
    static MiniportAdapterDriverRequests requests;
    return requests;
}

}  // namespace Interface::SysMod::Discovery
