// The online firmware activation status against the simulated controller:
// a reenumeration leaves the controller's activation state in its
// attributes, the flash operations' filters refuse a controller whose
// activation runs or is pending, and the operation read by name follows the
// controller when the activation ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "attribute_expectations.h"
#include "simulated_controller_in_tree.h"
#include "varn/operations/flash/controller_firmware_flash.h"
#include "varn/operations/flash/write_background_activity.h"
#include "varn/operations/flash/write_soft_reset_array_controller.h"
#include "varn/operations/flash/write_toggle_active_rom_image.h"
#include "varn/operations/readers/read_ofa_status.h"

namespace {

using ReaderTest::Expected;

// A controller with online firmware activation enabled, in the state the
// members give ("ofaStatus" and the like).
std::string scenario(const std::string& members) {
    // The members are pasted between two commas of the JSON text, so they must hold at least one
    // key and neither begin nor end with a comma.
    return ReaderTest::controllerScenario(
        R"("ofa": {"enabled": true, "softReset": true}, )" + members + R"(, "pendingFirmwareVersion": "4.20")");
}

// Folds a filter's verdict into one word, so that an available operation and a refusal with its
// reason can stand in the same expected string.
std::string reasonOf(const Core::FilterReturn& verdict) {
    return verdict.available ? "available" : verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON");
}

// Takes ownership of the operation through the shared pointer, so callers must pass a fresh object
// from new and must not delete it or keep it. Arguments are attached before the operation runs on
// the device.
Core::OperationReturn perform(Core::Device& device, Core::DeviceOperation* operation,
                              const std::map<std::string, std::string>& arguments = {}) {
    Common::shared_ptr<Core::DeviceOperation> owned(operation);
    for (const auto& [name, value] : arguments)
        owned->setArgument(Core::DeviceOperation::makeArgument(name, Core::AttributeValue(value),
                                                               Core::DeviceOperation::ActionStorageApi));
    return device.PerformOperation(owned);
}

// The flash operations that wait for the activation, by their filters'
// answers on the controller.
std::string flashFilters(const Common::shared_ptr<Core::Device>& controller) {
    // These operations are never performed; they live on the stack just long enough for their
    // filters to be asked. The answers are joined in the order reset, toggle, background, which
    // the expected strings of the tests must follow.
    Operations::WriteSoftResetArrayController reset;
    Operations::WriteToggleActiveRomImage toggle;
    Operations::WriteBackgroundActivity background;
    return reasonOf(reset.pFilterImpl()->apply(controller)) + " " + reasonOf(toggle.pFilterImpl()->apply(controller)) +
           " " + reasonOf(background.pFilterImpl()->apply(controller));
}

const std::string kRefused = "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE";

// Each case starts a simulated controller in one activation state, reenumerates it and checks the
// attributes, then the filters, then, where a refusal is expected, a real flash attempt.
TEST(OFAStatusSimTest, TheControllerCarriesItsActivationStateAndTheFlashWaitsForIt) {
    struct Case {
        const char* name;
        // Some members are there to be ignored: status 253 comes with 9 percent and status 255
        // with 7 percent and a delay of 5, and none of these numbers may show up as published
        // progress.
        std::string members;
        // The remaining delay depends on the state. Status 251 publishes the 120 it was given,
        // while status 253 has no remaining time in its scenario and still publishes "1".
        Expected want;
        std::string filters;  // soft reset, ROM toggle, background activity
        // Kept apart from the filters because the two can differ: while the activation is
        // delaying, the three filters answer available, yet the plain flash is refused.
        bool flashRefused;    // the plain controller flash
    } cases[] = {
        {"pending, its delay run out", R"("ofaStatus": 253, "ofaPercent": 9, "ofaDelay": 30)",
         {{"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING"},
          {"ATTR_NAME_OFA_STATUS_PERCENT_COMPLETE", "-"},
          {"ATTR_NAME_OFA_DELAY_TIME_SET", "30"},
          {"ATTR_NAME_OFA_DELAY_TIME_REMAINING", "1"}},
         kRefused + " " + kRefused + " " + kRefused, true},
        {"delaying", R"("ofaStatus": 251, "ofaDelay": 600, "ofaDelayRemaining": 120)",
         {{"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING"},
          {"ATTR_NAME_OFA_STATUS_PERCENT_COMPLETE", "0"},
          {"ATTR_NAME_OFA_DELAY_TIME_SET", "600"},
          {"ATTR_NAME_OFA_DELAY_TIME_REMAINING", "120"}},
         "available available available", true},
        {"running, pausing background work", R"("ofaStatus": 2, "ofaPercent": 40, "ofaDelay": 5)",
         {{"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_PAUSING_BKGND"},
          {"ATTR_NAME_OFA_STATUS_PERCENT_COMPLETE", "40"},
          {"ATTR_NAME_OFA_DELAY_TIME_SET", "-"},
          {"ATTR_NAME_OFA_DELAY_TIME_REMAINING", "-"}},
         kRefused + " " + kRefused + " " + kRefused, true},
        {"an unknown phase", R"("ofaStatus": 100, "ofaPercent": 7)",
         {{"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_UNKNOWN"},
          {"ATTR_NAME_OFA_STATUS_PERCENT_COMPLETE", "7"},
          {"ATTR_NAME_OFA_DELAY_TIME_SET", "-"}},
         kRefused + " " + kRefused + " " + kRefused, true},
        {"not running", R"("ofaStatus": 255, "ofaPercent": 7, "ofaDelay": 5)",
         {{"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_NOT_RUNNING"},
          {"ATTR_NAME_OFA_STATUS_PERCENT_COMPLETE", "-"},
          {"ATTR_NAME_OFA_DELAY_TIME_SET", "-"},
          {"ATTR_NAME_OFA_DELAY_TIME_REMAINING", "-"}},
         "available available available", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tracing is switched on for the last check of the loop, which searches the commands the
        // controller received.
        ReaderTest::SimulatedControllerInTree server(scenario(c.members), ReaderTest::ControllerSetup().traced());
        ASSERT_TRUE(server.controller()) << server.error();
        // The activation attributes checked below come from this reenumeration, so it has to
        // precede them.
        server.reenumerate();
        Schema::ArrayController& controller = *server.controller();
        // Stops the case if the controller itself is not healthy, since its other attributes would
        // then say little about the activation.
        ASSERT_EQ(ReaderTest::valueOf(controller, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
        ReaderTest::expectAll(controller, c.want, c.name);
        EXPECT_EQ(flashFilters(server.controller()), c.filters);
        // The not running case ends here; no flash is attempted when nothing should refuse it.
        if (!c.flashRefused) continue;
        // Refused with its reason before anything reaches the controller.
        Core::OperationReturn flash =
            perform(controller, new Operations::WriteFlashArrayControllerFirmware(),
                    {{"ATTR_NAME_CMD", "ATTR_VALUE_CMD_SIMPLE_FLASH"}, {"ATTR_NAME_BUFFER_ADDRESS", "4096"},
                     {"ATTR_NAME_BUFFER_SIZE", "16"}});
        // The test allocates no buffer behind address 4096, so the refusal has to come before the
        // operation touches the data.
        EXPECT_EQ(flash.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILED");
        // The operation fails with its own reason, OFA_RUNNING, which is not the OFA_ACTIVE of the
        // filters. It is the same for the pending, delaying and running states.
        EXPECT_EQ(flash.getAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"),
                  "ATTR_VALUE_OPERATION_FAILURE_REASON_OFA_RUNNING");
        // A failed status alone would not show when the refusal happened; the absence of this
        // command from the trace does.
        EXPECT_EQ(server.trace().find("cdb=27 00 00 00 00 01"), std::string::npos) << "no segment was sent";
    }
}

// An aborted initiation ends the wait: reading the state by name asks the
// controller again, and the flash operations are let through.
TEST(OFAStatusSimTest, ReadByNameTheControllerFollowsTheActivation) {
    ReaderTest::SimulatedControllerInTree server(scenario(R"("ofaStatus": 253)"));
    ASSERT_TRUE(server.controller()) << server.error();
    server.reenumerate();
    Schema::ArrayController& controller = *server.controller();
    // Establishes the pending state first, so that the later change can be credited to the abort
    // and the read.
    ASSERT_EQ(ReaderTest::valueOf(controller, "ATTR_NAME_OFA_STATUS"), "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING");
    Operations::ReadOFAStatus read;
    // Reading must stay available while the activation is pending, or a controller could not leave
    // the refused state without another reenumeration.
    EXPECT_TRUE(read.pFilterImpl()->apply(server.controller()).available);

    // The abort goes through the same operation whose simple flash is refused in a pending state,
    // so that refusal must not cover this command.
    Core::OperationReturn aborted = perform(controller, new Operations::WriteFlashArrayControllerFirmware(),
                                            {{"ATTR_NAME_CMD", "ATTR_VALUE_CMD_OFA_ABORT"}});
    EXPECT_TRUE(aborted.isSuccess());
    // The abort changes the controller but not the attributes already published; code that relies
    // on them has to read the status again first.
    EXPECT_EQ(ReaderTest::valueOf(controller, "ATTR_NAME_OFA_STATUS"), "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING")
        << "until it is read again";
    // The read replaces the stale pending state with the aborted one on the same controller
    // object, without a reenumeration.
    Core::OperationReturn result = perform(controller, new Operations::ReadOFAStatus());
    EXPECT_TRUE(result.isSuccess());
    ReaderTest::expectAll(controller,
                          {{"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_ABORTED"},
                           {"ATTR_NAME_OFA_STATUS_PERCENT_COMPLETE", "-"},
                           {"ATTR_NAME_OFA_DELAY_TIME_SET", "-"},
                           {"ATTR_NAME_OFA_DELAY_TIME_REMAINING", "-"}},
                          "aborted");
    // Asked after the read, once the attributes agree with the controller. An aborted last attempt
    // counts as not running for all three filters.
    EXPECT_EQ(flashFilters(server.controller()), "available available available");
}

}  // namespace
