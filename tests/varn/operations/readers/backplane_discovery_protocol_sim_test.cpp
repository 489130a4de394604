// The backplane discovery protocol of a controller's connectors against the
// simulated controller: the ports that port discovery found get what the
// controller's GET_CURRENT replies and feature page 14/7 say about their
// connector; a failed sub-code is decoded from nothing.
#include <gtest/gtest.h>

#include <map>
#include <vector>
#include <string>

#include "../simulated_server.h"
#include "attribute_expectations.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/discover_ports.h"
#include "varn/operations/readers/backplane_discovery_protocol.h"
#include "varn/operations/readers/read_port_info.h"
#include "varn/schema/port.h"

namespace {

using ReaderTest::Expected;
using ReaderTest::no;
using ReaderTest::yes;
using simtest::DevicePtr;

// Four ports: 1I on connector 0 (4 PHYs), 2I on connector 1 (8 PHYs), 1E on
// connector 2 (4 PHYs) and 2E on connector 20, which has no record.
std::string server(const std::string& faults = "") {
    // The faults text lands inside the device object, right after the backplaneDiscovery member
    // closes, so it must be empty or start with a comma and hold whole members, as in `, "faults":
    // [...]`. The phyMap numbers are bit masks, one bit for each PHY: 15 is 000Fh and gives 4
    // PHYs, 65280 is FF00h and gives 8. The linkWidths value 5 is binary 101, which the cases
    // below read as widths 1 and 4 but not 2. Changing a number here means recomputing the target
    // counts and protocols the cases expect.
    return R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 16,
     "raidSupport": {"featurePages": true},
     "controllerFeatures": {"flags": ["backplaneDiscoveryProtocol", "bpGetCurrent"]},
     "board": {"subsystem": {
       "internalPorts": [{"name": "1I", "phyMap": 15, "connection": 0}, {"name": "2I", "phyMap": 65280, "connection": 1}],
       "externalPorts": [{"name": "1E", "phyMap": 3840, "connection": 2}, {"name": "2E", "phyMap": 61440, "connection": 20}]}},
     "backplaneDiscovery": {"linkWidths": 5, "connectors": [
       {"connector": 0, "protocol": 5, "found": 6, "width": 4, "default": 0, "supported": "0x23"},
       {"connector": 1, "protocol": 7, "found": 11, "width": 2, "nextReboot": 0, "nextRebootWidth": 4, "default": 7,
        "supported": "0x80"},
       {"connector": 2, "protocol": 3, "found": 20, "width": 3, "nextReboot": 7, "nextRebootWidth": 1, "default": 4,
        "supported": "0x84"},
       {"connector": 15, "protocol": 2}]})" +
           faults + R"(}]}]})";
}

// The list that only() takes for its absence checks. An attribute missing from it can appear on a
// port unexpectedly without failing a case, so a new attribute of the reader belongs here too.
const char* const kAttributes[] = {
    "ATTR_NAME_LINK_WIDTH", "ATTR_NAME_BP_CURRENT_DISCOVERY_PROTOCOL", "ATTR_NAME_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL",
    "ATTR_NAME_BP_NEXT_REBOOT_LINK_WIDTH", "ATTR_NAME_BP_DEFAULT_DISCOVERY_PROTOCOL",
    "ATTR_NAME_BP_FOUND_CONNECTOR_PROTOCOL", "ATTR_NAME_BP_DISCOVERY_PROTOCOL_AUTODETECT_SUPPORTED",
    "ATTR_NAME_BP_DISCOVERY_PROTOCOL_UBM_SAS_SATA_SUPPORTED", "ATTR_NAME_BP_DISCOVERY_PROTOCOL_SGPIO_SUPPORTED",
    "ATTR_NAME_BP_DISCOVERY_PROTOCOL_UBM_PCIE_SUPPORTED", "ATTR_NAME_BP_DISCOVERY_PROTOCOL_VPP_SUPPORTED",
    "ATTR_NAME_BP_DISCOVERY_PROTOCOL_DIRECT_ATTACH_SUPPORTED", "ATTR_NAME_PORT_LINK_WIDTH_1_SUPPORTED",
    "ATTR_NAME_PORT_LINK_WIDTH_2_SUPPORTED", "ATTR_NAME_PORT_LINK_WIDTH_4_SUPPORTED", "ATTR_NAME_CURRENT_TARGET_COUNT",
    "ATTR_NAME_PENDING_TARGET_COUNT"};

