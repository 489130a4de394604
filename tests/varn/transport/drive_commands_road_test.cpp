// The ATA, NVMe, CSMI and enclosure commands against simulated drives and an
// enclosure processor, through the devices' transports: each command goes
// through the command cache to the storage I/O layer's entry point, which
// hands it to the driver interface its address names and on to the device;
// the device's answer comes back decoded. The simulator's trace shows what
// each device received.
#include <gtest/gtest.h>

#include <string>

#include "../sysmod/storage_server.h"
#include "varn/commands/ata_command.h"
#include "varn/commands/csmi_command.h"
#include "varn/commands/enclosure_version_pages.h"
#include "varn/commands/nvme_command.h"
#include "varn/transport/concrete_ata_device.h"
#include "varn/transport/concrete_csmi_device.h"
#include "varn/transport/concrete_nvme_device.h"
#include "varn/transport/concrete_scsi_device.h"

namespace {

using namespace Interface::SysMod;

// The element types of an enclosure whose descriptors carry the versions of
// its subcomponents, 22 types in all.
std::string elementTypes() {
    std::string types;
    for (int j = 0; j < 22; ++j) {
        // An entry starts as filler: type 128 with one element and no text. Positions 0, 3, 4 and
        // 12 replace it below. The position matters as well as the type, because the last test
        // reads its versions by slot numbers 3, 4 and 12.
        std::string entry = R"({"type": 128, "elements": 1})";
        if (j == 0) entry = R"({"type": "0x17", "elements": 4, "text": "Drive bays"})";
        if (j == 3) entry = R"({"type": 2, "elements": 2, "elementDescriptors": ["1.05 PSU 1", "1.06 PSU 2"]})";
        // The text sits in the one descriptor of the type here, not in descriptors of its
        // elements, so three elements give a single version: slot 4 reads "(1) 2.20".
        if (j == 4) entry = R"({"type": 3, "elements": 3, "descriptor": "2.20 fan modules"})";
        if (j == 12) entry = R"({"type": 14, "elements": 1, "elementDescriptors": ["0.93 link module A"]})";
        types += (j ? ", " : "") + entry;
    }
    return "[" + types + "]";
}

// Beside the shared server's adapters: a CISS controller with an enclosure
// processor and a SATA drive whose sanitize failed, and an NVMe drive without
// namespaces.
class DriveCommandsRoad : public testsupport::StorageServer {
protected:
    std::string scenario() const override {
        std::string server = testsupport::kStorageServer;
        // The cut at the last "]}" takes off the end of the adapter list and of the object around
        // it. The text appended below starts with a comma and closes both again, so the shared
        // scenario must end with its adapter list. Without a "]}", erase would throw
        // std::out_of_range.
        server.erase(server.rfind("]}"));
        return server + R"(,
  {"name": "array", "kind": "cissController", "interfacePath": "\\\\?\\array", "instanceId": "PCI\\ARRAY\\1",
   "devices": [
     {"kind": "raidController", "name": "array-ctrl"},
     {"kind": "enclosure", "name": "array-sep", "lunAddress": "0000004000000003", "revision": "0210",
      "elementTypes": )" + elementTypes() + R"(,
      "componentVersions": [{"component": 0, "version": "0210"}, {"component": 3, "version": "1.10"},
                            {"component": 3, "version": "1.11"}, {"component": 9, "version": "9.99"}]},
     {"kind": "sataDrive", "name": "array-sata", "lunAddress": "0000000000000042", "serial": "VSK0000043",
      "sanitize": "failed"}]},
  {"name": "blank", "kind": "nvmeController", "interfacePath": "\\\\?\\blank", "instanceId": "PCI\\NVME\\2",
   "devices": [{"kind": "nvmeDrive", "name": "blank-drive", "namespaces": 0}]}]})";
    }

    // One way to a SATA drive. The name labels a failure through SCOPED_TRACE and also picks the
    // serial number the identify test expects.
    struct Road {
        const char* name;
        std::string address;
        bool fixedSense;  // the registers come back in fixed-format sense data
    };
    // The CISS road has to stay first: the log test takes index 0 and looks for its command at
    // ciss-sata.
    std::vector<Road> ataRoads() const {
        return {
            {"CISS", address("ciss", "0", "CISS:0000000000000041", "CISS:0000000000000000"), true},
            {"CSMI", address("pqi", "3", "CSMI:2:5000C50000000001"), false},
            {"SCSI pass-through", address("port", "5", "", "", "PHYSICAL_DRIVE", "SCSI"), true},
            {"ATA pass-through", address("port", "5", "", "", "PHYSICAL_DRIVE", "ATA"), false},
        };
    }
};

