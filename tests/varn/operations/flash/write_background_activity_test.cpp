// Background activity control: what a simulated controller receives, the
// CSMI request of a SEP or drive, the filter and the argument tree.
#include "varn/operations/flash/write_background_activity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../test_devices.h"
#include "simulated_controller.h"
#include "varn/schema/host_bus_adapter.h"
#include "varn/schema/mod_root.h"
#include "varn/schema/non_vorel_physical_drive.h"
#include "varn/schema/sep.h"

namespace {

Common::shared_ptr<Operations::WriteBackgroundActivity> operationWith(
    const std::map<std::string, std::string>& arguments) {
    Common::shared_ptr<Operations::WriteBackgroundActivity> operation(new Operations::WriteBackgroundActivity());
    for (const auto& [name, value] : arguments)
        operation->setArgument(Core::DeviceOperation::makeArgument(name, Core::AttributeValue(value)));
    return operation;
}

std::string statusOf(const Core::OperationReturn& result) { return result.getAttributeString("ATTR_NAME_STATUS"); }

const char* const kPause = "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE";
const char* const kResume = "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE";

class BackgroundActivity : public flashtest::SimulatedController {};

TEST_F(BackgroundActivity, AControllerGetsPauseOrResumeWithTheHotplugFlag) {
    struct Case {
        const char* state;
        const char* hotplug;  // null: absent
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
        start();
        std::map<std::string, std::string> arguments = {{"ATTR_NAME_BACKGROUND_ACTIVITY_STATE", c.state}};
        if (c.hotplug != nullptr) arguments["ATTR_NAME_DISABLE_HOTPLUG_EVENTS"] = c.hotplug;
        EXPECT_EQ(statusOf(controller->PerformOperation(operationWith(arguments))), "ATTR_VALUE_STATUS_SUCCESS");
        std::vector<std::pair<std::uint8_t, std::uint32_t>> got;
        for (const flashtest::Received& r : received()) got.emplace_back(r.opcode, r.block);
        EXPECT_EQ(got, c.received);
        TearDown();
    }
}

// The request frames a flash: a refusal is not reported, a missing state is.
TEST_F(BackgroundActivity, OnlyAMissingStateFails) {
    start("", R"([{"bmicOpcode": "0x98", "reply": "checkCondition", "sense": {"key": 5, "asc": "0x20", "ascq": 0}}])");
    Core::OperationReturn refused = controller->PerformOperation(
        operationWith({{"ATTR_NAME_BACKGROUND_ACTIVITY_STATE", kPause}}));
    EXPECT_EQ(statusOf(refused), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(refused.hasAttribute("ATTR_NAME_SCSI_STATUS"));
    EXPECT_EQ(opcodes(), std::vector<std::uint8_t>{0x98});

    Core::OperationReturn missing = controller->PerformOperation(
        operationWith({{"ATTR_NAME_DISABLE_HOTPLUG_EVENTS", "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE"}}));
    EXPECT_EQ(statusOf(missing), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(missing.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), "ATTR_NAME_BACKGROUND_ACTIVITY_STATE");
    EXPECT_EQ(opcodes().size(), 1u) << "nothing more sent";
}

// A SEP or a drive behind a CSMI adapter: one pause (37) or resume (38)
// request naming its SAS address, from the simulator's trace.
TEST(BackgroundActivityCSMI, ASEPOrDriveGetsOneRequest) {
    testsupport::ScratchDir dir;
    const std::string trace = dir.file("trace.txt");
    platform::setEnv("CORVEX_SIM_TRACE", trace);
    std::string error;
    auto machine = sim::Machine::fromJson(R"({"adapters": [
      {"name": "hba", "kind": "csmiHba", "interfacePath": "\\\\?\\hba", "instanceId": "PCI\\HBA\\1", "service": "ZJSAS3",
       "devices": [{"kind": "sasDrive", "name": "bay", "sasAddress": "5000B5A0000000A1"},
                   {"kind": "enclosure", "name": "sep", "sasAddress": "5000B5A0000000E1"}]}]})",
                                          error);
    ASSERT_TRUE(machine) << error;
    platform::useSimulatedMachine(machine);
    auto address = [](const char* kind, const char* protocolAddress) {
        using namespace Interface::SysMod;
        DeviceAddressFields fields;
        fields[FieldNodePath] = "\\\\?\\hba";
        fields[FieldProtocol] = "3";
        fields[FieldProtocolAddress] = fields[FieldParentProtocolAddress] = protocolAddress;
        fields[FieldDeviceKind] = kind;
        return JoinDeviceAddress(fields);
    };
    Common::shared_ptr<Core::Device> root = (new Schema::ModRoot())->SharedThis();
    Common::shared_ptr<Core::Device> hba(new Schema::HostBusAdapter(address("HBA", "")));
    root->AddDevice(hba);
    Common::shared_ptr<Core::Device> drive(
        new Schema::NonVorelPhysicalDrive(address("PHYSICAL_DRIVE", "CSMI:0:5000B5A0000000A1"), address("HBA", "")));
    Common::shared_ptr<Core::Device> sep(new Schema::SEP(address("SEP", "CSMI:1:5000B5A0000000E1"), false, ""));
    hba->AddDevice(drive);
    hba->AddDevice(sep);

    struct Case {
        const char* state;
        const char* request;
    } cases[] = {{kPause, "pause"}, {kResume, "resume"}, {"ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_PAUSED", "pause"}};
    for (auto [device, sas] : {std::pair{drive, "50 00 B5 A0 00 00 00 A1"}, std::pair{sep, "50 00 B5 A0 00 00 00 E1"}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(sas) + " " + c.state);
            std::remove(trace.c_str());
            Core::OperationReturn result = device->PerformOperation(
                operationWith({{"ATTR_NAME_BACKGROUND_ACTIVITY_STATE", c.state},
                               {"ATTR_NAME_DISABLE_HOTPLUG_EVENTS", "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE"}}));
            EXPECT_EQ(statusOf(result), "ATTR_VALUE_STATUS_SUCCESS");
            std::ifstream in(trace);
            std::vector<std::string> notes;
            for (std::string line; std::getline(in, line);)
                if (line.find("background activity") != std::string::npos) notes.push_back(line);
            EXPECT_EQ(notes, std::vector<std::string>{std::string("  ") + c.request + " background activity sas=" + sas});
        }
    }
    std::remove(trace.c_str());
    EXPECT_EQ(statusOf(sep->PerformOperation(operationWith({}))), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    std::ifstream in(trace);
    EXPECT_FALSE(in.good() && in.peek() != EOF) << "nothing sent";
    platform::unsetEnv("CORVEX_SIM_TRACE");
    platform::resetStorageIo();
}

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
        Common::shared_ptr<PlainDevice> owner;
        Common::shared_ptr<Core::Device> asked;
        if (!c.ownerType.empty()) {
            owner = optest::make<PlainDevice>(c.ownerType, "O:1");
            for (const auto& [name, value] : c.owner) owner->set(name, value);
            root->AddDevice(owner);
            asked = owner;
        }
        if (!c.deviceType.empty()) {
            auto device = optest::make<PlainDevice>(c.deviceType, "D:1");
            (owner ? owner : root)->AddDevice(device);
            asked = device;
        }
        Core::FilterReturn verdict = Operations::WriteBackgroundActivity().pFilterImpl()->check(asked);
        EXPECT_EQ(verdict.available, c.reason.empty());
        EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"), c.reason);
    }
}

TEST(BackgroundActivityArguments, TheHotplugClassOnlyOnControllers) {
    auto classes = [](const char* type) {
        auto root = Operations::WriteBackgroundActivity().pCapabilityImpl(optest::make<optest::PlainDevice>(type, "X"));
        std::vector<std::string> names;
        for (auto it = root->capabilitiesBegin(); it != root->capabilitiesEnd(); ++it)
            names.push_back((*it)->getAttributeString("ATTR_NAME_ATTRIBUTE_NAME"));
        return names;
    };
    EXPECT_EQ(classes("ATTR_VALUE_TYPE_ARRAY_CONTROLLER"),
              (std::vector<std::string>{"ATTR_NAME_BACKGROUND_ACTIVITY_STATE", "ATTR_NAME_DISABLE_HOTPLUG_EVENTS"}));
    EXPECT_EQ(classes("ATTR_VALUE_TYPE_SEP"), std::vector<std::string>{"ATTR_NAME_BACKGROUND_ACTIVITY_STATE"});
}

}  // namespace
