/*
 * Makes a new server device at each run and hands it, with the module root, to the SMBIOS
 * publisher, which does the reading and publishing; visit returns success without asking how that
 * went.
 */
#include "varn/operations/discovery/discover_server.h"

#include "varn/operations/readers/server_smbios_info_publisher.h"
#include "varn/schema/server.h"

namespace Operations {

Common::shared_ptr<Core::Filter> DiscoverServer::pFilterImpl() {
    class DiscoverServerFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device>) override { return Core::FilterReturn(); }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverServerFilter());
}

Core::OperationReturn DiscoverServer::visit(Schema::ModRoot& root) {
    Common::shared_ptr<Core::Device> server(new Schema::Server());
    ServerSMBIOSInfoPublisher smbios;
    smbios.publish(server, root);
    return Core::OperationReturn();
}

}  // namespace Operations