TEST_F(DriveCommandsRoad, IdentifyDeviceReadsTheDrivesIdentityByEveryRoad) {
    for (const Road& road : ataRoads()) {
        SCOPED_TRACE(road.name);
        ConcreteATADevice drive(road.address);
        ATAIdentify identify;
        ASSERT_TRUE(identify.execute(drive));
        // The 13 characters of the name and 27 spaces fill the 40 characters of the model field;
        // the padding is kept, not trimmed.
        EXPECT_EQ(identify.modelNumber(), "VESKA VS480SA" + std::string(27, ' '));
        // Only the first ten characters are compared, which leaves out whatever follows in the
        // field. The name is a const char*, so one side is made a std::string to compare the text
        // and not the pointers.
        EXPECT_EQ(identify.serialNumber().substr(0, 10), road.name == std::string("CISS") ? "VSK0000042" : "ZTS0000001");
        EXPECT_EQ(identify.firmwareRevision(), "SN01    ");
        EXPECT_EQ(identify.sectorCount(), 1875385008u);
        EXPECT_EQ(identify.worldWideName(), 0x5000B5A000000021u);
        // The error bit of the ATA status register is bit 0, which is clear in 0x50.
        EXPECT_EQ(identify.returnedRegisters()[Command::ReturnedStatus], 0x50);
    }
    // On a SCSI road the command travels inside ATA PASS-THROUGH (16), opcode 85, with the ATA
    // command EC in byte 14. Byte 2, 2E, includes the CK_COND bit, which asks for the registers
    // back in sense data even when the command succeeds.
    EXPECT_TRUE(traced("  scsi ciss-sata cdb=85 09 2E 00 00 00 01 00 00 00 00 00 00 00 EC 00 out=0 alloc=512"));
    // The ATA road needs no such wrapping: the drive sees the bare registers.
    EXPECT_TRUE(traced("  ata port-sata command=0xEC features=0x0000 count=0x0000 lba=0x000000000000"));
}

TEST_F(DriveCommandsRoad, ReadLogExtPutsLogAndPageIntoTheLbaRegisters) {
    // Page 1 of the IDENTIFY DEVICE data log: the IDENTIFY data as the drive
    // keeps it, words not swapped.
    ConcreteATADevice drive(ataRoads()[0].address);
    std::uint8_t page[512] = {};
    ATAReadLogExt readLog(0x30, 0x01, 0x01, page, sizeof page);
    ASSERT_TRUE(readLog.execute(drive));
    // Byte 54 is word 27, where the model number starts. ATA strings hold two characters per word
    // in swapped order, so "VESK" reads "EVKS" here, while modelNumber() in the test above gives
    // it in reading order.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page) + 54, 4), "EVKS");
    // Byte 510 is the low byte of the last word, where IDENTIFY data carries the signature A5;
    // finding it also shows that the end of the page arrived.
    EXPECT_EQ(page[510], 0xA5);
    // Log 0x30 lands in byte 8 of the CDB and page 1 in byte 10, the low bytes of the LBA low and
    // LBA mid registers. Byte 14 holds the command 2F.
    EXPECT_TRUE(traced("  scsi ciss-sata cdb=85 09 2E 00 00 00 01 00 30 00 01 00 00 00 2F 00 out=0 alloc=512"));

    // A log the drive does not keep: aborted.
    ATAReadLogExt missing(0x04, 0x01, 0x01, page, sizeof page);
    EXPECT_FALSE(missing.execute(drive));
    EXPECT_EQ(missing.returnedRegistersText().substr(0, 2), "04");
}

