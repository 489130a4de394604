// The bridge over the real library core and a simulated server: a RAID
// controller with SAS and SATA drives and an enclosure processor, a CSMI
// host bus adapter and a plain SCSI port with drives. The stand-in devices
// of the test library carry the devices' addresses, so every command the
// bridge sends goes down the storage I/O layer to the simulated devices;
// the simulator's trace shows the road and the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "corvex/hal/command/cdb_interface.h"
#include "corvex/hal/device_tree_builder.h"
#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/fenrik_reader.h"
#include "sim/storage/microcode_download.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/storage_stack.h"
#include "sim_trace.h"
#include "varn/commands/fenrik_builder.h"
#include "varn/core/device.h"

namespace bridgetest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Set = hal::StorageApiInterface::UniqueIdSet;

// The D0h page of the controller's SAS drive (60 bytes): page length 56, a
// download buffer of 64 KiB, fast modes 0Eh with TFWDL.
const char* kServer = R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\ciss", "instanceId": "PCI\\CISS\\1",
   "service": "ZJCISSS3",
   "devices": [{"kind": "raidController", "name": "ctrl"},
               {"kind": "sasDrive", "name": "bay1", "lunAddress": "0000000000000141", "vendor": "ZJ",
                "product": "ZT1200SAS", "revision": "A001", "serial": "ZT00000001",
                "vpdPages": {"D0": "00D00038000000000000004000000000000000000000000000000000000000000000000000000000000000000000000000000000008E000000000000"}},
               {"kind": "sataDrive", "name": "bay2", "lunAddress": "0000004000000002",
                "model": "ZENTARO ZT960SATA", "serial": "ZTS0000001", "revision": "SN01"},
               {"kind": "enclosure", "name": "sep", "lunAddress": "0000004000000003"}]},
  {"name": "hba", "kind": "csmiHba", "interfacePath": "\\\\?\\hba", "instanceId": "PCI\\HBA\\1",
   "service": "KVLSAS3",
   "devices": [{"kind": "sasDrive", "name": "hba-bay1", "sasAddress": "5000B5A000000031",
                "logicalUnitName": "5000B5A000000030", "vendor": "KAVEL", "revision": "A002"},
               {"kind": "sataDrive", "name": "hba-bay2", "sasAddress": "5000B5A000000041",
                "model": "ZENTARO ZT1920SATA", "serial": "ZTS0000002", "revision": "SN 03"}]},
  {"name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\port", "instanceId": "PCI\\PORT\\1",
   "devices": [{"kind": "sasDrive", "name": "port-bay", "scsiAddress": "0:1:0",
                "logicalUnitName": "5000B5A0000000C0"},
               {"kind": "sataDrive", "name": "port-sata", "scsiAddress": "0:0:0",
                "model": "ZENTARO ZT480SATA", "serial": "ZTS0000003", "revision": "SN 05"}]},
  {"name": "nvme", "kind": "nvmeController", "interfacePath": "\\\\?\\nvme", "instanceId": "PCI\\NVME\\1",
   "devices": [{"kind": "nvmeDrive", "name": "nvme-1", "model": "ZENTARO ZN1600", "firmwareRevision": "NV01"}]}]})";

std::shared_ptr<Hardware> at(const std::string& path, const std::string& protocol, const std::string& address,
                             const std::string& kind = "PHYSICAL_DRIVE", const std::string& diskBus = "") {
    return std::make_shared<SimulatedHardware>(simulatedAddress(path, protocol, address, kind, diskBus));
}

// A deferred drive update as the library's builder makes it, with the
// drive's identity read from its attributes.
class DriveFenrik : public Fenrik {
public:
    std::string deviceModel() override { return deviceAttribute("ATTR_NAME_DRIVE_MODEL"); }
    std::string deviceFirmwareRevision() override { return deviceAttribute("ATTR_NAME_FIRMWARE_REVISION"); }
    std::string deviceSerialNumber() override { return deviceAttribute("ATTR_NAME_SERIAL_NUMBER"); }
    std::string minimumEngineVersion() override { return "0101"; }
};

