// The SMP pass-through to a simulated expander behind a CSMI adapter: the
// request record and the command forms, what is copied back, the argument
// refusals and the filter.
#include "varn/operations/settings/send_smp_command.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../test_devices.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "sim/machine.h"
#include "sim/storage/sas_expander_model.h"
#include "sim/storage/storage_stack.h"
#include "varn/sysmod/device_address.h"
#include "varn/transport/concrete_scsi_device.h"

namespace {

using Interface::SysMod::Command::SMPRequest;

// An expander of the tree whose SCSI transport is the library's own.
class TestExpander : public optest::NamedDevice<TestExpander>, public ConcreteSCSIDevice {
public:
    // The type and name go to the tree node and the address to the transport. The two are
    // independent, so a test can give a drive the address of an expander.
    TestExpander(const std::string& type, const std::string& name, const std::string& address)
        : NamedDevice(type, name), ConcreteSCSIDevice(address) {}
    TestExpander(const TestExpander&) = default;
};

// Builds the address that the transport opens. Only the device kind varies; the other fields lead
// to the adapter and the expander that the fixture sets up.
std::string scsiAddress(const std::string& kind) {
    Interface::SysMod::DeviceAddressFields fields;
    fields[Interface::SysMod::FieldBaseId] = "pqi-1";
    // The same path as the adapter's interfacePath in SetUp once both are unescaped. If they
    // differ, the request does not find the simulated adapter.
    fields[Interface::SysMod::FieldNodePath] = "\\\\?\\pqi";
    fields[Interface::SysMod::FieldProtocol] = "4";
    // The digits are the bytes 0x50 to 0x57, the SAS address under which SetUp places the
    // expander.
    fields[Interface::SysMod::FieldProtocolAddress] = "CISS:5051525354555657";
    fields[Interface::SysMod::FieldParentProtocolAddress] = "CISS:0000000000000000";
    fields[Interface::SysMod::FieldDeviceKind] = kind;
    return Interface::SysMod::JoinDeviceAddress(fields);
}

// REPORT GENERAL (00h), or another function, to the expander at 5051...57.
struct Request {
    explicit Request(std::uint8_t function) {
        // 0x40 marks an SMP request frame and 0x41 a response, so the tests can tell from this one
        // byte whether a reply was copied back.
        record.frameType = 0x40;
        record.function = function;
        // Gives 0x50, 0x51 and so on to 0x57, the address of the simulated expander.
        for (int i = 0; i < 8; ++i) record.sasAddress[i] = static_cast<std::uint8_t>(0x50 + i);
        // The record points into this same object, so a Request must stay in place while it is
        // used; a copy would still point at the first one's buffer.
        record.response = response;
        record.responseLength = sizeof response;
        record.lowLevelStatus = 0x5A5A;  // the caller's own; never written back
    }
    SMPRequest record;
    // Starts zeroed, so a phy count of 3 found in it must come from the expander.
    std::uint8_t response[64] = {};
};

// The command form of the same request. It fills in the base class's record and lends it a buffer,
// so the object has to outlive the operation that executes it.
class ReportGeneral : public SMPCommand {
public:
    ReportGeneral() {
        request_.frameType = 0x40;
        for (int i = 0; i < 8; ++i) request_.sasAddress[i] = static_cast<std::uint8_t>(0x50 + i);
        request_.response = response;
        request_.responseLength = sizeof response;
    }
    std::uint8_t response[64] = {};
};

// Each test gets a new machine with one CSMI adapter and one expander behind it, and a device tree
// whose expander node carries the matching address.
class SMPPassThrough : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        machine = sim::Machine::fromJson(
            R"({"adapters": [{"name": "pqi", "kind": "csmiHba", "interfacePath": "\\\\?\\pqi", "instanceId": "PCI\\PQI\\1"}]})",
            error);
        // On bad JSON the parser's message is shown and the set-up stops here, before the machine
        // is used below.
        ASSERT_TRUE(machine) << error;
        // From here on the platform's storage calls go to this machine, until TearDown undoes it.
        platform::useSimulatedMachine(machine);
        sim::storage::SasExpanderState state;
        state.name = "exp";
        state.sasAddress = {0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57};
        // Three phys, the number that the tests look for in byte 5 of the response.
        state.phys.resize(3);
        sim::storage::PlacedDevice placed;
        placed.name = "exp";
        // The placed address and the one in the model's state must agree, as must the one in
        // scsiAddress.
        placed.sasAddress = state.sasAddress;
        placed.smp = std::make_shared<sim::storage::SasExpanderModel>(state);
        machine->storage().findAdapter("pqi")->devices().add(std::move(placed));