TEST_F(DriveCommandsRoad, SanitizeStatusOfASanitizeInProgressByEveryRoad) {
    for (const Road& road : ataRoads()) {
        SCOPED_TRACE(road.name);
        ConcreteATADevice drive(road.address);
        ATAGetSanitizeStatus status;
        ASSERT_TRUE(status.execute(drive));
        EXPECT_FALSE(status.isAborted());
        EXPECT_EQ(status.progress(), 0x1234);
        EXPECT_EQ(status.isFixedFormatSense(), road.fixedSense);
        if (road.fixedSense) {
            // Fixed-format sense has no COUNT (15:8); it says that it is not zero.
            EXPECT_TRUE(status.countUpperNonZero());
            EXPECT_EQ(status.sanitizeStatus(), 0x0000);
        } else {
            // This road returns the full 16-bit COUNT. The value 0x4000 lies wholly in the upper
            // byte, 0x40, which is why the fixed-format roads above read 0x0000 for the same drive
            // state.
            EXPECT_EQ(status.sanitizeStatus(), 0x4000);
        }
    }
}

TEST_F(DriveCommandsRoad, AFailedSanitizeIsReportedUntilCleared) {
    ConcreteATADevice drive(address("array", "0", "CISS:0000000000000042", "CISS:0000000000000000"));
    ATAGetSanitizeStatus status;
    EXPECT_FALSE(status.execute(drive));
    EXPECT_TRUE(status.isAborted());
    EXPECT_EQ(status.progress() & 0x11, 0x01);  // the reason: sanitize unsuccessful

    ATAClearFailedSanitize clear;
    EXPECT_TRUE(clear.execute(drive));
    EXPECT_FALSE(clear.isAborted());
    // The same status object runs again, so this execute has to replace the aborted result left by
    // the first one.
    EXPECT_TRUE(status.execute(drive));
    EXPECT_FALSE(status.isAborted());
    // Both requests carry ATA command B4 and move no data, so the answer is in the registers
    // alone. They differ in byte 6, the COUNT: 01 asks to clear the failure, 00 only asks for the
    // status.
    EXPECT_TRUE(traced("  scsi array-sata cdb=85 07 26 00 00 00 01 00 00 00 00 00 00 00 B4 00 out=0 alloc=0"));
    EXPECT_TRUE(traced("  scsi array-sata cdb=85 07 26 00 00 00 00 00 00 00 00 00 00 00 B4 00 out=0 alloc=0"));
}

TEST_F(DriveCommandsRoad, NVMeIdentifyOfTheControllerAndItsNamespace) {
    ConcreteNVMEDevice drive(address("nvme", "5", ""));
    NVMEIdentifyController controller;
    ASSERT_TRUE(controller.execute(drive));
    // The serial number starts at byte 4 of the controller data.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(controller.data()) + 4, 8), "VSKN0042");
    EXPECT_EQ(controller.data()[516], 2);  // number of namespaces
    NVMEIdentifyNamespace ns;
    ASSERT_TRUE(ns.execute(drive));
    std::uint64_t size = 0;
    // The size is little-endian in bytes 0 to 7, so the loop runs from byte 7 down to 0. For
    // 2000000 (0x1E8480) the high bytes add nothing, then 1E, 84 and 80 build 0x1E, 0x1E84 and
    // 0x1E8480.
    for (int i = 8; i-- > 0;) size = size << 8 | ns.data()[i];
    EXPECT_EQ(size, 2000000u);
    // Both identify commands use opcode 0x06; the trace tells them apart by nsid, 0 for the
    // controller and 1 for the namespace.
    EXPECT_TRUE(traced("  nvme nvme-drive opcode=0x06 queue=0 nsid=0 out=0 alloc=4096 -> type=0 code=0x00 data=4096"));
    EXPECT_TRUE(traced("  nvme nvme-drive opcode=0x06 queue=0 nsid=1 out=0 alloc=4096 -> type=0 code=0x00 data=4096"));

    // A drive without namespace 1: the NVMe status, the buffer as it was.
    ConcreteNVMEDevice blank(address("blank", "5", ""));
    NVMEIdentifyNamespace none;
    EXPECT_FALSE(none.execute(blank));
    // A low-level status of 0 means that the road itself worked; the refusal is in the drive's own
    // command status.
    EXPECT_EQ(none.lowLevelStatus(), 0u);
    EXPECT_EQ(none.commandStatus(), 0x000B);  // INVALID NAMESPACE OR FORMAT
    EXPECT_EQ(none.data()[0], 0x55);
    EXPECT_EQ(none.data()[4095], 0x55);
}

