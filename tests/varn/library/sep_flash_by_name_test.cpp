// The SEP flash as the start-up knows it, end to end on a simulated server:
// a RAID controller with simulated SEPs behind it, placed in the tree by
// hand over the addresses the controller reports, flashed serially and in
// parallel by name, with the resets and the waits on a scaled clock.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../operations/flash/simulated_controller.h"
#include "captured_log.h"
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
#include "varn/operations/settings/write_set_capability_mask.h"
#include "varn/transport/capability_mask.h"
#include "varn/core/module_initialization.h"
#include "varn/core/operation_catalogue.h"
#include "varn/core/operation_class_directory.h"
#include "varn/library/library_classes.h"
#include "varn/operations/flash/sep_flash_jobs.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/mod_root.h"
#include "varn/schema/sep.h"
#include "varn/sysmod/device_address.h"
#include "varn/transport/concrete_scsi_device.h"
#include "varn/transport/physical_device_map.h"

namespace {

// Builds the 16-digit LUN address by which the simulated controller and an enclosure refer to the
// same device. The number is offset by 256 and written low byte first, with 0x40 set in the high
// byte: 20 gives 276 = 0x114, so 14, then 01 | 40 = 41, and the text is "0000000000001441".
std::string lunOf(int number) {
    char text[17];
    std::snprintf(text, sizeof text, "000000000000%02X%02X", (number + 256) & 0xFF, ((number + 256) >> 8) | 0x40);
    return text;
}

// Fourteen fixed digits and two from the number make a 16-digit identifier: 20 ends in 0E14, 28 in
// 0E1C. The number has to stay below 256, since a third hex digit would not fit the buffer.
std::string wwidOf(int number) {
    char text[17];
    std::snprintf(text, sizeof text, "5000B5A000000E%02X", number);
    return text;
}

using librarytest::operationNamed;
using librarytest::setArgument;

// What one simulated SEP is made of. The tests fill it by position, so the order of the fields
// matters. The two JSON fields are spliced in as they stand: afterReset gets its braces from
// start(), members only a leading comma, and an empty one leaves no trace in the text.
struct SepSetup {
    std::string product = "KV SRV G9 BP 1";
    std::string revision = "0100";
    std::string afterReset;  // JSON members of "afterReset"
    std::string members;     // further JSON members of the enclosure
};

// start() has to run before the other helpers, which work on the controller, the seps and the
// trace file it sets up.
class SimulatedSeps : public ::testing::Test {
protected:
    void SetUp() override {
        SCSIStatus::resetStatusPatternsForTesting();
        // Registered after the reset above, which would otherwise take the patterns away again.
        Core::registerFlashErrorStatus();
        Common::resetDebugLogForTesting();
        log = std::make_shared<testsupport::CapturedLog>();
        Common::addDebugOutputStream(2, log);
        platform::setTimeScale(1e6);  // 135 s of reset wait pass in 0.135 ms
    }
    // Undoes the process-wide settings, which would otherwise reach the next test. It also runs
    // when an ASSERT ended the test early, so the tests need no cleanup of their own.
    void TearDown() override {
        platform::setTimeScale(1);
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
        Common::resetDebugLogForTesting();
        Operations::resetCapabilityMaskForTesting();
        SCSIStatus::resetStatusPatternsForTesting();
    }

