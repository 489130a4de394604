// The SES firmware flash and the SEP reset by name on a simulated server: a
// RAID controller with a simulated SEP behind it, placed in the tree by hand
// over the addresses the controller reports. The SEP takes each mode's
// download and reports the new revision only after the activation the mode
// asks for; the flash waits for it on the operation's clock and finds it
// again by its identifier, or by its connector and box.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../operations/flash/flash_error_log.h"
#include "../operations/flash/simulated_controller.h"
#include "captured_log.h"
#include "fake_clock.h"
#include "operation_by_name.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/microcode_download.h"
#include "varn/commands/identify_physical_drive.h"
#include "varn/common/debug_log.h"
#include "varn/common/scsi_status.h"
#include "varn/core/operation_catalogue.h"
#include "varn/core/operation_class_directory.h"
#include "varn/library/library_classes.h"
#include "varn/operations/flash/sep_flash_jobs.h"
#include "varn/operations/flash/write_flash_ses_firmware.h"
#include "varn/operations/flash/write_reset_sep.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/mod_root.h"
#include "varn/schema/sep.h"
#include "varn/sysmod/device_address.h"
#include "varn/transport/physical_device_map.h"

namespace {

using Args = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kLun = "0000000000001441";  // device 20 behind the controller
constexpr const char* kWwid = "5000B5A000000E14";

using librarytest::operationNamed;
using librarytest::setArgument;

class SimulatedSes : public ::testing::Test {
protected:
    void SetUp() override {
        log = flashtest::startFlashErrorLog();
    }
    void TearDown() override {
        platform::setTimeScale(1);
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
        flashtest::endFlashErrorLog();
    }

    // A controller with SEP 20 behind it (the enclosure's further JSON
    // members given), placed in the tree.
    void start(const std::string& members = "", const std::string& controllerMembers = "") {
        trace = dir.file("trace" + std::to_string(++starts) + ".txt");
        platform::setEnv("CORVEX_SIM_TRACE", trace);
        const std::string devices = R"({"kind": "raidController", "name": "r4210", "firmwareVersion": "4.11",
            "productId": "R4210", "serialNumber": "KVR4210A0001",
            "physicalLuns": [{"type": "sep", "number": 20}]},
            {"kind": "enclosure", "name": "sep20", "lunAddress": ")" + std::string(kLun) +
                                    R"(", "product": "KV SRV G9 BP 1", "revision": "0100", "logicalUnitName": ")" +
                                    kWwid + R"(", "port": "2I", "box": 3)" + (members.empty() ? "" : ", " + members) +
                                    "}";
        std::string text = R"({"adapters": [{"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\pci#ciss",
            "instanceId": "PCI\\VEN_1D5A&DEV_0A10\\1", "service": "ZJCISSS3", "devices": [)" + devices + "]}]}";
        std::string error;
        machine = sim::Machine::fromJson(text, error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);

        auto* made = new Schema::ArrayController(flashtest::cissControllerAddress(), 64, 238, "sim");
        controller = Common::shared_ptr<Core::Device>(made);
        root = Common::shared_ptr<Core::Device>(new Schema::ModRoot());
        ASSERT_TRUE(root->AddDevice(controller));
        set(controller, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
        set(controller, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_GONTRA");
        if (!controllerMembers.empty()) set(controller, controllerMembers, "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE");
        Core::SysMod::PhysicalDeviceMap map(*made);
        auto address = map.begin(6);
        ASSERT_NE(address, map.end(6));
        sep = Common::shared_ptr<Core::Device>(new Schema::SEP(*address, false, ""));
        set(sep, "ATTR_NAME_PRODUCT_ID", "KV SRV G9 BP 1  ");
        set(sep, "ATTR_NAME_FIRMWARE_REVISION", "0100");
        ASSERT_TRUE(controller->AddDevice(sep));
    }
    static void set(const Common::shared_ptr<Core::Device>& device, const std::string& name, const std::string& value) {
        device->setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
    }

    // By name, on the given clock (the platform clock when none).
    Core::OperationReturn perform(const char* name, const Args& args, testsupport::FakeClock* fake = nullptr) {
        Common::shared_ptr<Core::DeviceOperation> operation = operationNamed(name);
        EXPECT_TRUE(operation);
        if (!operation) return {};
        for (const auto& [n, value] : args) setArgument(*operation, n, value);
        if (fake != nullptr) {
            if (auto* ses = dynamic_cast<Operations::WriteFlashSESFirmware*>(operation.get())) ses->setClock(*fake);
            if (auto* reset = dynamic_cast<Operations::WriteResetSEP*>(operation.get())) reset->setClock(*fake);
        }
        return sep->PerformOperation(operation);
    }
    Args image(const std::vector<std::uint8_t>& bytes, const char* mode) {
        return {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", mode},
                {"ATTR_NAME_BUFFER_ADDRESS", std::to_string(reinterpret_cast<std::uintptr_t>(bytes.data()))},
                {"ATTR_NAME_BUFFER_SIZE", std::to_string(bytes.size())}};
    }

    // The revision the SEP's identify reply reports now; empty while the
    // controller cannot identify it.
    std::string revision() {
        Common::copy_ptr<std::uint8_t> reply(std::size_t{3072});
        auto* bmic = dynamic_cast<BMICDevice*>(controller.get());
        if (!identifyPhysicalDrive(Core::OperationReturn(), controller, bmic, 20, reply, 0).isSuccess()) return "";
        return Operations::decodeSepIdentity(reply.bytes(), 3072).revision.substr(0, 4);
    }
    // Lists the controller's devices once: a SEP that left the bus counts it.
    void listDevices() { Core::SysMod::PhysicalDeviceMap map(dynamic_cast<Schema::ArrayController&>(*controller)); }

    // The WRITE BUFFER commands the SEP received: mode, buffer ID, offset, length.
    std::vector<std::string> downloads() {
        std::ifstream in(trace);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            auto at = line.find("  scsi sep20 cdb=3B ");
            if (at != std::string::npos) out.push_back(line.substr(at + 20, 23));
        }
        return out;
    }

    testsupport::ScratchDir dir;
    int starts = 0;
    std::string trace;
    std::shared_ptr<sim::Machine> machine;
    std::shared_ptr<testsupport::CapturedLog> log;
    Common::shared_ptr<Core::Device> root;
    Common::shared_ptr<Core::Device> controller;
    Common::shared_ptr<Core::Device> sep;
};

