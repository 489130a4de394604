// The drive flash performed on an NVMe drive placed by hand below a
// simulated NVMe adapter: natively (Firmware Image Download and Commit
// through the NVMe pass-through) and through the storage stack's firmware
// requests on the drive's disk node; the commands the drive received (the
// simulator's trace), the reset-required answer, and the revision the drive
// runs before and after a reset (a new run of the machine over the same
// state file).
#include "varn/operations/flash/nvme_firmware_flash.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/microcode_download.h"
#include "varn/commands/nvme_command.h"
#include "varn/operations/flash/write_flash_physical_drive.h"
#include "varn/schema/host_bus_adapter.h"
#include "varn/schema/mod_root.h"
#include "varn/schema/non_vorel_physical_drive.h"
#include "varn/sysmod/device_address.h"

namespace {

using Attributes = std::map<std::string, std::string>;
using Bytes = std::vector<std::uint8_t>;

std::string nvmeAddress() {
    using namespace Interface::SysMod;
    DeviceAddressFields fields;
    fields[FieldNodePath] = "\\\\?\\nvme";
    fields[FieldProtocol] = "5";
    return JoinDeviceAddress(fields);
}

Attributes attributesOf(const Core::OperationReturn& result) {
    Attributes out;
    for (auto it = result.attributesBegin(); it != result.attributesEnd(); ++it) out[it->first] = it->second.toString();
    return out;
}

class NvmeFlash : public ::testing::Test {
protected:
    void TearDown() override {
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
    }
    // drive: extra members of the drive; system: the adapter's drive data
    // came through the operating system.
    // disk: extra members of the drive's disk.
    void start(const std::string& drive = "", bool system = false, const std::string& disk = "") {
        driveMembers_ = drive;
        trace_ = dir_.file("trace" + std::to_string(++starts_) + ".txt");
        platform::setEnv("CORVEX_SIM_TRACE", trace_);
        std::string text = R"({"adapters": [
          {"name": "nvme", "kind": "nvmeController", "interfacePath": "\\\\?\\nvme", "instanceId": "PCI\\NVME\\1",
           "devices": [{"kind": "nvmeDrive", "name": "drive", "serialNumber": "VSKN0042", "model": "VESKA VN1920",
                        "firmwareRevision": "VN100", "firmwareSlots": 3)" + drive + R"(}],
           "disks": [{"name": "nvmedisk", "device": "drive", "instanceId": "NVME\\DISK\\1",
                      "interfacePath": "\\\\?\\nvmedisk", "product": "VESKA VN1920", "busType": "nvme", "blocks": 1000)" + disk + R"(}]}]})";
        std::string error;
        machine_ = sim::Machine::fromJson(text, error, state_);
        ASSERT_TRUE(machine_) << error;
        platform::useSimulatedMachine(machine_);
        root = (new Schema::ModRoot())->SharedThis();
        adapter = Common::shared_ptr<Schema::HostBusAdapter>(new Schema::HostBusAdapter(nvmeAddress()));
        root->AddDevice(adapter);
        set(*adapter, "ATTR_NAME_NVME_DATA_EXTRACTION_METHOD", system ? "ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_WIND10SDK"
                                                                      : "ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_NATIVE");
        drive_ = Common::shared_ptr<Schema::NonVorelPhysicalDrive>(
            new Schema::NonVorelPhysicalDrive(nvmeAddress(), nvmeAddress()));
        adapter->AddDevice(drive_);
        set(*drive_, "ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_NVME");
        set(*drive_, "ATTR_NAME_DEVICE_NODE_NAME", "\\\\?\\nvmedisk");
    }
    // A new run of the machine: the drive starts from a reset.
    void reset() {
        TearDown();
        start(driveMembers_);
    }

    static void set(Core::Device& device, const std::string& name, const std::string& value) {
        device.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
    }
    // The operation performed on the drive, its answer without the
    // drive's identifier and the operation's name.
    Core::OperationReturn flash(Attributes arguments, const Bytes* image = nullptr) {
        Common::shared_ptr<Core::DeviceOperation> operation(new Operations::WriteFlashPhysicalDrive());
        if (image != nullptr) {
            arguments.emplace("ATTR_NAME_BUFFER_ADDRESS", std::to_string(reinterpret_cast<std::uintptr_t>(image->data())));
            arguments.emplace("ATTR_NAME_BUFFER_SIZE", std::to_string(image->size()));
        }
        for (const auto& [name, value] : arguments)
            operation->setArgument(Core::DeviceOperation::makeArgument(name, Core::AttributeValue(value)));
        Core::OperationReturn result = drive_->PerformOperation(operation);
        result.removeAttribute("ATTR_NAME_UNIQUE_ID");
        result.removeAttribute("ATTR_NAME_OPERATION_NAME");
        return result;
    }

    // The drive's NVMe commands and the firmware requests, from the trace:
    // "nvme 0x11 cdw10 cdw11", "nvme 0x10 cdw10", "firmware 2 0x5".
    std::vector<std::string> received() {
        std::ifstream in(trace_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("  firmware ", 0) == 0) {
                out.push_back(line.substr(2));
            } else if (line.rfind("  nvme drive opcode=0x1", 0) == 0) {
                std::string opcode = line.substr(20, 4);
                std::string status = line.substr(line.find("-> "));
                status.erase(status.find(" data="));
                out.push_back("nvme " + opcode + " " + status);
            }
        }
        return out;
    }
    // The revision the drive runs (IDENTIFY CONTROLLER bytes 64-71).
    std::string revision() {
        NVMEIdentifyController identify;
        EXPECT_TRUE(identify.execute(*drive_));
        std::string text(reinterpret_cast<const char*>(identify.data()) + 64, 8);
        return text.substr(0, text.find(' '));
    }

    testsupport::ScratchDir dir_;
    std::string state_ = dir_.file("state.json");
    std::string trace_, driveMembers_;
    int starts_ = 0;
    std::shared_ptr<sim::Machine> machine_;
    Common::shared_ptr<Core::Device> root;
    Common::shared_ptr<Schema::HostBusAdapter> adapter;
    Common::shared_ptr<Schema::NonVorelPhysicalDrive> drive_;
};