    // A controller with SEPs 20, 21 ... behind it, placed in the tree.
    void start(const std::vector<SepSetup>& setups) {
        trace = dir.file("trace.txt");
        platform::setEnv("CORVEX_SIM_TRACE", trace);
        // The controller announces the SEPs as one run of numbers from 20; the enclosures appended
        // below must carry the matching LUN addresses, one for each number.
        std::string devices = R"({"kind": "raidController", "name": "r4210", "firmwareVersion": "4.11",
            "productId": "R4210", "serialNumber": "KVR4210A0001",
            "physicalLuns": [{"type": "sep", "number": 20, "count": )" + std::to_string(setups.size()) + "}]}";
        for (std::size_t i = 0; i < setups.size(); ++i) {
            // The index decides number, address, identifier and box together: the third SEP (i =
            // 2) is number 22, LUN ...1641, identifier ...0E16, box 3.
            const int n = 20 + static_cast<int>(i);
            devices += R"(, {"kind": "enclosure", "name": "sep)" + std::to_string(n) + R"(", "lunAddress": ")" + lunOf(n) +
                       R"(", "product": ")" + setups[i].product + R"(", "revision": ")" + setups[i].revision +
                       R"(", "logicalUnitName": ")" + wwidOf(n) + R"(", "box": )" + std::to_string(n - 19) +
                       (setups[i].afterReset.empty() ? "" : R"(, "afterReset": {)" + setups[i].afterReset + "}") +
                       (setups[i].members.empty() ? "" : ", " + setups[i].members) + "}";
        }
        // In the raw string the backslashes reach the JSON parser doubled, and it halves them: the
        // path becomes \\?\pci#ciss.
        std::string text = R"({"adapters": [{"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\pci#ciss",
            "instanceId": "PCI\\VEN_1D5A&DEV_0A10\\1", "service": "ZJCISSS3", "devices": [)" + devices + "]}]}";
        std::string error;
        machine = sim::Machine::fromJson(text, error);
        // A failed ASSERT leaves only start(), not the test that called it.
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);

        // The plain pointer is kept because the device map below needs the concrete controller
        // type. The shared pointer on the next line owns the object, so it must not be deleted
        // here.
        auto* made = new Schema::ArrayController(flashtest::cissControllerAddress(), 64, 238, "sim");
        controller = Common::shared_ptr<Core::Device>(made);
        root = Common::shared_ptr<Core::Device>(new Schema::ModRoot());
        ASSERT_TRUE(root->AddDevice(controller));
        controller->setAttribute(Core::Attribute("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_OK")));
        controller->setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY",
                                                 Core::AttributeValue("ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_GONTRA")));
        Core::SysMod::PhysicalDeviceMap map(*made);
        std::size_t i = 0;
        // The i-th address listed is paired with the i-th setup, so the tree is right only while
        // the map lists the SEPs in the order of their numbers.
        for (auto address = map.begin(6); address != map.end(6); ++address, ++i) {
            // As the SEP discovery and the enclosure reader will publish it.
            Common::shared_ptr<Core::Device> placed(new Schema::SEP(*address, false, ""));
            // Padded with blanks and cut to the fixed 16 characters of a SCSI product field: "KV
            // SRV G9 BP 1" has 14 and gains two, "KV EXT ARRAY ENC" fills the field exactly.
            placed->setAttribute(Core::Attribute("ATTR_NAME_PRODUCT_ID", Core::AttributeValue((setups[i].product + std::string(16, ' ')).substr(0, 16))));
            placed->setAttribute(Core::Attribute("ATTR_NAME_FIRMWARE_REVISION", Core::AttributeValue(setups[i].revision)));
            ASSERT_TRUE(controller->AddDevice(placed));
            seps.push_back(placed);
        }
        // Catches SEPs the controller did not list, before a test indexes into seps.
        ASSERT_EQ(seps.size(), setups.size());
    }

    // Flashes the first count SEPs through the controller, naming each by its unique identifier.
    // Further arguments come from args; with none, the operation's own defaults apply.
    Core::OperationReturn flash(const std::vector<std::pair<std::string, std::string>>& args, std::size_t count,
                                const std::vector<std::uint8_t>& image) {
        Common::shared_ptr<Core::DeviceOperation> operation = operationNamed("OPERATION_WRITE_FLASH_SEP_FIRMWARE");
        EXPECT_TRUE(operation);
        // The operation gets the image as a decimal address and a size, not as a copy, so the
        // vector must stay alive and unchanged until PerformOperation returns.
        setArgument(*operation, "ATTR_NAME_BUFFER_ADDRESS", std::to_string(reinterpret_cast<std::uintptr_t>(image.data())));
        setArgument(*operation, "ATTR_NAME_BUFFER_SIZE", std::to_string(image.size()));
        for (std::size_t i = 0; i < count; ++i)
            setArgument(*operation, "ATTR_NAME_UNIQUE_ID", seps[i]->getAttributeString("ATTR_NAME_UNIQUE_ID"));
        for (const auto& [name, value] : args) setArgument(*operation, name, value);
        return controller->PerformOperation(operation);
    }

    // The revision the SEP's identify reply reports now.
    std::string revisionOf(std::size_t i) {
        // Asks the simulated device itself. The revision attribute in the tree was set by hand in
        // start() and would not prove that the flash arrived.
        Common::copy_ptr<std::uint8_t> reply(std::size_t{3072});
        auto* bmic = dynamic_cast<BMICDevice*>(controller.get());
        identifyPhysicalDrive(Core::OperationReturn(), controller, bmic, static_cast<std::uint16_t>(20 + i), reply, 0);
        std::string revision = Operations::decodeSepIdentity(reply.bytes(), 3072).revision;
        return revision.substr(0, 4);
    }

    // The WRITE BUFFER commands the SEPs received: "sepN mode".
    std::vector<std::string> downloads() {
        // Reads the trace from the top, so the result keeps the order in which the commands were
        // traced, across all SEPs.
        std::ifstream in(trace);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            auto at = line.find("  scsi sep");
            auto cdb = line.find(" cdb=3B ");
            if (at == std::string::npos || cdb == std::string::npos) continue;
            // The name starts 7 characters into the first match and the mode 8 into the second: "
            // scsi sep20 cdb=3B 0E" matches at 0 and 12, which gives "sep20" and "0E".
            out.push_back(line.substr(at + 7, cdb - at - 7) + " " + line.substr(cdb + 8, 2));
        }
        return out;
    }

    testsupport::ScratchDir dir;
    std::string trace;
    std::shared_ptr<sim::Machine> machine;
    std::shared_ptr<testsupport::CapturedLog> log;
    Common::shared_ptr<Core::Device> root;
    Common::shared_ptr<Core::Device> controller;
    // In the order of the setups: seps[i] is device 20 + i.
    std::vector<Common::shared_ptr<Core::Device>> seps;
};