// Every backplane attribute absent but those given.
Expected only(const Expected& given) {
    // Starts with every listed name as absent and then overwrites by index, so a given value wins
    // over the "-". A given name that is not in the list is still added and checked.
    Expected all;
    for (const char* name : kAttributes) all[name] = "-";
    for (const auto& [name, value] : given) all[name] = value;
    return all;
}

// The six supported-protocol attributes from a bit set, lowest first.
Expected supported(const std::string& bits) {
    // The order fixes what each position of the bits text means; it is not the bit position in the
    // simulated "supported" mask. For 0x23 (bits 0, 1 and 5) the expected text is "110100", and
    // for 0x80 (bit 7) it is "000001".
    const char* names[] = {"AUTODETECT", "UBM_SAS_SATA", "SGPIO", "UBM_PCIE", "VPP", "DIRECT_ATTACH"};
    Expected out;
    for (int i = 0; i < 6; ++i) {
        // The stem serves both the attribute's name and its value. For SGPIO it gives the name
        // ATTR_NAME_BP_DISCOVERY_PROTOCOL_SGPIO_SUPPORTED, and yes() wraps the same stem as
        // ATTR_VALUE_..._TRUE.
        const std::string stem = std::string("BP_DISCOVERY_PROTOCOL_") + names[i] + "_SUPPORTED";
        // The text needs at least six characters, since each position is indexed without a length
        // check; a character other than '1' counts as not supported. Unsupported protocols are
        // expected to be present with a FALSE value, not to be absent.
        out["ATTR_NAME_" + stem] = bits[i] == '1' ? yes(stem) : no(stem);
    }
    return out;
}

// Takes the first map by value, so the caller's map is not changed. The insert skips names already
// present: on a duplicate the first map's value stays, the opposite of only().
Expected merged(Expected a, const Expected& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// Builds the value text of one of the protocol attributes: "CURRENT" and "UBM_PCIE" give
// ATTR_VALUE_BP_CURRENT_DISCOVERY_PROTOCOL_UBM_PCIE.
std::string protocol(const char* which, const char* name) {
    return std::string("ATTR_VALUE_BP_") + which + "_DISCOVERY_PROTOCOL_" + name;
}

// Fixture that loads the simulated controller, discovers its ports and runs the reader on one port
// at a time. A test calls start() before anything else, because read() and rebootRequired() use
// the controller and ports it fills in. Attributes stay on these devices between reads, so the
// order of reads within a test matters.
class BackplaneDiscoveryProtocolTest : public simtest::SimulatedServer {
protected:
    // Returns void because the ASSERT macros leave the enclosing function with a plain return.
    void start(const std::string& faults = "") {
        ASSERT_TRUE(load(server(faults), [] { Core::addDeviceClass<Schema::Port>("Schema::Port"); }));
        controller = controllers().at(0);
        // Set by hand, so the reader's precondition holds without running a controller reader
        // first. A test that wants the opposite has to change it after start().
        controller->setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT",
                                                 "ATTR_VALUE_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT_TRUE"));
        // Ports name their connection numbers on a controller with mixed mode.
        controller->setAttribute(Core::Attribute("ATTR_NAME_HBA_MIXED_MODE_SUPPORTED",
                                                 "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE"));
        // The cast to a reference throws std::bad_cast if the first controller is of another type,
        // so the test stops here and not on a null pointer later.
        Operations::DiscoverPorts().visit(dynamic_cast<Schema::ArrayController&>(*controller));
        for (const auto& port : simtest::childrenOf<Schema::Port>(*controller))
            ports[port->getAttributeString("ATTR_NAME_PORT_NAME")] = port;
        // The map is keyed by port name, so a port that was not found, or two ports sharing a
        // name, would show as a count other than four.
        ASSERT_EQ(ports.size(), 4u);
        // Checks that discovery gave the port its connection number, which read() depends on. Port
        // 2E is the one whose connector has no record, so its empty result below must come from
        // the number 20 and not from a missing number.
        ASSERT_EQ(ports["2E"]->getAttributeString("ATTR_NAME_PORT_CONNECTION_NUMBER"), "20");
    }
    // Calls the reader directly, without the port information reader around it. Each call begins
    // with a fresh success result, so a failure seen afterwards comes from this read alone. An
    // unknown port name throws from at().
    Core::OperationReturn read(const std::string& name) {
        Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
        Core::Device& port = *ports.at(name);
        auto& array = dynamic_cast<Schema::ArrayController&>(*controller);
        Operations::publishBackplaneDiscoveryProtocol(
            result, array, array, port, Common::stringToUInt8(port.getAttributeString("ATTR_NAME_PORT_CONNECTION_NUMBER")));
        return result;
    }
    // The mark sits on the controller and not on the port, so all ports share it; "-" means that
    // no read has set it so far.
    std::string rebootRequired() { return ReaderTest::valueOf(*controller, "ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL"); }

    DevicePtr controller;
    std::map<std::string, DevicePtr> ports;
};