class BridgeOnSimulatedServer : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        simTrace = dir.file("sim-trace.txt");
        platform::setEnv("CORVEX_SIM_TRACE", simTrace);
        std::string error;
        machine = sim::Machine::fromJson(kServer, error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);

        const std::string ciss = "\\\\?\\ciss";
        server() = {
            {kController,
             "ctrl",
             {{kAdapterType, kVorel}},
             at(ciss, "0", "CISS:0000000000000000", "ARRAY_CONTROLLER"),
             {{kEnclosure,
               "enclosure",
               {},
               nullptr,
               {{kSep, "sep", {}, at(ciss, "0", "CISS:0000004000000003", "SEP")}}},
              {kDrive,
               "bay1",
               {{kDeviceNumber, "1"},
                {kInterface, kSas},
                {"ATTR_NAME_DRIVE_MODEL", "ZJ      ZT1200SAS"},
                {kFirmwareRevision, "A001"},
                {"ATTR_NAME_SERIAL_NUMBER", "ZT00000001"}},
               at(ciss, "0", "CISS:0000000000000141"),
               {},
               {"sep"}},
              {kDrive,
               "bay2",
               {{kDeviceNumber, "2"}, {kInterface, kSata}, {kFirmwareRevision, "SN01"}},
               at(ciss, "0", "CISS:0000004000000002")}}},
            {kHba,
             "hba",
             {{kAdapterType, kCsmi}, {kSubsystemId, "272"}},
             nullptr,
             {{kHbaDrive, "hba-bay1", {{kInterface, kSas}}, at("\\\\?\\hba", "3", "CSMI:0:5000B5A000000031")},
              {kHbaDrive, "hba-bay2", {{kInterface, kSata}}, at("\\\\?\\hba", "3", "CSMI:0:5000B5A000000041")}}},
            {kHba,
             "port",
             {{kAdapterType, kGeneric}, {kSubsystemId, "304"}},
             nullptr,
             {{kHbaDrive, "port-bay", {{kInterface, kSas}}, at("\\\\?\\port", "5", "SCSI:0:1:0")},
              // A SATA drive the operating system's ATA pass-through reaches.
              {kHbaDrive, "port-sata", {{kInterface, kSata}},
               at("\\\\?\\port", "5", "", "PHYSICAL_DRIVE", "ATA"), {}, {}, true}}},
            {kHba, "nvme", {{kAdapterType, kNvme}, {kSubsystemId, "336"}}, nullptr,
             {{kHbaDrive, "nvme-1", {{kInterface, kNvmeSsd}, {kFirmwareRevision, "NV01"}},
               at("\\\\?\\nvme", "5", "SCSI:0:0:0")}}},
        };
        start();
        std::remove(simTrace.c_str());
    }
    void TearDown() override {
        BridgeFixture::TearDown();
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
    }
    std::vector<std::string> simLines() const { return testsupport::simTraceLines(simTrace); }
    // The CDBs a simulated device received, without what follows them.
    std::vector<std::string> received(const std::string& device) const {
        return testsupport::receivedCdbs(simTrace, device);
    }
    // The road of each I/O control of the trace: its miniport signature,
    // else its control code.
    std::vector<std::string> roads() const {
        std::vector<std::string> out;
        for (const std::string& line : simLines()) {
            if (line.rfind("ioctl ", 0) != 0) continue;
            std::istringstream words(line);
            std::string word, code, signature;
            while (words >> word) {
                if (word.rfind("code=", 0) == 0) code = word;
                if (word.rfind("signature=", 0) == 0) signature = word;
            }
            out.push_back(signature.empty() ? code : signature);
        }
        return out;
    }
    sim::storage::RaidControllerModel& raidController() {
        auto* placed = machine->storage().findAdapter("ciss")->devices().byName("ctrl");
        return dynamic_cast<sim::storage::RaidControllerModel&>(*placed->scsi);
    }

    testsupport::ScratchDir dir;
    std::string simTrace;
    std::shared_ptr<sim::Machine> machine;
};