TEST_F(SimulatedSeps, ASerialRunFlashesResetsAndFindsEachSepBeforeTheNext) {
    start(std::vector<SepSetup>(3));
    std::vector<std::uint8_t> image = sim::storage::makeTestImage("0200", 6000, "KV SRV G9 BP 1");
    Core::OperationReturn result = flash({{"ATTR_NAME_RESET_SEP", "ATTR_VALUE_RESET_SEP_TRUE"}}, 3, image);
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    // Each SEP takes the 6000 bytes in two 0E downloads and activates them with 0F. The exact
    // order matters here: no SEP gets its first download before the previous one has been
    // activated.
    EXPECT_EQ(downloads(), (std::vector<std::string>{"sep20 0E", "sep20 0E", "sep20 0F", "sep21 0E", "sep21 0E",
                                                     "sep21 0F", "sep22 0E", "sep22 0E", "sep22 0F"}));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(revisionOf(i), "0200") << i;
    EXPECT_EQ(log->count("Serial flash started"), 1);
    EXPECT_EQ(log->count("Discovering SEP after reset"), 3);
}

TEST_F(SimulatedSeps, TwentySepsFlashInParallelBatchesThenResetTogether) {
    start(std::vector<SepSetup>(20));
    std::vector<std::uint8_t> image = sim::storage::makeTestImage("0300", 5000, "KV SRV G9 BP 1");
    Core::OperationReturn result =
        flash({{"ATTR_NAME_FLASH_TYPE", "ATTR_VALUE_FLASH_TYPE_PARALLEL"}, {"ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE", "8"}},
              20, image);
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(log->count("Parallel flash started"), 1);
    // Twenty SEPs at no more than 8 at a time make batches of 8, 8 and 4, so the message for a
    // full batch appears twice.
    EXPECT_EQ(log->count("Waiting for a batch of 8 SEP flashes"), 2);
    std::vector<std::string> sent = downloads();
    ASSERT_EQ(sent.size(), 60u);
    // Only the mode, the last two characters, is compared, so the order of the SEPs within the
    // parallel phase is left open. The 60 commands are 20 x 2 downloads, then 20 x 1 resets.
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(sent[i].substr(sent[i].size() - 2), "0E") << "downloads first";
    for (std::size_t i = 40; i < 60; ++i) EXPECT_EQ(sent[i].substr(sent[i].size() - 2), "0F") << "then the resets";
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(revisionOf(i), "0300") << i;
}

TEST_F(SimulatedSeps, ASepThatDoesNotReturnIsAFailureAndOneThatReturnsLateIsAwaited) {
    std::vector<SepSetup> setups(3);
    // A negative count keeps the SEP away for good, so the wait has to run out. The third SEP does
    // come back, but with its old revision.
    setups[1].afterReset = R"("absentFor": -1)";
    setups[2].afterReset = R"("keepsRevision": true)";
    start(setups);
    std::vector<std::uint8_t> image = sim::storage::makeTestImage("0200", 3000, "KV SRV G9 BP 1");
    Core::OperationReturn result = flash({}, 3, image);
    ASSERT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OPERATION_RETURN_LIST");
    auto list = result.getAttribute("ATTR_NAME_OPERATION_RETURN_LIST").asOperationReturnList();
    // The list holds the failed SEP alone. The SEP that kept its old revision is not in it: being
    // found again is enough for the flash to count as done.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().getAttributeString("ATTR_NAME_UNIQUE_ID"), seps[1]->getAttributeString("ATTR_NAME_UNIQUE_ID"));
    EXPECT_EQ(list.front().getAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"),
              Operations::ATTR_VALUE_OPERATION_FAILURE_REASON_DEVICE_NOT_FOUND_AFTER_RESET);
    EXPECT_EQ(revisionOf(0), "0200");
    EXPECT_EQ(revisionOf(2), "0100") << "came back on its old firmware";

    // One SEP flashed on its own: back at the fourth look.
    seps.clear();
    start({SepSetup{"KV SRV G9 BP 1", "0100", R"("absentFor": 3)", ""}});
    Common::shared_ptr<Core::DeviceOperation> single = operationNamed("OPERATION_WRITE_FLASH_SEP_FIRMWARE");
    setArgument(*single, "ATTR_NAME_BUFFER_ADDRESS", std::to_string(reinterpret_cast<std::uintptr_t>(image.data())));
    setArgument(*single, "ATTR_NAME_BUFFER_SIZE", std::to_string(image.size()));
    // The first run logged its own looks for the SEPs, which would be counted in the checks below.
    log->text.clear();
    // Performed on the SEP rather than on the controller, so no unique identifier is passed. Three
    // looks miss it and the fourth finds it, hence the count of 4.
    EXPECT_TRUE(seps.back()->PerformOperation(single).isSuccess());
    EXPECT_EQ(log->count("Discovering SEP after reset"), 4);
    EXPECT_EQ(log->count("WARNING: Device did not answer ping"), 0);
}

