// Controller ports: the port section decoded from replies built here (mode
// and cable attributes, counts beyond the tables, naming), and the
// discovery of a simulated controller's ports compared with the expected
// tree.
#include "varn/operations/discovery/discover_ports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../ports_server.h"
#include "../simulated_server.h"
#include "discovery_test_devices.h"
#include "varn/operations/discovery/port_attributes.h"
#include "varn/schema/port.h"

namespace {

using simtest::DevicePtr;
using simtest::Devices;
using Bytes = std::vector<std::uint8_t>;

// Sets whatever text the caller passes, not just true values; the sort test uses it for port names
// and IDs.
void setTrue(Core::Device& device, const std::string& name, const std::string& value) {
    device.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// Copies the characters without a terminator and without a bounds check, so the caller must leave
// room for the text in the buffer.
void putText(Bytes& b, std::size_t at, const std::string& text) { std::memcpy(&b[at], text.data(), text.size()); }

DevicePtr newPort() { return DevicePtr(new Schema::Port("0", 0)); }

TEST(PortAttributes, ModesFollowTheRecordAndThePendingTable) {
    struct Case {
        // Mixed-mode support decides whether mode attributes appear at all; the run-time flag then
        // decides whether the pending table counts.
        const char* what;
        bool mixed, runtime;
        std::uint8_t mode, pending, support;
        // An empty text means that the port must read as empty for that attribute. The change is
        // judged on the clamped modes: 5 and 7 differ, but both become unknown, so the second case
        // expects no change.
        const char *modeText, *pendingText, *oneMode, *changed;
    } cases[] = {
        {"HBA pending RAID", true, false, 1, 0, 0x03, "ATTR_VALUE_PORT_MODE_HBA", "ATTR_VALUE_PENDING_PORT_MODE_VOREL",
         "ATTR_VALUE_PORT_HAS_ONE_MODE_FALSE", "ATTR_VALUE_PORT_MODE_CHANGED_TRUE"},
        {"both above 2 clamp to unknown", true, false, 5, 7, 0x81, "ATTR_VALUE_PORT_MODE_UNKNOWN",
         "ATTR_VALUE_PENDING_PORT_MODE_UNKNOWN", "ATTR_VALUE_PORT_HAS_ONE_MODE_TRUE",
         "ATTR_VALUE_PORT_MODE_CHANGED_FALSE"},
        {"run-time change: no pending mode, yet changed", true, true, 1, 0, 0x00, "ATTR_VALUE_PORT_MODE_HBA", "",
         "ATTR_VALUE_PORT_HAS_ONE_MODE_TRUE", "ATTR_VALUE_PORT_MODE_CHANGED_TRUE"},
        {"no mixed mode: no mode attributes", false, false, 1, 0, 0x03, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DevicePtr controller = newPort();  // any device carries the controller's attributes
        if (c.mixed) setTrue(*controller, "ATTR_NAME_HBA_MIXED_MODE_SUPPORTED", "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE");
        if (c.runtime)
            setTrue(*controller, "ATTR_NAME_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED",
                    "ATTR_VALUE_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED_TRUE");
        Bytes record(32, 0), parameters(512, 0);
        // Gives the bytes 50, 61, 72 and so on up to C7, all different, so that a swapped or
        // skipped byte would show in the SAS address expected below.
        for (std::uint8_t i = 0; i < 8; ++i) record[i] = static_cast<std::uint8_t>(0x50 + i * 0x11);
        record[8] = 9;  // connection number
        record[9] = c.mode;
        record[10] = c.support;
        record[12] = 1;
        // The pending modes start at byte 207 and are indexed by the record's connection number 9,
        // which makes this byte 216. The 4 passed to the call below would point at byte 211, which
        // stays zero.
        parameters[207 + 9] = c.pending;
        DevicePtr port = newPort();
        Operations::publishPortModeInfo(*controller, *port, record, {}, parameters, 4);
        EXPECT_EQ(port->getAttributeString("ATTR_NAME_SAS_ADDRESS"), "5061728394A5B6C7");
        // With mixed mode the connection number comes from the record; without it the number
        // passed by the caller, 4, is used. The SAS address above is published either way.
        EXPECT_EQ(port->getAttributeString("ATTR_NAME_PORT_CONNECTION_NUMBER"), c.mixed ? "9" : "4");
        EXPECT_EQ(port->getAttributeString("ATTR_NAME_PORT_MODE"), c.modeText);
        EXPECT_EQ(port->getAttributeString("ATTR_NAME_PENDING_PORT_MODE"), c.pendingText);
        EXPECT_EQ(port->getAttributeString("ATTR_NAME_PORT_HAS_ONE_MODE"), c.oneMode);
        EXPECT_EQ(port->getAttributeString("ATTR_NAME_PORT_MODE_CHANGED"), c.changed);
        EXPECT_EQ(port->getAttributeString("ATTR_NAME_PORT_IS_BOOT_CONNECTOR"),
                  c.mixed ? "ATTR_VALUE_PORT_IS_BOOT_CONNECTOR_TRUE" : "");
    }
    // Codes without a rate of their own, here 0, 7 and 13, read as no limit, while 12 just below
    // the last of them is a real one.
    for (std::uint8_t code : {0, 7, 13}) EXPECT_EQ(Operations::phyRateMaxLimitValue(code), "ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_DISABLE");
    EXPECT_EQ(Operations::phyRateMaxLimitValue(12), "ATTR_VALUE_PORT_PHY_RATE_MAX_LIMIT_24GB");
}

// The length field at 704 and the real size are set apart, so that a test can let a reply claim
// more than it holds. The vector is cut last because the length must first be written inside it.
Bytes subsystemReply(std::uint32_t length = 2048, std::size_t size = 2048) {
    Bytes b(2048, 0);
    std::memcpy(&b[704], &length, 4);
    b.resize(size);
    return b;
}

TEST(PortAttributes, ManagedCableFollowsTheFlagsAndTheLength) {
    DevicePtr controller = newPort();
    DevicePtr port = newPort();
    Bytes reply = subsystemReply();
    // Bits 0, 16 and 17 are set, and three flag attributes are expected: connected, communication
    // error and firmware disabled.
    const std::uint32_t flags = 0x00030001;
    // Cable records are 40 bytes each from 1260 on, so port 1 owns the bytes 1300 to 1339.
    std::memcpy(&reply[1260 + 40], &flags, 4);  // external port 1
    putText(reply, 1260 + 40 + 4, "PN-100");
    putText(reply, 1260 + 40 + 20, "B1");
    // Sixteen blanks fill the serial number from offset 22 up to the length at offset 38.
    putText(reply, 1260 + 40 + 22, "                ");
    // The cable length is stored low byte first: 2C 01 is 0x012C, which is 300.
    reply[1260 + 40 + 38] = 0x2C;
    reply[1260 + 40 + 39] = 0x01;
    Operations::publishManagedCableInfo(*controller, *port, reply, 1);
    EXPECT_EQ(port->getAttributeString("ATTR_NAME_MANAGED_CABLE_CONNECTED"), "ATTR_VALUE_MANAGED_CABLE_CONNECTED_TRUE");
    EXPECT_EQ(port->getAttributeString("ATTR_NAME_MANAGED_CABLE_FW_COMMUNICATION_ERROR"),
              "ATTR_VALUE_MANAGED_CABLE_FW_COMMUNICATION_ERROR_TRUE");
    EXPECT_EQ(port->getAttributeString("ATTR_NAME_MANAGED_CABLE_FW_DISABLED"), "ATTR_VALUE_MANAGED_CABLE_FW_DISABLED_TRUE");
    // These two flags are off and leave no attribute behind, unlike the connected state, which is
    // published as false too.
    EXPECT_FALSE(port->hasAttribute("ATTR_NAME_MANAGED_CABLE_NON_ZJ_CABLE_CONNECTED"));
    EXPECT_FALSE(port->hasAttribute("ATTR_NAME_MANAGED_CABLE_HAS_LINK_FAULTS"));
    EXPECT_EQ(port->getAttributeString("ATTR_NAME_MANAGED_CABLE_LENGTH"), "300");
    EXPECT_EQ(port->getAttributeString("ATTR_NAME_MANAGED_CABLE_PARTNO"), "PN-100");
    EXPECT_EQ(port->getAttributeString("ATTR_NAME_MANAGED_CABLE_REVISION"), "B1");
    // The two checks together tell a serial number trimmed to nothing from one that was not
    // published.
    EXPECT_TRUE(port->hasAttribute("ATTR_NAME_MANAGED_CABLE_SERIALNO"));
    EXPECT_EQ(port->getAttributeString("ATTR_NAME_MANAGED_CABLE_SERIALNO"), "");

    // Port 0 has no cable connected.
    DevicePtr other = newPort();
    Operations::publishManagedCableInfo(*controller, *other, reply, 0);
    EXPECT_EQ(other->getAttributeString("ATTR_NAME_MANAGED_CABLE_CONNECTED"), "ATTR_VALUE_MANAGED_CABLE_CONNECTED_FALSE");

    // A reply too short for cable records: everything goes, nothing comes.
    Operations::publishManagedCableInfo(*controller, *port, subsystemReply(1260), 1);
    // The port still carried the values of the first call, so the call also has to remove what it
    // can no longer read.
    EXPECT_FALSE(port->hasAttribute("ATTR_NAME_MANAGED_CABLE_CONNECTED"));
    EXPECT_FALSE(port->hasAttribute("ATTR_NAME_MANAGED_CABLE_LENGTH"));
    // A length field claiming more than arrived: a record the reply does not
    // hold whole is as one the length does not name (nothing is published,
    // never "no cable"); one held to its last byte is read.
    for (std::size_t cut : {1270u, 1300u, 1339u}) {
        // A stale value is planted before each call, since an untouched port would pass the check
        // without proving a removal. Port 1's record ends at byte 1340, so a cut at 1339 misses it
        // by one byte.
        port->setAttribute(Core::Attribute("ATTR_NAME_MANAGED_CABLE_CONNECTED", Core::AttributeValue("stale")));
        Operations::publishManagedCableInfo(*controller, *port, subsystemReply(4096, cut), 1);
        EXPECT_FALSE(port->hasAttribute("ATTR_NAME_MANAGED_CABLE_CONNECTED")) << cut;
    }
    // 1340 is 1260 plus two records of 40 bytes. The record is complete and zero, hence a definite
    // false.
    Operations::publishManagedCableInfo(*controller, *port, subsystemReply(4096, 1340), 1);
    EXPECT_EQ(port->getAttributeString("ATTR_NAME_MANAGED_CABLE_CONNECTED"), "ATTR_VALUE_MANAGED_CABLE_CONNECTED_FALSE");
    // A position past the table reads as no cable.
    Operations::publishManagedCableInfo(*controller, *port, reply, 8);
    EXPECT_EQ(port->getAttributeString("ATTR_NAME_MANAGED_CABLE_CONNECTED"), "ATTR_VALUE_MANAGED_CABLE_CONNECTED_FALSE");
}

TEST(PortAttributes, CountsNamesAndPhyCountsStayInsideTheTables) {
    Bytes reply = subsystemReply();
    // The count is limited to the 8 records of 12 bytes that lie between 496 and 592.
    reply[492] = 200;  // more internal ports than the table holds
    reply[493] = 3;
    std::memset(&reply[496], 0xFF, 8);  // internal 0: 64 PHYs
    reply[496 + 12] = 0x0F;             // internal 1: 4 PHYs
    // If a ninth internal record were read, it would show 64 PHYs; the case for index 8 expects 0
    // instead.
    std::memset(&reply[496 + 12 * 8], 0xFF, 8);  // what a ninth record would be (external 0's bytes)
    // A 12-byte record holds 8 bytes of PHY bits and then the short name, so port 1's name starts
    // at 516.
    putText(reply, 496 + 12 + 8, "2I");
    // Long names take 8 bytes each from 1584 on; the blanks around this one must be trimmed.
    putText(reply, 1584 + 8, "  CN10  ");
    EXPECT_EQ(Operations::internalPortCount(reply), 8u);
    EXPECT_EQ(Operations::externalPortCount(reply), 3u);
    EXPECT_TRUE(Operations::portModeRecord(reply, true, 8).empty());
    struct Case {
        bool internal;
        std::size_t index;
        bool longNames;
        const char* name;
        const char* phys;
    } cases[] = {
        {true, 0, true, "1I", "64"},    {true, 1, false, "2I", "4"}, {true, 1, true, "CN10", "4"},
        {false, 2, true, "3E", "0"},    {true, 8, false, "9I", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Operations::portConnectorName(reply, c.internal, c.index, c.longNames), c.name);
        DevicePtr port = newPort();
        Operations::publishPortPhyCount(*port, reply, c.index, c.internal);
        EXPECT_EQ(port->getAttributeString("ATTR_NAME_PORT_PHY_COUNT"), c.phys);
    }
    // A reply that ends inside the section.
    Bytes shortReply(500, 0);
    // Two ports are claimed, but the record of port 1 would begin at 508, past the end, so its
    // name is made from the position.
    shortReply[492] = 2;
    EXPECT_EQ(Operations::portConnectorName(shortReply, true, 1, true), "2I");
}

TEST(PortSort, EqualNamesAreExchangedWheneverTheyMeet) {
    auto named = [](const std::string& name, const std::string& id) {
        DevicePtr port = newPort();
        setTrue(*port, "ATTR_NAME_PORT_NAME", name);
        setTrue(*port, "ATTR_NAME_PORT_ID", id);
        return port;
    };
    // The IDs record the starting order. Names compare character by character, so CN10 goes before
    // CN9, and the two equal names end up swapped: 1032.
    Operations::DeviceList list{named("CN9", "0"), named("CN10", "1"), named("X", "2"), named("X", "3")};
    Operations::sortDeviceList(list.begin(), list.end(), Operations::comparePortNames);
    std::string order;
    for (const auto& d : list) order += d->getAttributeString("ATTR_NAME_PORT_ID");
    EXPECT_EQ(order, "1032");
}

// Holds one simulated controller with the attributes that switch on port modes and rate limits.
// They have to be set before the visit that publishes the ports.
class PortDiscovery : public simtest::SimulatedServer {
protected:
    void SetUp() override {
        SimulatedServer::SetUp();
        ASSERT_TRUE(load(simtest::kTwoInternalOneExternalPorts, [] { Core::addDeviceClass<Schema::Port>("Schema::Port"); }));
        controller = controllers().at(0);
        setTrue(*controller, "ATTR_NAME_HBA_MIXED_MODE_SUPPORTED", "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE");
        setTrue(*controller, "ATTR_NAME_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED",
                "ATTR_VALUE_CONTROLLER_PORT_RATE_LIMIT_SUPPORTED_TRUE");
    }
    DevicePtr controller;
};

TEST_F(PortDiscovery, InternalThenExternalPortsSortedByNameMatchTheExpectedTree) {
    Operations::DiscoverPorts operation;
    EXPECT_EQ(operation.visit(dynamic_cast<Schema::ArrayController&>(*controller)).getAttributeString("ATTR_NAME_STATUS"),
              "ATTR_VALUE_STATUS_SUCCESS");
    Devices ports = simtest::childrenOf<Schema::Port>(*controller);
    ASSERT_EQ(ports.size(), 3u);
    const std::string got = simtest::dump(ports);
    EXPECT_EQ(got, simtest::readFile(CORVEX_TEST_DATA_DIR "/varn/operations/discovery/data/ports.xml")) << got;
}

TEST_F(PortDiscovery, LongNamesWhereTheControllerHasThem) {
    // Set before the visit, so that the names are already long when the ports are sorted.
    setTrue(*controller, "ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED", "ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE");
    Operations::DiscoverPorts operation;
    operation.visit(dynamic_cast<Schema::ArrayController&>(*controller));
    std::string names;
    for (const auto& port : simtest::childrenOf<Schema::Port>(*controller))
        names += port->getAttributeString("ATTR_NAME_PORT_NAME") + "/" + port->getAttributeString("ATTR_NAME_PORT_ID") + " ";
    // Sorted in one run, 1E would come first; it comes last because the internal ports are sorted
    // apart from the external ones.
    EXPECT_EQ(names, "2I/0 CN0/1 1E/2 ");
}

}  // namespace
