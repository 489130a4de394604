/*
 * Tests the global tables that tie device type names to operation lists and operation names to
 * creators. A type row links a name to the operation list shared by a device class, and
 * registering or enabling an operation goes through that row to reach the list. The tests make
 * these calls in different orders, then read the tables, the kept creators and the lists directly.
 * Since all this state outlives a test, the fixture empties it on both sides of each one.
 */
#include <gtest/gtest.h>

#include "test_devices.h"
#include "varn/core/device_operation_registration.h"

namespace {

using namespace TestTree;
using Core::enableOperation;
using Core::findDeviceTypeRow;
using Core::registerDeviceType;
using Core::registerOperation;

// Shared by every instantiation of NumberedOperation, so a test that reads it has to zero it
// first.
int constructed = 0;

// Each N gives a separate class with its own name, for instance OPERATION_TEST_2 for N = 2, so one
// template supplies all the distinct operations a test needs.
template <int N>
class NumberedOperation : public DeviceOperation {
public:
    NumberedOperation() : DeviceOperation(7) { ++constructed; }
    std::string nameImpl() const override { return "OPERATION_TEST_" + std::to_string(N); }
    std::int32_t typeImpl() const override { return KindRead; }
};

// Same name as NumberedOperation<1>, another class.
class OtherFirst : public DeviceOperation {
public:
    OtherFirst() : DeviceOperation(0) {}
    std::string nameImpl() const override { return "OPERATION_TEST_1"; }
    std::int32_t typeImpl() const override { return KindWrite; }
};

// Returns the base pointer type, so creators of unrelated operation classes can go through the
// same registerOperation call.
template <class Op>
Common::shared_ptr<DeviceOperationCreatorBase> creator() {
    return Common::shared_ptr<DeviceOperationCreatorBase>(new DeviceOperationCreator<Op>());
}

using ControllerRegistry = DeviceOperationRegistry<Controller>;
using DriveRegistry = DeviceOperationRegistry<Drive>;

// Keeps list order, so comparing the result also checks the order in which operations were
// attached.
std::vector<std::string> names(Core::OperationRegistry::Operations& list) {
    std::vector<std::string> result;
    for (auto& operation : list) result.push_back(operation->name());
    return result;
}

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The catalogue and the per-class lists are separate state. Clearing only one would leave
        // rows or attached operations that upset the counts of the next test.
        Core::resetOperationCatalogueForTesting();
        clearRegistries();
    }
    void TearDown() override {
        Core::resetOperationCatalogueForTesting();
        clearRegistries();
        // A test may have added its own stream to the debug log, which would otherwise go on
        // collecting lines from later tests.
        Common::resetDebugLogForTesting();
    }
};

TEST_F(RegistrationTest, TypeRowsAreFoundByExactNameAndTheFirstListStays) {
    EXPECT_EQ(findDeviceTypeRow("ATTR_VALUE_TYPE_TEST_CONTROLLER"), -1);
    registerDeviceType("ATTR_VALUE_TYPE_TEST_CONTROLLER", &ControllerRegistry::operations());
    registerDeviceType("ATTR_VALUE_TYPE_TEST_DRIVE", &DriveRegistry::operations());
    // Repeats a known name with a different list. The count stays at 2 and row 0 still points at
    // the controller list, so a repeat neither adds a row nor redirects the first one.
    registerDeviceType("ATTR_VALUE_TYPE_TEST_CONTROLLER", &DriveRegistry::operations());
    EXPECT_EQ(Core::deviceTypeTable.count, 2u);
    EXPECT_EQ(findDeviceTypeRow("ATTR_VALUE_TYPE_TEST_DRIVE"), 1);
    EXPECT_EQ(findDeviceTypeRow("attr_value_type_test_drive"), -1);
    EXPECT_EQ(Core::deviceTypeTable.rows[0].registry, &ControllerRegistry::operations());
}

