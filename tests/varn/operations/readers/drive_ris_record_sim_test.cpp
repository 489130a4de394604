// The reserved-information record read straight from each drive behind
// the simulated controller: the area IDENTIFY PHYSICAL DRIVE reports is
// read in 8-block READ(10)s when its size allows, one block at a time
// otherwise, READ(16) past block FFFFFFFFh; the record is checked
// (signature, version, CRC) and a record too short for what is read from
// it is invalid.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../simulated_server.h"
#include "varn/operations/discovery/discover_physical_drive.h"
#include "varn/operations/readers/drive_ris_record.h"
#include "varn/operations/readers/read_physical_drive_info.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/physical_drive.h"
#include "varn/transport/capability_mask.h"

namespace {

using simtest::DevicePtr;

// Runs the record reader against a simulated controller whose drives come from one table. Each row
// supplies both the JSON from which the scenario is built and the results expected of that drive,
// so input and expectation stay side by side. The fixture loads the scenario, discovers the drives
// and keeps them by number; the commands a drive received are recovered from the simulator's trace
// file. One test builds records directly and checks their contents and reads, the other goes
// through the drive reader and its capability switch.
struct Case {
    std::uint16_t drive;
    const char* area;    // members of the controller's drive entry
    const char* record;  // the drive's "reservedRecord" (empty: no drive at its LUN)
    bool valid;
    // This and the numbers below are compared only when the record is valid; in the other rows
    // they are fillers.
    const char* serial;
    // The index selects the entry of the record's "drives" list that supplies box and bay: index 2
    // in the first row picks the third pair, [1, 7].
    int box, bay, index;
    // Three values are special: "-" demands that no read was sent, an empty text leaves the reads
    // unchecked, and "33 x 28@+1" stands for 33 one-block reads at rising addresses.
    const char* reads;  // the READ CDBs' op code, address and length, in order
};

// Drive 3 of the record table, box 1 bay 7, in a 40-block area (a
// multiple of 8) at block 100.
const std::vector<Case>& cases() {
    // Row order is free, but the drive numbers must be unique, since they form the LUN, the device
    // name in the trace and the key in the fixture's map. For the version check, 259 is accepted
    // while 8 and 260 are refused.
    static const std::vector<Case> table = {
        {0, R"("reservedAreaLba": 100, "reservedAreaBlocks": 40)",
         R"({"lba": 100, "blocks": 40, "driveIndex": 2, "serial": "ABC", "drives": [[0, 0], [0, 1], [1, 7]]})", true,
         "ABC", 1, 7, 2, "28@100x8 28@108x8 28@116x8 28@124x8 28@132x8"},
        // 33 blocks: one block a command.
        {1, R"("reservedAreaLba": 5, "reservedAreaBlocks": 33)",
         R"({"lba": 5, "blocks": 33, "version": 259, "serial": "SIXTEENCHARSERNO", "drives": [[4, 2]]})", true,
         "SIXTEENCHARSERNO", 4, 2, 0, "33 x 28@+1"},
        {2, R"("reservedAreaLba": 100, "reservedAreaBlocks": 40)", R"({"lba": 100, "blocks": 40, "version": 8})",
         false, "", 0, 0, 0, "28@100x8 28@108x8 28@116x8 28@124x8 28@132x8"},
        {3, R"("reservedAreaLba": 100, "reservedAreaBlocks": 40)", R"({"lba": 100, "blocks": 40, "version": 260})",
         false, "", 0, 0, 0, ""},
        {4, R"("reservedAreaLba": 100, "reservedAreaBlocks": 40)", R"({"lba": 100, "blocks": 40, "badCrc": true})",
         false, "", 0, 0, 0, ""},
        {5, R"("reservedAreaLba": 100, "reservedAreaBlocks": 40)", R"({"lba": 100, "blocks": 40, "signature": "ZJSA_RIX"})",
         false, "", 0, 0, 0, ""},
        // A length past the bytes read; a drive entry past them; an area
        // too short for the drive table.
        {6, R"("reservedAreaLba": 100, "reservedAreaBlocks": 40)", R"({"lba": 100, "blocks": 40, "length": 99999})",
         false, "", 0, 0, 0, ""},
        {7, R"("reservedAreaLba": 100, "reservedAreaBlocks": 40)", R"({"lba": 100, "blocks": 40, "driveIndex": 200})",
         false, "", 0, 0, 0, ""},
        {8, R"("reservedAreaLba": 100, "reservedAreaBlocks": 16)", R"({"lba": 100, "blocks": 16})", false, "", 0, 0, 0,
         "28@100x8 28@108x8"},
        // Past block FFFFFFFFh: READ(16).
        {9, R"("reservedAreaLba": 4294967296, "reservedAreaBlocks": 40)",
         R"({"lba": 4294967296, "blocks": 40, "driveIndex": 1, "drives": [[0, 0], [2, 3]]})", true, "", 2, 3, 1,
         "88@4294967296x8 88@4294967304x8 88@4294967312x8 88@4294967320x8 88@4294967328x8"},
        // An unsupported drive has no record: nothing is read.
        {10, R"("reservedAreaLba": 100, "reservedAreaBlocks": 40, "supportCode": 1)",
         R"({"lba": 100, "blocks": 40})", false, "", 0, 0, 0, "-"},
        // No drive answers the reads.
        {11, R"("reservedAreaLba": 100, "reservedAreaBlocks": 40)", "", false, "", 0, 0, 0, "-"},
    };
    return table;
}

// Gives the eight-byte LUN as 16 hexadecimal digits, low byte of drive + 256 first, then the next
// six bits with 0x40 set. Drive 11 becomes 267, or 10Bh, and so 0000000000000B41. The masks keep
// each number to two digits, which is what makes 17 characters enough with the terminator.
std::string lunOf(std::uint16_t drive) {
    char text[17];
    const unsigned n = drive + 256u;
    std::snprintf(text, sizeof text, "000000000000%02X%02X", n & 0xFFu, ((n >> 8) & 0x3Fu) | 0x40u);
    return text;
}

std::string scenario() {
    std::string drives, devices;
    // Every case is listed in the controller's drive table, but only one with a record gets a
    // simulated device. That is how drive 11 can be discovered and yet have nothing at its LUN.
    // The device texts start with a comma because they follow the controller's own entry in the
    // same array.
    for (const Case& c : cases()) {
        drives += std::string(drives.empty() ? "" : ",") + R"({"number": )" + std::to_string(c.drive) + ", " + c.area + "}";
        if (*c.record)
            devices += R"(, {"kind": "sasDrive", "name": "d)" + std::to_string(c.drive) + R"(", "lunAddress": ")" +
                       lunOf(c.drive) + R"(", "blocks": 8589934592, "reservedRecord": )" + c.record + "}";
    }
    return R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 128,
     "physicalDrives": [)" +
           drives + "]}" + devices + "]}]}";
}

