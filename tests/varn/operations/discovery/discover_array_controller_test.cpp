// Array controller discovery on the module root of a simulated server: the
// adapters' controllers published in the order of their locations, a live
// one from its identify reply, a failed one from its adapter status.
#include "varn/operations/discovery/discover_array_controller.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../simulated_server.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "sim/machine.h"
#include "varn/common/output_stream.h"
#include "varn/core/device.h"
#include "varn/core/module_initialization.h"
#include "varn/core/operation_class_directory.h"
#include "varn/core/visitor_debug_xml.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/failed_array_controller.h"
#include "varn/schema/mod_root.h"
#include "varn/transport/command_cache.h"

namespace {

// A live R4210 in slot 2 that reads its feature pages, a locked-up P001 in
// slot 10 (sorted first: locations compare as text), and a RAID adapter
// that identification does not know, which yields nothing.
const char* kServer = R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "driverVersion": "106.280.0.1024", "slot": 2, "location": "PCI bus 2, device 0, function 0",
   "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "slot": 2, "maxLogicalDrives": 64,
                "maxPhysicalDrives": 238, "raidSupport": {"raid5": true, "featurePages": true}
                LIVE_FAULTS}]},
  {"name": "failed", "kind": "cissController", "interfacePath": "\\\\?\\failed", "instanceId": "PCI\\FAILED\\1",
   "pci": {"vendor": "9005", "device": "028D", "subsystemVendor": "1D5A", "subsystem": "0301"},
   "service": "ZJCISSS3", "driverVersion": "106.280.0.1024", "slot": 10,
   "location": "PCI bus 5, device 0, function 0", "description": "Kavel Array P001 Controller",
   "csmi": {"status": "failed", "failureCode": 6699},
   "devices": [{"kind": "raidController", "name": "p001"}]},
  {"name": "unknown", "kind": "cissController", "interfacePath": "\\\\?\\unknown", "instanceId": "PCI\\UNKNOWN\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0099"}, "service": "ZJCISSS3", "slot": 1,
   "devices": [{"kind": "raidController"}]}]})";

// The live controller's answer to the given BMIC opcode: a CHECK CONDITION.
const char kRefused[] = R"("reply": "checkCondition", "sense": {"key": 5, "asc": "0x24", "ascq": 0})";

// The server with the live controller's answers to the given BMIC opcode
// replaced by the given reply (none: the server as it is).
std::string server(const std::string& failingOpcode = {}, const std::string& reply = kRefused) {
    std::string text = kServer;
    std::string faults = failingOpcode.empty() ? std::string()
                                               : R"(, "faults": [{"opcode": "0x26", "bmicOpcode": ")" + failingOpcode +
                                                     R"(", )" + reply + "}]";
    text.replace(text.find("LIVE_FAULTS"), 11, faults);
    return text;
}

using simtest::children;
using simtest::dump;
using simtest::readFile;

class DiscoverArrayControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        cacheWasOn = CommandCache::isEnabled();
        CommandCache::setEnabled(false);
        useServer(server());
        // The start-up with the module root and the two controller classes
        // only, so that the dump shows this operation's work alone.
        Core::resetLibraryForTesting();
        Core::resetClassDirectoryForTesting();
        Core::addDeviceClass<Schema::ModRoot>("Schema::ModRoot");
        Core::addDeviceClass<Schema::ArrayController>("Schema::ArrayController");
        Core::addDeviceClass<Schema::FailedArrayController>("Schema::FailedArrayController");
        Core::addOperationClass<Operations::DiscoverArrayController>("Operations::DiscoverArrayController");
        Core::initializeLibrary();
    }
    void TearDown() override {
        Core::resetLibraryForTesting();
        Core::resetClassDirectoryForTesting();
        platform::resetStorageIo();
        CommandCache::setEnabled(cacheWasOn);
    }

    void useServer(const std::string& text) {
        std::string error;
        machine = sim::Machine::fromJson(text, error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
    }

    // The module root's children after one discovery.
    std::vector<Common::shared_ptr<Core::Device>> discover() {
        Common::shared_ptr<Core::Device> root = newRoot();
        Core::OperationReturn result =
            root->PerformOperation(Common::shared_ptr<Core::DeviceOperation>(new Operations::DiscoverArrayController()));
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
        return children(*root);
    }

    // A module root of its own (the factory's lives as long as the process).
    static Common::shared_ptr<Core::Device> newRoot() { return (new Schema::ModRoot())->SharedThis(); }

    std::shared_ptr<sim::Machine> machine;
    bool cacheWasOn = true;
};

