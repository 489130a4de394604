// The reenumeration request: the logical scope's predicate, and each scope
// run on a simulated controller (what it discovers again, what it answers
// when a discovery fails), the capability list and the filter.
#include "varn/operations/settings/write_storage_reenumerate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../discovery/discovery_test_devices.h"
#include "../simulated_server.h"
#include "capability_marks.h"
#include "varn/operations/discovery/discover_array.h"
#include "varn/operations/discovery/discover_logical_drive.h"
#include "varn/operations/discovery/discover_physical_drive.h"
#include "varn/operations/readers/read_array_controller_info.h"
#include "varn/schema/array.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/physical_drive.h"

namespace {

using simtest::DevicePtr;
using simtest::Devices;

// These are named arrays because a string literal cannot be passed directly as a template
// argument, as Named requires below.
inline constexpr char kArrayType[] = "ATTR_VALUE_TYPE_ARRAY";
inline constexpr char kLogicalType[] = "ATTR_VALUE_TYPE_LOGICAL_DRIVE";
inline constexpr char kPrefix[] = "X:";

// Builds a controller with an array and a physical drive side by side, and a logical drive below
// the array, then puts the same questions about each device to one predicate.
TEST(LogicalReenumeratePredicate, AnswersByDeviceType) {
    DevicePtr root = DiscoveryTest::newRoot();
    DevicePtr controller = DiscoveryTest::attach(root, new DiscoveryTest::TestController("c"));
    DevicePtr array = DiscoveryTest::attach(controller, new DiscoveryTest::Named<kArrayType, kPrefix>("a"));
    DevicePtr logical = DiscoveryTest::attach(array, new DiscoveryTest::Named<kLogicalType, kPrefix>("l"));
    DevicePtr drive = DiscoveryTest::attach(controller, new DiscoveryTest::TestDrive("d"));
    Operations::LogicalReenumeratePredicate p;
    struct Case {
        DevicePtr device;
        // The controller row is the special one: it allows array discovery but refuses the
        // physical-drive discovery, and its children are not marked stale, since they include
        // drives that this scope does not discover again. Arrays and logical drives answer true
        // throughout; a physical drive is neither discovered on nor descended into.
        bool arrays, otherDiscovery, descend, writes, stale;
    } cases[] = {
        {controller, true, false, true, true, false},
        {array, true, true, true, true, true},
        {logical, true, true, true, true, true},
        {drive, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device->getAttributeString("ATTR_NAME_TYPE"));
        EXPECT_EQ(p.runDiscoverOperation(c.device, "OPERATION_DISCOVER_ARRAYS"), c.arrays);
        EXPECT_EQ(p.runDiscoverOperation(c.device, "OPERATION_DISCOVER_PHYSICAL_DRIVES"), c.otherDiscovery);
        EXPECT_EQ(p.descend(c.device), c.descend);
        EXPECT_EQ(p.registerWriteOperation(c.device, "OPERATION_WRITE_REENUMERATE"), c.writes);
        EXPECT_EQ(p.markChildrenStale(c.device), c.stale);
        // Reads and associations are allowed for every device in the table, even the drive, where
        // all the answers above are false.
        EXPECT_TRUE(p.runReadOperation(c.device, "OPERATION_READ_X"));
        EXPECT_TRUE(p.runAssociationOperation(c.device, "OPERATION_ASSOCIATION_X"));
        EXPECT_FALSE(p.deferWriteRegistration());
    }
}

const char* kServer = R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "slot": 2, "location": "PCI bus 2, device 0, function 0", "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 16,
     "physicalDrives": [{"number": 0, "count": 4}],
     "logicalDrives": [{"number": 0, "blocks": 4096, "raid": "1", "dataDrives": [0, 1]}]}]}]})";