TEST_F(BridgeOnSimulatedServer, AnswersForControllersSepsAndDrivesBehindAControllerAndAnAdapter) {
    EXPECT_EQ(bridge->GetChildren("", ""), (Set{"ctrl", "hba", "nvme", "port"}));
    EXPECT_EQ(bridge->GetChildren("", bridge->PhysicalDriveAttrNameType), (Set{"bay1", "bay2"}));
    EXPECT_EQ(bridge->GetChildren("", bridge->NonVorelDriveAttrNameType), (Set{"hba-bay1", "hba-bay2", "nvme-1", "port-bay", "port-sata"}));
    EXPECT_EQ(bridge->GetChildren("ctrl", bridge->SEPAttrNameType), Set{"sep"});
    EXPECT_EQ(bridge->GetAssociates("bay1"), Set{"sep"});
    EXPECT_EQ(bridge->GetAttribute("ctrl", bridge->AttrType), bridge->CtrlAttrNameType);
    EXPECT_EQ(bridge->GetAttribute("hba", bridge->AttrType), bridge->HbaAttrAdapterTypeValueCsmi);
    EXPECT_EQ(bridge->GetAttribute("port", bridge->AttrType), bridge->HbaAttrAdapterTypeValueGeneric);
    EXPECT_EQ(bridge->GetAttribute("nvme", bridge->AttrType), bridge->HbaAttrAdapterTypeValueNVMe);
    EXPECT_EQ(bridge->GetAttribute("sep", bridge->AttrType), bridge->SEPAttrNameType);
    EXPECT_EQ(bridge->GetAttribute("bay1", bridge->PhysicalDriveAttrModel), "ZJ      ZT1200SAS");
    EXPECT_EQ(bridge->GetAttribute("hba-bay2", bridge->AttrType), bridge->NonVorelDriveAttrNameType);
    // Nothing was sent to read them.
    EXPECT_TRUE(simLines().empty());
}

TEST_F(BridgeOnSimulatedServer, InquiryAndIdentifyTakeTheRoadOfTheDrivesController) {
    Bytes inquiry(95);
    std::uint64_t length = inquiry.size();
    ASSERT_TRUE(bridge->SCSI_Inquiry("bay1", inquiry.data(), length));
    EXPECT_EQ(std::string(inquiry.begin() + 32, inquiry.begin() + 36), "A001");
    length = inquiry.size();
    ASSERT_TRUE(bridge->SCSI_Inquiry("hba-bay1", inquiry.data(), length));
    EXPECT_EQ(std::string(inquiry.begin() + 32, inquiry.begin() + 36), "A002");
    length = inquiry.size();
    ASSERT_TRUE(bridge->SCSI_Inquiry("port-bay", inquiry.data(), length));
    Bytes identify(512);
    length = identify.size();
    ASSERT_TRUE(bridge->ATA_IdentifyDevice("bay2", identify.data(), length));
    EXPECT_EQ(std::string(identify.begin() + 46, identify.begin() + 54), "NS10    ");  // words 23-26, bytes swapped
    length = identify.size();
    ASSERT_TRUE(bridge->ATA_IdentifyDevice("hba-bay2", identify.data(), length));

    const std::string inquiryCdb = "12 00 00 00 5F 00";
    const std::string identifyCdb = "85 08 0E 00 00 00 01 00 00 00 00 00 00 00 EC 00";
    EXPECT_EQ(received("bay1"), std::vector<std::string>{inquiryCdb});
    EXPECT_EQ(received("hba-bay1"), std::vector<std::string>{inquiryCdb});
    EXPECT_EQ(received("port-bay"), std::vector<std::string>{inquiryCdb});
    EXPECT_EQ(received("bay2"), std::vector<std::string>{identifyCdb});
    EXPECT_EQ(received("hba-bay2"), std::vector<std::string>{identifyCdb});
    // The CISS pass-through of the RAID controller's driver, CSMI SSP of the
    // host bus adapter's, the SCSI pass-through (direct) of the port.
    EXPECT_EQ(roads(), (std::vector<std::string>{"signature=TVKCISS", "signature=CSMISAS", "code=0x0004D014",
                                                 "signature=TVKCISS", "signature=CSMISAS"}));
    // Behind the RAID controller the library's SCSI command carries them;
    // behind the adapters a SCSI request.
    const std::string bridgeTrace = traced();
    for (const char* line :
         {": Sending SCSI Inquiry command to device bay1\n", ": Sending SCSI Inquiry request to device hba-bay1\n",
          ": Sending SCSI Inquiry request to device port-bay\n",
          ": Sending ATA Identify Device command to device bay2\n",
          ": Sending ATA Identify Device request to device hba-bay2\n"})
        EXPECT_NE(bridgeTrace.find(tid() + line), std::string::npos) << line << bridgeTrace;

    // A SATA drive that takes ATA itself: IDENTIFY as a native request
    // through the operating system's ATA pass-through; INQUIRY is not sent.
    std::remove(simTrace.c_str());
    clearTraces();
    length = identify.size();
    ASSERT_TRUE(bridge->ATA_IdentifyDevice("port-sata", identify.data(), length));
    EXPECT_EQ(std::string(identify.begin() + 46, identify.begin() + 54), "NS0  5  ");  // "SN 05   ", each word's bytes swapped
    length = inquiry.size();
    EXPECT_FALSE(bridge->SCSI_Inquiry("port-sata", inquiry.data(), length));
    EXPECT_EQ(roads(), std::vector<std::string>{"code=0x0004D030"});
    EXPECT_NE(traced().find(tid() + ": Sending direct ATA Identify Device request to device port-sata\n"),
              std::string::npos)
        << traced();
    EXPECT_NE(traced().find(tid() + ": CurrentTaskFile[00:07] 00 01 00 00 00 00 EC 00 \n"), std::string::npos);

    // The NVMe adapter's drive takes SCSI requests through the SCSI
    // pass-through; the simulated NVMe drive answers NVMe commands only.
    std::remove(simTrace.c_str());
    length = inquiry.size();
    EXPECT_FALSE(bridge->SCSI_Inquiry("nvme-1", inquiry.data(), length));
    EXPECT_EQ(roads(), std::vector<std::string>{"code=0x0004D014"});
    EXPECT_NE(traced().find(tid() + ": Sending SCSI Inquiry request to device nvme-1\n"), std::string::npos);
}

