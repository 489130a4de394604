/*
 * Brings one controller port up to date in two stages. The visit finds the array controller above
 * the port and hands both to publishPortInfo, where the identify command must succeed before
 * anything else happens. Two further replies are then read through a table index worked out from
 * the port's id, and the port_attributes helpers publish from them. Last, the steps registered in
 * a process-wide list run in the order they were added, writing into the same operation result.
 */
#include "varn/operations/readers/read_port_info.h"

#include <algorithm>
#include <string>

#include "platform/module_objects.h"
#include "varn/commands/controller_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/port_attributes.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

// An offset into the subsystem reply, not a count: the byte found there holds the number of
// internal ports.
constexpr std::size_t kInternalPortCount = 492;

Schema::ReplyBytes bytesOf(const std::uint8_t* data, std::size_t length) { return Schema::ReplyBytes(data, length); }

}  // namespace

std::vector<PortConnectionStep>& portConnectionSteps() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static std::vector<PortConnectionStep>& steps = platform::untilUnload(new std::vector<PortConnectionStep>());
    return steps;
}

// The linear search compares function pointers, so a repeated registration keeps the step's first
// position in the run order.
void addPortConnectionStep(PortConnectionStep step) {
    std::vector<PortConnectionStep>& steps = portConnectionSteps();
    if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
}

Core::OperationReturn publishPortInfo(Core::Device& port, Schema::ArrayController& controller, BMICDevice& bmic) {
    Core::OperationReturn result;
    SenseControllerCommand<IdentifyControllerTrait> identify(0, 0, 0);
    // On failure the status is already in result, and neither the port refresh nor the connection
    // steps run.
    if (!publishCommandStatus(identify, &bmic, result)) return result;
    const bool rateLimit = controller.isTrue("ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED");
    const bool internal = port.hasAttributeValue("ATTR_NAME_PORT_LOCATION", "ATTR_VALUE_PORT_LOCATION_INTERNAL");
    const std::uint8_t id = Common::stringToUInt8(port.getAttributeString("ATTR_NAME_PORT_ID"));

    SenseControllerCommand<SenseSubsystemInformationTrait> subsystemCommand(0, 0, 0);
    SenseControllerCommand<SenseControllerParametersTrait> parametersCommand(0, 0, 0);
    // Both are sent; the port is refreshed only when both answered.
    const bool subsystemRead = subsystemCommand.execute(bmic);
    // Executed before the test, because calling it inside the && would skip it whenever the first
    // command failed. Neither outcome is put into result.
    const bool parametersRead = parametersCommand.execute(bmic);
    if (subsystemRead && parametersRead) {
        const Schema::ReplyBytes subsystem = bytesOf(subsystemCommand.data(), subsystemCommand.dataLength());
        const Schema::ReplyBytes parameters = bytesOf(parametersCommand.data(), parametersCommand.dataLength());
        const Schema::ReplyBytes identifyReply = bytesOf(identify.data(), identify.dataLength());
        // The port's position in its table; one outside the eight records
        // (or, for an external port, below the internal count) has none.
        const int index = internal ? int{id} : int{id} - int{Schema::replyByte(subsystem, kInternalPortCount)};
        // With 2 internal ports, external id 3 gives index 1, while external id 1 gives -1. The
        // signed type lets that negative value be rejected here before the cast to size_t.
        if (index >= 0 && index < static_cast<int>(kPortsPerGroup)) {
            const auto k = static_cast<std::size_t>(index);
            if (rateLimit) publishPhyMaxRateLimit(port, subsystem, internal, k);
            publishPortModeInfo(controller, port, portModeRecord(subsystem, internal, k), identifyReply, parameters, id);
            if (!internal) publishManagedCableInfo(controller, port, subsystem, k);
        }
    }

    // Checked after the refresh, which may have just set the number, and outside its block, so a
    // number the port already had still drives the steps when the refresh was skipped.
    if (port.hasAttribute("ATTR_NAME_PORT_CONNECTION_NUMBER")) {
        const std::uint8_t connection = Common::stringToUInt8(port.getAttributeString("ATTR_NAME_PORT_CONNECTION_NUMBER"));
        for (PortConnectionStep step : portConnectionSteps()) step(result, controller, bmic, port, connection);
    }
    return result;
}

Common::shared_ptr<Core::Filter> ReadPortInfo::pFilterImpl() {
    class ReadReadPortInfoFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device>) override { return Core::FilterReturn(); }
    };
    return Common::shared_ptr<Core::Filter>(new ReadReadPortInfoFilter());
}

Core::OperationReturn ReadPortInfo::visit(Schema::Port& port) {
    // A port without a parent yields an empty pointer, which the cast below turns into null and so
    // into the early return.
    Common::shared_ptr<Core::Device> owner =
        port.HasParent() ? findOwningArrayController(port.GetParent()) : Common::shared_ptr<Core::Device>();
    auto* controller = dynamic_cast<Schema::ArrayController*>(owner.get());
    if (controller == nullptr) return Core::OperationReturn();
    return publishPortInfo(port, *controller, *controller);
}

}  // namespace Operations
