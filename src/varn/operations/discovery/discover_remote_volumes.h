#pragma once
// "OPERATION_DISCOVER_REMOTE_VOLUMES": the volumes of external arrays that
// an array controller reaches, one Schema::RemoteVolume child per external
// logical device of the controller's logical-device report (in report
// order), with the volume's identifier (address field 18), the box index of
// its remote enclosure (byte 2 of its logical-unit address) and its volume
// number (field 19). No command of its own.
#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/array_controller.h"

namespace Operations {

class DiscoverRemoteVolumes : public Schema::VisitorArrayController, public DiscoverOperation<DiscoverRemoteVolumes> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_REMOTE_VOLUMES";
    using Core::DeviceOperation::visit;
    // Always a success.
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    // Unavailable while the controller activates firmware online.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