TEST_F(BridgeOnSimulatedServer, AFenrikImageReachesTheControllerIn32KiBChunks) {
    // The chunks as they arrive, handed on to the controller's own handler,
    // which keeps them and checks the image when the last one has come.
    Bytes collected;
    std::vector<std::string> chunks;
    const sim::storage::BmicHandler controllerTakes = *raidController().bmicHandlers().find(0x36);
    raidController().bmicHandlers().add(0x36, [&, controllerTakes](sim::storage::RaidControllerModel& controller,
                                                                   const sim::storage::BmicCdb& cdb,
                                                                   sim::storage::ScsiExchange& exchange) {
        const unsigned count = cdb.block >> 16 & 0xFF;
        const unsigned index = cdb.block >> 8 & 0xFF;
        chunks.push_back(std::to_string(index) + "/" + std::to_string(count) + " drive " +
                         std::to_string(cdb.block >> 24 | cdb.driveByte << 8) + " " +
                         std::to_string(exchange.dataOut.size()));
        collected.insert(collected.end(), exchange.dataOut.begin(), exchange.dataOut.end());
        controllerTakes(controller, cdb, exchange);
    });

    // A deferred update of the SAS drive, built by the library's builder.
    DriveFenrik fenrik;
    const Bytes firmware = sim::storage::makeTestImage("5.20", 200000);
    ASSERT_TRUE(fenrik.build(bridge->findLibraryDevice("bay1"), firmware.data(),
                             static_cast<std::uint32_t>(firmware.size()), Fenrik::modeDownloadDeferred, false, 32768));
    const std::uint64_t size = fenrik.imageSize();
    const std::uint64_t expectedChunks = (size + 32767) / 32768;

    Corvex::HeartbeatStub heartbeat;
    ASSERT_TRUE(bridge->BMIC_WriteDeferredUpdate("bay1", fenrik.image(), size, heartbeat));
    ASSERT_EQ(chunks.size(), expectedChunks);
    for (std::size_t i = 0; i < chunks.size(); ++i)
        EXPECT_EQ(chunks[i], std::to_string(i + 1) + "/" + std::to_string(expectedChunks) + " drive 1 32768");
    // The controller took the image as built, without the padding.
    const Bytes& kept = raidController().state().deferredUpdates.at(1).image;
    EXPECT_EQ(kept, Bytes(fenrik.image(), fenrik.image() + size));
    sim::storage::FenrikReadResult checked = sim::storage::readFenrikImage(kept.data(), kept.size());
    ASSERT_TRUE(checked.accepted()) << checked.reason;
    EXPECT_EQ(checked.image.data, firmware);
    // Zero padding to the next 512 bytes, then whatever the last chunk holds.
    const std::uint64_t padded = (size + 511) / 512 * 512;
    EXPECT_TRUE(std::all_of(collected.begin() + static_cast<std::ptrdiff_t>(size),
                            collected.begin() + static_cast<std::ptrdiff_t>(padded),
                            [](std::uint8_t b) { return b == 0; }));

    // The controller saw the commands as CDB 27h with opcode 36h and 8000h
    // bytes each.
    const std::vector<std::string> cdbs = received("ctrl");
    ASSERT_EQ(cdbs.size(), expectedChunks);
    char first[40];
    std::snprintf(first, sizeof first, "27 00 01 %02X 01 00 36 80 00 00", static_cast<unsigned>(expectedChunks));
    EXPECT_EQ(cdbs.front(), first);

    // Marked pending, the controller's status record of the drive says so.
    ASSERT_TRUE(bridge->BMIC_SetDeferredUpdateStatus("bay1", 2));
    Bytes record(156, 0xEE);
    std::uint64_t length = record.size();
    ASSERT_TRUE(bridge->BMIC_SenseDeferredUpdateStatus("bay1", record.data(), length));
    EXPECT_EQ(length, 156u);
    EXPECT_EQ(record[8], 2);
    EXPECT_EQ(Bytes(record.begin() + 44, record.end()),
              Bytes(fenrik.image() + 92, fenrik.image() + 204));  // the request block's fixed part
}