class DriveRisRecordSimTest : public simtest::SimulatedServer {
protected:
    // The switch is global to the process, so its value is saved here and put back in TearDown,
    // keeping a test's change from reaching the tests that run later.
    void SetUp() override {
        SimulatedServer::SetUp();
        wasOn = Core::CapabilityMask::readPdriveControllerInfo.load();
    }
    void TearDown() override {
        Core::CapabilityMask::readPdriveControllerInfo = wasOn;
        SimulatedServer::TearDown();
    }

    // Has to return void because of ASSERT_TRUE, which on failure leaves this function but not the
    // calling test. Discovery must run before the children are collected, and each is stored under
    // its own device number, so lookups do not depend on discovery order.
    void start() {
        ASSERT_TRUE(load(scenario(), [] {
            Core::addDeviceClass<Schema::PhysicalDrive>("Schema::PhysicalDrive");
            Core::addDeviceClass<Schema::DriveCage>("Schema::DriveCage");
        }));
        DevicePtr controller = controllers().at(0);
        Operations::DiscoverPhysicalDrive().visit(dynamic_cast<Schema::ArrayController&>(*controller));
        for (const auto& d : simtest::childrenOf<Schema::PhysicalDrive>(*controller))
            drives[dynamic_cast<Schema::PhysicalDrive&>(*d).GetDeviceNumber()] = d;
    }

    // The READ(10) and READ(16) CDBs drive n received: "28@lba x blocks".
    std::vector<std::string> reads(std::uint16_t drive) {
        // The trace is read from its beginning on each call, so the result holds everything the
        // drive has received so far. A caller interested in one step has to compare with an
        // earlier count.
        std::ifstream in(trace);
        std::vector<std::string> out;
        // The " cdb=" straight after the number keeps drive 1 from matching the lines of drives 10
        // and 11.
        const std::string marker = "  scsi d" + std::to_string(drive) + " cdb=";
        for (std::string line; std::getline(in, line);) {
            auto at = line.find(marker);
            if (at == std::string::npos) continue;
            // "28 00 00 ..." up to " out=", without the blanks.
            std::string cdb;
            for (std::size_t i = at + marker.size(); i < line.size() && line.compare(i, 5, " out=") != 0; ++i)
                if (line[i] != ' ') cdb += line[i];
            // 20 digits are a 10-byte CDB. Shorter commands cannot be either read, and skipping
            // them keeps the substr positions below inside the text.
            if (cdb.size() < 20) continue;
            auto hex = [&](std::size_t from, std::size_t digits) { return std::stoull(cdb.substr(from, digits), nullptr, 16); };
            // Positions count digits, two a byte: READ(10) has its address in bytes 2 to 5 and its
            // length in bytes 7 and 8. 28000000006400000800 gives 28@100x8.
            if (cdb.rfind("28", 0) == 0) out.push_back("28@" + std::to_string(hex(4, 8)) + "x" + std::to_string(hex(14, 4)));
            // READ(16) has an 8-byte address from byte 2 and a 4-byte length from byte 10.
            if (cdb.rfind("88", 0) == 0) out.push_back("88@" + std::to_string(hex(4, 16)) + "x" + std::to_string(hex(20, 8)));
        }
        return out;
    }