// Without a port name the SEP is known again by its identifier alone.
TEST_F(SimulatedSeps, AShiftedIdentifierIsKnownOnlyForTheProductWhoseRuleAllowsIt) {
    std::vector<SepSetup> setups(2);
    setups[0] = {"KV EXT ARRAY ENC", "1.30", R"("wwid": ")" + wwidOf(20 + 8) + R"(")", R"("port": "??")"};
    setups[1] = {"KV SRV G9 BP 1", "0100", R"("wwid": ")" + wwidOf(21 + 8) + R"(")", R"("port": "??")"};
    start(setups);
    // The enclosure takes S-record text; the leading line break is not sent.
    std::vector<std::uint8_t> raw = sim::storage::makeTestImage("1.40", 3000, "KV EXT ARRAY ENC");
    std::string text = "\r\n" + sim::storage::toSRecords(raw);
    std::vector<std::uint8_t> records(text.begin(), text.end());
    EXPECT_TRUE(flash({}, 1, records).isSuccess()) << "1.30: the identifier plus 8 is the same SEP";
    EXPECT_EQ(revisionOf(0), "1.40");

    std::vector<std::uint8_t> image = sim::storage::makeTestImage("0200", 3000, "KV SRV G9 BP 1");
    // Built by hand because flash() starts from the first SEP and could not name the second one
    // alone.
    Common::shared_ptr<Core::DeviceOperation> operation = operationNamed("OPERATION_WRITE_FLASH_SEP_FIRMWARE");
    setArgument(*operation, "ATTR_NAME_BUFFER_ADDRESS", std::to_string(reinterpret_cast<std::uintptr_t>(image.data())));
    setArgument(*operation, "ATTR_NAME_BUFFER_SIZE", std::to_string(image.size()));
    setArgument(*operation, "ATTR_NAME_UNIQUE_ID", seps[1]->getAttributeString("ATTR_NAME_UNIQUE_ID"));
    Core::OperationReturn result = controller->PerformOperation(operation);
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OPERATION_RETURN_LIST")
        << "the same identifier is required for this product";
}

TEST_F(SimulatedSeps, TheAnySepSwitchDecidesWhetherAnUnlistedSepIsFlashable) {
    start({SepSetup{"ZT BACKPLANE 12", "0100", "", ""}});
    Common::shared_ptr<Core::DeviceOperation> flashOperation = operationNamed("OPERATION_WRITE_FLASH_SEP_FIRMWARE");
    ASSERT_TRUE(flashOperation);
    // The filter is asked on the controller and nothing is flashed in this test.
    EXPECT_TRUE(flashOperation->pFilterImpl()->check(controller).available) << "the generic SEP at load";

    Common::shared_ptr<Core::DeviceOperation> mask = operationNamed("OPERATION_WRITE_SET_CAPABILITY_MASK");
    ASSERT_TRUE(mask);
    setArgument(*mask, "ATTR_NAME_CAPABILITY_MASK_ANY_SEP_FLASH", "ATTR_VALUE_CAPABILITY_MASK_ANY_SEP_FLASH_DISABLE");
    EXPECT_TRUE(root->PerformOperation(mask).isSuccess());
    // The same operation object is asked again, which shows that the switch is read at each check
    // and not fixed when the operation is made.
    Core::FilterReturn verdict = flashOperation->pFilterImpl()->check(controller);
    EXPECT_FALSE(verdict.available);
    EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"),
              "ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION");

    // Switching back must restore the first verdict, so the refusal came from the switch and not
    // from the SEP's product or revision, which stayed the same.
    setArgument(*mask, "ATTR_NAME_CAPABILITY_MASK_ANY_SEP_FLASH", "ATTR_VALUE_CAPABILITY_MASK_ANY_SEP_FLASH_ENABLE");
    EXPECT_TRUE(root->PerformOperation(mask).isSuccess());
    EXPECT_TRUE(flashOperation->pFilterImpl()->check(controller).available);
}

}  // namespace