// The controller judges the firmware a Fenrik image carries as its drive
// judges a download (its size and header): an image cut short, another
// product's or one without a header is refused as a bad image is (the
// drive would not run it), and nothing is held pending for the drive.
TEST_F(BridgeOnSimulatedServer, FirmwareTheDriveWouldRefuseIsRefusedWithItsImage) {
    auto& drive = dynamic_cast<sim::storage::HoldsDeviceFirmware&>(
                      *machine->storage().findAdapter("ciss")->devices().byName("bay1")->scsi)
                      .deviceFirmware();
    const Bytes good = sim::storage::makeTestImage("5.20", 70000);
    struct Case {
        const char* what;
        Bytes firmware;
        const char* held;  // empty: refused
    };
    const Case cases[] = {
        {"a whole test image", good, "5.20"},
        {"the image for this product", sim::storage::makeTestImage("5.30", 70000, "ZT1200SAS"), "5.30"},
        {"an image cut short", Bytes(good.begin(), good.end() - 1024), ""},
        {"an image one block long", Bytes(good.begin(), good.begin() + 512), ""},
        {"another product's image", sim::storage::makeTestImage("5.20", 70000, "ZT9999SAS"), ""},
        {"bytes without a header", Bytes(70000, 0x5A), ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(bridge->BMIC_SetDeferredUpdateStatus("bay1", 0)) << c.what;  // nothing kept before
        DriveFenrik fenrik;
        ASSERT_TRUE(fenrik.build(bridge->findLibraryDevice("bay1"), c.firmware.data(),
                                 static_cast<std::uint32_t>(c.firmware.size()), Fenrik::modeDownloadDeferred, false,
                                 32768))
            << c.what;
        Corvex::HeartbeatStub heartbeat;
        const bool taken = bridge->BMIC_WriteDeferredUpdate("bay1", fenrik.image(), fenrik.imageSize(), heartbeat);
        EXPECT_EQ(taken, *c.held != 0) << c.what;
        EXPECT_EQ(bridge->BMIC_SetDeferredUpdateStatus("bay1", 2), taken) << c.what;
        EXPECT_EQ(drive.heldRevision(), c.held) << c.what;
    }
}

TEST_F(BridgeOnSimulatedServer, RepeatedReadsAreAnsweredByTheCache) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bridge->GetAttribute("bay1", bridge->PhysicalDriveAttrFirmware), "A001");
        EXPECT_EQ(bridge->GetAttribute("bay1", bridge->PhysicalDriveAttrDeviceNumber), "1");
    }
    EXPECT_EQ(received("bay1").size(), 1u);  // one INQUIRY
    // The drive's type, its interface (whether the INQUIRY's revision is
    // its own), then what the INQUIRY gave.
    EXPECT_EQ(bridge->attributeCacheStatistics(),
              "Devices with cached attributes: 1\n"
              "Total cached attributes:        6\n"
              "Total cache size (B):           " +
                  std::to_string(bridge->PhysicalDriveAttrNameType.size() + 1 + std::string(kSas).size() + 4 +
                                 bridge->PhysicalDriveAttrVendorValueZJ.size() + 1) +
                  "\n"
                  "Cache hits:                     4\n"
                  "Cache misses:                   4\n");
}