    std::map<std::uint32_t, DevicePtr> drives;
    bool wasOn = false;
};

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

TEST_F(DriveRisRecordSimTest, EachRecordIsReadAndCheckedFromTheDrive) {
    start();
    ASSERT_EQ(drives.size(), cases().size());
    for (const Case& c : cases()) {
        SCOPED_TRACE("drive " + std::to_string(c.drive));
        // Reads already in the trace are counted first and cut off below, so only those caused by
        // this record are compared.
        const std::size_t before = reads(c.drive).size();
        Operations::DriveRISRecord record(dynamic_cast<Schema::PhysicalDrive&>(*drives.at(c.drive)));
        EXPECT_EQ(record.isValid(), c.valid);
        std::vector<std::string> sent = reads(c.drive);
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
        // Made a std::string so that == compares the text; on the table's const char* it would
        // compare pointers.
        const std::string expected = c.reads;
        if (expected == "-") {
            EXPECT_TRUE(sent.empty()) << joined(sent);
        } else if (expected == "33 x 28@+1") {
            // The area starts at block 5, so the reads run from 28@5x1 to 28@37x1. The count is
            // asserted first, as a wrong number of reads would make the loop's addresses
            // meaningless.
            ASSERT_EQ(sent.size(), 33u);
            for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], "28@" + std::to_string(5 + i) + "x1");
        } else if (!expected.empty()) {
            EXPECT_EQ(joined(sent), expected);
        }
        if (!c.valid) continue;
        EXPECT_EQ(record.creatingControllerSerialNumber(), c.serial);
        EXPECT_EQ(record.creatingControllerDriveBox(), c.box);
        EXPECT_EQ(record.creatingControllerDriveBay(), c.bay);
        EXPECT_EQ(record.driveIndex(), c.index);
    }
}

TEST_F(DriveRisRecordSimTest, TheDriveReaderPublishesTheRecordOnlyWhenAskedTo) {
    start();
    auto& drive0 = dynamic_cast<Schema::PhysicalDrive&>(*drives.at(0));
    auto& drive2 = dynamic_cast<Schema::PhysicalDrive&>(*drives.at(2));
    // The off case has to come first: once the reader has run with the switch on, the attributes
    // and the trace lines would already be there.
    Core::CapabilityMask::readPdriveControllerInfo = false;
    Operations::ReadPhysicalDriveInfo().visit(drive0);
    EXPECT_FALSE(drive0.hasAttribute("ATTR_NAME_RIS_VALID"));
    EXPECT_TRUE(reads(0).empty());

    Core::CapabilityMask::readPdriveControllerInfo = true;
    Operations::ReadPhysicalDriveInfo().visit(drive0);
    // Drive 2 holds the record with version 8, which shows what is published for an invalid one:
    // the validity attribute alone.
    Operations::ReadPhysicalDriveInfo().visit(drive2);
    const std::map<std::string, std::string> expected0 = {
        {"ATTR_NAME_RIS_VALID", "ATTR_VALUE_RIS_VALID_TRUE"},
        {"ATTR_NAME_CREATING_CONTROLLER_SERIAL_NUMBER", "ABC"},
        {"ATTR_NAME_CREATING_CONTROLLER_DRIVE_BOX", "1"},
        {"ATTR_NAME_CREATING_CONTROLLER_DRIVE_BAY", "7"},
        {"ATTR_NAME_CREATING_CONTROLLER_DRIVE_INDEX", "2"}};
    for (const auto& [name, value] : expected0) {
        EXPECT_EQ(drive0.hasAttribute(name.c_str()) ? drive0.getAttributeString(name.c_str()) : "-", value) << name;
        // The validity attribute is exempt because drive 2 does have it, with the FALSE value
        // checked after the loop.
        if (name != "ATTR_NAME_RIS_VALID") {
            EXPECT_FALSE(drive2.hasAttribute(name.c_str())) << name;
        }
    }
    EXPECT_EQ(drive2.getAttributeString("ATTR_NAME_RIS_VALID"), "ATTR_VALUE_RIS_VALID_FALSE");
}

}  // namespace
