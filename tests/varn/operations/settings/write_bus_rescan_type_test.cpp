// The bus-rescan write: which value sets which flags, the argument errors,
// the log line, and the capability list's current mark.
#include "varn/operations/settings/write_bus_rescan_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capability_marks.h"
#include "captured_log.h"
#include "varn/common/debug_log.h"
#include "varn/operations/settings/bus_rescan_flags.h"

namespace {

// Checks the bus-rescan write by calling the operation directly and then reading back two
// process-wide flags and the debug log. Each test starts with both flags on and a fresh captured
// stream on the general channel, and TearDown puts both back so that nothing leaks into other
// tests. The helpers build a new operation for each call, so an argument from one run cannot reach
// the next. The log text does build up within a test, so a test that loops has to clear it itself.
class BusRescanWrite : public ::testing::Test {
protected:
    void SetUp() override {
        setFlags(true, true);
        Common::resetDebugLogForTesting();
        Common::addDebugOutputStream(Common::DebugGeneral, stream);
    }
    void TearDown() override {
        setFlags(true, true);
        Common::resetDebugLogForTesting();
    }
    testsupport::CapturedLog& log() { return *stream; }

    static void setFlags(bool all, bool discovery) {
        Operations::setAllowBusScans(all);
        Operations::setAllowDiscoveryBusScans(discovery);
    }
    static Core::OperationReturn run(const char* value) {
        Operations::WriteBusRescanType operation;
        // A null value leaves the argument out altogether, which is how the missing-argument case
        // differs from one with an unknown text.
        if (value != nullptr)
            operation.setArgument(Core::DeviceOperation::makeArgument("ATTR_NAME_BUS_RESCAN_TYPE", Core::AttributeValue(value)));
        Schema::ModRoot root;
        return operation.visit(root);
    }
    static std::vector<std::string> marks() {
        Operations::WriteBusRescanType operation;
        // The device pointer is empty, so the list has to come from the two flags alone.
        return settingstest::capabilityMarks(operation.pCapabilityImpl(Common::shared_ptr<Core::Device>()));
    }

    Common::shared_ptr<testsupport::CapturedLog> stream{new testsupport::CapturedLog()};
};

TEST_F(BusRescanWrite, EachValueSetsBothFlagsAndOtherTextsChangeNothing) {
    struct Case {
        const char* value;
        bool startAll, startDiscovery;
        const char* status;
        bool all, discovery;
        const char* logged;
    } cases[] = {
        {"ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED", true, true, "ATTR_VALUE_STATUS_SUCCESS", false, false,
         "AllowBusScans: Disabled, AllowDiscoveryBusScans: Disabled"},
        {"ATTR_VALUE_BUS_RESCAN_TYPE_DISCOVERY_DISABLED", true, true, "ATTR_VALUE_STATUS_SUCCESS", true, false,
         "AllowBusScans: Enabled, AllowDiscoveryBusScans: Disabled"},
        {"ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED", false, false, "ATTR_VALUE_STATUS_SUCCESS", true, true,
         "AllowBusScans: Enabled, AllowDiscoveryBusScans: Enabled"},
        // Compared whole and with case: the flags stay, the line still shows them.
        {"attr_value_bus_rescan_type_all_disabled", true, false, "ATTR_VALUE_STATUS_ARGUMENT_INVALID", true, false,
         "AllowBusScans: Enabled, AllowDiscoveryBusScans: Disabled"},
        {"ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED ", true, true, "ATTR_VALUE_STATUS_ARGUMENT_INVALID", true, true,
         "AllowBusScans: Enabled, AllowDiscoveryBusScans: Enabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Each row sets its own start, because the flags carry over from the row before.
        // ALL_ENABLED starts from false, false, so a write that did nothing would fail there.
        setFlags(c.startAll, c.startDiscovery);
        // SetUp runs once for the whole table. Without this clear, the count of 1 below would also
        // take in lines from earlier rows with the same flags.
        log().text.clear();
        Core::OperationReturn result = run(c.value);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), c.status);
        if (std::string(c.status) != "ATTR_VALUE_STATUS_SUCCESS") {
            EXPECT_EQ(result.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), "ATTR_NAME_BUS_RESCAN_TYPE");
        }
        EXPECT_EQ(Operations::allowBusScans(), c.all);
        EXPECT_EQ(Operations::allowDiscoveryBusScans(), c.discovery);
        // The leading bracket and the closing newline pin the whole message, so extra text after
        // the flags would fail too. Refused values must log exactly one line as well.
        EXPECT_EQ(log().count(std::string("] Rescan flags updated. ") + c.logged + "\n"), 1) << log().text;
    }
}

TEST_F(BusRescanWrite, AMissingArgumentIsNamedAndNotLogged) {
    Core::OperationReturn result = run(nullptr);
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), "ATTR_NAME_BUS_RESCAN_TYPE");
    EXPECT_TRUE(Operations::allowBusScans());
    EXPECT_TRUE(Operations::allowDiscoveryBusScans());
    // Unlike an unknown value, a missing argument ends the operation before the log line is
    // written.
    EXPECT_EQ(log().text, "");
}

// In the expected texts the star moves with the flags, while the plus stays on ALL_ENABLED in each
// row. For true, false the star is on DISCOVERY_DISABLED.
TEST_F(BusRescanWrite, TheCapabilityListMarksTheTypeThatMatchesBothFlags) {
    const std::string name = "ATTR_NAME_BUS_RESCAN_TYPE: ";
    const std::string off = "ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED";
    const std::string on = "ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED";
    const std::string discovery = "ATTR_VALUE_BUS_RESCAN_TYPE_DISCOVERY_DISABLED";
    struct Case {
        bool all, discovery;
        std::string expected;
    } cases[] = {
        {true, true, name + off + " " + on + "*+ " + discovery},
        {false, false, name + off + "* " + on + "+ " + discovery},
        {true, false, name + off + " " + on + "+ " + discovery + "*"},
        // A state the operation cannot make: nothing is current.
        {false, true, name + off + " " + on + "+ " + discovery},
    };
    for (const Case& c : cases) {
        setFlags(c.all, c.discovery);
        // Comparing with a one-element vector also proves that the operation lists a single
        // attribute.
        EXPECT_EQ(marks(), std::vector<std::string>{c.expected});
    }
}

}  // namespace
