#pragma once
// "OPERATION_DISCOVER_SERVER" on the module root: the host server
// (Schema::Server) with its SMBIOS identity, read afresh at each run
// (readers/server_smbios_info_publisher.h). Without a table no server is
// published. Always succeeds.
#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/mod_root.h"

namespace Operations {

class DiscoverServer : public DiscoverOperation<DiscoverServer>, public Schema::VisitorModRoot {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_SERVER";
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ModRoot& root) override;
    // Always available.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
