// Online firmware activation through the controller flash operation on the
// simulated controller: the refusal reasons decoded from the block the
// controller returns, the steps that run only on a controller that can
// activate, the delay as the controller received it, and an activation that
// ends with the new firmware running.
#include "varn/operations/flash/online_firmware_activation.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sim/storage/microcode_download.h"
#include "simulated_controller.h"
#include "varn/common/scsi_status.h"
#include "varn/operations/flash/controller_firmware_flash.h"

namespace {

using Attributes = std::map<std::string, std::string>;

constexpr const char* kValidate = "ATTR_VALUE_CMD_OFA_VALIDATE";
constexpr const char* kInitiate = "ATTR_VALUE_CMD_OFA_INITIATE";
constexpr const char* kAbort = "ATTR_VALUE_CMD_OFA_ABORT";
constexpr const char* kSoftReset = "ATTR_VALUE_CMD_OFA_SOFT_RESET";

Attributes attributesOf(const Core::OperationReturn& result) {
    Attributes out;
    for (auto it = result.attributesBegin(); it != result.attributesEnd(); ++it)
        if (it->first != "ATTR_NAME_UNIQUE_ID" && it->first != "ATTR_NAME_OPERATION_NAME")
            out[it->first] = it->second.toString();
    return out;
}

Attributes success(const std::string& reasons) {
    return {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"}, {"ATTR_NAME_VALIDATE_FAILURE_REASON", reasons}};
}

class Activation : public flashtest::SimulatedController {
protected:
    void SetUp() override { SCSIStatus::resetStatusPatternsForTesting(); }

    // A controller that supports and enables activation (and its soft reset).
    void startCapable(const std::string& members = "", const std::string& faults = "[]") {
        start(members, faults);
        device().set("ATTR_NAME_CONTROLLER_OFA_SUPPORTED", "ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_TRUE");
        device().set("ATTR_NAME_CONTROLLER_OFA_ENABLED", "ATTR_VALUE_CONTROLLER_OFA_ENABLED_TRUE");
        device().set("ATTR_NAME_CONTROLLER_OFA_SOFT_RESET_SUPPORTED",
                     "ATTR_VALUE_CONTROLLER_OFA_SOFT_RESET_SUPPORTED_TRUE");
    }

    Core::OperationReturn perform(const Attributes& arguments) {
        Common::shared_ptr<Core::DeviceOperation> operation(new Operations::WriteFlashArrayControllerFirmware());
        for (const auto& [name, value] : arguments)
            operation->setArgument(Core::DeviceOperation::makeArgument(name, Core::AttributeValue(value)));
        return controller->PerformOperation(operation);
    }
    Core::OperationReturn command(const std::string& name) { return perform({{"ATTR_NAME_CMD", name}}); }

    // The D4h commands the controller received: their sub-codes (the
    // status queries of the test left out).
    std::vector<std::uint32_t> activationCommands() {
        std::vector<std::uint32_t> out;
        for (const flashtest::Received& r : received())
            if (r.opcode == 0xD4 && r.block != 3) out.push_back(r.block);
        return out;
    }

    // The controller's own activation status: code and the delay set.
    std::pair<int, int> statusOfController() {
        std::uint8_t reply[16] = {};
        std::uint8_t sense[32] = {};
        BMICRequest request{};
        request.direction = DataIn;
        request.opcode = 0xD4;
        request.block = 3;
        request.data = reply;
        request.dataLength = sizeof reply;
        request.sense = sense;
        request.senseLength = sizeof sense;
        EXPECT_TRUE(Interface::SysMod::Command::SendBMICCommand(device().address(), request));
        return {reply[0], reply[2] | reply[3] << 8};
    }
};

// The controller's answer to a validation, as the scenario gives its first
// three bytes, and the reasons published for it; the status stays success.
TEST_F(Activation, RefusalReasonsComeFromTheReturnedBlock) {
    const std::string all =
        "ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_NOT_ENABLED ATTR_VALUE_VALIDATE_FAILURE_REASON_UNSUPPORTED_PHYSICAL_CONFIG "
        "ATTR_VALUE_VALIDATE_FAILURE_REASON_UNSUPPORTED_LOGICAL_CONFIG ATTR_VALUE_VALIDATE_FAILURE_REASON_UNSUPPORTED_FEATURE "
        "ATTR_VALUE_VALIDATE_FAILURE_REASON_PROHIBITED_CONTROLLER_STATE "
        "ATTR_VALUE_VALIDATE_FAILURE_REASON_UNINTERRUPTIBLE_PROCESS "
        "ATTR_VALUE_VALIDATE_FAILURE_REASON_INCOMPATIBLE_HEADER_VERSION "
        "ATTR_VALUE_VALIDATE_FAILURE_REASON_COMPONENT_REQUIRES_REBOOT "
        "ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_INCOMPATIBLE ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_UNDEFINED "
        "ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_RUNNING ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_FAILED_INIT "
        "ATTR_VALUE_VALIDATE_FAILURE_REASON_NOT_CAPABLE ATTR_VALUE_VALIDATE_FAILURE_REASON_INVALID_HEADER";
    struct Case {
        const char* refusal;
        Attributes want;
    } cases[] = {
        {"000000", {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"}}},
        {"010504", success("ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_NOT_ENABLED "
                           "ATTR_VALUE_VALIDATE_FAILURE_REASON_UNSUPPORTED_LOGICAL_CONFIG "
                           "ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_RUNNING")},
        {"010000", success("")},
        {"02FFFF", success(all)},   // bits 6 and 7 of byte 2 name nothing
        {"0100C0", success("")},
        {"FF0020", success("ATTR_VALUE_VALIDATE_FAILURE_REASON_INVALID_HEADER")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        startCapable(std::string(R"("ofaRefusal": ")") + c.refusal + "\"");
        EXPECT_EQ(attributesOf(command(kValidate)), c.want);
        EXPECT_EQ(activationCommands(), std::vector<std::uint32_t>{1});
        TearDown();
    }
}

// Validation, initiation and soft reset need a controller that supports
// activation and whose driver enables it; the abort goes out regardless.
TEST_F(Activation, OnlyACapableControllerIsAskedExceptForTheAbort) {
    const Attributes notSupported = success("ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_NOT_SUPPORTED");
    const Attributes notLoaded = success("ATTR_VALUE_VALIDATE_FAILURE_REASON_DRIVER_NOT_LOADED");
    const Attributes ok = {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"}};
    struct Case {
        const char* command;
        bool supported, enabled, softResetSupported;
        Attributes want;
        std::vector<std::uint32_t> sent;
    } cases[] = {
        {kValidate, false, true, true, notSupported, {}},
        {kInitiate, false, false, true, notSupported, {}},
        {kSoftReset, false, true, true, notSupported, {}},
        {kValidate, true, false, true, notLoaded, {}},
        {kInitiate, true, false, true, notLoaded, {}},
        {kSoftReset, true, false, false, notLoaded, {}},
        {kSoftReset, true, true, false,
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED"},
          {"ATTR_NAME_OPERATION_FAILURE_REASON", "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED"}},
         {}},
        {kAbort, false, false, false, ok, {4}},
        {kSoftReset, true, true, true, ok, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.supported ? " supported" : "") + (c.enabled ? " enabled" : "") +
                     (c.softResetSupported ? " soft reset" : ""));
        start();
        auto flag = [](const char* name, bool on) {
            return std::string("ATTR_VALUE_") + name + (on ? "_TRUE" : "_FALSE");
        };
        device().set("ATTR_NAME_CONTROLLER_OFA_SUPPORTED", flag("CONTROLLER_OFA_SUPPORTED", c.supported));
        device().set("ATTR_NAME_CONTROLLER_OFA_ENABLED", flag("CONTROLLER_OFA_ENABLED", c.enabled));
        device().set("ATTR_NAME_CONTROLLER_OFA_SOFT_RESET_SUPPORTED",
                     flag("CONTROLLER_OFA_SOFT_RESET_SUPPORTED", c.softResetSupported));
        EXPECT_EQ(attributesOf(command(c.command)), c.want);
        EXPECT_EQ(activationCommands(), c.sent);
        TearDown();
    }
}

// The delay the controller received: the argument taken as unsigned and
// limited to 65535; without it the initiation is pending at once.
TEST_F(Activation, TheInitiationDelayReachesTheController) {
    struct Case {
        const char* delay;  // null: no argument
        std::pair<int, int> status;
    } cases[] = {{nullptr, {253, 0}}, {"300", {251, 300}}, {"70000", {251, 65535}}, {"-5", {251, 65535}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay ? c.delay : "none");
        startCapable();
        Attributes arguments = {{"ATTR_NAME_CMD", kInitiate}};
        if (c.delay) arguments["ATTR_NAME_OFA_INITIATE_DELAY"] = c.delay;
        EXPECT_EQ(attributesOf(perform(arguments)), (Attributes{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"}}));
        EXPECT_EQ(activationCommands(), std::vector<std::uint32_t>{2});
        EXPECT_EQ(statusOfController(), c.status);
        TearDown();
    }
}

// A flashed image activated online: initiate, a second initiation refused by
// the controller itself (its status not yet read back), abort, initiate
// again, soft reset; the new revision then runs.
TEST_F(Activation, AFlashedImageRunsAfterTheActivation) {
    startCapable();
    std::vector<std::uint8_t> image = sim::storage::makeTestImage("4.20", 20000, "R4210");
    ASSERT_TRUE(perform({{"ATTR_NAME_BUFFER_ADDRESS", std::to_string(reinterpret_cast<std::uintptr_t>(image.data()))},
                         {"ATTR_NAME_BUFFER_SIZE", "20000"}})
                    .isSuccess());
    EXPECT_EQ(revisions(), std::make_pair(std::string("4.11"), std::string("4.20")));

    EXPECT_EQ(attributesOf(perform({{"ATTR_NAME_CMD", kInitiate}, {"ATTR_NAME_OFA_INITIATE_DELAY", "30"}})),
              (Attributes{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"}}));
    EXPECT_EQ(attributesOf(command(kInitiate)), success("ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_RUNNING"));
    EXPECT_TRUE(command(kAbort).isSuccess());
    EXPECT_EQ(statusOfController().first, 252) << "aborted";
    EXPECT_TRUE(command(kInitiate).isSuccess());
    EXPECT_EQ(attributesOf(command(kSoftReset)), (Attributes{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"}}));
    EXPECT_EQ(activationCommands(), (std::vector<std::uint32_t>{2, 2, 4, 2, 5}));
    EXPECT_EQ(revisions(), std::make_pair(std::string("4.20"), std::string()));
    EXPECT_EQ(statusOfController().first, 255);
}

// A command the controller rejects publishes its status and no reasons.
TEST_F(Activation, ARejectedCommandPublishesItsStatus) {
    for (const char* name : {kValidate, kInitiate, kAbort, kSoftReset}) {
        SCOPED_TRACE(name);
        startCapable(R"("ofaRefusal": "010100")",
                     R"([{"bmicOpcode": "0xD4", "reply": "checkCondition", "sense": {"key": 5, "asc": "0x24", "ascq": 0}}])");
        EXPECT_EQ(attributesOf(command(name)), (Attributes{{"ATTR_NAME_SCSI_COMMAND_STATUS", "1"},
                                                           {"ATTR_NAME_SCSI_STATUS", "2"},
                                                           {"ATTR_NAME_SCSI_SENSE_KEY", "5"},
                                                           {"ATTR_NAME_SCSI_ASC", "36"},
                                                           {"ATTR_NAME_SCSI_ASCQ", "0"},
                                                           {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"}}));
        TearDown();
    }
}

}  // namespace
