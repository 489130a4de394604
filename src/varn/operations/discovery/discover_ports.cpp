/*
 * Reads three controller replies and builds a port device for each connector they describe, first
 * the internal group and then the external one. All attributes are set before a port is published,
 * and each group is collected, sorted by name and published on its own. Port numbers are given out
 * while collecting, so they follow the order of the reply and not the sorted order.
 */
#include "varn/operations/discovery/discover_ports.h"

#include <iterator>
#include <utility>

#include "varn/commands/controller_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/discovery/port_attributes.h"
#include "varn/schema/port.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

void setText(Core::Device& device, const char* name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

Schema::ReplyBytes bytesOf(const std::uint8_t* data, std::size_t length) { return Schema::ReplyBytes(data, length); }

}  // namespace

void sortDeviceList(DeviceList::iterator first, DeviceList::iterator last,
                    const std::function<bool(Common::shared_ptr<Core::Device>, Common::shared_ptr<Core::Device>)>& less) {
    // A range of zero or one element gives no pass at all. Since pass stays below n, the unsigned
    // n - pass in the inner loop cannot wrap.
    const auto n = static_cast<std::size_t>(std::distance(first, last));
    for (std::size_t pass = 1; pass < n; ++pass) {
        auto a = first;
        for (std::size_t k = 0; k < n - pass; ++k, ++a) {
            auto b = std::next(a);
            // Only the shared pointers change places, not the devices. A false answer for equal
            // names also swaps, so three ports a, b, c with the same name come out as c, b, a.
            if (!less(*a, *b)) std::swap(*a, *b);
        }
    }
}

bool comparePortNames(Common::shared_ptr<Core::Device> a, Common::shared_ptr<Core::Device> b) {
    // std::string compares its characters as unsigned bytes.
    return a->getAttributeString("ATTR_NAME_PORT_NAME") < b->getAttributeString("ATTR_NAME_PORT_NAME");
}

Common::shared_ptr<Core::Filter> DiscoverPorts::pFilterImpl() {
    class DiscoverPortsFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            return FilterOFAStatus(false).check(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverPortsFilter());
}

Core::OperationReturn DiscoverPorts::visit(Schema::ArrayController& controller) {
    // The controller fills all three roles: parent of the ports, channel for the commands and
    // source of the SCSI address.
    return discover(Core::OperationReturn(), controller, controller, controller);
}

Core::OperationReturn DiscoverPorts::discover(Core::OperationReturn result, Schema::ArrayController& controller,
                                              BMICDevice& bmic, ConcreteSCSIDevice& scsi) {
    SenseControllerCommand<IdentifyControllerTrait> identify(0, 0, 0);
    // This is the only read whose status is put into the result. The two further reads use plain
    // execute, so their failure returns the success already held.
    if (!publishCommandStatus(identify, &bmic, result)) return result;
    const bool longNames = controller.isTrue("ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED");
    const bool rateLimit = controller.isTrue("ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED");

    SenseControllerCommand<SenseSubsystemInformationTrait> subsystemCommand(0, 0, 0);
    if (!subsystemCommand.execute(bmic)) return result;
    SenseControllerCommand<SenseControllerParametersTrait> parametersCommand(0, 0, 0);
    if (!parametersCommand.execute(bmic)) return result;
    const Schema::ReplyBytes subsystem = bytesOf(subsystemCommand.data(), subsystemCommand.dataLength());
    const Schema::ReplyBytes parameters = bytesOf(parametersCommand.data(), parametersCommand.dataLength());
    const Schema::ReplyBytes identifyReply = bytesOf(identify.data(), identify.dataLength());

    // Port numbers count on from the internal group into the external one,
    // over the ports the reply reports.
    const std::size_t internalCount = internalPortCount(subsystem), externalCount = externalPortCount(subsystem);
    std::uint8_t number = 0;
    // Internal must come first, because number is not reset between the groups. With 2 internal
    // and 3 external ports, the internal ones get 0 and 1 and the external ones 2 to 4.
    for (bool internal : {true, false}) {
        DeviceList ports;
        // The two counters serve different purposes: k picks the record inside its group and
        // restarts at 0, while number identifies the port across both groups.
        for (std::size_t k = 0; k < (internal ? internalCount : externalCount); ++k, ++number) {
            Common::shared_ptr<Core::Device> child(new Schema::Port(scsi.scsiAddress(), number));
            Core::Device& port = *child;
            setText(port, "ATTR_NAME_PORT_ID", Common::toString<std::uint8_t>(number));
            setText(port, "ATTR_NAME_PORT_NAME", portConnectorName(subsystem, internal, k, longNames));
            setText(port, "ATTR_NAME_PORT_LOCATION",
                    internal ? "ATTR_VALUE_PORT_LOCATION_INTERNAL" : "ATTR_VALUE_PORT_LOCATION_EXTERNAL");
            if (rateLimit) publishPhyMaxRateLimit(port, subsystem, internal, k);
            publishPortModeInfo(controller, port, portModeRecord(subsystem, internal, k), identifyReply, parameters,
                                number);
            // For external ports k, not number, must be passed, since the cable data is looked up
            // by position in the external group.
            if (!internal) publishManagedCableInfo(controller, port, subsystem, k);
            publishPortPhyCount(port, subsystem, k, internal);
            ports.push_back(child);
        }
        if (ports.empty()) continue;
        // Sorting comes after numbering and changes only the order of publishing: a port keeps its
        // number even when its name moves it behind a later one.
        sortDeviceList(ports.begin(), ports.end(), comparePortNames);
        for (const auto& port : ports) publish(controller, port);
    }
    return result;
}

}  // namespace Operations
