// The controller information operation against the simulated controller:
// a reenumeration of a controller in the tree sends the controller's
// commands through its transports, and the attributes the update framework
// reads come out of the simulator's replies, which it writes from the
// layouts on its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "simulated_controller_in_tree.h"
#include "golden_file.h"

namespace {

// A Tembrai controller in RAID mode that reads its feature pages: running
// firmware 4.11 with 4.20 flashed and waiting, online firmware activation
// supported (not enabled) with soft reset, signed firmware required, and a
// few further firmware features.
const char* kServer = R"({"adapters": [
  {"name": "ciss0", "kind": "cissController", "interfacePath": "\\\\?\\ciss0", "instanceId": "PCI\\CISS0\\1",
   "devices": [{"kind": "raidController", "name": "ra4210", "firmwareVersion": "4.11",
     "pendingFirmwareVersion": "4.20", "vendorId": "KAVEL", "productId": "RA4210",
     "raidSupport": {"featurePages": true},
     "firmwareFeatures": ["signedFirmwareRequired", "vod", "persistentEventLog", "hardwareSecurityCommand"],
     "familyId": "Tembrai 2", "currentPowerMw": 7250,
     "ofa": {"enabled": false, "softReset": true, "version": 3})" " FAULTS " R"(}]}]})";

class ReadArrayControllerInfoTest : public ::testing::Test {
protected:
    void TearDown() override { server.reset(); }

    // The simulated server with the controller's faults (a JSON list), and
    // the controller in the tree as discovery leaves it: named, registered
    // for the operation.
    void start(const std::string& faults, const std::string& name = "ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K003") {
        std::string scenario = kServer;
        if (!replaceMember.empty()) {
            std::size_t at = scenario.find("\"firmwareVersion\": \"4.11\"");
            scenario.replace(at, 25, replaceMember);
        }
        if (!replaceOfa.empty()) {
            std::size_t at = scenario.find("\"ofa\": {");
            scenario.replace(at, scenario.find('}', at) + 1 - at, replaceOfa);
        }
        scenario.replace(scenario.find(" FAULTS "), 8, faults.empty() ? "" : ", \"faults\": " + faults);
        server.reset();
        server = std::make_unique<ReaderTest::SimulatedControllerInTree>(scenario, ReaderTest::ControllerSetup().named(name));
        controller = server->controller();
        ASSERT_TRUE(controller) << server->error();
    }

    // Both passes of a reenumeration of the controller; answers the
    // operation's results.
    Core::Device::Results reenumerate() { return server->reenumerate(); }

    std::string replaceMember;  // replaces "firmwareVersion": "4.11" when not empty
    std::string replaceOfa;     // replaces the "ofa" member when not empty
    std::unique_ptr<ReaderTest::SimulatedControllerInTree> server;
    Common::shared_ptr<Schema::ArrayController> controller;
};

TEST_F(ReadArrayControllerInfoTest, AReenumerationPublishesWhatTheUpdateFrameworkReads) {
    start("");
    Core::Device::Results results = reenumerate();
    ASSERT_FALSE(results.empty());
    for (const Core::OperationReturn& result : results) EXPECT_TRUE(result.isSuccess());
    // Every attribute the controller carries afterwards, reviewed field by field.
    ReaderTest::expectGolden(ReaderTest::attributeLines(*controller), "plain_controller_attributes.txt");
}