TEST_F(BridgeOnSimulatedServer, TheExternalAttributesOfTheSimulatedDevices) {
    auto get = [&](const std::string& uniqueId, const std::string& key) { return bridge->GetAttribute(uniqueId, key); };
    // The controller: identify controller says nothing of these features.
    EXPECT_EQ(get("ctrl", bridge->CtrlAttrImmediate), "0");
    EXPECT_EQ(get("ctrl", bridge->CtrlAttrFlashDirect), "0");
    EXPECT_EQ(get("ctrl", bridge->CtrlAttr4KiBFenrik), "0");
    // IDENTIFY CONTROLLER of 1024 bytes (bytes 7-8, most significant first),
    // then of the 1120 bytes that its full length (196) reports: the
    // controller's 256 drives put three 32-byte drive maps after the record.
    EXPECT_EQ(received("ctrl"),
              (std::vector<std::string>{"26 00 00 00 00 00 11 04 00 00", "26 00 00 00 00 00 11 04 60 00"}));
    // One whose identify data carries immediate updates (bit 25 of the
    // extended flags at 268) and flashes directly (bit 9 of the second
    // extended flags at 286), without 4 KiB Fenrik blocks (bit 8): read
    // afresh after the controller's refresh.
    auto& handlers = raidController().bmicHandlers();
    const sim::storage::BmicHandler identify = *handlers.find(0x11);
    handlers.add(0x11, [identify](sim::storage::RaidControllerModel& controller, const sim::storage::BmicCdb& cdb,
                                  sim::storage::ScsiExchange& exchange) {
        identify(controller, cdb, exchange);
        if (exchange.dataIn.size() < 290) return;
        exchange.dataIn[268 + 3] |= 0x02;
        exchange.dataIn[286 + 1] |= 0x02;
    });
    bridge->Refresh("ctrl");
    EXPECT_EQ(get("ctrl", bridge->CtrlAttrFlashDirect), "1");
    EXPECT_EQ(get("ctrl", bridge->CtrlAttrImmediate), "1");
    EXPECT_EQ(get("ctrl", bridge->CtrlAttr4KiBFenrik), "0");

    // The SAS drive behind the controller.
    EXPECT_EQ(get("bay1", bridge->PhysicalDriveAttrSPCRev), "6");
    EXPECT_EQ(get("bay1", bridge->PhysicalDriveAttrFirmware), "A001");
    EXPECT_EQ(get("bay1", bridge->PhysicalDriveAttrVendor), bridge->PhysicalDriveAttrVendorValueZJ);
    EXPECT_EQ(get("bay1", bridge->PhysicalDriveAttrDevBufSize), "65536");
    EXPECT_EQ(get("bay1", bridge->PhysicalDriveAttrFastWrBufModes), "14");
    EXPECT_EQ(get("bay1", bridge->PhysicalDriveAttrTFWDL), "1");
    EXPECT_EQ(get("bay1", bridge->PhysicalDriveAttrFFWDL), "0");
    EXPECT_EQ(get("bay1", bridge->PhysicalDriveAttrNDU), "0");
    EXPECT_EQ(get("bay1", bridge->PhysicalDriveAttrActivateUcode), "2");
    EXPECT_EQ(get("bay1", bridge->PhysicalDriveAttrPOA_SUP), "0");
    EXPECT_EQ(get("bay1", bridge->PhysicalDriveAttrHRA_SUP), "0");
    EXPECT_EQ(get("bay1", bridge->PhysicalDriveAttrSuppWrBufModes), "8");

    // The SAS drive behind the CSMI adapter: another vendor; its own D0h
    // page (an 8 MiB buffer, modes 0Fh, 0Eh, 07h and 05h, neither flag), so
    // the mode page 09h is asked too.
    EXPECT_EQ(get("hba-bay1", bridge->PhysicalDriveAttrVendor), "KAVEL   ");
    EXPECT_EQ(get("hba-bay1", bridge->PhysicalDriveAttrFirmware), "A002");
    EXPECT_EQ(get("hba-bay1", bridge->PhysicalDriveAttrDevBufSize), "8388608");
    EXPECT_EQ(get("hba-bay1", bridge->PhysicalDriveAttrFastWrBufModes), "27");
    EXPECT_EQ(get("hba-bay1", bridge->PhysicalDriveAttrTFWDL), "0");
    EXPECT_EQ(get("hba-bay1", bridge->PhysicalDriveAttrFFWDL), "0");
    EXPECT_EQ(get("hba-bay1", bridge->PhysicalDriveAttrActivateUcode), "2");

    // The SATA drives: INQUIRY through translation, the logs the drive does
    // not keep, IDENTIFY words 86 (bit 0) and 120 (bit 4).
    EXPECT_EQ(get("bay2", bridge->PhysicalDriveAttrVendor), bridge->PhysicalDriveAttrVendorValueZJ);
    EXPECT_EQ(get("bay2", bridge->PhysicalDriveAttrFirmware), "SN01");
    // Its log directory lists the IDENTIFY DEVICE data log (30h), whose
    // capabilities page (3) the drive does not keep.
    EXPECT_EQ(get("bay2", bridge->PhysicalDriveAttrSuppGPLLogQWMask00), std::to_string(1ull | 1ull << 0x30));
    EXPECT_EQ(get("bay2", bridge->PhysicalDriveAttrSuppSMARTLogQWMask00), "0");
    EXPECT_EQ(get("bay2", bridge->PhysicalDriveAttrSuppWrBufModes), "24");
    // Its log D0h, listed in the directory, tells the download.
    EXPECT_EQ(get("bay2", bridge->PhysicalDriveAttrSuppGPLLogQWMaskC0), std::to_string(1ull << 0x10));
    EXPECT_EQ(get("bay2", bridge->PhysicalDriveAttrDevBufSize), "8388608");
    EXPECT_EQ(get("bay2", bridge->PhysicalDriveAttrFastWrBufModes), "27");
    EXPECT_EQ(get("hba-bay2", bridge->PhysicalDriveAttrFirmware), "SN03");
    EXPECT_EQ(get("hba-bay2", bridge->PhysicalDriveAttrSuppWrBufModes), "24");
    EXPECT_EQ(get("port-sata", bridge->PhysicalDriveAttrFirmware), "SN05");
    EXPECT_EQ(get("port-sata", bridge->PhysicalDriveAttrSuppWrBufModes), "24");
    EXPECT_EQ(get("port-sata", bridge->PhysicalDriveAttrSuppGPLLogQWMask00), std::to_string(1ull | 1ull << 0x30));

    // The NVMe drive: its fixed mode mask; the revision the library
    // publishes, since the simulated drive takes no SCSI command.
    EXPECT_EQ(get("nvme-1", bridge->PhysicalDriveAttrSuppWrBufModes), "19");
    EXPECT_EQ(get("nvme-1", bridge->PhysicalDriveAttrFirmware), "NV01");
    EXPECT_EQ(get("nvme-1", bridge->PhysicalDriveAttrActivateUcode), "");
    EXPECT_EQ(get("nvme-1", bridge->PhysicalDriveAttrDevBufSize), "");
}

}  // namespace
}  // namespace bridgetest

