#pragma once
// "OPERATION_READ_PORT_INFO": refreshes a controller port that port
// discovery placed in the tree. Sends IDENTIFY CONTROLLER (11h, its status
// published into the result), then SENSE SUBSYSTEM INFORMATION (66h) and
// SENSE CONTROLLER PARAMETERS (64h); only when both answer it refreshes the
// port's PHY rate limit (controllers with "ATTR_NAME_CONTROLLER_PORT_RATE_
// LIMIT_SUPPORTED"), SAS address, connection number and modes, and, on an
// external port, its managed cable (port_attributes.h). The port's record
// is found by its "ATTR_NAME_PORT_ID": internal ports at 708 + 32 x id,
// external ones at 964 + 32 x (id - byte 492 of the 66h reply). A port whose
// record lies outside its eight-entry table (an internal id above 7, an
// external id below the internal count or eight or more past it) keeps its
// attributes: no record of another port is read for it.
//
// Then, when the port has "ATTR_NAME_PORT_CONNECTION_NUMBER", each step
// plugged into portConnectionSteps() runs with the connection number (the
// backplane discovery protocol of the port's connector); the failed
// commands of a step publish their status into the result.
//
// Without an owning array controller the visit sends nothing and succeeds.
#include <cstdint>
#include <vector>

#include "varn/commands/bmic_device.h"
#include "varn/common/operation_return.h"
#include "varn/core/capability.h"
#include "varn/core/device.h"
#include "varn/core/device_operation.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/port.h"

namespace Operations {

// A step of the reader that works on the port's connector: the result of
// the operation, the owning array controller, its BMIC interface, the port,
// its connection number.
using PortConnectionStep = void (*)(Core::OperationReturn& result, Core::Device& controller, BMICDevice& bmic,
                                    Core::Device& port, std::uint8_t connection);

// The steps run with the connection number, in order. Filled at start-up,
// before any reenumeration; not locked.
std::vector<PortConnectionStep>& portConnectionSteps();
// Adds a step once: adding it again changes nothing.
void addPortConnectionStep(PortConnectionStep step);

// Reads the controller's records and refreshes the port (steps 1 to 5 of
// the visit above, for a known controller).
Core::OperationReturn publishPortInfo(Core::Device& port, Schema::ArrayController& controller, BMICDevice& bmic);

class ReadPortInfo : public Schema::VisitorPort, public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    static constexpr const char* nameText = "OPERATION_READ_PORT_INFO";

    ReadPortInfo() : Core::DeviceOperation(FlagTopDown | FlagTopDownAlso | FlagAssociation) {}

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::Port& port) override;
    std::string nameImpl() const override { return nameText; }
    std::int32_t typeImpl() const override { return KindRead; }
    // Always available.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