// Each test starts from a controller that has already been fully discovered, so a request under
// test is a repeat discovery and not a first one.
class ReenumerateRequest : public simtest::SimulatedServer {
protected:
    void SetUp() override {
        // The base has to run first: it sets the trace path and empties the class directory, which
        // would otherwise wipe the classes registered below.
        SimulatedServer::SetUp();
        // The classes are registered in the callback because load calls it just before it
        // initializes the library. A failed ASSERT in SetUp also keeps the test body from running
        // on a null controller.
        ASSERT_TRUE(load(kServer, [] {
            Core::addDeviceClass<Schema::Array>("Schema::Array");
            Core::addDeviceClass<Schema::LogicalDrive>("Schema::LogicalDrive");
            Core::addDeviceClass<Schema::PhysicalDrive>("Schema::PhysicalDrive");
            Core::addDeviceClass<Schema::DriveCage>("Schema::DriveCage");
            Core::addOperationClass<Operations::DiscoverArrayController>("Operations::DiscoverArrayController");
            Core::addOperationClass<Operations::DiscoverArray>("Operations::DiscoverArray");
            Core::addOperationClass<Operations::DiscoverPhysicalDrive>("Operations::DiscoverPhysicalDrive");
            Core::addOperationClass<Operations::DiscoverLogicalDrive>("Operations::DiscoverLogicalDrive");
            Core::addOperationClass<Operations::ReadArrayControllerInfo>("Operations::ReadArrayControllerInfo");
        }));
        Core::Device::Results results;
        Core::Device::ReenumeratePredicate full;
        // The default predicate walks the whole subtree and sets the baseline: one controller with
        // the scenario's four drives and the one array that holds its logical drive.
        root->Reenumerate(results, full);
        Devices found = simtest::childrenOf<Schema::ArrayController>(*root);
        ASSERT_EQ(found.size(), 1u);
        controller = found[0];
        ASSERT_EQ(simtest::childrenOf<Schema::PhysicalDrive>(*controller).size(), 4u);
        ASSERT_EQ(simtest::childrenOf<Schema::Array>(*controller).size(), 1u);
    }

    // A null scope leaves the argument out altogether, which is a different request from one that
    // names the default scope. The request goes through the controller's PerformOperation and does
    // not call the operation directly.
    Core::OperationReturn request(const char* scope) {
        Common::shared_ptr<Core::DeviceOperation> operation(new Operations::WriteStorageReenumerate());
        if (scope != nullptr)
            operation->setArgument(Core::DeviceOperation::makeArgument("ATTR_NAME_REENUMERATE_TYPE", Core::AttributeValue(scope)));
        return controller->PerformOperation(operation);
    }

    // How often the controller received the opcode since the mark.
    std::size_t sentSince(std::size_t mark, const std::string& opcode) {
        // The trace file is read afresh on every call and keeps growing over the test, so only
        // entries from the mark onward count. With a mark of 12 and 15 opcodes sent, the last
        // three are searched. The min keeps the start iterator within the vector if the trace
        // holds fewer entries than the mark.
        std::vector<std::string> sent = bmicOpcodes("r4210");
        return static_cast<std::size_t>(std::count(sent.begin() + static_cast<std::ptrdiff_t>(std::min(mark, sent.size())),
                                                   sent.end(), opcode));
    }

    DevicePtr controller;
};