// The cases share one controller and must run in this order. 1I comes first to show that equal
// protocols leave the reboot mark absent. 2I then sets it, and 2E, which publishes nothing,
// expects it still to be TRUE from the earlier reads.
TEST_F(BackplaneDiscoveryProtocolTest, EachPortCarriesItsConnectorsProtocols) {
    start();
    struct Case {
        const char* port;
        // Lists just the attributes that should be present; the loop passes it through only(), so
        // the rest of the known names are checked as absent.
        Expected want;
        const char* rebootRequired;  // on the controller afterwards
    } cases[] = {
        // UBM for PCIe now and after the reboot: no reboot needed; no direct
        // attach support, so no widths or targets.
        {"1I",
         merged(supported("110100"),
                {{"ATTR_NAME_LINK_WIDTH", "4"},
                 {"ATTR_NAME_BP_CURRENT_DISCOVERY_PROTOCOL", protocol("CURRENT", "UBM_PCIE")},
                 {"ATTR_NAME_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL", protocol("NEXT_REBOOT", "UBM_PCIE")},
                 {"ATTR_NAME_BP_NEXT_REBOOT_LINK_WIDTH", "4"},
                 {"ATTR_NAME_BP_DEFAULT_DISCOVERY_PROTOCOL", protocol("DEFAULT", "AUTODETECT")},
                 {"ATTR_NAME_BP_FOUND_CONNECTOR_PROTOCOL",
                  "ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_I2C_ZJE_UBM_BACKPLANE"}}),
         "-"},
        // Direct attach now, autodetect after the reboot: 8 PHYs at width 2
        // make 4 targets; widths 1 and 4 supported (05h).
        {"2I",
         merged(supported("000001"),
                {{"ATTR_NAME_LINK_WIDTH", "2"},
                 {"ATTR_NAME_BP_CURRENT_DISCOVERY_PROTOCOL", protocol("CURRENT", "DIRECT_ATTACH")},
                 {"ATTR_NAME_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL", protocol("NEXT_REBOOT", "AUTODETECT")},
                 {"ATTR_NAME_BP_NEXT_REBOOT_LINK_WIDTH", "4"},
                 {"ATTR_NAME_BP_DEFAULT_DISCOVERY_PROTOCOL", protocol("DEFAULT", "DIRECT_ATTACH")},
                 {"ATTR_NAME_BP_FOUND_CONNECTOR_PROTOCOL", "ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_DIRECT_ATTACH"},
                 {"ATTR_NAME_PORT_LINK_WIDTH_1_SUPPORTED", yes("PORT_LINK_WIDTH_1_SUPPORTED")},
                 {"ATTR_NAME_PORT_LINK_WIDTH_2_SUPPORTED", no("PORT_LINK_WIDTH_2_SUPPORTED")},
                 {"ATTR_NAME_PORT_LINK_WIDTH_4_SUPPORTED", yes("PORT_LINK_WIDTH_4_SUPPORTED")},
                 {"ATTR_NAME_CURRENT_TARGET_COUNT", "ATTR_VALUE_CURRENT_TARGET_COUNT_4"}}),
         "ATTR_VALUE_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL_TRUE"},
        // Codes 3 and 4 and a found code past the table are unknown; direct
        // attach after the reboot at width 1: 4 pending targets (the current
        // width 3 gives 1, but the current protocol is not direct attach).
        {"1E",
         merged(supported("001001"),
                {{"ATTR_NAME_LINK_WIDTH", "3"},
                 {"ATTR_NAME_BP_CURRENT_DISCOVERY_PROTOCOL", protocol("CURRENT", "UNKNOWN")},
                 {"ATTR_NAME_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL", protocol("NEXT_REBOOT", "DIRECT_ATTACH")},
                 {"ATTR_NAME_BP_NEXT_REBOOT_LINK_WIDTH", "1"},
                 {"ATTR_NAME_BP_DEFAULT_DISCOVERY_PROTOCOL", protocol("DEFAULT", "UNKNOWN")},
                 {"ATTR_NAME_BP_FOUND_CONNECTOR_PROTOCOL", "ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_UNKNOWN"},
                 {"ATTR_NAME_PORT_LINK_WIDTH_1_SUPPORTED", yes("PORT_LINK_WIDTH_1_SUPPORTED")},
                 {"ATTR_NAME_PORT_LINK_WIDTH_2_SUPPORTED", no("PORT_LINK_WIDTH_2_SUPPORTED")},
                 {"ATTR_NAME_PORT_LINK_WIDTH_4_SUPPORTED", yes("PORT_LINK_WIDTH_4_SUPPORTED")},
                 {"ATTR_NAME_PENDING_TARGET_COUNT", "ATTR_VALUE_PENDING_TARGET_COUNT_4"}}),
         "ATTR_VALUE_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL_TRUE"},
        // Connector 20 has no record in either reply: nothing at all.
        {"2E", only({}), "ATTR_VALUE_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL_TRUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        Core::OperationReturn result = read(c.port);
        EXPECT_TRUE(result.isSuccess());
        ReaderTest::expectAll(*ports.at(c.port), only(c.want), c.port);
        EXPECT_EQ(rebootRequired(), c.rebootRequired);
    }
}

// As the port information reader's connection step: the port reader reads
// the connector's protocols with the connection number it refreshed.
TEST_F(BackplaneDiscoveryProtocolTest, ThePortReaderReadsItsConnectorsProtocols) {
    start();
    // The step list is shared beyond this test, so it is emptied first to make the protocol reader
    // the sole step, and emptied again right after the read so that the step does not run in other
    // tests.
    Operations::portConnectionSteps().clear();
    Operations::addPortConnectionStep(Operations::publishBackplaneDiscoveryProtocol);
    Core::OperationReturn result = ports.at("2I")->PerformOperation(
        Common::shared_ptr<Core::DeviceOperation>(new Operations::ReadPortInfo()));
    Operations::portConnectionSteps().clear();
    EXPECT_TRUE(result.isSuccess());
    // Checks two attributes without only(). The target count of 4 comes from 8 PHYs at width 2, so
    // it also shows that the link width was decoded.
    ReaderTest::expectAll(*ports.at("2I"),
                          {{"ATTR_NAME_BP_CURRENT_DISCOVERY_PROTOCOL", protocol("CURRENT", "DIRECT_ATTACH")},
                           {"ATTR_NAME_CURRENT_TARGET_COUNT", "ATTR_VALUE_CURRENT_TARGET_COUNT_4"}},
                          "2I");
    EXPECT_EQ(rebootRequired(), "ATTR_VALUE_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL_TRUE");
}

// Nothing is sent to a controller that cannot report the protocols.
TEST_F(BackplaneDiscoveryProtocolTest, AControllerWithoutGetCurrentIsNotAsked) {
    start();
    controller->setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT",
                                             "ATTR_VALUE_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT_FALSE"));
    // Discovery in start() may already have sent commands, so the test compares counts instead of
    // expecting an empty log. An unchanged count covers the feature page read as well as the
    // protocol command.
    const std::size_t before = bmicOpcodes("r4210").size();
    // Skipping an incapable controller counts as success, not as an error.
    EXPECT_TRUE(read("2I").isSuccess());
    EXPECT_EQ(bmicOpcodes("r4210").size(), before);
    ReaderTest::expectAll(*ports.at("2I"), only({}), "2I");
}