TEST_F(DiscoverArrayControllerTest, AReenumerationPublishesTheControllersSortedByLocation) {
    Common::shared_ptr<Core::Device> root = newRoot();
    Core::Device::Results results;
    Core::Device::ReenumeratePredicate everything;
    root->Reenumerate(results, everything);

    std::vector<Common::shared_ptr<Core::Device>> controllers = children(*root);
    ASSERT_EQ(controllers.size(), 2u);
    EXPECT_EQ(dump(controllers),
              readFile(CORVEX_TEST_DATA_DIR "/varn/operations/discovery/data/array_controllers.xml"));

    // The live controller read its feature pages: RAID 5 comes from page 2.
    auto* live = dynamic_cast<Schema::ArrayController*>(controllers[1].get());
    ASSERT_NE(live, nullptr);
    EXPECT_TRUE(live->IsRAID5Supported());
    EXPECT_EQ(live->maxPhysicalDrives(), 238);

    // A second run finds the same two controllers again.
    root->Reenumerate(results, everything);
    std::vector<Common::shared_ptr<Core::Device>> again = children(*root);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0]->UniqueId(), controllers[0]->UniqueId());
    EXPECT_EQ(again[1]->UniqueId(), controllers[1]->UniqueId());
}

// An identify that is refused, or whose reply ends before the fields read
// (the controller answers with no bytes, or with fewer than reach its valid
// length), leaves the controller's identity unread, which the failed
// controller names among the devices that could not be read.
TEST_F(DiscoverArrayControllerTest, ALiveAdapterWhoseIdentifyFailsBecomesAFailedControllerAtItsSlot) {
    struct Case {
        const char* what;
        std::string reply;
        const char* unread;
    } cases[] = {
        {"refused", kRefused, "Controller: IDENTIFY CONTROLLER failed"},
        {"an empty reply", R"("reply": "shortReply", "bytes": 0)", "Controller: IDENTIFY CONTROLLER came back with no bytes"},
        {"a reply that ends before its valid length", R"("reply": "shortReply", "bytes": 242)",
         "Controller: IDENTIFY CONTROLLER answered with 242 bytes, too few to identify it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useServer(server("0x11", c.reply));
        std::vector<Common::shared_ptr<Core::Device>> controllers = discover();
        ASSERT_EQ(controllers.size(), 2u);
        Core::Device& silent = *controllers[1];
        EXPECT_EQ(silent.getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER");
        EXPECT_EQ(silent.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_COMMUNICATION_FAILED");
        EXPECT_FALSE(silent.hasAttribute("ATTR_NAME_FAILED_ARRAY_CONTROLLER_LOCKUP_CODE"));
        // No slot number was read: the location's slot stands.
        EXPECT_EQ(silent.getAttributeString("ATTR_NAME_SLOT"), "2");
        // Its key carries the identity the live controller would have had.
        EXPECT_EQ(silent.UniqueId(), "FAC:824149194");
        // A failed identify publishes no command status.
        EXPECT_FALSE(silent.hasAttribute("ATTR_NAME_SCSI_STATUS"));
        EXPECT_EQ(silent.getAttributeString("ATTR_NAME_UNREAD_END_DEVICES"), c.unread);
    }
    // A controller failed by its adapter's status was not asked: nothing is
    // named as unread.
    EXPECT_FALSE(discover()[0]->hasAttribute("ATTR_NAME_UNREAD_END_DEVICES"));
}

// The devices a controller without identity lists in its physical LUN
// report (which needs no identity) are named by number, each as not read
// because its controller could not be read.
TEST_F(DiscoverArrayControllerTest, AControllerWithoutIdentityNamesTheDevicesItLists) {
    std::string text = server("0x11", R"("reply": "shortReply", "bytes": 0)");
    const std::string anchor = R"("name": "r4210",)";
    text.replace(text.find(anchor), anchor.size(),
                 anchor + R"( "physicalLuns": [{"type": "sas", "number": 1}, {"type": "sata", "number": 2},
                                               {"type": "sep", "number": 3}, {"type": "sas", "number": 9, "tape": true}],)");
    useServer(text);
    std::vector<Common::shared_ptr<Core::Device>> controllers = discover();
    ASSERT_EQ(controllers.size(), 2u);
    EXPECT_EQ(controllers[1]->getAttributeString("ATTR_NAME_UNREAD_END_DEVICES"),
              "Controller: IDENTIFY CONTROLLER came back with no bytes\n"
              "Drive number 1: its controller could not be read\n"
              "Drive number 2: its controller could not be read\n"
              "Tape drive number 9: its controller could not be read\n"
              "Enclosure processor, drive number 3: its controller could not be read");
}

TEST_F(DiscoverArrayControllerTest, FailedFeaturePagesLeaveTheControllerWithoutThem) {
    useServer(server("0x61"));
    std::vector<Common::shared_ptr<Core::Device>> controllers = discover();
    ASSERT_EQ(controllers.size(), 2u);
    auto* live = dynamic_cast<Schema::ArrayController*>(controllers[1].get());
    ASSERT_NE(live, nullptr);
    EXPECT_FALSE(live->IsRAID5Supported());
    EXPECT_EQ(live->UniqueId(), "AC:824149194");
}

TEST(ReportedSlot, TheFormFollowsTheValidLength) {
    struct Case {
        std::uint32_t validLength;
        std::uint8_t shortSlot;
        std::uint16_t longSlot;
        const char* number;
        bool longForm;
    } cases[] = {
        {453, 7, 9, "7", false},
        {453, 255, 9, "255", false},
        {454, 7, 9, "9", true},
        {454, 7, 65535, "65535", true},
        {1024, 7, 300, "300", true},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> reply(1024, 0);
        for (int i = 0; i < 4; ++i) reply[240 + i] = static_cast<std::uint8_t>(c.validLength >> (8 * i));
        reply[189] = c.shortSlot;
        reply[453] = static_cast<std::uint8_t>(c.longSlot);
        reply[454] = static_cast<std::uint8_t>(c.longSlot >> 8);
        Operations::ReportedSlot slot = Operations::reportedSlot(reply);
        EXPECT_EQ(slot.number, c.number) << c.validLength << " " << c.number;
        EXPECT_EQ(slot.longForm, c.longForm) << c.validLength << " " << c.number;
    }
    // A reply that ends inside the word (or the byte) holds no slot: the
    // unknown number of its form, never a number made of what came.
    struct Cut {
        std::size_t length;
        std::uint32_t validLength;
        const char* number;
        bool longForm;
    } cuts[] = {{454, 511, "65535", true}, {453, 511, "65535", true}, {455, 511, "1", true}, {189, 400, "255", false}};
    for (const Cut& c : cuts) {
        std::vector<std::uint8_t> reply(c.length, 0);
        for (int i = 0; i < 4 && 240 + i < static_cast<int>(c.length); ++i)
            reply[240 + i] = static_cast<std::uint8_t>(c.validLength >> (8 * i));
        if (c.length > 453) reply[453] = 1;
        const Operations::ReportedSlot slot = Operations::reportedSlot(reply);
        EXPECT_EQ(slot.number, c.number) << c.length;
        EXPECT_EQ(slot.longForm, c.longForm) << c.length;
    }
}

// The live controller in slot 2 answers IDENTIFY CONTROLLER with 454 bytes,
// all of them valid: its long-form slot ends one byte past the reply, so it
// reports no slot and the location's stands; with a reply long enough the
// slot it reports stands.
TEST_F(DiscoverArrayControllerTest, ASlotCutByTheReplyEndLeavesTheLocationsSlot) {
    struct Case {
        const char* members;
        const char* slot;
    } cases[] = {
        {R"(, "slot": 255, "replyLengths": {"11h": 454})", "2"},
        {R"(, "slot": 255, "replyLengths": {"11h": 455})", "255"},
        {R"(, "slot": 255, "replyLengths": {"11h": 453})", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        std::string text = server();
        const std::string slot = R"("name": "r4210", "slot": 2)";
        text.replace(text.find(slot), slot.size(), std::string(R"("name": "r4210")") + c.members);
        useServer(text);
        std::vector<Common::shared_ptr<Core::Device>> controllers = discover();
        ASSERT_EQ(controllers.size(), 2u);
        ASSERT_NE(dynamic_cast<Schema::ArrayController*>(controllers[1].get()), nullptr);
        EXPECT_EQ(controllers[1]->getAttributeString("ATTR_NAME_SLOT"), c.slot);
    }
}

TEST_F(DiscoverArrayControllerTest, WithoutRaidAdaptersNothingIsPublished) {
    useServer(R"({"adapters": []})");
    EXPECT_TRUE(discover().empty());
}

}  // namespace
