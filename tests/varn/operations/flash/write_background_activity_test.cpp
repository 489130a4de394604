// Background activity control: what a simulated controller receives, the
// CSMI request of a SEP or drive, the filter and the argument tree.
#include "varn/operations/flash/write_background_activity.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../test_devices.h"
#include "simulated_controller.h"

namespace {

using optest::TransportDevice;

// An empty map gives an operation with no arguments at all, which is how the tests reach the
// missing-argument path.
Common::shared_ptr<Operations::WriteBackgroundActivity> operationWith(
    const std::map<std::string, std::string>& arguments) {
    Common::shared_ptr<Operations::WriteBackgroundActivity> operation(new Operations::WriteBackgroundActivity());
    for (const auto& [name, value] : arguments)
        operation->setArgument(Core::DeviceOperation::makeArgument(name, Core::AttributeValue(value)));
    return operation;
}

std::string statusOf(const Core::OperationReturn& result) { return result.getAttributeString("ATTR_NAME_STATUS"); }

// The values name the state of the background activity, not of the pause: DISABLE pauses it and
// ENABLE resumes it.
const char* const kPause = "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE";
const char* const kResume = "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE";

// The simulated machine and the controller exist only after a test has called start().
class BackgroundActivity : public flashtest::SimulatedController {};

TEST_F(BackgroundActivity, AControllerGetsPauseOrResumeWithTheHotplugFlag) {
    struct Case {
        const char* state;
        const char* hotplug;  // null: absent
        // Pairs of opcode and block number. The hot-plug flag travels in the block field of the
        // CDB: it is 1 when the argument is absent or is the TRUE value, and 0 for other text, so
        // "no" with a resume gives 99h with block 0. A state that is neither of the two known
        // values sends nothing and still succeeds.
        std::vector<std::pair<std::uint8_t, std::uint32_t>> received;
    } cases[] = {
        {kPause, nullptr, {{0x98, 1}}},
        {kPause, "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE", {{0x98, 1}}},
        {kPause, "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE", {{0x98, 0}}},
        {kResume, nullptr, {{0x99, 1}}},
        {kResume, "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE", {{0x99, 0}}},  // as the update run resumes
        {kResume, "no", {{0x99, 0}}},
        {"ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_PAUSED", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + (c.hotplug ? c.hotplug : "(no hot-plug argument)"));
        // Each start opens a trace file with a new number, so received() sees the commands of this
        // case only.
        start();
        std::map<std::string, std::string> arguments = {{"ATTR_NAME_BACKGROUND_ACTIVITY_STATE", c.state}};
        // A null must leave the argument out instead of passing an empty value, because absence
        // sets the flag while a present value other than TRUE clears it.
        if (c.hotplug != nullptr) arguments["ATTR_NAME_DISABLE_HOTPLUG_EVENTS"] = c.hotplug;
        EXPECT_EQ(statusOf(controller->PerformOperation(operationWith(arguments))), "ATTR_VALUE_STATUS_SUCCESS");
        std::vector<std::pair<std::uint8_t, std::uint32_t>> got;
        for (const flashtest::Received& r : received()) got.emplace_back(r.opcode, r.block);
        EXPECT_EQ(got, c.received);
        // Called by hand to release the simulated machine before the next case starts another. The
        // framework calls it once more after the last case, so it has to bear running twice in a
        // row.
        TearDown();
    }
}

// The request frames a flash: a refusal is not reported, a missing state is.
TEST_F(BackgroundActivity, OnlyAMissingStateFails) {
    // The simulated controller answers opcode 98h with a check condition, sense key 5 and ASC 20h,
    // which is how a SCSI device rejects a command it does not support.
    start("", R"([{"bmicOpcode": "0x98", "reply": "checkCondition", "sense": {"key": 5, "asc": "0x20", "ascq": 0}}])");
    Core::OperationReturn refused = controller->PerformOperation(
        operationWith({{"ATTR_NAME_BACKGROUND_ACTIVITY_STATE", kPause}}));
    EXPECT_EQ(statusOf(refused), "ATTR_VALUE_STATUS_SUCCESS");
    // The result carries no SCSI status either, so a caller cannot tell a refused pause from an
    // accepted one.
    EXPECT_FALSE(refused.hasAttribute("ATTR_NAME_SCSI_STATUS"));
    // The command did reach the controller, so the success above does not come from skipping it.
    EXPECT_EQ(opcodes(), std::vector<std::uint8_t>{0x98});

    // This runs on the same machine and trace as the refused pause, so the trace already holds one
    // command. A count still at 1 afterwards shows that the argument check comes before any
    // sending.
    Core::OperationReturn missing = controller->PerformOperation(
        operationWith({{"ATTR_NAME_DISABLE_HOTPLUG_EVENTS", "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE"}}));
    EXPECT_EQ(statusOf(missing), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(missing.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), "ATTR_NAME_BACKGROUND_ACTIVITY_STATE");
    EXPECT_EQ(opcodes().size(), 1u) << "nothing more sent";
}

// No simulator is needed here, since the test device records the requests handed to its transport.
TEST(BackgroundActivityCSMI, ASEPOrDriveGetsOneSelector) {
    struct Case {
        const char* state;
        // The first byte of the request: 1 pauses and 0 resumes. An unrecognised state gives 1
        // here, whereas a controller is sent nothing for it.
        std::uint8_t selector;
    } cases[] = {{kPause, 1}, {kResume, 0}, {"ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_PAUSED", 1}};
    for (const char* type : {"ATTR_VALUE_TYPE_SEP", "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(type) + " " + c.state);
            auto device = optest::make<TransportDevice>(type, "D:1");
            // The hot-plug argument is passed on purpose. It must neither change the request nor
            // cause a failure, since the CSMI request does not carry the flag.
            Core::OperationReturn result = device->PerformOperation(
                operationWith({{"ATTR_NAME_BACKGROUND_ACTIVITY_STATE", c.state},
                               {"ATTR_NAME_DISABLE_HOTPLUG_EVENTS", "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE"}}));
            EXPECT_EQ(statusOf(result), "ATTR_VALUE_STATUS_SUCCESS") << "the refusal of the transport is not judged";
            // A fatal check, because the next line reads the first element and would run past the
            // end of an empty list.
            ASSERT_EQ(device->csmiSent.size(), 1u);
            // The request is eight bytes long, with the selector first and the other seven zero.
            EXPECT_EQ(device->csmiSent[0], (std::vector<std::uint8_t>{c.selector, 0, 0, 0, 0, 0, 0, 0}));
            EXPECT_TRUE(device->bmicSent.empty());
        }
    }
    // The state is required on this path too, and nothing is sent without it.
    auto sep = optest::make<TransportDevice>("ATTR_VALUE_TYPE_SEP", "S:1");
    EXPECT_EQ(statusOf(sep->PerformOperation(operationWith({}))), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_TRUE(sep->csmiSent.empty());
}

// A controller is judged by its own attributes: a status that is not OK, an encryption lock, a
// wait for the password or a pending initiation each make the operation unavailable, and the lock
// is reported ahead of the password. A delaying initiation does not block it. A SEP or drive is
// accepted only behind a CSMI adapter, and an expander is refused even there.
TEST(BackgroundActivityFilter, ControllersByStateOthersByTheirAdapter) {
    using optest::PlainDevice;
    struct Case {
        const char* name;
        std::string ownerType;                     // empty: no owner
        std::map<std::string, std::string> owner;  // its further attributes
        std::string deviceType;                    // empty: the owner itself is asked
        std::map<std::string, std::string> self;
        std::string reason;                        // empty: available
    } cases[] = {
        {"controller OK", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER", {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"}}, "", {}, ""},
        {"controller not OK", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER", {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_NOT_OK"}}, "",
         {}, "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK"},
        {"controller locked and waiting: the lock is named", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
          {"ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE"},
          {"ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD",
           "ATTR_VALUE_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD_TRUE"}},
         "", {}, "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED"},
        {"controller waiting for its password", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
          {"ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD",
           "ATTR_VALUE_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD_TRUE"}},
         "", {}, "ATTR_VALUE_UNAVAILABLE_REASON_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD"},
        {"controller with an initiation pending", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"}, {"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING"}},
         "", {}, "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE"},
        {"controller with an initiation delaying", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"}, {"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING"}},
         "", {}, ""},
        {"SEP behind a CSMI adapter", "ATTR_VALUE_TYPE_HBA",
         {{"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA"}}, "ATTR_VALUE_TYPE_SEP", {}, ""},
        {"drive behind a CSMI adapter", "ATTR_VALUE_TYPE_HBA",
         {{"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA"}}, "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE", {},
         ""},
        {"drive behind another adapter", "ATTR_VALUE_TYPE_HBA",
         {{"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_NVME_HBA"}}, "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE", {},
         "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE"},
        {"SEP behind an array controller", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"}}, "ATTR_VALUE_TYPE_SEP", {},
         "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE"},
        {"SEP without an owner", "", {}, "ATTR_VALUE_TYPE_SEP", {}, "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE"},
        {"expander behind a CSMI adapter", "ATTR_VALUE_TYPE_HBA",
         {{"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA"}}, "ATTR_VALUE_TYPE_EXPANDER", {},
         "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A device reaches its parent through the parent's own parent.
        auto root = optest::make<PlainDevice>("ATTR_VALUE_TYPE_SERVER", "R");
        // Stays null when the case has no owner, and the device is then attached straight to the
        // root.
        Common::shared_ptr<PlainDevice> owner;
        Common::shared_ptr<Core::Device> asked;
        if (!c.ownerType.empty()) {
            owner = optest::make<PlainDevice>(c.ownerType, "O:1");
            for (const auto& [name, value] : c.owner) owner->set(name, value);
            root->AddDevice(owner);
            asked = owner;
        }
        // With no device type the owner stays the device asked, which is how the controller cases
        // are run. Otherwise the device below it replaces the owner as the one asked.
        if (!c.deviceType.empty()) {
            auto device = optest::make<PlainDevice>(c.deviceType, "D:1");
            (owner ? owner : root)->AddDevice(device);
            asked = device;
        }
        // The temporary operation lives until the end of this statement, which covers the check,
        // and the verdict is kept as a value of its own.
        Core::FilterReturn verdict = Operations::WriteBackgroundActivity().pFilterImpl()->check(asked);
        EXPECT_EQ(verdict.available, c.reason.empty());
        // For an available device the expected text is empty, so this also checks that a positive
        // verdict names no reason.
        EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"), c.reason);
    }
}

TEST(BackgroundActivityArguments, TheHotplugClassOnlyOnControllers) {
    // Collects the attribute names of the argument classes directly below the root, in tree order.
    // The comparisons below therefore check the order as well as the presence of each class.
    auto classes = [](const char* type) {
        auto root = Operations::WriteBackgroundActivity().pCapabilityImpl(optest::make<optest::PlainDevice>(type, "X"));
        std::vector<std::string> names;
        for (auto it = root->capabilitiesBegin(); it != root->capabilitiesEnd(); ++it)
            names.push_back((*it)->getAttributeString("ATTR_NAME_ATTRIBUTE_NAME"));
        return names;
    };
    EXPECT_EQ(classes("ATTR_VALUE_TYPE_ARRAY_CONTROLLER"),
              (std::vector<std::string>{"ATTR_NAME_BACKGROUND_ACTIVITY_STATE", "ATTR_NAME_DISABLE_HOTPLUG_EVENTS"}));
    // A SEP is not offered the hot-plug class, in keeping with its CSMI request, which has no
    // place for that flag.
    EXPECT_EQ(classes("ATTR_VALUE_TYPE_SEP"), std::vector<std::string>{"ATTR_NAME_BACKGROUND_ACTIVITY_STATE"});
}

}  // namespace