// A sub-code that fails reports its status in the result; what it would
// have given stays unknown, and later sub-codes are not sent. The reboot mark
// needs both the current and the next-reboot replies.
TEST_F(BackplaneDiscoveryProtocolTest, AFailedSubCodeIsNotDecoded) {
    // A fragment without outer braces, to be placed last in a fault object; each case adds the
    // closing brace itself. The sense key 5 is what the result must report below.
    const std::string refused = R"("sense": {"key": 5, "asc": "0x24", "ascq": 0})";
    struct Case {
        const char* name;
        std::string fault;
        std::size_t sent;  // 83h commands sent
        // Checked as it stands, without only(): names left out, such as the supported protocols
        // and widths, are not checked, and absence has to be written as "-". Note that a refused
        // reply leaves the link width absent but the next-reboot width present as "0".
        Expected want;
    } cases[] = {
        {"current refused",
         R"({"opcode": "0x26", "bmicOpcode": "0x83", "reply": "checkCondition", "count": 1, )" + refused + "}",
         1,
         {{"ATTR_NAME_LINK_WIDTH", "-"},
          {"ATTR_NAME_BP_CURRENT_DISCOVERY_PROTOCOL", protocol("CURRENT", "UNKNOWN")},
          {"ATTR_NAME_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL", protocol("NEXT_REBOOT", "UNKNOWN")},
          {"ATTR_NAME_BP_NEXT_REBOOT_LINK_WIDTH", "0"},
          {"ATTR_NAME_BP_DEFAULT_DISCOVERY_PROTOCOL", protocol("DEFAULT", "UNKNOWN")},
          {"ATTR_NAME_BP_FOUND_CONNECTOR_PROTOCOL", "ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_UNKNOWN"},
          {"ATTR_NAME_CURRENT_TARGET_COUNT", "-"}}},
        {"next reboot refused",
         R"({"opcode": "0x26", "bmicOpcode": "0x83", "reply": "checkCondition", "after": 1, "count": 1, )" + refused + "}",
         2,
         {{"ATTR_NAME_LINK_WIDTH", "2"},
          {"ATTR_NAME_BP_CURRENT_DISCOVERY_PROTOCOL", protocol("CURRENT", "DIRECT_ATTACH")},
          {"ATTR_NAME_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL", protocol("NEXT_REBOOT", "UNKNOWN")},
          {"ATTR_NAME_BP_NEXT_REBOOT_LINK_WIDTH", "0"},
          {"ATTR_NAME_BP_DEFAULT_DISCOVERY_PROTOCOL", protocol("DEFAULT", "UNKNOWN")},
          {"ATTR_NAME_BP_FOUND_CONNECTOR_PROTOCOL", "ATTR_VALUE_BP_FOUND_CONNECTOR_PROTOCOL_DIRECT_ATTACH"},
          {"ATTR_NAME_CURRENT_TARGET_COUNT", "ATTR_VALUE_CURRENT_TARGET_COUNT_4"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework runs SetUp and TearDown once for a whole test, so each case restarts the
        // simulator by hand. Tearing down first keeps the calls paired: the framework's own SetUp
        // is undone here, and its final TearDown closes the last case.
        TearDown();
        SetUp();
        // Without this, ports of the previous case would stay under the same names and could
        // satisfy the count check in start() even if discovery found fewer.
        ports.clear();
        start(R"(, "faults": [)" + c.fault + "]");
        const std::size_t before = bmicOpcodes("r4210").size();
        Core::OperationReturn result = read("2I");
        EXPECT_FALSE(result.isSuccess());
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_SENSE_KEY"), "5");
        ReaderTest::expectAll(*ports.at("2I"), c.want, c.name);
        // In the second case the current protocol is known to be direct attach while the next one
        // is unknown. They differ, yet this must not be taken as a pending change.
        EXPECT_EQ(rebootRequired(), "-") << "never decoded from a reply that did not come";
        // The sub-codes sent, then the feature pages (their failure would not count).
        std::vector<std::string> opcodes = bmicOpcodes("r4210");
        // Drops the commands logged during start(), leaving those of this read. The cast is there
        // because iterator offsets are signed.
        opcodes.erase(opcodes.begin(), opcodes.begin() + static_cast<std::ptrdiff_t>(before));
        std::vector<std::string> want(c.sent, "83");
        // The feature page read follows even after a refused sub-code. The comparison is exact in
        // order and number: the first case expects 83, 61 and the second 83, 83, 61, so an extra
        // sub-code would fail it.
        want.push_back("61");
        EXPECT_EQ(opcodes, want);
    }
}

}  // namespace
