// The controller firmware flash operation on the simulated controller: its
// refusals and argument checks, what the controller received, its filter
// and its argument tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/storage/microcode_download.h"
#include "simulated_controller.h"
#include "varn/common/scsi_status.h"
#include "varn/operations/flash/controller_firmware_flash.h"

namespace {

// Collects the answer into a sorted map so that a test can compare it whole: a missing, extra or
// changed attribute fails the comparison. The unique identifier and the operation name are left
// out, so the expected maps hold only what the flash itself reports.
std::map<std::string, std::string> attributesOf(const Core::OperationReturn& result) {
    std::map<std::string, std::string> out;
    for (auto it = result.attributesBegin(); it != result.attributesEnd(); ++it)
        if (it->first != "ATTR_NAME_UNIQUE_ID" && it->first != "ATTR_NAME_OPERATION_NAME")
            out[it->first] = it->second.toString();
    return out;
}

// The operation takes an image in memory as the decimal text of its address. The text does not
// keep the vector alive, so the image must neither be destroyed nor resized until the operation
// has returned.
std::string addressOf(const std::vector<std::uint8_t>& image) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(image.data()));
}

// The tree as text: a class is NAME(instances), an instance its value (held
// under its class's argument name), "*"
// when default, "!" when current, and {classes} it holds.
std::string render(const Core::Capability& node, const std::string& argument = "") {
    // Children are rendered in the order the node holds them, so a comparison with the text also
    // checks the order of the arguments and of their values.
    std::string out;
    for (auto it = node.capabilitiesBegin(); it != node.capabilitiesEnd(); ++it) {
        const Core::Capability& child = **it;
        if (!out.empty()) out += " ";
        if (child.kind() == "ATTR_NAME_CAPABILITY_CLASS") {
            std::string name = child.getAttributeString("ATTR_NAME_ATTRIBUTE_NAME");
            // The full attribute name goes down to the recursive call because an instance keeps
            // its value under that name; only the printed name loses its ATTR_NAME_ prefix.
            out += name.substr(std::string("ATTR_NAME_").size()) + "(" + render(child, name) + ")";
        } else {
            std::string value = child.getAttributeString(argument);
            // Shortens a symbolic value to its last part. The prefix is 11 characters long, so the
            // search from there finds the underscore after the argument's name:
            // ATTR_VALUE_CMD_SIMPLE_FLASH has it at 14 and becomes SIMPLE_FLASH. Numbers and empty
            // values lack the prefix and stay as they are.
            if (value.rfind("ATTR_VALUE_", 0) == 0) value = value.substr(value.find('_', 11) + 1);
            out += "'" + value + "'";
            if (child.hasAttribute("ATTR_NAME_DEFAULT_VALUE")) out += "*";
            if (child.hasAttribute("ATTR_NAME_CURRENT_VALUE")) out += "!";
            // No argument name is passed here, since an instance holds classes and each class
            // supplies its own name one level further down.
            std::string inner = render(child);
            if (!inner.empty()) out += "{" + inner + "}";
        }
    }
    return out;
}

// Adds the flash call to the simulated controller. Tests call start() themselves, because the
// simulated settings differ between tests and the table tests need a fresh controller for each
// case.
class FlashOperation : public flashtest::SimulatedController {
protected:
    // The status patterns are shared state outside the fixture, so they are put back before each
    // test to keep one test's settings from changing another's results.
    void SetUp() override { SCSIStatus::resetStatusPatternsForTesting(); }

    // Builds a new operation for each call, so arguments from an earlier call cannot linger. All
    // values are handed over as text, numbers included, and the operation runs through the
    // controller's PerformOperation() rather than being called directly.
    Core::OperationReturn perform(const std::map<std::string, std::string>& arguments) {
        Common::shared_ptr<Core::DeviceOperation> operation(new Operations::WriteFlashArrayControllerFirmware());
        for (const auto& [name, value] : arguments)
            operation->setArgument(Core::DeviceOperation::makeArgument(name, Core::AttributeValue(value),
                                                                       Core::DeviceOperation::ActionStorageApi));
        return controller->PerformOperation(operation);
    }
};