// A failed command of the chain stops it, leaves its SCSI status in the
// operation's result and marks the controller with the communication-error
// state; the steps after the chain still run.
TEST_F(ReadArrayControllerInfoTest, AFailedSubsystemInformationGivesTheCommunicationErrorState) {
    start(R"([{"opcode": "0x26", "bmicOpcode": "0x66", "reply": "checkCondition",
               "sense": {"key": 5, "asc": "0x24", "ascq": 0}}])");
    Core::Device::Results results = reenumerate();
    std::vector<Core::OperationReturn> failed;
    for (const Core::OperationReturn& result : results)
        if (!result.isSuccess()) failed.push_back(result);
    ASSERT_EQ(failed.size(), 1u) << "the top-down visit only: the bottom-up one sends no chain";
    EXPECT_EQ(failed[0].getAttributeString("ATTR_NAME_SCSI_STATUS"), "2");
    EXPECT_EQ(failed[0].getAttributeString("ATTR_NAME_SCSI_SENSE_KEY"), "5");
    EXPECT_EQ(failed[0].getAttributeString("ATTR_NAME_SCSI_ASC"), "36");
    EXPECT_EQ(failed[0].getAttributeString("ATTR_NAME_SCSI_ASCQ"), "0");
    EXPECT_EQ(controller->getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_NOT_OK");
    EXPECT_EQ(controller->getAttributeString("ATTR_NAME_CONTROLLER_STATE"),
              "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR");
    EXPECT_FALSE(controller->hasAttribute("ATTR_NAME_CONTROLLER_CURRENT_POWER_MW"));
    EXPECT_FALSE(controller->hasAttribute("ATTR_NAME_CACHE_OPERATIONS_SUPPORTED")) << "C1h was not sent";
    EXPECT_EQ(controller->getAttributeString("ATTR_NAME_MARKETING_NAME"), "KAVEL Tembrai 2 RA4210");

    // The next reenumeration starts the controller over.
    server.reset();
    start("");
    reenumerate();
    EXPECT_EQ(controller->getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
}

// With online firmware activation enabled, the visit asks the controller
// for the activation's state (D4h).
TEST_F(ReadArrayControllerInfoTest, AnEnabledActivationReportsItsState) {
    struct Case {
        int code;
        const char* status;
        const char* percent;  // null: absent
        const char* delaySet;
        const char* delayRemaining;
    } cases[] = {
        {255, "ATTR_VALUE_OFA_STATUS_NOT_RUNNING", nullptr, nullptr, nullptr},
        // A delay that ran out reads as 1 left.
        {253, "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING", nullptr, "0", "1"},
        {3, "ATTR_VALUE_OFA_STATUS_FINAL_CHECK", "0", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        replaceOfa = R"("ofa": {"enabled": true}, "ofaStatus": )" + std::to_string(c.code);
        start("");
        reenumerate();
        const std::string what = std::to_string(c.code);
        EXPECT_TRUE(controller->isTrue("ATTR_NAME_CONTROLLER_OFA_ENABLED")) << what;
        EXPECT_EQ(controller->getAttributeString("ATTR_NAME_OFA_STATUS"), c.status) << what;
        auto expect = [&](const char* name, const char* value) {
            EXPECT_EQ(controller->hasAttribute(name), value != nullptr) << what << " " << name;
            if (value) {
                EXPECT_EQ(controller->getAttributeString(name), value) << what << " " << name;
            }
        };
        expect("ATTR_NAME_OFA_STATUS_PERCENT_COMPLETE", c.percent);
        expect("ATTR_NAME_OFA_DELAY_TIME_SET", c.delaySet);
        expect("ATTR_NAME_OFA_DELAY_TIME_REMAINING", c.delayRemaining);
        DeviceOperationRegistry<Schema::ArrayController>::operations().clear();
        platform::resetStorageIo();
    }
}

// The states of a top-down visit, by the controller's name, firmware and
// reports; a later one replaces an earlier one.
TEST_F(ReadArrayControllerInfoTest, ControllerStates) {
    struct Case {
        const char* what;
        std::string name;
        std::string faults;
        std::string change;  // replaces a member of the scenario
        const char* adapterType;
        const char* state;   // null: none, status OK
    } cases[] = {
        {"a known controller", "ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K003", "", "", "ATTR_VALUE_ADAPTER_TYPE_VOREL",
         nullptr},
        {"an unrecognised controller", "ATTR_VALUE_CONTROLLER_NAME_GENERIC", "", "",
         "ATTR_VALUE_ADAPTER_TYPE_GENERIC_ARRAY_CONTROLLER", "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_RECOGNIZED"},
        {"a host bus adapter of its family's list", "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K001", "", "",
         "ATTR_VALUE_ADAPTER_TYPE_PELLOR", nullptr},
        {"firmware 2.04 to upgrade", "ATTR_VALUE_CONTROLLER_NAME_VESHTAL_K001", "",
         R"("firmwareVersion": "2.04")", "ATTR_VALUE_ADAPTER_TYPE_VOREL",
         "ATTR_VALUE_CONTROLLER_STATE_VESHTAL_204_FIRMWARE_NEEDS_UPGRADE"},
        {"firmware 2.05 is fine", "ATTR_VALUE_CONTROLLER_NAME_VESHTAL_K001", "", R"("firmwareVersion": "2.05")",
         "ATTR_VALUE_ADAPTER_TYPE_VOREL", nullptr},
        {"a dirty cache", "ATTR_VALUE_CONTROLLER_NAME_GENERIC", "",
         R"("firmwareVersion": "4.11", "dirtyCacheNeedsDowngrade": true)",
         "ATTR_VALUE_ADAPTER_TYPE_GENERIC_ARRAY_CONTROLLER",
         "ATTR_VALUE_CONTROLLER_STATE_DIRTY_CACHE_NEEDS_FIRMWARE_DOWNGRADE"},
        {"an unsupported ZMR mode", "ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K003", "",
         R"("firmwareVersion": "4.11", "unsupportedZmrMode": true)", "ATTR_VALUE_ADAPTER_TYPE_VOREL",
         "ATTR_VALUE_CONTROLLER_STATE_UNSUPPORTED_ZMR_MODE"},
        // Nothing of a reply that did not come can be trusted: no version
        // is published, and the controller is marked.
        {"IDENTIFY CONTROLLER fails", "ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K003",
         R"([{"opcode": "0x26", "bmicOpcode": "0x11", "reply": "checkCondition",
             "sense": {"key": 5, "asc": "0x24", "ascq": 0}}])",
         "", "ATTR_VALUE_ADAPTER_TYPE_VOREL", "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR"},
    };
    for (const Case& c : cases) {
        replaceMember = c.change;
        start(c.faults, c.name);
        reenumerate();
        EXPECT_EQ(controller->getAttributeString("ATTR_NAME_ADAPTER_TYPE"), c.adapterType) << c.what;
        EXPECT_EQ(controller->getAttributeString("ATTR_NAME_STATUS"),
                  c.state ? "ATTR_VALUE_STATUS_NOT_OK" : "ATTR_VALUE_STATUS_OK")
            << c.what;
        EXPECT_EQ(controller->getAttributeString("ATTR_NAME_CONTROLLER_STATE"), c.state ? c.state : "") << c.what;
        DeviceOperationRegistry<Schema::ArrayController>::operations().clear();
        platform::resetStorageIo();
    }
    // The failed IDENTIFY CONTROLLER left no version of NUL characters.
    EXPECT_FALSE(controller->hasAttribute("ATTR_NAME_FIRMWARE_VERSION"));
    EXPECT_FALSE(controller->hasAttribute("ATTR_NAME_FIRMWARE_VERSION_PENDING"));
}

}  // namespace