TEST_F(DriveCommandsRoad, CSMIPausesAndResumesTheDevicesBackgroundActivity) {
    ConcreteCSMIDevice drive(address("pqi", "3", "CSMI:2:5000C50000000001"));
    // A reference to the simulated drive itself, so the checks below see the effect on the drive
    // and not just the result of the command.
    auto& device = *adapter("pqi").devices().byName("pqi-sata");
    EXPECT_TRUE(CSMIPauseResumeActivity(1).execute(drive));
    EXPECT_TRUE(device.backgroundActivityPaused);
    EXPECT_TRUE(CSMIPauseResumeActivity(0).execute(drive));
    EXPECT_FALSE(device.backgroundActivityPaused);
    EXPECT_TRUE(traced("  pause background activity sas=50 00 C5 00 00 00 00 01"));
    EXPECT_TRUE(traced("  resume background activity sas=50 00 C5 00 00 00 00 01"));
    EXPECT_TRUE(traced("signature=CSMISAS function=0x00000025"));
    EXPECT_TRUE(traced("signature=CSMISAS function=0x00000026"));
}

TEST_F(DriveCommandsRoad, EnclosureVersionsFromItsPagesAndItsVersionTable) {
    ConcreteSCSIDevice sep(address("array", "0", "CISS:0000004000000003", "CISS:0000000000000000", "SEP"));

    EnclosureVersionTable table{};
    ReadEnclosureSubcomponentVersions buffer(&table);
    ASSERT_TRUE(buffer.execute(sep));
    ASSERT_TRUE(buffer.parseVersions());
    EXPECT_EQ(buffer.version(0), "(1) 0210");
    EXPECT_EQ(buffer.version(3), "(1) 1.10, (2) 1.11");
    // The scenario also has a component 9 with version 9.99, which must not turn up in any of
    // these slots.
    for (unsigned slot : {1u, 2u, 4u, 5u, 6u}) EXPECT_EQ(buffer.version(slot), "") << slot;

    // Page 01 has to be read before page 07 is parsed: parseVersions below takes this
    // configuration to interpret the element descriptors.
    EnclosureConfigurationPage configuration{};
    ReadEnclosureConfigurationDiagnosticPage page01(&configuration);
    ASSERT_TRUE(page01.execute(sep));
    EXPECT_EQ(page01.productRevision(), "0210");
    // The sum is 142: 4 bytes of generation code, 40 of enclosure descriptor, 22 type headers of 4
    // bytes, and the 10 characters of "Drive bays", the only type text in the scenario.
    EXPECT_EQ(configuration.pageLength, 4u + 40u + 22u * 4u + 10u);

    EnclosureElementDescriptorPage elements{};
    ReadEnclosureSubcomponentVersions2 page07(&elements);
    ASSERT_TRUE(page07.execute(sep));
    ASSERT_TRUE(page07.parseVersions(configuration));
    EXPECT_EQ(page07.version(3), "(1) 1.05, (2) 1.06");
    EXPECT_EQ(page07.version(4), "(1) 2.20");
    EXPECT_EQ(page07.version(12), "(1) 0.93");
    // The link module at position 12 answers for slot 6 too, although the entry at position 6 is
    // filler without a descriptor.
    EXPECT_EQ(page07.version(6), "(1) 0.93");
    // Slot 0 belongs here as well: its entry has a type text but no descriptor to take a version
    // from.
    for (unsigned slot : {0u, 1u, 2u, 5u, 10u, 16u, 18u, 19u, 21u}) EXPECT_EQ(page07.version(slot), "") << slot;

    EXPECT_TRUE(traced("  scsi array-sep cdb=3C 01 D0 00 00 00 00 00 A4 00 out=0 alloc=164"));
    EXPECT_TRUE(traced("  scsi array-sep cdb=1C 01 01 04 0C 00 out=0 alloc=1032"));
    EXPECT_TRUE(traced("  scsi array-sep cdb=1C 01 07 04 08 00 out=0 alloc=1032"));
}

}  // namespace