// Everything that is refused before the controller is sent anything.
TEST_F(FlashOperation, RefusalsSendNothing) {
    // The image is real and complete, so the refusals below come from the activation state or from
    // the argument under test and not from a bad image. It lives for the whole test because the
    // cases hold its address as text.
    std::vector<std::uint8_t> image = sim::storage::makeTestImage("4.20", 20000, "R4210");
    const std::string address = addressOf(image);
    const std::map<std::string, std::string> failedOfa = {
        {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED"},
        {"ATTR_NAME_OPERATION_FAILURE_REASON", "ATTR_VALUE_OPERATION_FAILURE_REASON_OFA_RUNNING"}};
    // The expected answer to a bad value has exactly two attributes: the status and the name of
    // the argument at fault.
    auto invalid = [](const char* name) {
        return std::map<std::string, std::string>{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ARGUMENT_INVALID"},
                                                  {"ATTR_NAME_ARGUMENT_NAME", name}};
    };
    // Each case sets at most one activation state and one set of arguments. The first four share
    // one expected answer, which shows that the same refusal covers the plain flash, whether its
    // command is named or left out, as well as validation and initiation.
    struct Case {
        const char* name;
        const char* ofaStatus;  // the controller's published activation state; null: none
        std::map<std::string, std::string> arguments;
        std::map<std::string, std::string> want;
    } cases[] = {
        {"plain flash while the initiation is delaying", "ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING",
         {{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "20000"}}, failedOfa},
        {"plain flash named while an activation runs", "ATTR_VALUE_OFA_STATUS_ACTIVATING",
         {{"ATTR_NAME_CMD", "ATTR_VALUE_CMD_SIMPLE_FLASH"}, {"ATTR_NAME_BUFFER_ADDRESS", address},
          {"ATTR_NAME_BUFFER_SIZE", "20000"}},
         failedOfa},
        {"validation while the initiation is pending", "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING",
         {{"ATTR_NAME_CMD", "ATTR_VALUE_CMD_OFA_VALIDATE"}}, failedOfa},
        {"initiation while one is delaying", "ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING",
         {{"ATTR_NAME_CMD", "ATTR_VALUE_CMD_OFA_INITIATE"}}, failedOfa},
        {"an unknown command", nullptr, {{"ATTR_NAME_CMD", "ATTR_VALUE_CMD_FLASH_TWICE"}}, invalid("ATTR_NAME_CMD")},
        {"a buffer size of 0", nullptr,
         {{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "0"}}, invalid("ATTR_NAME_BUFFER_SIZE")},
        {"a negative buffer size", nullptr,
         {{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "-1"}}, invalid("ATTR_NAME_BUFFER_SIZE")},
        {"a buffer address of 0", nullptr,
         {{"ATTR_NAME_BUFFER_ADDRESS", "0"}, {"ATTR_NAME_BUFFER_SIZE", "20000"}}, invalid("ATTR_NAME_BUFFER_ADDRESS")},
        // 65536 segments: the 16-bit index and count cannot number them (the
        // size is refused before a byte of the buffer is read).
        {"more segments than can be numbered", nullptr,
         {{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "1073741825"}},
         invalid("ATTR_NAME_BUFFER_SIZE")},
        {"an address without a size and no file", nullptr, {{"ATTR_NAME_BUFFER_ADDRESS", address}},
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ARGUMENT_MISSING"},
          {"ATTR_NAME_ARGUMENT_NAME", "ATTR_NAME_FIRMWARE_FILE_NAME"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        // The state is set after start() on the device object only. The simulated controller is
        // not told, so a refusal here must come from the operation's own check of the published
        // attribute.
        if (c.ofaStatus != nullptr) device().set("ATTR_NAME_OFA_STATUS", c.ofaStatus);
        EXPECT_EQ(attributesOf(perform(c.arguments)), c.want);
        // The answer alone would not show whether a command went out before the refusal, so the
        // controller's record must be empty too.
        EXPECT_TRUE(received().empty());
        // Ends this case's controller before the next start(). The framework calls TearDown()
        // again after the test body, so it has to tolerate a second call.
        TearDown();
    }
}

// Abort is never refused, nor a validation while the initiation is only
// delaying: they go on to the activation steps (not the plain flash; the
// controller here does not report activation support).
TEST_F(FlashOperation, AbortAndADelayedValidationAreNotRefused) {
    for (const char* command : {"ATTR_VALUE_CMD_OFA_ABORT", "ATTR_VALUE_CMD_OFA_VALIDATE"}) {
        SCOPED_TRACE(command);
        start();
        device().set("ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING");
        Core::OperationReturn result = perform({{"ATTR_NAME_CMD", command}});
        EXPECT_TRUE(result.isSuccess());
        // The loop restricts which opcodes may appear and not how many: a single command of the
        // plain flash, such as 0xD2, would fail it.
        for (const flashtest::Received& r : received()) EXPECT_EQ(r.opcode, 0xD4) << "no plain flash";
        TearDown();
    }
}

// A controller that runs an activation its readers have not reported yet
// refuses the segments itself; the flash fails and resumes.
TEST_F(FlashOperation, AControllerBusyActivatingRefusesTheSegments) {
    // The state is given to the simulated controller itself and no ATTR_NAME_OFA_STATUS is set on
    // the device. The operation's own check therefore finds nothing to refuse, and the first
    // segment reaches the controller.
    start(R"("ofaStatus": 3)");
    std::vector<std::uint8_t> image = sim::storage::makeTestImage("4.20", 20000, "R4210");
    // The numbers in the answer are decimal: ASC 44 is 0x2C, opcode 39 is 0x27, and BMIC opcode
    // 210 is 0xD2, the command that was refused.
    EXPECT_EQ(attributesOf(perform({{"ATTR_NAME_BUFFER_ADDRESS", addressOf(image)}, {"ATTR_NAME_BUFFER_SIZE", "20000"}})),
              (std::map<std::string, std::string>{{"ATTR_NAME_FIRMWARE_IMAGE_NOT_TAKEN",
                                                   "ATTR_VALUE_FIRMWARE_IMAGE_NOT_TAKEN_TRUE"},
                                                  {"ATTR_NAME_SCSI_COMMAND_STATUS", "1"},
                                                  {"ATTR_NAME_SCSI_STATUS", "2"},
                                                  {"ATTR_NAME_SCSI_SENSE_KEY", "5"},
                                                  {"ATTR_NAME_SCSI_ASC", "44"},
                                                  {"ATTR_NAME_SCSI_ASCQ", "0"},
                                                  {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"},
                                                  {"ATTR_NAME_FAILED_COMMAND_OPCODE", "39"},
                                                  {"ATTR_NAME_FAILED_COMMAND_BMIC_OPCODE", "210"}}));
    // An image of 20000 bytes needs two segments, but only one 0xD2 appears because the first
    // refusal ends the sending. The closing 0x99 still follows, as it does after a successful
    // flash; without it the opening 0x98 would have no counterpart.
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x98, 0xD3, 0xD2, 0x99}));
    // The second revision is the one that becomes the image's after a successful flash. It stays
    // empty here, so nothing of the refused image was taken over.
    EXPECT_EQ(revisions(), std::make_pair(std::string("4.11"), std::string()));
}

TEST_F(FlashOperation, AFileImageFlashesWithTrustOnFirstUse) {
    start();
    std::string path = dir_.file("r4210.bin");
    // The size is one byte more than 16384, the smallest image that needs a second segment, so the
    // last segment carries a single byte.
    std::vector<std::uint8_t> image = sim::storage::makeTestImage("4.50", 16385, "R4210");
    // The stream is a temporary, so it is closed and its data written out at the end of this
    // statement, before the operation opens the path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                 static_cast<std::streamsize>(image.size()));
    EXPECT_EQ(attributesOf(perform({{"ATTR_NAME_FIRMWARE_FILE_NAME", path}, {"ATTR_NAME_TOFU", "ATTR_VALUE_TOFU_ENABLE"}})),
              (std::map<std::string, std::string>{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"}}));
    std::vector<flashtest::Received> got = received();
    // A fatal check, because the lines below index into the list and would read past its end if
    // commands were missing.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x98, 0xD3, 0xD2, 0xD2, 0xF7, 0xD3, 0x99}));
    // The two segment commands share the byte 02 and step the lowest byte from 1 to 2, so the
    // order of the segments is checked and not only their number.
    EXPECT_EQ(got[2].block, 0x00000201u);
    EXPECT_EQ(got[3].block, 0x00000202u);
    EXPECT_EQ(got[4].block, 2u) << "trust on first use";
    EXPECT_EQ(revisions().second, "4.50");
}

// The checks build on one another: the same controller is first accepted, then locked, then given
// another type. The lock is still set at the last check, so the answer there also shows that the
// device type is judged before the lock.
TEST_F(FlashOperation, FilterRefusesOtherDevicesAndLockedFirmware) {
    start();
    Operations::WriteFlashArrayControllerFirmware operation;
    EXPECT_TRUE(operation.pFilterImpl()->check(controller).available);
    device().set("ATTR_NAME_ENCRYPTION_FW_LOCKED", "ATTR_VALUE_ENCRYPTION_FW_LOCKED_TRUE");
    Core::FilterReturn locked = operation.pFilterImpl()->check(controller);
    EXPECT_FALSE(locked.available);
    EXPECT_EQ(locked.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"),
              "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_FW_LOCKED");
    device().set("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_HBA");
    EXPECT_EQ(operation.pFilterImpl()->check(controller).getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"),
              "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE");
}

TEST_F(FlashOperation, TheArgumentTreeFollowsTheActivationState) {
    // These two texts hold the same arguments in different order: the buffer comes first at the
    // top level, the file name first below SIMPLE_FLASH. The size is nested in the address because
    // it only has meaning together with one.
    const std::string image = "BUFFER_ADDRESS('0'{BUFFER_SIZE('0')}) FIRMWARE_FILE_NAME(''*)";
    const std::string simple = "'SIMPLE_FLASH'*{FIRMWARE_FILE_NAME(''*) BUFFER_ADDRESS('0'{BUFFER_SIZE('0')})}";
    // The activation state narrows the choices step by step. While an initiation is delaying, the
    // plain flash and a new initiation disappear; once it is pending, the image arguments go too
    // and only the abort is left; during the activation CMD remains as a class without any value.
    struct Case {
        const char* name;
        std::map<std::string, std::string> attributes;
        std::string tree;
    } cases[] = {
        {"no activation support", {}, image + " CMD(" + simple + ")"},
        {"activation idle, soft reset supported",
         {{"ATTR_NAME_CONTROLLER_OFA_SUPPORTED", "ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_TRUE"},
          {"ATTR_NAME_CONTROLLER_OFA_ENABLED", "ATTR_VALUE_CONTROLLER_OFA_ENABLED_TRUE"},
          {"ATTR_NAME_CONTROLLER_OFA_SOFT_RESET_SUPPORTED", "ATTR_VALUE_CONTROLLER_OFA_SOFT_RESET_SUPPORTED_TRUE"},
          {"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_NOT_RUNNING"}},
         image + " CMD('OFA_VALIDATE' " + simple + " 'OFA_INITIATE'{OFA_INITIATE_DELAY('0'*)} 'OFA_SOFT_RESET')"},
        {"initiation delaying",
         {{"ATTR_NAME_CONTROLLER_OFA_SUPPORTED", "ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_TRUE"},
          {"ATTR_NAME_CONTROLLER_OFA_ENABLED", "ATTR_VALUE_CONTROLLER_OFA_ENABLED_TRUE"},
          {"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING"}},
         image + " CMD('OFA_ABORT' 'OFA_VALIDATE')"},
        {"initiation pending",
         {{"ATTR_NAME_CONTROLLER_OFA_SUPPORTED", "ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_TRUE"},
          {"ATTR_NAME_CONTROLLER_OFA_ENABLED", "ATTR_VALUE_CONTROLLER_OFA_ENABLED_TRUE"},
          {"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING"}},
         "CMD('OFA_ABORT')"},
        {"activating", {{"ATTR_NAME_CONTROLLER_OFA_SUPPORTED", "ATTR_VALUE_CONTROLLER_OFA_SUPPORTED_TRUE"},
                        {"ATTR_NAME_CONTROLLER_OFA_ENABLED", "ATTR_VALUE_CONTROLLER_OFA_ENABLED_TRUE"},
                        {"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_ACTIVATING"}},
         "CMD()"},
        {"trust on first use offered",
         {{"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OSKEL_ULVANE"},
          {"ATTR_NAME_IS_TOFU_SUPPORTED", "ATTR_VALUE_IS_TOFU_SUPPORTED_TRUE"}},
         image + " TOFU('ENABLE' 'DISABLE'*!) CMD(" + simple + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        // The attributes are set on a freshly started device, so a case sees only its own and none
        // left by the case before.
        for (const auto& [name, value] : c.attributes) device().set(name, value);
        Operations::WriteFlashArrayControllerFirmware operation;
        EXPECT_EQ(render(*operation.pCapabilityImpl(controller)), c.tree);
        TearDown();
    }
}

}  // namespace
