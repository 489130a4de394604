#pragma once
// "OPERATION_DISCOVER_PORTS": one Schema::Port child of a RAID controller
// per connector it reports in SENSE SUBSYSTEM INFORMATION (BMIC 66h): its
// internal ports, then its external ports (port_attributes.h has the
// layout). Each port gets its number, connector name, location, rate limit
// (on controllers that report "ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED"),
// mode data, managed-cable data (external ports) and PHY count. Each group
// is published sorted by name; ports past the eight records of a group are
// not reported.
//
// A failed IDENTIFY CONTROLLER leaves its status in the result; a failed
// 66h or 64h (SENSE CONTROLLER PARAMETERS) ends the run as a success
// without ports.
#include <functional>

#include "varn/common/list.h"
#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/array_controller.h"

namespace Operations {

using DeviceList = Common::list<Common::shared_ptr<Core::Device>>;

// Bubble sort: n-1 passes, pass p walks the first n-p neighbouring pairs and
// exchanges a pair unless less(earlier, later) answers true (so equal
// elements are exchanged whenever they meet).
void sortDeviceList(DeviceList::iterator first, DeviceList::iterator last,
                    const std::function<bool(Common::shared_ptr<Core::Device>, Common::shared_ptr<Core::Device>)>& less);
// Byte order of the "ATTR_NAME_PORT_NAME" texts (a prefix is less).
bool comparePortNames(Common::shared_ptr<Core::Device> a, Common::shared_ptr<Core::Device> b);

class DiscoverPorts : public Schema::VisitorArrayController, public DiscoverOperation<DiscoverPorts> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_PORTS";
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    // Unavailable while the controller performs an online firmware activation.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

private:
    Core::OperationReturn discover(Core::OperationReturn result, Schema::ArrayController& controller, BMICDevice& bmic,
                                   ConcreteSCSIDevice& scsi);
};

}  // namespace Operations
