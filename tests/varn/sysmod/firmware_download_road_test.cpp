// Firmware downloads to simulated drives and enclosure processors through
// the whole storage I/O road: the download command hands each request to the
// SCSI entry point, which routes it by the address's protocol through the
// driver's interface (CISS pass-through, CSMI SSP, SCSI pass-through direct)
// to the device behind the adapter. The simulator's trace shows the CDBs the
// device received; INQUIRY afterwards shows the revision it runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "fake_clock.h"
#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/microcode_download.h"
#include "sim/storage/sas_drive_model.h"
#include "sim/storage/storage_stack.h"
#include "varn/commands/exhausted_retries.h"
#include "varn/commands/firmware_download.h"
#include "varn/commands/flash_ses_firmware.h"
#include "varn/commands/scsi_commands.h"
#include "varn/common/debug_log.h"
#include "varn/sysmod/command_entry_points.h"
#include "varn/sysmod/device_address.h"

namespace {

using namespace Interface::SysMod;
using Bytes = std::vector<std::uint8_t>;

// The SCSI transport of a device at an address: every command goes to the
// SCSI entry point.
class AddressedDevice : public SCSIDevice {
public:
    explicit AddressedDevice(std::string address) : address_(std::move(address)) {}
    bool send(ScsiCommand& command) override { return Command::SendSCSICommand(address_, *command.request()); }
    bool reservedQuery() override { return false; }
    bool rescanBus() override { return Command::RescanBus(address_); }
    bool isExpander() override { return false; }
    bool sendSMP(SMPCommand&) override { return false; }
    bool sendSIS(std::uint8_t value) override { return Command::SendSISCommand(address_, value); }

private:
    std::string address_;
};

std::string address(const std::string& path, const std::string& protocol, const std::string& protocolAddress) {
    DeviceAddressFields fields;
    fields[FieldNodePath] = path;
    fields[FieldProtocol] = protocol;
    fields[FieldProtocolAddress] = protocolAddress;
    fields[FieldParentProtocolAddress] = protocolAddress;
    fields[FieldDeviceKind] = "PHYSICAL_DRIVE";
    return JoinDeviceAddress(fields);
}

// A server with one adapter of each kind that reaches drives: a RAID
// controller (CISS) with a SAS drive, a SATA drive and an enclosure
// processor; a host bus adapter (CSMI) and a plain SCSI port with a SAS
// drive each.
const char* kServer = R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\ciss", "instanceId": "PCI\\CISS\\1",
   "service": "ZJCISSS3",
   "devices": [{"kind": "raidController", "name": "ctrl"},
               {"kind": "sasDrive", "name": "bay1", "lunAddress": "0000004000000001"},
               {"kind": "sataDrive", "name": "bay2", "lunAddress": "0000004000000002"},
               {"kind": "enclosure", "name": "sep", "lunAddress": "0000004000000003",
                "faults": FAULTS}]},
  {"name": "hba", "kind": "csmiHba", "interfacePath": "\\\\?\\hba", "instanceId": "PCI\\HBA\\1",
   "service": "ZJSAS3",
   "devices": [{"kind": "sasDrive", "name": "hba-bay", "sasAddress": "5000B5A0000000A1",
                "logicalUnitName": "5000B5A0000000A0"}]},
  {"name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\port", "instanceId": "PCI\\PORT\\1",
   "devices": [{"kind": "sasDrive", "name": "port-bay", "scsiAddress": "0:1:0",
                "logicalUnitName": "5000B5A0000000C0"}]}]})";

// The enclosure: two unit attentions for the second WRITE BUFFER, then three
// TASK SET FULL answers for the third segment's first tries.
const char* kEnclosureFaults = R"([
  {"opcode": "0x3B", "after": 1, "count": 2, "reply": "checkCondition", "sense": {"key": 6, "asc": "0x29", "ascq": 0}},
  {"opcode": "0x3B", "after": 2, "count": 3, "reply": "taskSetFull"}])";