// The rows run one after another on the same controller, so the child counts also show that
// repeated discovery neither duplicates nor loses devices.
TEST_F(ReenumerateRequest, EachScopeDiscoversWhatItShould) {
    // 50h: the logical-drive configuration the array discovery reads; 15h:
    // the drives' identify data only the physical-drive discovery reads.
    struct Case {
        const char* scope;
        bool arrays, drives;
    } cases[] = {
        {nullptr, true, true},
        {"ATTR_VALUE_REENUMERATE_TYPE_PHYSICL", true, true},  // misspelt: the whole subtree
        {"ATTR_VALUE_REENUMERATE_TYPE_LOGICAL", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scope ? c.scope : "no scope");
        // Taken just before the request, to leave out the opcodes sent by SetUp and by earlier
        // rows.
        const std::size_t mark = bmicOpcodes("r4210").size();
        EXPECT_EQ(request(c.scope).getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
        // Only whether the opcode was sent matters, not how often, so a change in the number of
        // reads does not break the test.
        EXPECT_EQ(sentSince(mark, "50") != 0, c.arrays);
        EXPECT_EQ(sentSince(mark, "15") != 0, c.drives);
        // The four drives must still be there after the logical scope too, although that scope
        // sends no 15h to discover them again.
        EXPECT_EQ(simtest::childrenOf<Schema::PhysicalDrive>(*controller).size(), 4u);
        Devices arrays = simtest::childrenOf<Schema::Array>(*controller);
        // An ASSERT, because the next line indexes the first array.
        ASSERT_EQ(arrays.size(), 1u);
        EXPECT_EQ(simtest::childrenOf<Schema::LogicalDrive>(*arrays[0]).size(), 1u);
    }
    // The physical scope without enclosure discovery: the refresh alone, a success.
    EXPECT_EQ(request("ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL").getAttributeString("ATTR_NAME_STATUS"),
              "ATTR_VALUE_STATUS_SUCCESS");
}

TEST_F(ReenumerateRequest, AFailedDiscoveryOnTheWayAnswersFailureAlone) {
    // Added after SetUp, so the baseline discovery has succeeded and only the requests below meet
    // the refusal.
    model("live", "r4210").bmicHandlers().add(0x50, [](sim::storage::RaidControllerModel&, const sim::storage::BmicCdb&,
                                                       sim::storage::ScsiExchange& e) {
        // The 6 points at the CDB byte that carries the BMIC opcode.
        sim::storage::invalidFieldInCdb(e, 6);
    });
    // Both scopes include the array discovery, which reads 50h, so both run into the refused
    // command.
    for (const char* scope : {"ATTR_VALUE_REENUMERATE_TYPE_DEFAULT", "ATTR_VALUE_REENUMERATE_TYPE_LOGICAL"}) {
        SCOPED_TRACE(scope);
        Core::OperationReturn result = request(scope);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");
        // The answer is a plain failure: the SCSI status of the refused command must not show up
        // in the result of the whole request.
        EXPECT_FALSE(result.hasAttribute("ATTR_NAME_SCSI_STATUS"));
    }
}

// Needs no simulated server: the capability list and the filter are asked directly, with hand-made
// devices, and no request is performed.
TEST(ReenumerateRequestFilter, TheCapabilityListAndTheControllerStatus) {
    DevicePtr root = DiscoveryTest::newRoot();
    DevicePtr controller = DiscoveryTest::attach(root, new DiscoveryTest::TestController("c"));
    DevicePtr drive = DiscoveryTest::attach(controller, new DiscoveryTest::TestDrive("d"));
    Operations::WriteStorageReenumerate operation;
    // A controller offers all three scopes, whereas the drive below is offered the default alone.
    EXPECT_EQ(settingstest::capabilityMarks(operation.pCapabilityImpl(controller)),
              (std::vector<std::string>{"ATTR_NAME_REENUMERATE_TYPE: ATTR_VALUE_REENUMERATE_TYPE_DEFAULT+ "
                                        "ATTR_VALUE_REENUMERATE_TYPE_LOGICAL ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL"}));
    EXPECT_EQ(settingstest::capabilityMarks(operation.pCapabilityImpl(drive)),
              (std::vector<std::string>{"ATTR_NAME_REENUMERATE_TYPE: ATTR_VALUE_REENUMERATE_TYPE_DEFAULT+"}));

    // The test has not given the controller an OK status yet, so the filter must refuse it and
    // name the controller status as the reason.
    Core::FilterReturn verdict = operation.pFilterImpl()->apply(controller);
    EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"),
              "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK");
    // The status is the only thing changed between the two calls, so it alone decides the verdict
    // here.
    DiscoveryTest::set(controller, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
    EXPECT_TRUE(operation.pFilterImpl()->apply(controller).available);
}

}  // namespace