// Every mode on the SEP: what it received, the revision it reports after
// the flash, and the time the flash waited (15 s, then 15 s per look).
TEST_F(SimulatedSes, EveryModeReachesTheSepWhichActivatesAsItsModeSays) {
    const std::vector<std::uint8_t> bytes = sim::storage::makeTestImage("0200", 6000, "KV SRV G9 BP 1");
    struct Case {
        const char* mode;
        std::vector<std::string> commands;
        const char* revision;
        std::uint64_t waitedMs;
    } cases[] = {
        {"1", {"01 00 00 00 00 00 10 00", "01 00 00 10 00 00 07 70"}, "0100", 30000 + 50},
        {"5", {"05 00 00 00 00 00 17 70"}, "0200", 30000},
        {"7", {"07 00 00 00 00 00 10 00", "07 00 00 10 00 00 07 70"}, "0200", 30000 + 50},
        {"14", {"0E 00 00 00 00 00 10 00", "0E 00 00 10 00 00 07 70"}, "0100", 30000 + 50},
        // The activation takes the SEP off the bus for two lists.
        {"239",
         {"0E 00 00 00 00 00 10 00", "0E 00 00 10 00 00 07 70", "0F 00 00 00 00 00 00 00"},
         "0200",
         60000 + 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mode ") + c.mode);
        start(R"("afterReset": {"absentFor": 2})");
        testsupport::FakeClock clock;
        Core::OperationReturn result = perform("OPERATION_WRITE_FLASH_SES_FIRMWARE", image(bytes, c.mode), &clock);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_UNIQUE_ID"), sep->getAttributeString("ATTR_NAME_UNIQUE_ID"));
        EXPECT_EQ(downloads(), c.commands);
        EXPECT_EQ(revision(), c.revision);
        EXPECT_EQ(clock.monotonicMs(), c.waitedMs);
        EXPECT_EQ(log->count("WARNING"), 0);
    }

    // A deferred download, then the activation alone in mode 15, or by the
    // SEP reset, which neither waits nor looks for the SEP.
    for (const char* activation : {"OPERATION_WRITE_FLASH_SES_FIRMWARE", "OPERATION_WRITE_RESET_SEP"}) {
        SCOPED_TRACE(activation);
        start(R"("afterReset": {"absentFor": 1})");
        testsupport::FakeClock clock;
        ASSERT_TRUE(perform("OPERATION_WRITE_FLASH_SES_FIRMWARE", image(bytes, "14"), &clock).isSuccess());
        EXPECT_EQ(revision(), "0100");
        const std::uint64_t before = clock.monotonicMs();
        const bool reset = std::string(activation) == "OPERATION_WRITE_RESET_SEP";
        Core::OperationReturn result =
            perform(activation, reset ? Args{} : Args{{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "15"}}, &clock);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(downloads().back(), "0F 00 00 00 00 00 00 00");
        if (reset) {
            EXPECT_EQ(clock.monotonicMs(), before) << "the reset does not wait";
            EXPECT_EQ(revision(), "") << "still restarting";
            listDevices();
        } else {
            EXPECT_EQ(clock.monotonicMs() - before, 45000u);
        }
        EXPECT_EQ(revision(), "0200");
    }
}

// After the activation the SEP is looked for among the SEPs the controller
// lists: by its identifier, else by its connector and box; one that does not
// come back is a warning, never a failure.
TEST_F(SimulatedSes, TheFlashWaitsUntilTheSepIsFoundAgain) {
    const std::vector<std::uint8_t> bytes = sim::storage::makeTestImage("0300", 3000, "KV SRV G9 BP 1");
    struct Case {
        const char* what;
        std::string members;
        bool multiPath;
        int looks;  // 0: never found
    } cases[] = {
        {"back at the fourth look", R"("afterReset": {"absentFor": 3})", false, 4},
        {"a new identifier in the same connector and box",
         R"("afterReset": {"absentFor": 1, "wwid": "5000B5A000000EF0"})", false, 2},
        {"a new identifier on the same active path",
         R"("afterReset": {"absentFor": 1, "wwid": "5000B5A000000EF0"})", true, 2},
        {"a new identifier and no connector to know it by",
         R"("port": "??", "afterReset": {"absentFor": 1, "wwid": "5000B5A000000EF0"})", false, 0},
        {"never back", R"("afterReset": {"absentFor": -1})", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.members, c.multiPath ? "ATTR_NAME_MULTI_PATH_SUPPORTED" : "");
        log->text.clear();
        testsupport::FakeClock clock;
        Core::OperationReturn result = perform("OPERATION_WRITE_FLASH_SES_FIRMWARE", image(bytes, "239"), &clock);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(log->count("Waiting for device (max 375 seconds)"), 1);
        EXPECT_EQ(log->count("WARNING: Device did not answer ping after 375 seconds!"), c.looks == 0 ? 1 : 0);
        EXPECT_EQ(clock.monotonicMs(), 15000u * (1 + (c.looks == 0 ? 25 : c.looks)));
    }
}

// A download the SEP refuses: no activation and no wait; the revision stays.
TEST_F(SimulatedSes, ARefusedDownloadIsAFailureWithoutActivation) {
    start();
    testsupport::FakeClock clock;
    const std::vector<std::uint8_t> other = sim::storage::makeTestImage("0200", 3000, "ZT OTHER ENCLOSURE");
    Core::OperationReturn result = perform("OPERATION_WRITE_FLASH_SES_FIRMWARE", image(other, "239"), &clock);
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_SENSE_KEY"), "5");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_ASC"), "38");  // INVALID FIELD IN PARAMETER LIST
    EXPECT_EQ(downloads(), (std::vector<std::string>{"0E 00 00 00 00 00 0B B8"}));
    EXPECT_EQ(clock.monotonicMs(), 0u);
    EXPECT_EQ(revision(), "0100");

    // The reset with nothing deferred is refused by the SEP.
    result = perform("OPERATION_WRITE_RESET_SEP", {}, &clock);
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_ASC"), "44");  // COMMAND SEQUENCE ERROR
    EXPECT_EQ(revision(), "0100");
}

// By name on the platform clock, scaled: the whole wait passes at once.
TEST_F(SimulatedSes, ThePlatformClockScaledCarriesTheWait) {
    platform::setTimeScale(1e6);
    start(R"("afterReset": {"absentFor": 2})");
    const std::vector<std::uint8_t> bytes = sim::storage::makeTestImage("0400", 9000, "KV SRV G9 BP 1");
    const std::uint64_t before = platform::monotonicMs();
    Core::OperationReturn result = perform("OPERATION_WRITE_FLASH_SES_FIRMWARE", image(bytes, "239"));
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_GE(platform::monotonicMs() - before, 60000u);
    EXPECT_EQ(revision(), "0400");
}

}  // namespace
