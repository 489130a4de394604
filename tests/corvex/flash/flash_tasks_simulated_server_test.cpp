// The host and disk tasks end to end over the storage API bridge, the real
// library core and a simulated server: the tree is built by the host root
// from the library, the tasks read their images from a package folder, and
// every command goes down the storage I/O layer to the simulated devices,
// which report the new firmware afterwards. The library's device classes and
// discovery are the bridge test library's stand-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../hal/bridge_fixture.h"
#include "corvex/flash/flash_task_factory.h"
#include "corvex/hal/device_tree_builder.h"
#include "corvex/runtime/component_logger.h"
#include "corvex/runtime/text_helpers.h"
#include "corvex/xml/component_xml_handler.h"
#include "flash_test_support.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/bmic_deferred_update.h"
#include "sim/storage/fenrik_reader.h"
#include "sim/storage/microcode_download.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/sas_drive_model.h"
#include "sim/storage/storage_stack.h"
#include "sim_trace.h"
#include "varn/core/device.h"

namespace bridgetest {
namespace {

using Corvex::ComponentLogger;
using Corvex::FlashTask;

// The server, with the faults of the controller, its drive and the adapter's
// drive put in (each a JSON list). The drives' D0h page: a download buffer of
// 64 KiB and WRITE BUFFER mode 7.
std::string serverText(const std::string& controllerFaults, const std::string& bayFaults,
                       const std::string& hbaBayFaults) {
    const std::string d0 = R"("vpdPages": {"D0": "00D000380000000000000040000000000000000000000000000000000000)"
                           R"(00000000000000000000000000000000000000000000008E000000000000"})";
    return R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\ciss", "instanceId": "PCI\\CISS\\1",
   "service": "ZJCISSS3",
   "devices": [{"kind": "raidController", "name": "ctrl", "firmwareVersion": "4.11", "faults": )" +
           controllerFaults + R"(},
               {"kind": "sasDrive", "name": "bay1", "lunAddress": "0000000000000141", "vendor": "ZJ",
                "product": "ZT1200SAS", "revision": "A001", "serial": "ZT00000001", "faults": )" +
           bayFaults + ", " + d0 + R"(}]},
  {"name": "hba", "kind": "csmiHba", "interfacePath": "\\\\?\\hba", "instanceId": "PCI\\HBA\\1",
   "service": "KVLSAS3",
   "devices": [{"kind": "sasDrive", "name": "hba-bay1", "sasAddress": "5000B5A000000031",
                "logicalUnitName": "5000B5A000000030", "vendor": "KAVEL", "product": "ZT2400SAS",
                "revision": "A002", "serial": "ZT00000002", "faults": )" +
           hbaBayFaults + ", " + d0 + R"(}]}]})";
}

std::shared_ptr<Hardware> at(const std::string& path, const std::string& protocol, const std::string& address,
                             const std::string& kind = "PHYSICAL_DRIVE") {
    return std::make_shared<SimulatedHardware>(simulatedAddress(path, protocol, address, kind));
}

std::string document(const std::string& version) {
    return "<tvk_package><filename>QV100001.exe</filename><name><name_xlate lang='en'>Storage firmware</name_xlate>"
           "</name><alt_name><alt_name_xlate lang='en'>Storage</alt_name_xlate></alt_name><version value='" +
           version +
           "'/><category key='1001'/><sw_keys><sw_keys_and><sw_key name='ZT1200SAS'>"
           "<sw_key_expectedpath>firmware:sd:SAS</sw_key_expectedpath></sw_key></sw_keys_and></sw_keys>"
           "</tvk_package>";
}

class FlashTasksOnSimulatedServer : public BridgeFixture {
protected:
    void begin(const std::string& controllerFaults = "[]", const std::string& bayFaults = "[]",
               const std::string& hbaBayFaults = "[]") {
        simTrace = dir.file("sim-trace.txt");
        platform::setEnv("CORVEX_SIM_TRACE", simTrace);
        std::string error;
        machine = sim::Machine::fromJson(serverText(controllerFaults, bayFaults, hbaBayFaults), error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
        // The version confirmation's waits pass at once.
        platform::setTimeScale(1e9);

        const std::string ciss = "\\\\?\\ciss";
        server() = {
            {kController,
             "ctrl",
             {{kAdapterType, kVorel}},
             at(ciss, "0", "CISS:0000000000000000", "ARRAY_CONTROLLER"),
             {{kDrive,
               "bay1",
               {{kDeviceNumber, "1"},
                {kInterface, kSas},
                {"ATTR_NAME_DRIVE_MODEL", "ZJ      ZT1200SAS"},
                {kFirmwareRevision, "A001"},
                {"ATTR_NAME_SERIAL_NUMBER", "ZT00000001"}},
               at(ciss, "0", "CISS:0000000000000141")}}},
            {kHba,
             "hba",
             {{kAdapterType, kCsmi}, {kSubsystemId, "272"}},
             nullptr,
             {{kHbaDrive,
               "hba-bay1",
               {{kInterface, kSas}, {"ATTR_NAME_SERIAL_NUMBER", "ZT00000002"}},
               at("\\\\?\\hba", "3", "CSMI:0:5000B5A000000031")}}},
        };
        start();
        host.buildTree(bridge.get());
        std::remove(simTrace.c_str());
    }
    void TearDown() override {
        platform::setTimeScale(1);
        BridgeFixture::TearDown();
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
    }

    sim::storage::RaidControllerModel& raidController() {
        auto* placed = machine->storage().findAdapter("ciss")->devices().byName("ctrl");
        return dynamic_cast<sim::storage::RaidControllerModel&>(*placed->scsi);
    }
    hal::FlashDeviceBase* node(const std::string& id) {
        hal::DeviceSet all;
        host.getRoot().collectTree(all);
        for (hal::DeviceBase* device : all)
            if (device->getUniqueId() == id) return dynamic_cast<hal::FlashDeviceBase*>(device);
        return nullptr;
    }
    // A package folder with the component XML's version and one image.
    void package(const std::string& version, const std::string& type, const std::vector<std::uint8_t>& image) {
        xml.parse(document(version));
        std::ofstream(folder.file(flashtest::firmwareName({{'t', type}})), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    std::int32_t run(bool hostTask, const std::vector<hal::DeviceBase*>& devices) {
        FlashTask::Setup s;
        for (hal::DeviceBase* device : devices) s.devices.insert(device);
        s.firmwareFolder = folder.str();
        s.componentXml = &xml;
        s.logger = &logger;
        s.options = &options;
        s.time = &time;
        s.book = &book;
        Corvex::DeviceFlashTaskFactory factory;
        std::unique_ptr<FlashTask> task =
            hostTask ? factory.createHostTask(std::move(s)) : factory.createDiskTask(std::move(s));
        task->run();
        message = task->getMessage();
        return task->getStatus();
    }
    std::vector<std::string> simLines() const { return testsupport::simTraceLines(simTrace); }
    // The CDBs a simulated device received, without what follows them.
    std::vector<std::string> received(const std::string& device) const {
        return testsupport::receivedCdbs(simTrace, device);
    }
    std::string inquiryRevision(const std::string& id) {
        bridge->Refresh(id);
        return bridge->GetAttribute(id, bridge->PhysicalDriveAttrFirmware);
    }
    std::string setupText() { return logger.getFunctionStream().getContents(); }
    std::string componentText() { return logger.getFileStream().getContents(); }

    testsupport::ScratchDir dir;
    testsupport::ScratchDir folder;
    std::string simTrace;
    std::shared_ptr<sim::Machine> machine;
    hal::HostRoot host;
    ComponentLogger logger;
    // What each device holds after a run of this fixture's tasks.
    Corvex::DeviceBook book{&logger};
    Corvex::ComponentXmlHandler xml;
    flashtest::FixedTime time;
    flashtest::Options options;
    std::string message;
};

// A refusal with ILLEGAL REQUEST, INVALID FIELD IN CDB, for one opcode.
std::string refused(const char* opcode, const char* bmicOpcode = nullptr) {
    std::string fault = std::string(R"([{"opcode": ")") + opcode + "\"";
    if (bmicOpcode) fault += std::string(R"(, "bmicOpcode": ")") + bmicOpcode + "\"";
    return fault + R"(, "reply": "checkCondition", "sense": {"key": 5, "asc": "0x24", "ascq": 0}}])";
}

TEST_F(FlashTasksOnSimulatedServer, AFenrikUpdateIsHandedToTheControllerAndMarkedPending) {
    begin();
    auto* drive = node("bay1");
    ASSERT_NE(drive, nullptr);
    const std::vector<std::uint8_t> firmware = sim::storage::makeTestImage("B002", 8192, "");
    package("B002", "disk", firmware);
    drive->setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);

    EXPECT_EQ(run(false, {drive}), 21);
    EXPECT_EQ(message, "Deferred flashes will be performed on next system reboot");
    EXPECT_NE(setupText().find("success\r\nWrite DDFF buffer to disk : success\r\nSet DDFF buffer state to PENDING : "
                               "success\r\nDeferred DDFF flash queued successfully\r\n"),
              std::string::npos);
    // Paused, one 36h chunk, pending (37h), the status read back (27h),
    // resumed.
    const std::vector<std::string> cdbs = received("ctrl");
    EXPECT_EQ(cdbs.front(), "27 00 00 00 00 00 98 00 00 00");
    EXPECT_EQ(cdbs.back(), "27 00 00 00 00 00 99 00 00 00");
    EXPECT_EQ(std::count(cdbs.begin(), cdbs.end(), "27 00 01 01 01 00 36 80 00 00"), 1);
    EXPECT_EQ(std::count(cdbs.begin(), cdbs.end(), "27 00 01 00 00 00 37 00 04 00"), 1);
    // The controller holds the image for drive 1, pending, with the firmware
    // as the package has it.
    const sim::storage::DeferredDriveUpdate& kept = raidController().state().deferredUpdates.at(1);
    ASSERT_GE(kept.record.size(), 9u);
    EXPECT_EQ(kept.record[8], sim::storage::DeferredDriveUpdate::Pending);
    sim::storage::FenrikReadResult checked = sim::storage::readFenrikImage(kept.image.data(), kept.image.size());
    ASSERT_TRUE(checked.accepted()) << checked.reason;
    EXPECT_EQ(checked.image.data, firmware);
    EXPECT_EQ(logger.getCount(ComponentLogger::RebootNeeded), 1);

    // The drive runs its old firmware and knows of the held update (its
    // state entry names it for the next power cycle); the controller's
    // reset applies the image and the drive then runs the new firmware.
    auto& bay = dynamic_cast<sim::storage::SasDriveModel&>(
        *machine->storage().findAdapter("ciss")->devices().byName("bay1")->scsi);
    EXPECT_EQ(bay.revision(), "A001");
    EXPECT_EQ(bay.firmware().heldRevision(), "B002");
    sim::storage::applyPendingDeferredUpdates(raidController());
    EXPECT_EQ(kept.record[8], sim::storage::DeferredDriveUpdate::Applied);
    EXPECT_EQ(bay.revision(), "B002");
    EXPECT_EQ(bay.firmware().heldRevision(), "");
}

// The controller refuses a piece (36h) of the drive's image: the failure
// names the piece and the answer the controller gave, as facts too.
TEST_F(FlashTasksOnSimulatedServer, AControllerThatRefusesTheImageEndsWithACommandFailure) {
    begin(refused("0x27", "0x36"));
    auto* drive = node("bay1");
    ASSERT_NE(drive, nullptr);
    package("B002", "disk", sim::storage::makeTestImage("B002", 8192, ""));
    drive->setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);

    EXPECT_EQ(run(false, {drive}), 130);
    EXPECT_EQ(message,
              "Command failed\n\tDevice Drive ZT00000001 ( in Slot ) of type 4 failed BMIC WriteDeferredUpdate: Write "
              "Deferred Update (disk 1, chunk 1 of 1, size 0x2200) failed: sense key 5h, ASC 24h, ASCQ 00h");
    const std::vector<Corvex::DeviceBook::Entry> entries = book.entries();
    ASSERT_EQ(entries.size(), 1u);
    const hal::RequestAnswer& reason = entries.front().outcome.reason;
    EXPECT_EQ(reason.request, "WRITE DEFERRED UPDATE");
    EXPECT_EQ(reason.kind, "bmic");
    EXPECT_EQ(reason.bmicOpcode, 0x36u);
    EXPECT_EQ(reason.answer, "check-condition");
    EXPECT_EQ(reason.senseKey, 5u);
    EXPECT_EQ(reason.asc, 0x24u);
    EXPECT_EQ(raidController().state().deferredUpdates.count(1), 0u);
    EXPECT_EQ(logger.getCount(ComponentLogger::FailedAttempts), 1);
    EXPECT_EQ(logger.getCount(ComponentLogger::RebootNeeded), 0);
}

TEST_F(FlashTasksOnSimulatedServer, ADirectDownloadToADriveBehindTheAdapterTakesEffect) {
    begin();
    auto* drive = node("hba-bay1");
    ASSERT_NE(drive, nullptr);
    package("B002", "disk", sim::storage::makeTestImage("B002", 8192, ""));
    drive->setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);

    // The drive's mode 07h image runs once its last WRITE BUFFER completes:
    // read back, it runs the new revision already, an immediate success.
    EXPECT_EQ(run(false, {drive}), 20);
    EXPECT_NE(setupText().find("Start direct deferred mode 0x07 flash : success\r\nDeferred flash activated at once: "
                               "the drive runs the new firmware\r\n"),
              std::string::npos)
        << setupText();
    EXPECT_EQ(logger.getCount(ComponentLogger::Activated), 1);
    EXPECT_EQ(logger.getCount(ComponentLogger::RebootNeeded), 0);
    // WRITE BUFFER mode 7, the whole 8 KiB image at offset 0.
    const std::vector<std::string> cdbs = received("hba-bay1");
    EXPECT_EQ(std::count(cdbs.begin(), cdbs.end(), "3B 07 00 00 00 00 00 20 00 00"), 1);
    EXPECT_EQ(inquiryRevision("hba-bay1"), "B002");
}

TEST_F(FlashTasksOnSimulatedServer, ADriveThatRefusesTheDownloadKeepsItsFirmware) {
    begin("[]", "[]", refused("0x3B"));
    auto* drive = node("hba-bay1");
    ASSERT_NE(drive, nullptr);
    package("B002", "disk", sim::storage::makeTestImage("B002", 8192, ""));
    drive->setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);

    EXPECT_EQ(run(false, {drive}), 107);
    // The message names the download command that failed and the drive's answer.
    EXPECT_EQ(message,
              "Direct flash failed\n\tDevice Drive ZT00000002 (CSMI HBA  in Slot ) of type 11 failed to flash: SCSI "
              "Write Buffer mode 0x7 failed: sense key 5h, ASC 24h, ASCQ 00h");
    EXPECT_NE(setupText().find("Start direct deferred mode 0x07 flash : failure\r\n"), std::string::npos);
    EXPECT_EQ(inquiryRevision("hba-bay1"), "A002");
    EXPECT_EQ(logger.getCount(ComponentLogger::FailedAttempts), 1);
}

TEST_F(FlashTasksOnSimulatedServer, AControllerFlashTheLibraryDoesNotOfferIsAFailedFlash) {
    begin();
    auto* controller = node("ctrl");
    ASSERT_NE(controller, nullptr);
    package("4.20", "ctrl", sim::storage::makeTestImage("4.20", 8192, ""));

    // The stand-in library has no controller flash operation: the first
    // answer is false, nothing is sent again, and the controller keeps its
    // firmware.
    EXPECT_EQ(run(true, {controller}), 107);
    EXPECT_EQ(message, "Flash failed\n\tDevice  in Slot  of type 10 failed to flash: "
                       "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE on ctrl failed: "
                       "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    for (const std::string& cdb : received("ctrl")) {
        EXPECT_EQ(cdb.find("D2"), std::string::npos) << cdb;
        EXPECT_EQ(cdb.find("F7"), std::string::npos) << cdb;
    }
    EXPECT_EQ(logger.getCount(ComponentLogger::RebootNeeded), 0);
}

// The re-check's reading of a controller: a discovery that fails where the
// inventory's did not is named; the next reading passes over the drive the
// failed one lost (its refresh would find no such device) and finds it
// again; a controller whose state then reads a communication error was not
// read either.
TEST_F(FlashTasksOnSimulatedServer, ReadingAControllerAgainPassesOverWhatTheLibraryLostAndReadsItsState) {
    begin();
    Corvex::BridgeFlashDeviceAccess access;
    hal::FlashDeviceBase* controller = node("ctrl");
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(access.reread(*controller), "");

    failingDiscoveries()["ctrl"] = -1;
    const std::string failed = access.reread(*controller);
    EXPECT_NE(failed.find("OPERATION_DISCOVER_PHYSICAL_DRIVES on ctrl failed: sense key 4h, ASC 44h, ASCQ 00h"),
              std::string::npos)
        << failed;
    EXPECT_FALSE(bridge->IsDevicePresent("bay1"));

    failingDiscoveries().clear();
    EXPECT_EQ(access.reread(*controller), "");
    EXPECT_TRUE(bridge->IsDevicePresent("bay1"));

    bridge->findLibraryDevice("ctrl")->setAttribute(
        Core::Attribute("ATTR_NAME_CONTROLLER_STATE", "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR"));
    EXPECT_EQ(access.reread(*controller), "its state reads ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR");
}

}  // namespace
}  // namespace bridgetest
