// The port information reader against a simulated controller with two
// internal ports and one external port: what it refreshes, which record it
// reads for which port, and the steps it runs with the connection number.
#include "varn/operations/readers/read_port_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ports_server.h"
#include "../simulated_server.h"
#include "varn/operations/discovery/discover_ports.h"
#include "varn/schema/port.h"

namespace {

using simtest::DevicePtr;
using simtest::Devices;

void setValue(Core::Device& device, const std::string& name, const std::string& value) {
    device.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// What the reader refreshes (the rest is port discovery's alone).
const char* const kRefreshed[] = {
    "ATTR_NAME_PORT_PHY_RATE_MAX_LIMIT", "ATTR_NAME_SAS_ADDRESS",          "ATTR_NAME_PORT_CONNECTION_NUMBER",
    "ATTR_NAME_PORT_MODE",               "ATTR_NAME_PENDING_PORT_MODE",    "ATTR_NAME_PORT_MODE_SUPPORT_BITMAP",
    "ATTR_NAME_PORT_HAS_ONE_MODE",       "ATTR_NAME_PORT_MODE_CHANGED",    "ATTR_NAME_PORT_IS_BOOT_CONNECTOR",
    "ATTR_NAME_MANAGED_CABLE_CONNECTED", "ATTR_NAME_MANAGED_CABLE_HAS_LINK_FAULTS", "ATTR_NAME_MANAGED_CABLE_LENGTH",
    "ATTR_NAME_MANAGED_CABLE_PARTNO",    "ATTR_NAME_MANAGED_CABLE_REVISION", "ATTR_NAME_MANAGED_CABLE_SERIALNO",
};

struct StepCall {
    std::string port;
    unsigned connection;
};
std::vector<StepCall> stepCalls;

void recordStep(Core::OperationReturn& result, Core::Device&, BMICDevice&, Core::Device& port,
                std::uint8_t connection) {
    stepCalls.push_back({port.getAttributeString("ATTR_NAME_PORT_NAME"), connection});
    result.setAttribute(Core::Attribute("ATTR_NAME_STEP_RAN", Core::AttributeValue("yes")));
}

class PortInfoReader : public simtest::SimulatedServer {
protected:
    void SetUp() override {
        SimulatedServer::SetUp();
        ASSERT_TRUE(load(simtest::kTwoInternalOneExternalPorts, [] { Core::addDeviceClass<Schema::Port>("Schema::Port"); }));
        controller = controllers().at(0);
        setValue(*controller, "ATTR_NAME_HBA_MIXED_MODE_SUPPORTED", "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE");
        setValue(*controller, "ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED",
                 "ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED_TRUE");
        Operations::DiscoverPorts discover;
        ASSERT_TRUE(discover.visit(dynamic_cast<Schema::ArrayController&>(*controller)).isSuccess());
        ports = simtest::childrenOf<Schema::Port>(*controller);
        ASSERT_EQ(ports.size(), 3u);
        stepCalls.clear();
        Operations::portConnectionSteps().clear();
    }
    void TearDown() override {
        Operations::portConnectionSteps().clear();
        SimulatedServer::TearDown();
    }
    Core::OperationReturn read(Core::Device& port) {
        Operations::ReadPortInfo reader;
        return reader.visit(dynamic_cast<Schema::Port&>(port));
    }
    DevicePtr controller;
    Devices ports;  // 1I (id 1), 2I (id 0), 1E (id 2)
};

// Every port loses what the reader refreshes; reading it back gives the
// tree port discovery made.
TEST_F(PortInfoReader, ReadingEachPortRestoresWhatDiscoveryPublished) {
    for (const DevicePtr& port : ports) {
        for (const char* name : kRefreshed) port->removeAttribute(name);
        EXPECT_EQ(read(*port).getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    }
    const std::string got = simtest::dump(ports);
    EXPECT_EQ(got, simtest::readFile(CORVEX_TEST_DATA_DIR "/varn/operations/discovery/data/ports.xml")) << got;
}

// The controller changed since discovery: each port reads its own record.
TEST_F(PortInfoReader, EachPortReadsItsOwnRecordAndTheExternalOneItsCable) {
    auto& subsystem = model("live", "r4210").state().board.subsystem;
    subsystem.internalPorts[0].rateLimit = 9;
    subsystem.internalPorts[1].sasAddress = {0x50, 0x01, 0x43, 0x80, 0xAB, 0x12, 0xCD, 0x01};
    subsystem.externalPorts[0].cable->serialNumber = "KC0777";
    for (const DevicePtr& port : ports) read(*port);
    EXPECT_EQ(ports[1]->getAttributeString("ATTR_NAME_PORT_PHY_RATE_MAX_LIMIT"), "ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_3GB");
    EXPECT_EQ(ports[0]->getAttributeString("ATTR_NAME_SAS_ADDRESS"), "50014380AB12CD01");
    EXPECT_EQ(ports[2]->getAttributeString("ATTR_NAME_MANAGED_CABLE_SERIALNO"), "KC0777");
    EXPECT_EQ(ports[2]->getAttributeString("ATTR_NAME_SAS_ADDRESS"), "50014380AB12CD08");

    // Without rate-limit support the limit is left as it was.
    controller->removeAttribute("ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED");
    subsystem.internalPorts[0].rateLimit = 12;
    read(*ports[1]);
    EXPECT_EQ(ports[1]->getAttributeString("ATTR_NAME_PORT_PHY_RATE_MAX_LIMIT"), "ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_3GB");
}

// A port id that names no record of its table leaves the port as it was:
// an internal id past the eight records, an external id below the internal
// count.
TEST_F(PortInfoReader, APortOutsideItsTableKeepsItsAttributes) {
    struct Case {
        const char* location;
        const char* id;
    } cases[] = {{"ATTR_VALUE_PORT_LOCATION_INTERNAL", "8"},
                 {"ATTR_VALUE_PORT_LOCATION_EXTERNAL", "1"},
                 {"ATTR_VALUE_PORT_LOCATION_EXTERNAL", "10"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.location) + " " + c.id);
        DevicePtr port(new Schema::Port("", 7));
        ASSERT_TRUE(controller->AddDevice(port));
        setValue(*port, "ATTR_NAME_PORT_LOCATION", c.location);
        setValue(*port, "ATTR_NAME_PORT_ID", c.id);
        setValue(*port, "ATTR_NAME_SAS_ADDRESS", "kept");
        EXPECT_TRUE(read(*port).isSuccess());
        EXPECT_EQ(port->getAttributeString("ATTR_NAME_SAS_ADDRESS"), "kept");
        EXPECT_FALSE(port->hasAttribute("ATTR_NAME_PORT_PHY_RATE_MAX_LIMIT"));
        EXPECT_FALSE(port->hasAttribute("ATTR_NAME_MANAGED_CABLE_CONNECTED"));
        controller->RemoveDevice(port);
    }
}

TEST_F(PortInfoReader, ConnectionStepsRunWithTheConnectionNumberIntoTheResult) {
    Operations::addPortConnectionStep(recordStep);
    Operations::addPortConnectionStep(recordStep);  // once only
    Core::OperationReturn result = read(*ports[2]);
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STEP_RAN"), "yes");
    ASSERT_EQ(stepCalls.size(), 1u);
    EXPECT_EQ(stepCalls[0].port, "1E");
    EXPECT_EQ(stepCalls[0].connection, 2u);

    // A port without a connection number: no step.
    DevicePtr bare(new Schema::Port("", 9));
    ASSERT_TRUE(controller->AddDevice(bare));
    setValue(*bare, "ATTR_NAME_PORT_LOCATION", "ATTR_VALUE_PORT_LOCATION_INTERNAL");
    setValue(*bare, "ATTR_NAME_PORT_ID", "9");
    EXPECT_TRUE(read(*bare).isSuccess());
    EXPECT_EQ(stepCalls.size(), 1u);

    // A port without a controller above it: nothing sent, success.
    DevicePtr orphan(new Schema::Port("", 3));
    setValue(*orphan, "ATTR_NAME_PORT_CONNECTION_NUMBER", "3");
    const std::size_t sent = bmicOpcodes("r4210").size();
    EXPECT_TRUE(read(*orphan).isSuccess());
    EXPECT_EQ(bmicOpcodes("r4210").size(), sent);
    EXPECT_EQ(stepCalls.size(), 1u);
}

// A failed 66h or 64h leaves the port as it was, unreported, and the
// connection steps still run; a failed identify ends the visit with its
// status and runs nothing.
TEST_F(PortInfoReader, FailedCommands) {
    Operations::addPortConnectionStep(recordStep);
    auto& faults = machine->storage().findAdapter("live")->devices().byName("r4210")->faults;
    auto& subsystem = model("live", "r4210").state().board.subsystem;
    subsystem.externalPorts[0].cable->serialNumber = "KC0777";
    struct Case {
        std::uint8_t opcode;
        bool success;
        std::size_t steps;
    } cases[] = {{0x66, true, 1}, {0x64, true, 1}, {0x11, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.opcode));
        stepCalls.clear();
        sim::storage::DeviceFault fault;
        fault.bmicOpcode = c.opcode;
        fault.sense = sim::storage::fixedSense(4, 0x44, 0);
        faults = {fault};
        Core::OperationReturn result = read(*ports[2]);
        EXPECT_EQ(result.isSuccess(), c.success);
        EXPECT_EQ(ports[2]->getAttributeString("ATTR_NAME_MANAGED_CABLE_SERIALNO"), "KC0419");
        EXPECT_EQ(stepCalls.size(), c.steps);
    }
    faults.clear();
    read(*ports[2]);
    EXPECT_EQ(ports[2]->getAttributeString("ATTR_NAME_MANAGED_CABLE_SERIALNO"), "KC0777");
}

}  // namespace