class FirmwareDownloadRoad : public ::testing::Test {
protected:
    void SetUp() override {
        Common::resetDebugLogForTesting();
        log = std::make_shared<testsupport::CapturedLog>();
        Common::addDebugOutputStream(Common::DebugGeneral, log);
        trace = dir.file("trace.txt");
        platform::setEnv("CORVEX_SIM_TRACE", trace);
        load(kEnclosureFaults);
    }
    void TearDown() override {
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
        ExhaustedRetries::clear();
        Common::resetDebugLogForTesting();
    }
    void load(const std::string& enclosureFaults, const std::string& statePath = {}) {
        // A new machine: nothing the retry rule remembered of the last holds.
        ExhaustedRetries::clear();
        std::string text = kServer;
        text.replace(text.find("FAULTS"), 6, enclosureFaults);
        std::string error;
        machine = sim::Machine::fromJson(text, error, statePath);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
        std::remove(trace.c_str());
    }
    // The lines of the trace that show a device receiving a command,
    // without the allocation length (which each driver reports its own way
    // for data sent to the device) and the sense bytes.
    std::vector<std::string> deviceLines(const std::string& device) {
        std::ifstream in(trace);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("  scsi " + device + " ", 0) != 0) continue;
            if (auto at = line.find(" alloc="); at != std::string::npos) line.erase(at, line.find_first_of(" ", at + 1) - at);
            if (auto at = line.find(" sense="); at != std::string::npos) line.erase(at);
            out.push_back(line);
        }
        return out;
    }
    std::string inquiryRevision(SCSIDevice& device) {
        std::uint8_t data[95] = {};
        ReportStandardInquiry inquiry(data);
        EXPECT_TRUE(inquiry.execute(device));
        return std::string(reinterpret_cast<char*>(data) + 32, 4);
    }

    testsupport::ScratchDir dir;
    std::string trace;
    std::shared_ptr<testsupport::CapturedLog> log;
    std::shared_ptr<sim::Machine> machine;
};

// "cdb=3B 07 00 oo oo oo ll ll ll 00 out=n alloc=0 -> status=0x00 data=0".
std::string writeBufferLine(const std::string& device, std::uint8_t mode, std::uint32_t offset, std::uint32_t length,
                            const std::string& fault = "", const std::string& status = "0x00") {
    char cdb[64];
    std::snprintf(cdb, sizeof cdb, "3B %02X 00 %02X %02X %02X %02X %02X %02X 00", mode, (offset >> 16) & 0xFF,
                  (offset >> 8) & 0xFF, offset & 0xFF, (length >> 16) & 0xFF, (length >> 8) & 0xFF, length & 0xFF);
    return "  scsi " + device + " cdb=" + cdb + " out=" + std::to_string(length) + fault +
           " -> status=" + status + " data=0";
}

TEST_F(FirmwareDownloadRoad, Mode7ToASasDriveBehindEachKindOfAdapter) {
    struct Road {
        const char* device;
        std::string address;
    } roads[] = {
        {"bay1", address("\\\\?\\ciss", "0", "CISS:0000004000000001")},
        {"hba-bay", address("\\\\?\\hba", "3", "CSMI:0:5000B5A0000000A1")},
        {"port-bay", address("\\\\?\\port", "5", "SCSI:0:1:0")},
    };
    Bytes image = sim::storage::makeTestImage("B002", 100000);
    for (const Road& road : roads) {
        SCOPED_TRACE(road.device);
        AddressedDevice device(road.address);
        EXPECT_EQ(inquiryRevision(device), "A001");
        std::remove(trace.c_str());
        FlashPhysicalDriveFirmware flash(0x07, image.data(), 100000, 32768, 0);
        ASSERT_TRUE(flash.execute(device));
        EXPECT_EQ(deviceLines(road.device), (std::vector<std::string>{
                                                writeBufferLine(road.device, 0x07, 0, 32768),
                                                writeBufferLine(road.device, 0x07, 32768, 32768),
                                                writeBufferLine(road.device, 0x07, 65536, 32768),
                                                writeBufferLine(road.device, 0x07, 98304, 1696),
                                            }));
        EXPECT_EQ(inquiryRevision(device), "B002");
    }
}