const Attributes kSuccess = {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"}};

// The native default: the image in 4096-byte pieces, then commit action
// 000b to slot 0; nothing about a reset; the drive keeps running its
// revision until it is told to run another slot.
TEST_F(NvmeFlash, NativeDefaultDownloadsAndCommitsWithoutActivating) {
    start();
    Bytes image = sim::storage::makeTestImage("VN200", 10000);
    EXPECT_EQ(attributesOf(flash({}, &image)), kSuccess);
    EXPECT_EQ(received(), (std::vector<std::string>{"nvme 0x11 -> type=0 code=0x00", "nvme 0x11 -> type=0 code=0x00",
                                                    "nvme 0x11 -> type=0 code=0x00", "nvme 0x10 -> type=0 code=0x00"}));
    EXPECT_EQ(revision(), "VN100");
    // The drive put it in slot 2: run it now.
    EXPECT_EQ(attributesOf(flash({{"ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION",
                                   "ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_WITHOUT_RESET"},
                                  {"ATTR_NAME_NVME_FIRMWARE_SLOT", "2"}})),
              (Attributes{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"},
                          {"ATTR_NAME_NVME_RESET_REQUIRED_TO_ACTIVATE_FW", "ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_NONE"}}));
    EXPECT_EQ(revision(), "VN200");
}

// A commit that activates at the next reset says so; the drive runs the new
// revision only after the reset.
TEST_F(NvmeFlash, ACommitForTheNextResetRunsAfterTheReset) {
    start();
    Bytes image = sim::storage::makeTestImage("VN300", 8192);
    EXPECT_EQ(attributesOf(flash({{"ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION",
                                   "ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_REPLACE_ACTIVATE_ON_RESET"},
                                  {"ATTR_NAME_NVME_FIRMWARE_SLOT", "3"}},
                                 &image)),
              (Attributes{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"},
                          {"ATTR_NAME_NVME_RESET_REQUIRED_TO_ACTIVATE_FW", "ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_RESET"}}));
    EXPECT_EQ(revision(), "VN100");
    reset();
    EXPECT_EQ(revision(), "VN300");
}

// A drive that needs a reset for an activation answers the commit with a
// command-specific status; the answer names the reset, the status stays the
// failure.
TEST_F(NvmeFlash, AnActivationRefusedForAResetNamesTheReset) {
    struct Case {
        const char* status;
        const char* word;
        const char* reset;
    } cases[] = {{"conventional", "267", "ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_CONVENTIONAL"},
                 {"nvmSubsystem", "272", "ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_NVM_SUBSYSTEM"},
                 {"controller", "273", "ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_RESET"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        start(std::string(R"(, "commitResetStatus": ")") + c.status + "\"");
        EXPECT_EQ(attributesOf(flash({{"ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION",
                                       "ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_WITHOUT_RESET"},
                                      {"ATTR_NAME_NVME_FIRMWARE_SLOT", "1"}})),
                  (Attributes{{"ATTR_NAME_SCSI_COMMAND_STATUS", c.word},
                              {"ATTR_NAME_NVME_COMMAND_STATUS", c.word},
                              {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"},
                              {"ATTR_NAME_NVME_RESET_REQUIRED_TO_ACTIVATE_FW", c.reset}}));
        TearDown();
        std::remove(state_.c_str());
    }
}

// Through the operating system: download segments flagged first (5),
// middle (1) and last (3), then the activation of slot 1. A drive that
// activates without a reset runs the image at once; one that cannot makes
// the stack answer "power cycle required" (status 111h, a reset named).
TEST_F(NvmeFlash, TheStorageStackTakesTheImage) {
    Bytes image = sim::storage::makeTestImage("VN400", 3 * 4096 + 100);
    image.resize(3 * 4096 + 100);
    start("", true);
    EXPECT_EQ(attributesOf(flash({}, &image)), kSuccess);
    std::vector<std::string> download = {"firmware function=2 flags=0x5", "nvme 0x11 -> type=0 code=0x00",
                                         "firmware function=2 flags=0x1", "nvme 0x11 -> type=0 code=0x00",
                                         "firmware function=2 flags=0x1", "nvme 0x11 -> type=0 code=0x00",
                                         "firmware function=2 flags=0x3", "nvme 0x11 -> type=0 code=0x00"};
    std::vector<std::string> want = download;
    want.insert(want.end(), {"firmware function=3 flags=0x1", "nvme 0x10 -> type=0 code=0x00"});
    EXPECT_EQ(received(), want);
    EXPECT_EQ(revision(), "VN400");
    TearDown();
    std::remove(state_.c_str());

    start(R"(, "activationWithoutReset": false, "slot1ReadOnly": false)", true);
    EXPECT_EQ(attributesOf(flash({}, &image)),
              (Attributes{{"ATTR_NAME_SCSI_COMMAND_STATUS", "273"},
                          {"ATTR_NAME_NVME_COMMAND_STATUS", "273"},
                          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"},
                          {"ATTR_NAME_NVME_RESET_REQUIRED_TO_ACTIVATE_FW", "ATTR_VALUE_NVME_RESET_REQUIRED_TO_ACTIVATE_FW_RESET"}}));
    EXPECT_EQ(revision(), "VN100");
    reset();
    EXPECT_EQ(revision(), "VN400");
}

// A download the stack refuses is sent once more from the start, every
// segment flagged only for the controller.
TEST_F(NvmeFlash, AFailedDownloadIsSentAgainWithoutSegmentFlags) {
    start("", true, R"(, "faults": [{"on": "ioctl", "controlCode": "0x4D008", "error": 1117, "count": 1}])");
    Bytes image = sim::storage::makeTestImage("VN700", 2 * 4096 + 8);
    EXPECT_EQ(attributesOf(flash({}, &image)), kSuccess);
    std::vector<std::string> firmware;
    for (const std::string& line : received())
        if (line.rfind("firmware", 0) == 0) firmware.push_back(line);
    EXPECT_EQ(firmware, (std::vector<std::string>{"firmware function=2 flags=0x1", "firmware function=2 flags=0x1",
                                                  "firmware function=2 flags=0x1", "firmware function=3 flags=0x1"}))
        << "the refused first segment leaves no note; the second attempt carries no segment flags";
    EXPECT_EQ(revision(), "VN700");
}

// The storage stack's firmware requests answered with success but fewer
// bytes than their header: the return code is not there to read (the
// request's own 0 is no answer), so the request failed (low-level status
// 13); a header that came back whole is read. The image goes in two
// segments, then the activation; a failed download is tried once more.
TEST_F(NvmeFlash, AFirmwareRequestAnsweredWithoutItsHeaderFails) {
    struct Case {
        const char* what;
        const char* fault;
        Attributes want;
    } cases[] = {
        {"every request answered with no bytes", R"("bytes": 0)",
         {{"ATTR_NAME_LOW_LEVEL_STATUS", "13"}, {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"}}},
        {"every request answered one byte short of its header", R"("bytes": 27)",
         {{"ATTR_NAME_LOW_LEVEL_STATUS", "13"}, {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"}}},
        {"the second segment answered with no bytes, both times", R"("bytes": 0, "after": 1, "count": 1},
            {"on": "ioctl", "controlCode": "0x4D008", "reply": "shortReply", "bytes": 0, "after": 2, "count": 1)",
         {{"ATTR_NAME_LOW_LEVEL_STATUS", "13"}, {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"}}},
        {"the activation answered with no bytes", R"("bytes": 0, "after": 2)",
         {{"ATTR_NAME_LOW_LEVEL_STATUS", "13"}, {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"}}},
        {"every header back whole", R"("bytes": 28)", kSuccess},
    };
    Bytes image = sim::storage::makeTestImage("VN800", 2 * 4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start("", true,
              std::string(R"(, "faults": [{"on": "ioctl", "controlCode": "0x4D008", "reply": "shortReply", )") +
                  c.fault + "}]");
        EXPECT_EQ(attributesOf(flash({}, &image)), c.want);
        TearDown();
        std::remove(state_.c_str());
    }
}

// Small images go as one segment flagged last only.
TEST_F(NvmeFlash, AnImageOfOneSegment) {
    start("", true);
    Bytes image = sim::storage::makeTestImage("VN500", 4096);
    EXPECT_EQ(attributesOf(flash({}, &image)), kSuccess);
    EXPECT_EQ(received().front(), "firmware function=2 flags=0x3");
}

// Refused before anything is sent.
TEST_F(NvmeFlash, ArgumentsRefused) {
    Bytes image = sim::storage::makeTestImage("VN600", 8192);
    const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(image.data()));
    const Attributes invalid = {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ARGUMENT_INVALID"}};
    auto named = [](const char* status, const char* name) {
        return Attributes{{"ATTR_NAME_STATUS", status}, {"ATTR_NAME_ARGUMENT_NAME", name}};
    };
    struct Case {
        const char* name;
        bool system;
        std::string drive;
        Attributes arguments;
        Attributes want;
    } cases[] = {
        {"an unknown action", false, "", {{"ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION", "ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_LATER"}},
         invalid},
        {"an operating-system action natively", false, "",
         {{"ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION", "ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE"}}, invalid},
        {"a native action through the operating system", true, "",
         {{"ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION", "ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_ON_RESET"}}, invalid},
        {"no image for a replacing action", false, "", {}, named("ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_BUFFER_ADDRESS")},
        {"no size", false, "", {{"ATTR_NAME_BUFFER_ADDRESS", address}},
         named("ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_BUFFER_SIZE")},
        {"a size not a whole number of dwords", false, "",
         {{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "4098"}},
         named("ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_SIZE")},
        {"address 0", false, "", {{"ATTR_NAME_BUFFER_ADDRESS", "0"}, {"ATTR_NAME_BUFFER_SIZE", "4096"}},
         named("ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_ADDRESS")},
        {"a slot beyond three bits natively", false, "",
         {{"ATTR_NAME_BUFFER_ADDRESS", address}, {"ATTR_NAME_BUFFER_SIZE", "8192"}, {"ATTR_NAME_NVME_FIRMWARE_SLOT", "9"}},
         named("ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_NVME_FIRMWARE_SLOT")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.drive, c.system);
        EXPECT_EQ(attributesOf(flash(c.arguments)), c.want);
        EXPECT_TRUE(received().empty());
        TearDown();
    }
    // Activation without reset on a drive that says it cannot.
    start();
    set(*drive_, "ATTR_NAME_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT", "ATTR_VALUE_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT_FALSE");
    EXPECT_EQ(attributesOf(flash({{"ATTR_NAME_NVME_FIRMWARE_COMMIT_ACTION",
                                   "ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_ACTIVATE_WITHOUT_RESET"}})),
              invalid);
}

// The tree as text: NAME(instances), an instance 'value' with * when
// default and ! when current, {classes} it holds.
std::string render(const Core::Capability& node, const std::string& argument = "") {
    std::string out;
    for (auto it = node.capabilitiesBegin(); it != node.capabilitiesEnd(); ++it) {
        const Core::Capability& child = **it;
        if (!out.empty()) out += " ";
        if (child.kind() == "ATTR_NAME_CAPABILITY_CLASS") {
            std::string name = child.getAttributeString("ATTR_NAME_ATTRIBUTE_NAME");
            out += name.substr(10) + "(" + render(child, name) + ")";
        } else {
            std::string value = child.getAttributeString(argument);
            if (value.rfind("ATTR_VALUE_NVME_FIRMWARE_COMMIT_ACTION_", 0) == 0) value = value.substr(39);
            out += "'" + value + "'";
            if (child.hasAttribute("ATTR_NAME_DEFAULT_VALUE")) out += "*";
            if (child.hasAttribute("ATTR_NAME_CURRENT_VALUE")) out += "!";
            if (!render(child).empty()) out += "{}";
        }
    }
    return out;
}

TEST_F(NvmeFlash, ArgumentDescriptions) {
    start();
    EXPECT_EQ(render(*Operations::nvmeFlashCapabilities(drive_)),
              "NVME_FIRMWARE_COMMIT_ACTION('REPLACE_NO_ACTIVATE'*!{} 'REPLACE_ACTIVATE_ON_RESET'{} 'ACTIVATE_ON_RESET' "
              "'ACTIVATE_WITHOUT_RESET') NVME_FIRMWARE_SLOT('1'*)");
    set(*drive_, "ATTR_NAME_NVME_FW_SLOT_COUNT", "4");
    set(*drive_, "ATTR_NAME_NVME_FW_SLOT_1_READ_ONLY", "ATTR_VALUE_NVME_FW_SLOT_1_READ_ONLY_TRUE");
    set(*drive_, "ATTR_NAME_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT", "ATTR_VALUE_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT_FALSE");
    set(*adapter, "ATTR_NAME_NVME_DATA_EXTRACTION_METHOD", "ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_WIND10SDK");
    EXPECT_EQ(render(*Operations::nvmeFlashCapabilities(drive_)),
              "NVME_FIRMWARE_COMMIT_ACTION('ACTIVATE' 'REPLACE_ACTIVATE'*!{}) NVME_FIRMWARE_SLOT('2'* '3' '4')");
}

}  // namespace