TEST_F(RegistrationTest, RegisteringAttachesAtOnceOrKeepsTheOperationForLater) {
    registerDeviceType("ATTR_VALUE_TYPE_TEST_CONTROLLER", &ControllerRegistry::operations());
    registerDeviceType("ATTR_VALUE_TYPE_TEST_DRIVE", &DriveRegistry::operations());
    registerOperation("ATTR_VALUE_TYPE_TEST_CONTROLLER", creator<NumberedOperation<1>>(), true);
    registerOperation("ATTR_VALUE_TYPE_TEST_CONTROLLER", creator<NumberedOperation<2>>(), false);
    registerOperation("ATTR_VALUE_TYPE_TEST_DRIVE", creator<NumberedOperation<1>>(), true);
    // A second registration of a pair changes nothing, even asking to attach.
    registerOperation("ATTR_VALUE_TYPE_TEST_CONTROLLER", creator<NumberedOperation<2>>(), true);

    // Four calls leave three rows because the last one repeats a pair. Creators are kept by
    // operation name alone, so OPERATION_TEST_1 serves both types with a single creator.
    EXPECT_EQ(Core::typeOperationTable.count, 3u);
    EXPECT_STREQ(Core::typeOperationTable.rows[2].typeName, "ATTR_VALUE_TYPE_TEST_DRIVE");
    EXPECT_STREQ(Core::typeOperationTable.rows[2].operationName, "OPERATION_TEST_1");
    EXPECT_EQ(Core::operationCreators().size(), 2u) << "one creator per operation name";
    EXPECT_EQ(names(ControllerRegistry::operations()), std::vector<std::string>{"OPERATION_TEST_1"});
    EXPECT_NE(ControllerRegistry::operations().front().get(), DriveRegistry::operations().front().get())
        << "each type holds its own instance";

    // The first call attaches what was registered without attaching. The second call, and the one
    // for OPERATION_TEST_1, find the operation already in the list and must not add it twice.
    enableOperation("ATTR_VALUE_TYPE_TEST_CONTROLLER", "OPERATION_TEST_2");
    enableOperation("ATTR_VALUE_TYPE_TEST_CONTROLLER", "OPERATION_TEST_2");
    enableOperation("ATTR_VALUE_TYPE_TEST_CONTROLLER", "OPERATION_TEST_1");
    enableOperation("ATTR_VALUE_TYPE_TEST_DRIVE", "OPERATION_TEST_2");  // never registered for drives
    EXPECT_EQ(names(ControllerRegistry::operations()),
              (std::vector<std::string>{"OPERATION_TEST_1", "OPERATION_TEST_2"}));
    EXPECT_EQ(names(DriveRegistry::operations()), std::vector<std::string>{"OPERATION_TEST_1"});
}

// Two classes share the name OPERATION_TEST_1. The first registration keeps its creator even
// though its type has no row, and the second adds a pair for drives but no creator.
TEST_F(RegistrationTest, TheFirstCreatorOfANameIsTheOneKept) {
    registerDeviceType("ATTR_VALUE_TYPE_TEST_DRIVE", &DriveRegistry::operations());
    registerOperation("ATTR_VALUE_TYPE_TEST_CONTROLLER", creator<OtherFirst>(), true);  // no row: not attached
    registerOperation("ATTR_VALUE_TYPE_TEST_DRIVE", creator<NumberedOperation<1>>(), false);
    EXPECT_TRUE(ControllerRegistry::operations().empty());
    ASSERT_EQ(Core::operationCreators().size(), 1u);
    enableOperation("ATTR_VALUE_TYPE_TEST_DRIVE", "OPERATION_TEST_1");
    ASSERT_EQ(DriveRegistry::operations().size(), 1u);
    // KindWrite can only come from OtherFirst; KindRead would mean that the later creator had
    // replaced the first.
    EXPECT_EQ(DriveRegistry::operations().front()->type(), DeviceOperation::KindWrite)
        << "enabling builds from the creator kept in the list";
    enableOperation("ATTR_VALUE_TYPE_TEST_CONTROLLER", "OPERATION_TEST_1");
    EXPECT_TRUE(ControllerRegistry::operations().empty()) << "a type without a row gets nothing";
}