TEST_F(FirmwareDownloadRoad, ACheckConditionFailsTheDownloadWithTheDrivesStatus) {
    AddressedDevice device(address("\\\\?\\ciss", "0", "CISS:0000004000000001"));
    // An image for another product: the drive refuses it when it is whole.
    Bytes foreign = sim::storage::makeTestImage("C003", 40000, "OTHER PRODUCT");
    FlashPhysicalDriveFirmware flash(0x07, foreign.data(), 40000, 32768, 0);
    EXPECT_FALSE(flash.execute(device));
    EXPECT_TRUE(flash.delivered());
    EXPECT_EQ(flash.scsiStatus(), 0x02);
    EXPECT_EQ(flash.senseKey(), 0x05);
    EXPECT_EQ(flash.asc(), 0x26);
    EXPECT_EQ(flash.senseKeySpecific()[2], 20);  // the product field of the image
    EXPECT_EQ(deviceLines("bay1").size(), 2u);
    EXPECT_EQ(inquiryRevision(device), "A001");
}

TEST_F(FirmwareDownloadRoad, SataDriveThroughAtaPassThrough) {
    AddressedDevice device(address("\\\\?\\ciss", "0", "CISS:0000004000000002"));
    Bytes image = sim::storage::makeTestImage("SN02", 100352);
    FlashATAPhysicalDriveFirmware flash(0x03, image.data(), 100352, 32768);
    ASSERT_TRUE(flash.execute(device));
    auto line = [](const char* lba, std::uint8_t count, std::uint32_t out) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "  scsi bay2 cdb=85 0A 06 00 03 00 %02X 00 00 00 %s 00 92 00 out=%u -> status=0x00 data=0",
                      count, lba, out);
        return std::string(text);
    };
    EXPECT_EQ(deviceLines("bay2"), (std::vector<std::string>{line("00 00 00", 0x40, 32768), line("40 00 00", 0x40, 32768),
                                                             line("80 00 00", 0x40, 32768), line("C0 00 00", 0x04, 2048)}));
    EXPECT_EQ(inquiryRevision(device), "SN02");
}

TEST_F(FirmwareDownloadRoad, EnclosureRetriesUnitAttentionsAndTaskSetFull) {
    AddressedDevice device(address("\\\\?\\ciss", "0", "CISS:0000004000000003"));
    testsupport::FakeClock clock;
    Bytes image = sim::storage::makeTestImage("0200", 100000);
    FlashSESFirmware flash(0x07, image.data(), 100000, 32768, 0);
    flash.setClock(clock);
    ASSERT_TRUE(flash.execute(device));
    const std::string ua = " (fault checkCondition)";
    const std::string uaStatus = "0x02";
    std::vector<std::string> lines = deviceLines("sep");
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], writeBufferLine("sep", 0x07, 0, 32768));
    EXPECT_EQ(lines[1], writeBufferLine("sep", 0x07, 32768, 32768, ua, uaStatus));
    EXPECT_EQ(lines[2], writeBufferLine("sep", 0x07, 32768, 32768, ua, uaStatus));
    EXPECT_EQ(lines[3], writeBufferLine("sep", 0x07, 32768, 32768));
    for (int i = 4; i < 7; ++i)
        EXPECT_EQ(lines[i], writeBufferLine("sep", 0x07, 65536, 32768, " (fault taskSetFull)", "0x28"));
    EXPECT_EQ(lines[7], writeBufferLine("sep", 0x07, 65536, 32768));
    EXPECT_EQ(lines[8], writeBufferLine("sep", 0x07, 98304, 1696));
    EXPECT_EQ(log->count("Unit Attention"), 2);
    EXPECT_EQ(log->count("Queue Full"), 3);
    // After each of the three full segments, before each unit attention's
    // and each task set full's resend.
    EXPECT_EQ(clock.sleeps(), 3u + 2u + 3u);
    EXPECT_EQ(clock.monotonicMs(), 3u * 50u + 2u * 2000u + 3u * 50u);
    EXPECT_EQ(inquiryRevision(device), "0200");
}