        root = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_MOD_ROOT", "root");
        expander = Common::shared_ptr<TestExpander>(
            new TestExpander("ATTR_VALUE_TYPE_EXPANDER", "exp", scsiAddress("EXPANDER")));
        root->AddDevice(expander);
    }
    // The choice of machine is global to the process, so it is undone here to keep later tests off
    // this one.
    void TearDown() override { platform::resetStorageIo(); }

    // Runs a new operation with the given arguments, on the fixture's expander unless another
    // device is passed. The map holds one value for each name.
    Core::OperationReturn perform(const std::map<std::string, Core::AttributeValue>& arguments,
                                  Common::shared_ptr<Core::Device> device = {}) {
        Common::shared_ptr<Operations::SendSMPCommand> operation(new Operations::SendSMPCommand());
        for (const auto& [name, value] : arguments)
            operation->setArgument(Core::DeviceOperation::makeArgument(name, value));
        return (device ? device : expander)->PerformOperation(operation);
    }

    std::shared_ptr<sim::Machine> machine;
    Common::shared_ptr<optest::PlainDevice> root;
    Common::shared_ptr<TestExpander> expander;
};

std::string statusOf(const Core::OperationReturn& result) { return result.getAttributeString("ATTR_NAME_STATUS"); }

// The record is both input and output: frame type, function result and response bytes come back in
// it, while lowLevelStatus keeps the caller's value on success and on failure.
TEST_F(SMPPassThrough, ARequestRecordGoesOutOnceAndGetsBackWhatTheTransportReturned) {
    Request general(0x00);
    EXPECT_EQ(statusOf(perform({{"ATTR_NAME_SMP_REQUEST", Core::AttributeValue(&general.record)}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(general.record.frameType, 0x41);  // the response's
    EXPECT_EQ(general.record.function, 0x00);
    EXPECT_EQ(general.record.functionResult, 0x00);
    EXPECT_EQ(general.response[5], 3) << "number of phys of the REPORT GENERAL response";
    EXPECT_EQ(general.record.lowLevelStatus, 0x5A5Au);

    // An unknown function: refused by the expander, the result copied back all the same.
    Request unknown(0x7E);
    EXPECT_EQ(statusOf(perform({{"ATTR_NAME_SMP_REQUEST", Core::AttributeValue(&unknown.record)}})),
              "ATTR_VALUE_STATUS_FAILURE");
    // Result 0x01 is SMP's code for an unknown function. It reaches the caller although the
    // operation as a whole reports failure.
    EXPECT_EQ(unknown.record.functionResult, 0x01);
    EXPECT_EQ(unknown.record.lowLevelStatus, 0x5A5Au);
}

TEST_F(SMPPassThrough, TheRequestWinsOverTheCommandWhichOtherwiseIsExecuted) {
    Request general(0x00);
    ReportGeneral command;
    // The argument is passed as a pointer to the base class, as with the null command in the error
    // test.
    SMPCommand* pointer = &command;
    EXPECT_EQ(statusOf(perform({{"ATTR_NAME_SMP_REQUEST", Core::AttributeValue(&general.record)},
                                {"ATTR_NAME_SMP_COMMAND", Core::AttributeValue(pointer)}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // Still the request's frame type. Had the command been executed as well, its record would hold
    // 0x41, as it does after the next call.
    EXPECT_EQ(command.request()->frameType, 0x40) << "the command is untouched";
    // The same pointer without a request record is now executed, and the reply goes into the
    // command's own record and buffer.
    EXPECT_EQ(statusOf(perform({{"ATTR_NAME_SMP_COMMAND", Core::AttributeValue(pointer)}})), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(command.request()->frameType, 0x41);
    EXPECT_EQ(command.response[5], 3);
}

TEST_F(SMPPassThrough, ArgumentErrors) {
    // Typed nulls: the arguments have the right pointer type, so it is the null value that gets
    // them refused.
    SMPRequest* nullRecord = nullptr;
    SMPCommand* nullCommand = nullptr;
    // With no argument the command is named as missing; a text or a null is invalid, and the
    // argument that carried it is named.
    struct Case {
        std::map<std::string, Core::AttributeValue> arguments;
        const char* status;
        const char* argument;
    } cases[] = {
        {{}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_SMP_COMMAND"},
        {{{"ATTR_NAME_SMP_REQUEST", Core::AttributeValue("12345")}}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID",
         "ATTR_NAME_SMP_REQUEST"},
        {{{"ATTR_NAME_SMP_REQUEST", Core::AttributeValue(nullRecord)}}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID",
         "ATTR_NAME_SMP_REQUEST"},
        {{{"ATTR_NAME_SMP_COMMAND", Core::AttributeValue(nullCommand)}}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID",
         "ATTR_NAME_SMP_COMMAND"},
        {{{"ATTR_NAME_SMP_COMMAND", Core::AttributeValue("ReportGeneral")}}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID",
         "ATTR_NAME_SMP_COMMAND"},
    };
    for (const Case& c : cases) {
        Core::OperationReturn result = perform(c.arguments);
        EXPECT_EQ(statusOf(result), c.status);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), c.argument);
    }
    // Not an expander: nothing reaches it.
    Request general(0x00);
    // The address is the expander's own, so the transport would lead to it. Only the type and the
    // name differ from the fixture's device.
    auto drive = Common::shared_ptr<TestExpander>(
        new TestExpander("ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "drive", scsiAddress("EXPANDER")));
    root->AddDevice(drive);
    EXPECT_EQ(statusOf(perform({{"ATTR_NAME_SMP_REQUEST", Core::AttributeValue(&general.record)}}, drive)),
              "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    // The frame type would be 0x41 if the expander had answered.
    EXPECT_EQ(general.record.frameType, 0x40);
}

TEST_F(SMPPassThrough, TheFilterWantsAnExpanderTransportAndNoActivationBelow) {
    // Applies the operation's filter to a device without performing anything, so the verdict can
    // be checked apart from any SMP traffic.
    auto verdictOn = [](const Common::shared_ptr<Core::Device>& device) {
        return Operations::SendSMPCommand().pFilterImpl()->apply(device);
    };
    EXPECT_TRUE(verdictOn(expander).available);

    // Each of these two lacks something else: the SEP has a SCSI transport but the wrong kind, the
    // plain device has the expander type but no transport.
    auto sep = Common::shared_ptr<TestExpander>(new TestExpander("ATTR_VALUE_TYPE_SEP", "sep", scsiAddress("SEP")));
    root->AddDevice(sep);
    auto plain = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_EXPANDER", "plain");
    root->AddDevice(plain);
    // The two pointers have different types, so both are converted to the base pointer to share
    // one list.
    for (const Common::shared_ptr<Core::Device>& device : {Common::shared_ptr<Core::Device>(sep),
                                                           Common::shared_ptr<Core::Device>(plain)})
        EXPECT_EQ(verdictOn(device).getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"),
                  "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");

    // An array controller below that runs an activation: the reason is
    // replaced, the activation's comment stays.
    auto controller = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "c");
    controller->set("ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING");
    // Added only now, because the first verdict above needs an expander with no activation below
    // it.
    expander->AddDevice(controller);
    Core::FilterReturn verdict = verdictOn(expander);
    EXPECT_FALSE(verdict.available);
    EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    // The reason is the same as for an unsuitable device, so the comment is what shows that the
    // activation caused this refusal.
    EXPECT_FALSE(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON_COMMENT").empty());
}

}  // namespace
