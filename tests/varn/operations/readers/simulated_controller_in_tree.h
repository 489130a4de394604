#pragma once
// The readers' simulated controller: one RAID controller "ra4210" behind the
// CISS adapter "ciss0" of a scenario, and the array controller in the tree
// as discovery leaves it (named, the controller information operation
// registered), ready to be reenumerated.
#include <cstdint>
#include <map>
#include <string>

#include "../simulated_server.h"
#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "varn/core/device_operation.h"
#include "varn/core/visitor_debug_xml.h"
#include "varn/operations/readers/read_array_controller_info.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/mod_root.h"
#include "varn/sysmod/device_address.h"

namespace ReaderTest {

// The device address of the controller behind "ciss0".
inline std::string controllerAddress() {
    using namespace Interface::SysMod;
    DeviceAddressFields fields;
    fields[FieldNodePath] = "\\\\?\\ciss0";
    fields[FieldProtocol] = "0";
    fields[FieldProtocolAddress] = "CISS:0000000000000000";
    fields[FieldParentProtocolAddress] = fields[FieldProtocolAddress];
    fields[FieldDeviceKind] = "ARRAY_CONTROLLER";
    return JoinDeviceAddress(fields);
}

// The scenario of the controller (firmware 4.11, reading its feature pages
// or not) with the given members (JSON text after the fixed ones).
inline std::string controllerScenario(const std::string& members, bool featurePages = true) {
    return R"({"adapters": [{"name": "ciss0", "kind": "cissController", "interfacePath": "\\\\?\\ciss0",
                "instanceId": "PCI\\CISS0\\1", "devices": [{"kind": "raidController", "name": "ra4210",
                "firmwareVersion": "4.11", "vendorId": "KAVEL", "productId": "RA4210", "raidSupport": {"featurePages": )" +
           std::string(featurePages ? "true" : "false") + "}" + (members.empty() ? "" : ", " + members) + "}]}]}";
}

// The attribute lines of the device's debug XML dump.
inline std::string attributeLines(Core::Device& device) {
    const std::string text = simtest::dump({device.SharedThis()});
    std::string lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.rfind("<Attribute ", 0) == 0) lines += line + "\n";
        at = end + 1;
    }
    return lines;
}

// How the controller stands in the tree.
struct ControllerSetup {
    std::string name = "ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K003";  // its "ATTR_NAME_CONTROLLER_NAME"
    std::map<std::string, std::string> before;                     // attributes it carries already
    std::uint16_t maxLogicalDrives = 64;
    std::uint16_t maxPhysicalDrives = 256;
    bool trace = false;  // the simulator's request trace into a scratch file

    ControllerSetup& named(const std::string& text) { return name = text, *this; }
    ControllerSetup& carrying(const std::map<std::string, std::string>& attributes) {
        return before = attributes, *this;
    }
    ControllerSetup& limits(std::uint16_t logicalDrives, std::uint16_t physicalDrives) {
        maxLogicalDrives = logicalDrives;
        maxPhysicalDrives = physicalDrives;
        return *this;
    }
    ControllerSetup& traced() { return trace = true, *this; }
};

// The simulated machine of a scenario and the controller in the tree. A
// scenario that does not load leaves its error and no controller.
class SimulatedControllerInTree {
public:
    explicit SimulatedControllerInTree(const std::string& scenario, const ControllerSetup& setup = {}) {
        if (setup.trace) {
            traceFile_ = dir_.file("trace.txt");
            platform::setEnv("CORVEX_SIM_TRACE", traceFile_);
        }
        std::string error;
        machine_ = sim::Machine::fromJson(scenario, error);
        if (!machine_) {
            error_ = error;
            return;
        }
        platform::useSimulatedMachine(machine_);
        root_ = (new Schema::ModRoot())->SharedThis();
        std::string address = controllerAddress();
        controller_.reset(new Schema::ArrayController(address, setup.maxLogicalDrives, setup.maxPhysicalDrives,
                                                      Schema::ArrayController::MakeIdentityText(address)));
        root_->AddDevice(controller_);
        controller_->setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_NAME", setup.name));
        for (const auto& [attribute, value] : setup.before) controller_->setAttribute(Core::Attribute(attribute, value));
        DeviceOperationRegistry<Schema::ArrayController>::operations().push_back(
            Common::shared_ptr<Core::DeviceOperation>(new Operations::ReadArrayControllerInfo()));
    }
    ~SimulatedControllerInTree() {
        DeviceOperationRegistry<Schema::ArrayController>::operations().clear();
        if (!traceFile_.empty()) platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
    }
    SimulatedControllerInTree(const SimulatedControllerInTree&) = delete;
    SimulatedControllerInTree& operator=(const SimulatedControllerInTree&) = delete;

    // Both passes of a reenumeration of the controller; answers the
    // operation's results (none without a controller).
    Core::Device::Results reenumerate() {
        Core::Device::Results results;
        if (!controller_) return results;
        Core::Device::ReenumeratePredicate predicate;
        controller_->Reenumerate(results, predicate);
        return results;
    }

    const std::string& error() const { return error_; }
    // The attribute's text; "-" when the controller does not have it.
    std::string operator[](const std::string& name) const {
        if (!controller_ || !controller_->hasAttribute(name)) return "-";
        return controller_->getAttributeString(name);
    }
    const Common::shared_ptr<Schema::ArrayController>& controller() const { return controller_; }
    // The request trace so far (with setup.trace).
    std::string trace() const { return traceFile_.empty() ? std::string() : simtest::readFile(traceFile_); }
    // The controller's debug XML dump, and its attribute lines.
    std::string dump() const { return simtest::dump({controller_}); }
    std::string attributeDump() const { return attributeLines(*controller_); }

private:
    testsupport::ScratchDir dir_;
    std::string traceFile_;
    std::string error_;
    std::shared_ptr<sim::Machine> machine_;
    Common::shared_ptr<Core::Device> root_;
    Common::shared_ptr<Schema::ArrayController> controller_;
};

}  // namespace ReaderTest