TEST_F(FirmwareDownloadRoad, EnclosureTakesSRecordText) {
    load("[]");
    AddressedDevice device(address("\\\\?\\ciss", "0", "CISS:0000004000000003"));
    std::string records = sim::storage::toSRecords(sim::storage::makeTestImage("0300", 20000));
    Bytes text(records.begin(), records.end());
    FlashSESFirmware flash(0x107, text.data(), static_cast<std::uint32_t>(text.size()), 32768, 0);
    ASSERT_TRUE(flash.execute(device));
    std::vector<std::string> lines = deviceLines("sep");
    ASSERT_GE(lines.size(), 2u);
    for (const std::string& l : lines) EXPECT_EQ(l.substr(0, 24), "  scsi sep cdb=3B 07 00 ") << l;
    EXPECT_EQ(inquiryRevision(device), "0300");
}

// An enclosure processor's download keeps its own numbers: ten resends for
// unit attention.
TEST_F(FirmwareDownloadRoad, AUnitAttentionThatStaysFailsAfterTheDownloadsOwnTries) {
    load(R"([{"opcode": "0x3B", "reply": "checkCondition", "sense": {"key": 6, "asc": "0x29", "ascq": 0}}])");
    AddressedDevice device(address("\\\\?\\ciss", "0", "CISS:0000004000000003"));
    Bytes image = sim::storage::makeTestImage("0200", 1000);
    testsupport::FakeClock clock;
    FlashSESFirmware flash(0x05, image.data(), 1000, 32768, 0);
    flash.setClock(clock);
    EXPECT_FALSE(flash.execute(device));
    EXPECT_EQ(deviceLines("sep").size(),
              retry::kEnclosureDownload.resends[static_cast<unsigned>(Transient::UnitAttention)] + 1);
    EXPECT_EQ(flash.scsiStatus(), 0x02);
    EXPECT_EQ(flash.senseKey(), 0x06);
    EXPECT_EQ(inquiryRevision(device), "0100");
}

TEST_F(FirmwareDownloadRoad, TheStateFileCarriesTheFlashToTheNextRun) {
    const std::string state = dir.file("state.json");
    const std::string scenario = dir.file("server.json");
    {
        std::string text = kServer;
        text.replace(text.find("FAULTS"), 6, "[]");
        std::ofstream(scenario) << text;
    }
    platform::setEnv("CORVEX_SIM_SERVER", scenario);
    platform::setEnv("CORVEX_SIM_STATE", state);
    platform::resetSimulatedMachine();
    platform::resetStorageIo();
    Bytes image = sim::storage::makeTestImage("B002", 65536);
    {
        AddressedDevice device(address("\\\\?\\port", "5", "SCSI:0:1:0"));
        FlashPhysicalDriveFirmware flash(0x07, image.data(), 65536, 32768, 0);
        ASSERT_TRUE(flash.execute(device));
    }
    // The next run: a new simulated machine from the same files.
    platform::resetSimulatedMachine();
    platform::resetStorageIo();
    AddressedDevice device(address("\\\\?\\port", "5", "SCSI:0:1:0"));
    EXPECT_EQ(inquiryRevision(device), "B002");
    AddressedDevice other(address("\\\\?\\hba", "3", "CSMI:0:5000B5A0000000A1"));
    EXPECT_EQ(inquiryRevision(other), "A001");
    platform::unsetEnv("CORVEX_SIM_SERVER");
    platform::unsetEnv("CORVEX_SIM_STATE");
    platform::resetSimulatedMachine();
}

}  // namespace