namespace bridgetest {
namespace {

std::string golden(const std::string& name) {
    std::ifstream in(std::string(CORVEX_TEST_DATA_DIR) + "/corvex/hal/data/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The installer's hardware report: the host root's tree built through the
// bridge from what the library discovers, every line as a support engineer
// reads it.
TEST_F(BridgeOnSimulatedServer, TheHostRootPrintsTheInventory) {
    hal::HostRoot host;
    host.buildTree(bridge.get());
    std::string report;
    host.printTree(report);
    if (const char* out = std::getenv("CORVEX_WRITE_GOLDEN")) std::ofstream(out, std::ios::binary) << report;
    EXPECT_EQ(report, golden("host_tree.txt"));

    // The nodes are of the classes their types name, linked as the library
    // reports them, each with its controller.
    const hal::DeviceBase& root = host.getRoot();
    ASSERT_EQ(root.getChildren().size(), 4u);
    const hal::DeviceBase* controller = *root.getChildren().begin();
    EXPECT_EQ(controller->getUniqueId(), "ctrl");
    EXPECT_NE(dynamic_cast<const hal::FlashDevice::Ctrl*>(controller), nullptr);
    for (const hal::DeviceBase* node : controller->getChildren()) EXPECT_EQ(node->getController(), controller);
    const auto* sas = dynamic_cast<const hal::FlashDevice::Disk*>(
        *std::find_if(controller->getChildren().begin(), controller->getChildren().end(),
                      [](const hal::DeviceBase* node) { return node->getUniqueId() == "bay1"; }));
    ASSERT_NE(sas, nullptr);
    EXPECT_EQ(sas->getModel(), "ZT1200SAS");
    EXPECT_EQ(sas->getFirmwareVersion(), "A001");
    EXPECT_TRUE(sas->isKind(hal::FlashDevice::Disk::KindSas));
    EXPECT_FALSE(sas->usesAtaCommands());
}

}  // namespace
}  // namespace bridgetest

namespace bridgetest {
namespace {

// Background activity of the controller through BMIC 98h and 99h, and the
// refusals of the whole-controller operations.
TEST_F(BridgeOnSimulatedServer, PauseAndResumeReachTheControllerAndUnknownDevicesAreRefused) {
    EXPECT_TRUE(bridge->BMIC_PauseBackgroundActivity("ctrl"));
    EXPECT_TRUE(raidController().state().firmware.backgroundPaused);
    EXPECT_NE(traced().find(tid() + ": Sending Pause Background Activity command to device ctrl\n"),
              std::string::npos)
        << traced();
    EXPECT_TRUE(bridge->BMIC_ResumeBackgroundActivity("ctrl"));
    EXPECT_FALSE(raidController().state().firmware.backgroundPaused);

    std::remove(simTrace.c_str());
    clearTraces();
    const std::uint8_t image[4] = {1, 2, 3, 4};
    std::uint8_t buffer[16] = {};
    EXPECT_FALSE(bridge->BMIC_PauseBackgroundActivity("nobody"));
    EXPECT_FALSE(bridge->BMIC_ResumeBackgroundActivity("nobody"));
    EXPECT_FALSE(bridge->FlashController("nobody", image, sizeof image));
    EXPECT_FALSE(bridge->FlashSEP("nobody", image, sizeof image));
    EXPECT_FALSE(bridge->PauseBackgroundActivityAndHotplugEvents("nobody"));
    EXPECT_FALSE(bridge->I2C_ReadBootStrap("nobody", buffer, sizeof buffer));
    EXPECT_FALSE(bridge->I2C_WriteBootStrap("nobody", buffer, 1, 0));
    EXPECT_TRUE(simLines().empty());
    EXPECT_EQ(traced(), "");

    // Boot-strap sizes and offsets outside the area throw before anything
    // is sent.
    using Refused = hal::CDBInterface::InvalidCDBParametersException;
    EXPECT_THROW(bridge->I2C_ReadBootStrap("ctrl", buffer, 0), Refused);
    EXPECT_THROW(bridge->I2C_ReadBootStrap("ctrl", buffer, 2049), Refused);
    EXPECT_THROW(bridge->I2C_WriteBootStrap("ctrl", buffer, 1, 2048), Refused);
    EXPECT_THROW(bridge->I2C_WriteBootStrap("ctrl", buffer, 4, 2046), Refused);
    EXPECT_THROW(bridge->I2C_WriteBootStrap("ctrl", buffer, 1, 65536 + 10), Refused);
    EXPECT_TRUE(simLines().empty());

    // The SEP flash needs the operation at the SEP's controller.
    EXPECT_FALSE(bridge->FlashSEP("sep", image, sizeof image));
    EXPECT_NE(traced().find(tid() + ": Sendingsep SEP Flash request to device sep via ctrl\n"), std::string::npos)
        << traced();
    EXPECT_NE(traced().find("Device ctrl does not support OPERATION_WRITE_FLASH_SEP_FIRMWARE\n"), std::string::npos)
        << traced();
}

// The boot-strap read goes to the controller as a SCSI request with the
// diagnostic CDB; the write as a library SCSI command carrying offset and
// size.
TEST_F(BridgeOnSimulatedServer, BootStrapCommandsCarryTheDiagnosticCdb) {
    std::uint8_t buffer[4] = {};
    bridge->I2C_ReadBootStrap("ctrl", buffer, 4);
    bridge->I2C_WriteBootStrap("ctrl", buffer, 1, 2045);
    EXPECT_EQ(received("ctrl"), (std::vector<std::string>{"26 00 00 00 00 00 42 00 D4 01 00 00 00 00 00 00",
                                                          "27 00 FD 07 01 00 42 00 D4 01 00 00 00 00 00 00"}));
    EXPECT_NE(traced().find(tid() + ": Sendingctrl Vorel Read Boot Strap request to device ctrl\n"),
              std::string::npos)
        << traced();
    EXPECT_NE(traced().find(tid() + ": Sendingctrl Vorel Write Boot Strap request to device ctrl\n"),
              std::string::npos);
}

}  // namespace
}  // namespace bridgetest