TEST_F(RegistrationTest, EnablingBeforeAnyRegistrationChangesNothing) {
    registerDeviceType("ATTR_VALUE_TYPE_TEST_DRIVE", &DriveRegistry::operations());
    // The type row exists, but there is neither a pair nor a creator for this name, so there is
    // nothing to build.
    enableOperation("ATTR_VALUE_TYPE_TEST_DRIVE", "OPERATION_TEST_1");
    EXPECT_TRUE(DriveRegistry::operations().empty());
}

TEST_F(RegistrationTest, WhatDoesNotFitTheTablesIsRefusedAndLogged) {
    Common::shared_ptr<MemoryStream> log(new MemoryStream());
    Common::addDebugOutputStream(Common::DebugGeneral, log);

    // The two lengths sit on either side of the limit: 99 characters are accepted and 100 are
    // refused.
    std::string longest(99, 'T');
    std::string tooLong(100, 'T');
    registerDeviceType(longest, &DriveRegistry::operations());
    registerDeviceType(tooLong, &DriveRegistry::operations());
    EXPECT_EQ(findDeviceTypeRow(longest), 0);
    EXPECT_EQ(findDeviceTypeRow(tooLong), -1);
    EXPECT_EQ(Core::deviceTypeTable.count, 1u);
    // The 99-character name already holds one row, so 1 to 29 fill the table to 30 and number 30
    // is refused. No operation is attached here, so a null list is enough.
    for (int i = 1; i < 31; ++i) registerDeviceType("ATTR_VALUE_TYPE_" + std::to_string(i), nullptr);
    EXPECT_EQ(Core::deviceTypeTable.count, 30u);
    EXPECT_EQ(findDeviceTypeRow("ATTR_VALUE_TYPE_30"), -1);

    EXPECT_TRUE(Core::addTypeOperationPair(longest, std::string(99, 'O')));
    EXPECT_FALSE(Core::addTypeOperationPair(longest, std::string(100, 'O')));
    EXPECT_FALSE(Core::addTypeOperationPair(tooLong, "OPERATION_X"));
    // One pair is already stored, so these 999 bring the table to exactly 1000 and the next one
    // has to fail.
    for (int i = 1; i < 1000; ++i) EXPECT_TRUE(Core::addTypeOperationPair("T", "OPERATION_" + std::to_string(i)));
    EXPECT_EQ(Core::typeOperationTable.count, 1000u);
    EXPECT_FALSE(Core::addTypeOperationPair("T", "OPERATION_1000"));
    EXPECT_EQ(Core::typeOperationTable.count, 1000u);

    std::vector<std::string> lines = log->lines();
    // One line per refusal, in call order: the long type name, the full type table, the two
    // overlong pairs, and the full pair table.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Device type not registered: name longer than 99 characters: " + tooLong);
    EXPECT_EQ(lines[1], "Device type not registered: the table of 30 device types is full: ATTR_VALUE_TYPE_30");
    EXPECT_EQ(lines[4],
              "Operation OPERATION_1000 not registered for device type T: the table of 1000 pairs is full");
}

TEST_F(RegistrationTest, RegistriesAreSharedByEveryDeviceOfAClass) {
    DriveRegistry fresh;
    EXPECT_TRUE(fresh.begin() == fresh.end());
    DevicePtr first(new Drive(1));
    DevicePtr second(new Drive(2));
    // A DevicePtr does not expose the registry, so the cast crosses from the device side of the
    // object to its registry side.
    auto* one = dynamic_cast<Core::OperationRegistry*>(first.get());
    auto* two = dynamic_cast<Core::OperationRegistry*>(second.get());
    ASSERT_TRUE(one && two);
    one->add(OperationPtr(new NumberedOperation<3>()));
    ASSERT_TRUE(two->begin() != two->end());
    // The same pointer seen through both drives shows one list per class, not a copy per device.
    EXPECT_EQ(two->begin()->get(), one->begin()->get());

    // NumberedOperation<3> above has already been counted, so the count restarts here.
    constructed = 0;
    DeviceOperationCreator<NumberedOperation<4>> make;
    OperationPtr made = make.create();
    // A count of 1 shows that the creator hands over the new operation and keeps no reference to
    // it.
    EXPECT_EQ(made.use_count(), 1);
    EXPECT_EQ(made->name(), "OPERATION_TEST_4");
    EXPECT_EQ(constructed, 1);
}

}  // namespace
