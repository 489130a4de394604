// Drives behind host bus adapters: a CSMI adapter with SAS and SATA drives,
// direct and behind expanders (one of them an enclosure's), NVMe adapters
// whose drives answer through the operating system or natively, and a plain
// port with a SATA disk; the refusal of other makers' RAID controllers; the
// bounds of the unit serial number page and of the NVMe block size.
#include "varn/operations/discovery/discover_non_vorel_physical_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../simulated_server.h"
#include "fake_clock.h"
#include "varn/commands/scsi_command.h"
#include "varn/operations/discovery/csmi_topology.h"
#include "varn/operations/discovery/discover_host_bus_adapter.h"
#include "varn/operations/discovery/discover_storage_enclosure.h"
#include "varn/operations/discovery/unread_devices.h"
#include "varn/schema/host_bus_adapter.h"
#include "varn/schema/non_vorel_physical_drive.h"
#include "varn/schema/sep.h"
#include "varn/schema/storage_enclosure.h"
#include "varn/sysmod/device_address.h"
#include "varn/sysmod/device_node.h"
#include "varn/transport/physical_device_map.h"

namespace {

using simtest::DevicePtr;
using simtest::Devices;

const char* kServer = R"({"adapters": [
  {"name": "sas", "kind": "csmiHba", "interfacePath": "\\\\?\\pci#sas", "instanceId": "PCI\\VEN_1D5A&DEV_0C01\\1",
   "pci": {"vendor": "1D5A", "device": "0C01", "subsystem": "0B52"}, "service": "LSI_SAS2",
   "driverVersion": "4.0.0.0", "slot": 4, "location": "PCI bus 48, device 0, function 0",
   "description": "Kavel SH100 HBA",
   "sasTopology": {"sasAddress": "5000B5A0A0000000", "phys": [
     {"attached": {"kind": "sasDrive", "name": "direct", "sasAddress": "5000B5A0D0000001", "vendor": "ZENTARO",
                   "product": "ZT800SSD", "revision": "S101", "serial": "ZTS0000001", "rotationRate": 1,
                   "blocks": 1562824368}},
     {"width": 2, "attached": {"kind": "sasExpander", "name": "edge", "sasAddress": "5000B5A0E0000000", "phys": [
       {"upstream": true, "width": 2},
       {"attached": {"kind": "sasDrive", "name": "bay0", "sasAddress": "5000B5A0D0000010", "vendor": "ZENTARO",
                     "product": "ZT4000SAS", "revision": "H202", "serial": "ZTH0000010", "rotationRate": 7200,
                     "blocks": 976754646, "blockLength": 4096}},
       {"attached": {"kind": "sataDrive", "name": "bay1", "sasAddress": "5000B5A0D0000011", "model": "ZENTARO ZT2000SATA",
                     "serial": "ZTA0000011", "revision": "A3B4", "worldWideName": "5000B5A0F0000011",
                     "rotationRate": 7200, "sectors": 3907029168}}]}},
     {"width": 2, "attached": {"kind": "sasExpander", "name": "shelf", "sasAddress": "5000B5A0E0000100", "phys": [
       {"upstream": true, "width": 2},
       {"attached": {"kind": "sasDrive", "name": "shelfbay", "sasAddress": "5000B5A0D0000020"}},
       {"virtual": true, "attached": {"kind": "enclosure", "name": "ses", "sasAddress": "5000B5A0D00000FF"}}]}}]}},
  {"name": "nvme", "kind": "nvmeController", "interfacePath": "\\\\?\\pci#nvme", "instanceId": "PCI\\VEN_1D5A&DEV_0E01\\1",
   "pci": {"vendor": "1D5A", "device": "0E01", "subsystem": "00E1"}, "service": "stornvme",
   "driverVersion": "10.0.20348.1", "slot": 6, "location": "PCI bus 64, device 0, function 0",
   "description": "Kavel NV200 NVMe controller",
   "faults": [{"on": "ioctl", "controlCode": "0x4D008", "error": 1}],
   "devices": [
     {"kind": "nvmeDrive", "name": "nv0", "serialNumber": "VSKN00000A01", "model": "VESKA VN960",
      "firmwareRevision": "VN100", "namespaceBlocks": 1875385008, "eui64": "00A0B5D0000000A1"},
     {"kind": "nvmeDrive", "name": "nv1", "serialNumber": "VSKN00000A02", "model": "VESKA VN1920",
      "firmwareRevision": "VN110", "namespaceBlocks": 468843606, "formatInUse": 1, "blockSizeExponent": 12,
      "slot1ReadOnly": true, "firmwareSlots": 3, "activationWithoutReset": false}],
   "disks": [
     {"name": "nvdisk0", "device": "nv0", "instanceId": "SCSI\\DISK&VEN_NVME&PROD_VESKA_VN960\\5&1&0&000000",
      "busType": "nvme", "blocks": 1875385008},
     {"name": "nvdisk1", "device": "nv1", "instanceId": "SCSI\\DISK&VEN_NVME&PROD_VESKA_VN1920\\5&1&0&010000",
      "busType": "nvme", "blocks": 468843606, "blockSize": 4096}]},
  {"name": "nvme1", "kind": "nvmeController", "interfacePath": "\\\\?\\pci#nvme1", "instanceId": "PCI\\VEN_1D5A&DEV_0E01\\2",
   "pci": {"vendor": "1D5A", "device": "0E01", "subsystem": "00E1"}, "service": "stornvme",
   "driverVersion": "10.0.20348.1", "location": "PCI bus 65, device 0, function 0",
   "devices": [{"kind": "nvmeDrive", "name": "nv2", "serialNumber": "VSKN00000A03", "namespaceBlocks": 937703088,
                "eui64": "00A0B5D0000000A3"}],
   "disks": [{"name": "nvdisk2", "device": "nv2", "instanceId": "SCSI\\DISK&VEN_NVME&PROD_VESKA_VN960\\5&2&0&000000",
              "busType": "nvme", "blocks": 937703088}]},
  {"name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\pci#port", "instanceId": "PCI\\VEN_1D5A&DEV_0A40\\1",
   "pci": {"vendor": "1D5A", "device": "0A40", "subsystem": "0040"}, "service": "kvlport",
   "driverVersion": "2.1.0.0", "location": "PCI bus 5, device 1, function 0", "description": "Kavel SP100 SATA port",
   "devices": [{"kind": "sataDrive", "name": "boot", "scsiAddress": "0:0:0", "model": "ZENTARO ZT480SSD",
                "serial": "ZTB0000001", "revision": "ZB01A002", "worldWideName": "5000B5A0F0000001",
                "rotationRate": 1, "sectors": 937703088}],
   "disks": [{"name": "bootdisk", "device": "boot", "instanceId": "SCSI\\DISK&VEN_ZENTARO&PROD_ZT480SSD\\5&3&0&000000",
              "busType": "sata"}]}
]})";

class DiscoverNonVorelPhysicalDriveTest : public simtest::SimulatedServer {
protected:
    Devices adapters(const std::string& scenario) {
        if (!load(scenario, [] {
                Core::addDeviceClass<Schema::HostBusAdapter>("Schema::HostBusAdapter");
                Core::addDeviceClass<Schema::NonVorelPhysicalDrive>("Schema::NonVorelPhysicalDrive");
                Core::addDeviceClass<Schema::StorageEnclosure>("Schema::StorageEnclosure");
                Core::addDeviceClass<Schema::SEP>("Schema::SEP");
            }))
            return {};
        Operations::DiscoverHostBusAdapter discover;
        discover.visit(dynamic_cast<Schema::ModRoot&>(*root));
        return simtest::children(*root);
    }
    static void discoverDrives(const Devices& found) {
        Operations::DiscoverNonVorelPhysicalDrive drives;
        for (const DevicePtr& adapter : found)
            EXPECT_EQ(drives.visit(dynamic_cast<Schema::HostBusAdapter&>(*adapter)).getAttributeString("ATTR_NAME_STATUS"),
                      "ATTR_VALUE_STATUS_SUCCESS");
    }
};

// A plain port with one drive (its scenario members) on a disk of the bus.
std::string portWith(const std::string& drive, const char* busType) {
    return std::string(R"({"adapters": [
  {"name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\pci#port", "instanceId": "PCI\\VEN_1D5A&DEV_0A40\\1",
   "pci": {"vendor": "1D5A", "device": "0A40", "subsystem": "0040"}, "service": "kvlport",
   "driverVersion": "2.1.0.0", "location": "PCI bus 5, device 1, function 0", "description": "Kavel SP100 port",
   "devices": [{"name": "disk0", "scsiAddress": "0:0:0", )") +
           drive + R"(}],
   "disks": [{"name": "disk0", "device": "disk0", "instanceId": "SCSI\\DISK&VEN_ZENTARO&PROD_ZT\\5&3&0&000000",
              "busType": ")" + busType + R"("}]}]})";
}

TEST_F(DiscoverNonVorelPhysicalDriveTest, DrivesOfThreeKindsOfAdapter) {
    Devices found = adapters(kServer);
    ASSERT_EQ(found.size(), 4u);
    discoverDrives(found);
    const std::string got = simtest::dump(found);
    EXPECT_EQ(got, simtest::readFile(CORVEX_TEST_DATA_DIR "/varn/operations/discovery/data/non_vorel_drives.xml"))
        << got;

    // A second walk finds the same drives again: each is listed once.
    discoverDrives(found);
    std::vector<std::size_t> counts;
    for (const DevicePtr& adapter : found) counts.push_back(simtest::childrenOf<Schema::NonVorelPhysicalDrive>(*adapter).size());
    EXPECT_EQ(counts, (std::vector<std::size_t>{3, 2, 1, 1}));
}

TEST_F(DiscoverNonVorelPhysicalDriveTest, EnclosureDrivesAreLeftToTheEnclosure) {
    Devices found = adapters(kServer);
    ASSERT_FALSE(found.empty());
    auto& adapter = dynamic_cast<Schema::HostBusAdapter&>(*found[0]);
    Core::SysMod::PhysicalDeviceMap devices(adapter);
    const Operations::CsmiTopology topology(devices);
    EXPECT_EQ(topology.expanderKeys().size(), 2u);
    ASSERT_EQ(topology.enclosureExpanderKeys().size(), 1u);
    std::vector<std::pair<std::string, unsigned>> walked;
    topology.walkExpanders([&](const std::string& key, unsigned depth) { walked.emplace_back(key, depth); });
    EXPECT_EQ(walked.size(), 2u);

    Common::list<std::string> enclosureDrives;
    for (auto it = devices.begin(Operations::kCsmiDriveKind); it != devices.end(Operations::kCsmiDriveKind); ++it)
        if (topology.isEnclosureDrive(*it)) enclosureDrives.push_back(*it);
    ASSERT_EQ(enclosureDrives.size(), 1u);

    // The enclosure's own walk takes the drive its discovery recorded.
    Common::shared_ptr<Core::Device> enclosure(new Schema::StorageEnclosure(1, "ZTSES0001", "ZTSES0001"));
    dynamic_cast<Schema::StorageEnclosure&>(*enclosure).SetDriveAddresses(enclosureDrives);
    adapter.AddDevice(enclosure);
    Operations::DiscoverNonVorelPhysicalDrive drives;
    drives.visit(dynamic_cast<Schema::StorageEnclosure&>(*enclosure));
    Devices inEnclosure = simtest::childrenOf<Schema::NonVorelPhysicalDrive>(*enclosure);
    ASSERT_EQ(inEnclosure.size(), 1u);
    EXPECT_EQ(inEnclosure[0]->getAttributeString("ATTR_NAME_WWID"), "5000B5A0D0000020");
}

// The enclosure discovery walks the adapter's topology before the drive
// discovery does. When that walk misses an expander (an SMP request that
// failed as such), the topology is read once more: the enclosure stands,
// and the drive behind it, which the drive discovery leaves to the
// enclosure, is found there - never lost between the two walks. An adapter
// whose own identity could not be read is walked by neither.
TEST_F(DiscoverNonVorelPhysicalDriveTest, TheEnclosureWalkReadsAgainATopologyThatCameWithoutAnExpander) {
    struct Case {
        const char* what;
        const char* fault;
        std::size_t enclosures, adapterDrives, enclosureDrives;
    } cases[] = {
        // The edge expander takes an SMP REPORT GENERAL and four DISCOVERs;
        // the sixth SMP request is the shelf's REPORT GENERAL.
        {"the shelf's REPORT GENERAL fails once",
         R"({"on": "ioctl", "controlCode": "0x4D008", "signature": "CSMISAS", "function": "0x17", "error": 1117, )"
         R"("after": 5, "count": 1})",
         1, 3, 1},
        // Then a DISCOVER of each of its phys: the upstream link's two,
        // the drive's and the enclosure processor's.
        {"the shelf's DISCOVER of its enclosure processor fails once",
         R"({"on": "ioctl", "controlCode": "0x4D008", "signature": "CSMISAS", "function": "0x17", "error": 1117, )"
         R"("after": 9, "count": 1})",
         1, 3, 1},
        {"the adapter's identity cannot be read",
         R"({"on": "ioctl", "controlCode": "0x4D008", "signature": "CSMIALL", "function": "0x3", "error": 1117})", 0,
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string scenario = kServer;
        const std::string at = R"("description": "Kavel SH100 HBA",)";
        scenario.replace(scenario.find(at), at.size(), at + R"( "faults": [)" + c.fault + "],");
        Devices found = adapters(scenario);
        ASSERT_FALSE(found.empty());
        auto& adapter = dynamic_cast<Schema::HostBusAdapter&>(*found[0]);
        Operations::DiscoverStorageEnclosure enclosures;
        enclosures.visit(adapter);
        const Devices boxes = simtest::childrenOf<Schema::StorageEnclosure>(adapter);
        EXPECT_EQ(boxes.size(), c.enclosures);
        if (boxes.size() != c.enclosures) continue;
        Operations::DiscoverNonVorelPhysicalDrive drives;
        drives.visit(adapter);
        for (const DevicePtr& box : boxes) drives.visit(dynamic_cast<Schema::StorageEnclosure&>(*box));
        EXPECT_EQ(simtest::childrenOf<Schema::NonVorelPhysicalDrive>(adapter).size(), c.adapterDrives);
        std::size_t inBoxes = 0;
        for (const DevicePtr& box : boxes) inBoxes += simtest::childrenOf<Schema::NonVorelPhysicalDrive>(*box).size();
        EXPECT_EQ(inBoxes, c.enclosureDrives);
        if (c.enclosures != 0) {
            EXPECT_EQ(adapter.getAttributeString(Operations::kUnreadEndDevicesAttribute), "");
        }
    }
}

TEST_F(DiscoverNonVorelPhysicalDriveTest, OtherMakersRaidControllersAreRefused) {
    struct Case {
        const char* marketingName;
        const char* deviceId;
        const char* comment;  // null: available
    } cases[] = {
        {"Kavel SH100 HBA", "1", nullptr},
        {"Tovik megaraid 9000-8i", "1", "ZERIVAR doesn't know how to talk to MegaRAID controllers"},
        {"Tovik Superceptor H3", "1", "ZERIVAR doesn't know how to talk to PERC controllers"},
        {"Kavel SH100 HBA", "0", "The HBA was not correctly discovered"},
        {nullptr, "0", nullptr},
    };
    ASSERT_TRUE(load(R"({"adapters": []})", [] { Core::addDeviceClass<Schema::HostBusAdapter>("Schema::HostBusAdapter"); }));
    Operations::DiscoverNonVorelPhysicalDrive drives;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment ? c.comment : "available");
        DevicePtr adapter(new Schema::HostBusAdapter(""));
        if (c.marketingName) adapter->setAttribute(Core::Attribute("ATTR_NAME_MARKETING_NAME", Core::AttributeValue(c.marketingName)));
        adapter->setAttribute(Core::Attribute("ATTR_NAME_DEVICE_ID", Core::AttributeValue(c.deviceId)));
        Core::FilterReturn verdict = drives.pFilterImpl()->apply(adapter);
        EXPECT_EQ(verdict.available, c.comment == nullptr);
        if (c.comment == nullptr) continue;
        EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
        EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON_COMMENT"), c.comment);
    }
}

TEST_F(DiscoverNonVorelPhysicalDriveTest, TheDriveItselfIsAskedForItsSerialNumberTheWayDiscoveryAskedIt) {
    using Source = Schema::NonVorelPhysicalDrive::SerialSource;
    struct Case {
        const char* member;  // the drive's serial number member in the scenario
        const char* serial;
        Source source;
    } cases[] = {
        {"serial", "ZTS0000001", Source::UnitSerialNumberPage},          // SAS behind the CSMI adapter
        {"serial", "ZTA0000011", Source::UnitSerialNumberPage},          // SATA behind it, translated
        {"serialNumber", "VSKN00000A01", Source::SystemNvmeIdentify},    // its NVMe pass-through fails
        {"serialNumber", "VSKN00000A03", Source::NvmeIdentify},
        {"serial", "ZTB0000001", Source::IdentifyDevice},                // on an ATA bus
    };
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "each drive swapped after its discovery" : "the same drives");
        std::string scenario = kServer;
        if (swapped)
            for (const Case& c : cases) {
                const std::string member = std::string("\"") + c.member + "\": \"" + c.serial + "\",";
                const std::size_t at = scenario.find(member);
                ASSERT_NE(at, std::string::npos) << member;
                scenario.insert(at + member.size(), std::string(R"( "serialAfter": {"reads": 1, "serialNumber": "NEW)") +
                                                        c.serial + R"("},)");
            }
        Devices found = adapters(scenario);
        ASSERT_EQ(found.size(), 4u);
        discoverDrives(found);
        std::map<std::string, DevicePtr> drives;
        for (const DevicePtr& adapter : found)
            for (const DevicePtr& drive : simtest::childrenOf<Schema::NonVorelPhysicalDrive>(*adapter))
                drives[drive->getAttributeString("ATTR_NAME_SERIAL_NUMBER")] = drive;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.serial);
            ASSERT_EQ(drives.count(c.serial), 1u) << "discovery read the drive's own serial number";
            auto& drive = dynamic_cast<Schema::NonVorelPhysicalDrive&>(*drives[c.serial]);
            EXPECT_EQ(drive.GetSerialSource(), c.source);
            std::string now = "-";
            EXPECT_TRUE(Operations::readNonVorelDriveSerialNumber(drive, now));
            EXPECT_EQ(now, swapped ? std::string("NEW") + c.serial : std::string(c.serial));
        }
    }
}

// An Identify Controller reply cut short of the serial number field tells
// none (what the buffer held before is no serial number); the next whole
// reply tells the drive's.
TEST_F(DiscoverNonVorelPhysicalDriveTest, AnIdentifyCutShortOfTheSerialNumberReadsAsNone) {
    std::string scenario = kServer;
    const std::string member = R"("serialNumber": "VSKN00000A03",)";
    const std::size_t at = scenario.find(member);
    ASSERT_NE(at, std::string::npos);
    // Discovery's two identifies (controller, namespace) go through.
    scenario.insert(at + member.size(), R"( "faults": [ { "reply": "shortReply", "bytes": 23, "opcode": "0x06", )"
                                        R"("after": 2, "count": 1 } ],)");
    Devices found = adapters(scenario);
    ASSERT_EQ(found.size(), 4u);
    discoverDrives(found);
    Devices drives = simtest::childrenOf<Schema::NonVorelPhysicalDrive>(*found[2]);
    ASSERT_EQ(drives.size(), 1u);
    auto& drive = dynamic_cast<Schema::NonVorelPhysicalDrive&>(*drives[0]);
    ASSERT_EQ(drive.GetSerialSource(), Schema::NonVorelPhysicalDrive::SerialSource::NvmeIdentify);
    std::string now = "-";
    EXPECT_TRUE(Operations::readNonVorelDriveSerialNumber(drive, now));
    EXPECT_EQ(now, "");
    EXPECT_TRUE(Operations::readNonVorelDriveSerialNumber(drive, now));
    EXPECT_EQ(now, "VSKN00000A03");
}

TEST_F(DiscoverNonVorelPhysicalDriveTest, ADriveWhoseDiscoveryTookNoSerialNumberIsNotAsked) {
    // No page 80h in the drive's list of pages: its discovery took no serial number.
    Devices found = adapters(portWith(R"("kind": "sasDrive", "vpdPages": {"00": "000000020083"})", "sas"));
    ASSERT_EQ(found.size(), 1u);
    discoverDrives(found);
    Devices drives = simtest::childrenOf<Schema::NonVorelPhysicalDrive>(*found[0]);
    ASSERT_EQ(drives.size(), 1u);
    auto& drive = dynamic_cast<Schema::NonVorelPhysicalDrive&>(*drives[0]);
    EXPECT_FALSE(drive.hasAttribute("ATTR_NAME_SERIAL_NUMBER"));
    std::string now = "untouched";
    EXPECT_FALSE(Operations::readNonVorelDriveSerialNumber(drive, now));
    EXPECT_EQ(now, "");
}

TEST_F(DiscoverNonVorelPhysicalDriveTest, AnOlderSataDriveIsMeasuredByTheWordsItFills) {
    struct Case {
        const char* what;
        const char* members;
        const char* blocks;
        const char* kilobytes;
        const char* wwid;  // null: none published
    } cases[] = {
        {"48-bit addresses and a name", "", "3907029168", "1953514584", "5000B5A0F0000011"},
        {"28-bit addresses: words 60 and 61", R"(, "lba48": false)", "268435455", "134217727", "5000B5A0F0000011"},
        {"no world wide name, leftovers in its words", R"(, "worldWideNameSupported": false)", "3907029168",
         "1953514584", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Devices found = adapters(portWith(std::string(R"("kind": "sataDrive", "model": "ZENTARO ZT2000SATA",
            "serial": "ZTA0000011", "revision": "A3B4", "worldWideName": "5000B5A0F0000011",
            "rotationRate": 7200, "sectors": 3907029168)") + c.members, "sata"));
        ASSERT_EQ(found.size(), 1u);
        discoverDrives(found);
        Devices drives = simtest::childrenOf<Schema::NonVorelPhysicalDrive>(*found[0]);
        ASSERT_EQ(drives.size(), 1u);
        EXPECT_EQ(drives[0]->getAttributeString("ATTR_NAME_TOTAL_BLOCKS"), c.blocks);
        EXPECT_EQ(drives[0]->getAttributeString("ATTR_NAME_TOTAL_KB"), c.kilobytes);
        EXPECT_NE(drives[0]->getAttributeString("ATTR_NAME_MARKETING_BLOCKS"), "10");
        EXPECT_EQ(drives[0]->hasAttribute("ATTR_NAME_WWID") ? drives[0]->getAttributeString("ATTR_NAME_WWID") : "none",
                  c.wwid != nullptr ? c.wwid : "none");
    }
}

TEST_F(DiscoverNonVorelPhysicalDriveTest, ControlCharactersADriveReportsBecomeBlanks) {
    // Page 83h: one SCSI name string (UTF-8) "iqn.zt", a line feed, "bay1";
    // page 80h: "ZT", a tab, "S", an escape, "00001"; the product holds a bell.
    Devices found = adapters(portWith(R"("kind": "sasDrive", "vendor": "ZENTARO", "product": "ZT\u00072000SAS",
        "revision": "A\u001f01", "logicalUnitName": "5000B5A000001110", "sasAddress": "5000B5A000001111",
        "vpdPages": {"83": "008300140308001069716E2E7A740A626179310000000000",
                     "80": "0080000A5A5409531B3030303031"})",
                                      "sas"));
    ASSERT_EQ(found.size(), 1u);
    discoverDrives(found);
    Devices drives = simtest::childrenOf<Schema::NonVorelPhysicalDrive>(*found[0]);
    ASSERT_EQ(drives.size(), 1u);
    const struct {
        const char* attribute;
        const char* value;
    } expected[] = {
        {"ATTR_NAME_WWID", "iqn.zt bay1"},
        {"ATTR_NAME_SERIAL_NUMBER", "ZT S 00001"},
        {"ATTR_NAME_DRIVE_MODEL", "ZENTARO ZT 2000SAS"},
        {"ATTR_NAME_FIRMWARE_REVISION", "A 01"},
    };
    for (const auto& e : expected) EXPECT_EQ(drives[0]->getAttributeString(e.attribute), e.value) << e.attribute;
}

// A serial number cut by the end of the reply (or of the buffer) is no
// shorter serial number: it is unread. One that came whole is read whatever
// follows it.
TEST(UnitSerialNumberPage, ASerialNumberTheReplyEndCutsIsUnread) {
    std::vector<std::uint8_t> page(255, 'S');
    page[0] = 0;
    page[1] = 0x80;
    struct Case {
        std::uint8_t pageLength;
        std::size_t received;
        int expected;  // -1: unread
    } cases[] = {{10, 255, 10}, {10, 14, 10}, {10, 13, -1}, {10, 8, -1}, {10, 5, -1},
                 {0, 4, 0},     {10, 3, -1},  {10, 0, -1},  {251, 255, 251}, {252, 255, -1},
                 {255, 255, -1}, {200, 24, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pageLength) + " in " + std::to_string(c.received));
        page[3] = c.pageLength;
        const std::optional<std::string> serial = Operations::vpdSerialNumber(page.data(), page.size(), c.received);
        if (c.expected < 0) {
            EXPECT_FALSE(serial.has_value());
        } else {
            ASSERT_TRUE(serial.has_value());
            EXPECT_EQ(serial->size(), static_cast<std::size_t>(c.expected));
        }
    }
}

TEST(NvmeNamespaceBlockSize, FromTheFormatInUseAndOnlyInTheSaneRange) {
    struct Case {
        std::uint8_t flbas;
        std::uint8_t exponent;
        std::uint16_t expected;
    } cases[] = {{0x00, 9, 512}, {0x01, 12, 4096}, {0x11, 12, 4096}, {0x00, 15, 32768},
                 {0x00, 16, 0},  {0x00, 32, 0},    {0x00, 255, 0},   {0x00, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.exponent));
        std::vector<std::uint8_t> identify(4096, 0);
        identify[26] = c.flbas;
        identify[128 + 4 * (c.flbas & 0x0F) + 2] = c.exponent;
        // Format 0 holds 512 bytes whenever another is in use.
        if ((c.flbas & 0x0F) != 0) identify[130] = 9;
        EXPECT_EQ(Operations::nvmeBlockSize(identify.data()), c.expected);
    }
}

}  // namespace

// A drive whose device identification page comes back cut short: of the 76
// bytes its header announces only 24 arrive, the first NAA designator whole
// and the second one's header with half its bytes. The walk stops at the
// bytes that arrived: the whole NAA is the WWID, the cut one is not read.
TEST_F(DiscoverNonVorelPhysicalDriveTest, AnIdentificationPageCutShortIsReadOnlyAsFarAsItArrived) {
    const char* server = R"({"adapters": [
  {"name": "sas", "kind": "csmiHba", "interfacePath": "\\\\?\\pci#sas", "instanceId": "PCI\\VEN_1D5A&DEV_0C01\\1",
   "pci": {"vendor": "1D5A", "device": "0C01", "subsystem": "0B52"}, "service": "LSI_SAS2",
   "driverVersion": "4.0.0.0", "slot": 4, "location": "PCI bus 48, device 0, function 0",
   "description": "Kavel SH100 HBA",
   "sasTopology": {"sasAddress": "5000B5A0A0000000", "phys": [
     {"attached": {"kind": "sasDrive", "name": "cut", "sasAddress": "5000B5A0D0000001", "vendor": "ZENTARO",
                   "product": "ZT800SSD", "revision": "S101", "serial": "ZTS0000001", "rotationRate": 1,
                   "blocks": 1562824368,
                   "vpdPages": {"83": "00830048 010300085000B5A0D0000001 01930008 5000B5A0"}}}]}}]})";
    Devices found = adapters(server);
    ASSERT_EQ(found.size(), 1u);
    discoverDrives(found);
    const Devices drives = simtest::childrenOf<Schema::NonVorelPhysicalDrive>(*found[0]);
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0]->getAttributeString("ATTR_NAME_WWID"), "5000B5A0D0000001");
    EXPECT_EQ(drives[0]->getAttributeString("ATTR_NAME_SERIAL_NUMBER"), "ZTS0000001");
}

// A CSMI adapter with one SAS drive on its first phy, with members added to
// the drive's entry.
std::string directDriveServer(const std::string& members) {
    return std::string(R"({"adapters": [
  {"name": "sas", "kind": "csmiHba", "interfacePath": "\\\\?\\pci#sas", "instanceId": "PCI\\VEN_1D5A&DEV_0C01\\1",
   "pci": {"vendor": "1D5A", "device": "0C01", "subsystem": "0B52"}, "service": "LSI_SAS2",
   "driverVersion": "4.0.0.0", "slot": 4, "location": "PCI bus 48, device 0, function 0",
   "sasTopology": {"sasAddress": "5000B5A0A0000000", "phys": [
     {"attached": {"kind": "sasDrive", "name": "direct", "sasAddress": "5000B5A0D0000001", "vendor": "ZENTARO",
                   "product": "ZT800SSD", "revision": "S101", "serial": "ZTS0000001", "rotationRate": 1,
                   "blocks": 1562824368, )") +
           members + "}}]}}]}";
}

// The pages that identify a SAS drive (the list of pages, the device
// identification and the characteristics page) are read again when a read
// fails or comes back cut: once, the drive is read as ever; twice, it is not
// taken for a drive without them (no WWID, no name, no revision) but named
// by the adapter with the page that failed. A page the drive refuses
// (ILLEGAL REQUEST) is asked for once more too: refused once, the drive is
// read as ever; a refusal that stands says the drive does not offer it. A
// busy drive is asked again by the retry rule, through its budget of ten
// sends, and once more after it.
TEST_F(DiscoverNonVorelPhysicalDriveTest, AnIdentityPageThatFailsTwiceLeavesTheDriveUnread) {
    platform::setTimeScale(1e9);  // the retry rule's waits
    // INQUIRY requests to the drive: the walk's, the standard data, then
    // the pages 00h, 83h, 80h and B1h.
    struct Case {
        int after;
        int count;
        const char* reply;
        const char* unread;  // empty: the drive is read
    } cases[] = {
        {2, 1, R"("reply": "busy")", ""},
        {2, 2, R"("reply": "busy")", ""},
        {2, 10, R"("reply": "busy")", ""},
        {2, 11, R"("reply": "busy")", "INQUIRY VPD page 0x00 failed"},
        {2, 2, R"("reply": "shortReply", "bytes": 4)", "INQUIRY VPD page 0x00 came back cut short (4 bytes)"},
        {2, 2, R"("reply": "shortReply", "bytes": 0)", "INQUIRY VPD page 0x00 came back cut short (0 bytes)"},
        {3, 1, R"("reply": "checkCondition", "sense": {"key": 4, "asc": "0x44", "ascq": 0})", ""},
        {3, 2, R"("reply": "checkCondition", "sense": {"key": 4, "asc": "0x44", "ascq": 0})",
         "INQUIRY VPD page 0x83 failed"},
        {3, 2, R"("reply": "shortReply", "bytes": 4)", "INQUIRY VPD page 0x83 came back cut short (4 bytes)"},
        {5, 1, R"("reply": "taskSetFull")", ""},
        {5, 2, R"("reply": "timeOut")", "INQUIRY VPD page 0xB1 failed"},
        {5, 2, R"("reply": "shortReply", "bytes": 5)", "INQUIRY VPD page 0xB1 came back cut short (5 bytes)"},
        {2, 1, R"("reply": "checkCondition", "sense": {"key": 5, "asc": "0x20", "ascq": 0})", ""},
        {3, 1, R"("reply": "checkCondition", "sense": {"key": 5, "asc": "0x24", "ascq": 0})", ""},
        {5, 1, R"("reply": "checkCondition", "sense": {"key": 5, "asc": "0x24", "ascq": 0})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.after) + " " + std::to_string(c.count) + " " + c.reply);
        const std::string server = directDriveServer(R"("faults": [{"opcode": "0x12", "after": )" +
                                                     std::to_string(c.after) + R"(, "count": )" +
                                                     std::to_string(c.count) + ", " + c.reply + "}]");
        Devices found = adapters(server);
        ASSERT_EQ(found.size(), 1u);
        discoverDrives(found);
        const Devices drives = simtest::childrenOf<Schema::NonVorelPhysicalDrive>(*found[0]);
        if (*c.unread == '\0') {
            ASSERT_EQ(drives.size(), 1u);
            EXPECT_EQ(drives[0]->getAttributeString("ATTR_NAME_SERIAL_NUMBER"), "ZTS0000001");
            EXPECT_EQ(drives[0]->getAttributeString("ATTR_NAME_FIRMWARE_REVISION"), "S101");
            EXPECT_EQ(drives[0]->getAttributeString("ATTR_NAME_INTERFACE"), "ATTR_VALUE_INTERFACE_SAS_SSD");
            EXPECT_FALSE(found[0]->hasAttribute(Operations::kUnreadEndDevicesAttribute));
        } else {
            EXPECT_TRUE(drives.empty());
            EXPECT_EQ(found[0]->getAttributeString(Operations::kUnreadEndDevicesAttribute),
                      "SAS address 5000B5A0D0000001 on phy 0: " + std::string(c.unread));
        }
    }
    platform::setTimeScale(1);
}

// A SAS drive without a world wide name (it lists no identification page,
// or its page holds no name of one) is still the drive its INQUIRY and its
// serial number page describe: its model, serial number, revision and
// interface are published, its WWID is not.
TEST_F(DiscoverNonVorelPhysicalDriveTest, ADriveWithoutAWorldWideNameKeepsItsIdentity) {
    // Without the characteristics page (B1h) in its list, the drive's
    // rotation comes from MODE SENSE, which does not report it: rotating.
    const struct {
        const char* pages;  // the drive's raw pages
        const char* serial;
        const char* interface;
    } cases[] = {
        {R"({"00": "000000020080"})", "ZTS0000001", "ATTR_VALUE_INTERFACE_SAS"},
        {R"({"00": "00000003008083", "83": "00830000"})", "ZTS0000001", "ATTR_VALUE_INTERFACE_SAS"},
        {R"({"00": "0000000100"})", "", "ATTR_VALUE_INTERFACE_SAS"},
        // Only a vendor designator (T10 vendor identification), no name.
        {R"({"83": "008300100201000C5A454E5441524F2020202020"})", "ZTS0000001", "ATTR_VALUE_INTERFACE_SAS_SSD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages);
        const std::string server = directDriveServer(std::string(R"("vpdPages": )") + c.pages);
        Devices found = adapters(server);
        ASSERT_EQ(found.size(), 1u);
        discoverDrives(found);
        const Devices drives = simtest::childrenOf<Schema::NonVorelPhysicalDrive>(*found[0]);
        ASSERT_EQ(drives.size(), 1u);
        EXPECT_FALSE(drives[0]->hasAttribute("ATTR_NAME_WWID"));
        EXPECT_EQ(drives[0]->getAttributeString("ATTR_NAME_DRIVE_MODEL"), "ZENTARO ZT800SSD");
        EXPECT_EQ(drives[0]->getAttributeString("ATTR_NAME_SERIAL_NUMBER"), c.serial);
        EXPECT_EQ(drives[0]->getAttributeString("ATTR_NAME_FIRMWARE_REVISION"), "S101");
        EXPECT_EQ(drives[0]->getAttributeString("ATTR_NAME_INTERFACE"), c.interface);
        EXPECT_FALSE(found[0]->hasAttribute(Operations::kUnreadEndDevicesAttribute));
    }
}

// The walk's waits between DISCOVER requests pass on a clock of the test's.
class FakeRetryClock {
public:
    FakeRetryClock() { Interface::SysMod::setIoRetryClock(&clock_); }
    ~FakeRetryClock() { Interface::SysMod::setIoRetryClock(nullptr); }

private:
    testsupport::FakeClock clock_;
};

// End devices the adapter's topology shows but whose INQUIRY gives no
// device type are not published as drives; the adapter names them, each
// with why, in one line of its unread end devices attribute, and the other
// drives are discovered as ever. The attribute goes once every device is
// read again.
TEST_F(DiscoverNonVorelPhysicalDriveTest, EndDevicesThatCannotBeReadAreNamedOnTheAdapter) {
    const FakeRetryClock clock;
    struct Case {
        const char* fault;
        const char* why;
        int count;  // the INQUIRYs of this walk and the next
    } cases[] = {
        // Each sent once more.
        {R"("reply": "shortReply", "bytes": 0)", "INQUIRY answered with no data", 4},
        // The retry rule's whole budget (10 sends busy, 61 not ready), then
        // once more; the next walk's two go once each: the drive stayed so.
        {R"("reply": "busy")", "INQUIRY answered with status BUSY", 10 + 1 + 2},
        {R"("reply": "checkCondition", "sense": {"key": 2, "asc": "0x04", "ascq": 1})",
         "INQUIRY answered with status CHECK CONDITION, sense key 2h, ASC 04h, ASCQ 01h", 61 + 1 + 2},
        {R"("reply": "timeOut")", "INQUIRY did not complete", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // The SAS drive on phy 0 and the SATA drive behind the edge expander
        // fail every INQUIRY of this walk and of the next.
        std::string scenario = kServer;
        for (const std::string name : {R"("name": "direct", )", R"("name": "bay1", )"})
            scenario.replace(scenario.find(name), name.size(),
                             name + R"("faults": [{"opcode": "0x12", "count": )" + std::to_string(c.count) + ", " +
                                 c.fault + "}], ");
        Devices found = adapters(scenario);
        ASSERT_EQ(found.size(), 4u);
        const DevicePtr adapter = found[0];
        discoverDrives({adapter});
        const Devices drives = simtest::childrenOf<Schema::NonVorelPhysicalDrive>(*adapter);
        ASSERT_EQ(drives.size(), 1u);
        EXPECT_EQ(drives[0]->getAttributeString("ATTR_NAME_SERIAL_NUMBER"), "ZTH0000010");
        EXPECT_EQ(adapter->getAttributeString(Operations::kUnreadEndDevicesAttribute),
                  "SAS address 5000B5A0D0000001 on phy 0: " + std::string(c.why) +
                      "\nSAS address 5000B5A0D0000011 behind expander 5000B5A0E0000000: " + c.why);
        // Not among the devices of the map.
        Core::SysMod::PhysicalDeviceMap devices(dynamic_cast<Schema::HostBusAdapter&>(*adapter));
        EXPECT_EQ(std::distance(devices.beginAll(), devices.endAll()), 5);
        EXPECT_EQ(devices.unreadEndDevices().size(), 2u);

        // Both answer now.
        discoverDrives({adapter});
        EXPECT_EQ(simtest::childrenOf<Schema::NonVorelPhysicalDrive>(*adapter).size(), 3u);
        EXPECT_FALSE(adapter->hasAttribute(Operations::kUnreadEndDevicesAttribute));
    }
}

// Where every end device answers, the adapter has no such attribute.
TEST_F(DiscoverNonVorelPhysicalDriveTest, AnAdapterWhoseDevicesAllAnswerNamesNone) {
    const FakeRetryClock clock;
    Devices found = adapters(kServer);
    ASSERT_EQ(found.size(), 4u);
    discoverDrives(found);
    for (const DevicePtr& adapter : found) EXPECT_FALSE(adapter->hasAttribute(Operations::kUnreadEndDevicesAttribute));
}

TEST(UnreadEndDevice, NamedByItsAddressPlaceAndReason) {
    using namespace Interface::SysMod;
    struct Case {
        const char* protocolAddress;
        const char* parentAddress;
        const char* reason;
        const char* expected;
    } cases[] = {
        {"CSMI:3:5000B5A0D0000001", "CSMI:0:0000000000000000", "NO_DATA",
         "SAS address 5000B5A0D0000001 on phy 3: INQUIRY answered with no data"},
        {"CSMI:1:5000B5A0D0000011", "CSMI:1:5000B5A0E0000000", "SCSI_STATUS_08",
         "SAS address 5000B5A0D0000011 behind expander 5000B5A0E0000000: INQUIRY answered with status BUSY"},
        {"CSMI:0:5000B5A0D0000002", "CSMI:0:0000000000000000", "SCSI_STATUS_28",
         "SAS address 5000B5A0D0000002 on phy 0: INQUIRY answered with status TASK SET FULL"},
        {"CSMI:0:5000B5A0D0000002", "CSMI:0:0000000000000000", "SCSI_STATUS_7F",
         "SAS address 5000B5A0D0000002 on phy 0: INQUIRY answered with status 7Fh"},
        {"CSMI:7:5000B5A0D0000003", "", "REQUEST_FAILED",
         "SAS address 5000B5A0D0000003 on phy 7: INQUIRY did not complete"},
        // What ended it is kept beside the text, which stays as it was.
        {"CSMI:7:5000B5A0D0000003", "", "REQUEST_FAILED_ERROR_1117",
         "SAS address 5000B5A0D0000003 on phy 7: INQUIRY did not complete"},
        {"CSMI:7:5000B5A0D0000003", "", "REQUEST_FAILED_STATUS_1",
         "SAS address 5000B5A0D0000003 on phy 7: INQUIRY did not complete"},
        {"CSMI:7:5000B5A0D0000003", "", "REQUEST_FAILED_CUT_20",
         "SAS address 5000B5A0D0000003 on phy 7: INQUIRY did not complete"},
    };
    for (const Case& c : cases) {
        DeviceAddressFields fields;
        fields[FieldProtocolAddress] = c.protocolAddress;
        fields[FieldParentProtocolAddress] = c.parentAddress;
        fields[FieldAdapterStatus] = c.reason;
        fields[FieldDeviceKind] = "UNREAD_END_DEVICE";
        EXPECT_EQ(Operations::describeUnreadEndDevice(JoinDeviceAddress(fields)), c.expected);
    }
}

// The INQUIRY that left an end device unread, with the answer its address
// keeps, as facts: never a code the address does not carry.
TEST(UnreadEndDevice, KeepsTheAnswerOfItsInquiry) {
    using namespace Interface::SysMod;
    const auto answer = [](std::uint32_t lowLevel, std::uint32_t seconds, std::uint32_t command, std::uint32_t scsi,
                           std::uint32_t key, std::uint32_t asc, std::uint32_t ascq) {
        return Common::AnswerFields{lowLevel, seconds, command, scsi, key, asc, ascq};
    };
    struct Case {
        const char* reason;
        Common::AnswerFields answer;
        std::int64_t cutBytes;
    } cases[] = {
        {"REQUEST_FAILED_ERROR_1117", answer(1117, 0, 0, 0, 0, 0, 0), -1},
        {"REQUEST_FAILED_STATUS_1", answer(0, 0, 1, 0, 0, 0, 0), -1},
        // Its SSP record came back cut: the bytes that came, no error.
        {"REQUEST_FAILED_CUT_20", answer(0, 0, 0, 0, 0, 0, 0), 20},
        {"REQUEST_FAILED", answer(0, 0, 0, 0, 0, 0, 0), -1},
        {"NO_ANSWER_60", answer(0, 60, 0, 0, 0, 0, 0), -1},
        {"SCSI_STATUS_08", answer(0, 0, 0, 0x08, 0, 0, 0), -1},
        {"SCSI_STATUS_02_020401", answer(0, 0, 0, 0x02, 0x2, 0x04, 0x01), -1},
        {"NO_DATA", answer(0, 0, 0, 0, 0, 0, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        DeviceAddressFields fields;
        fields[FieldProtocolAddress] = "CSMI:7:5000B5A0D0000003";
        fields[FieldAdapterStatus] = c.reason;
        fields[FieldDeviceKind] = "UNREAD_END_DEVICE";
        const Common::FailedRequest failed = Operations::unreadEndDeviceRequest(JoinDeviceAddress(fields));
        EXPECT_EQ(failed.kind, "scsi");
        EXPECT_EQ(failed.opcode, 0x12);
        EXPECT_EQ(failed.vpdPage, -1);
        EXPECT_EQ(failed.answer.lowLevel, c.answer.lowLevel);
        EXPECT_EQ(failed.answer.noAnswerSeconds, c.answer.noAnswerSeconds);
        EXPECT_EQ(failed.answer.command, c.answer.command);
        EXPECT_EQ(failed.answer.scsi, c.answer.scsi);
        EXPECT_EQ(failed.answer.senseKey, c.answer.senseKey);
        EXPECT_EQ(failed.answer.asc, c.answer.asc);
        EXPECT_EQ(failed.answer.ascq, c.answer.ascq);
        EXPECT_EQ(failed.cutBytes, c.cutBytes);
    }
}

// The drive on the second NVMe adapter answers natively. Its Identify
// Controller, Identify Namespace or a later serial re-read come back cut
// short (the NvmeMini request succeeds with fewer bytes): nothing past what
// came back is read as the drive's. A controller answer without its fields
// is no answer: the drive is read through the operating system, and when
// nothing reads it, the adapter names it.
TEST_F(DiscoverNonVorelPhysicalDriveTest, AnNvmeAnswerCutShortIsNeverReadPastItsEnd) {
    struct Case {
        const char* what;
        const char* adapterFault;  // the NvmeMini requests of the adapter, in order
        const char* driveMembers;
        const char* diskFault;
        bool published;
        const char* method;
        const char* blocks;  // "none": not published
        const char* unread;
    } cases[] = {
        {"the controller's 64 bytes", R"("reply": "shortReply", "bytes": 216, "count": 1)", "", "", true,
         "ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_WIND10SDK", "937703088", ""},
        {"no controller data", R"("reply": "shortReply", "bytes": 152, "count": 1)", "", "", true,
         "ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_WIND10SDK", "937703088", ""},
        // The operating system's identify counts no namespace, the disk
        // takes no SCSI pass-through.
        {"the controller's 64 bytes, and no other way", R"("reply": "shortReply", "bytes": 216)",
         R"("namespaces": 0, )", R"(, "faults": [{"on": "ioctl", "controlCode": "0x4D014", "error": 1117}])", false,
         "ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_NONE", "none", R"(NVMe drive \\.\PhysicalDrive2: Identify Controller came back with 64 of 4096 bytes)"},
        {"the namespace's 100 bytes", R"("reply": "shortReply", "bytes": 252, "after": 1, "count": 1)", "", "", true,
         "ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_NATIVE", "none", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string scenario = kServer;
        const std::string adapter = R"("name": "nvme1", )";
        scenario.replace(scenario.find(adapter), adapter.size(),
                         adapter + R"("faults": [{"on": "ioctl", "controlCode": "0x4D008", )" + c.adapterFault + "}], ");
        const std::string drive = R"("name": "nv2", )";
        scenario.replace(scenario.find(drive), drive.size(), drive + c.driveMembers);
        const std::string disk = R"("busType": "nvme", "blocks": 937703088)";
        scenario.replace(scenario.find(disk), disk.size(), disk + c.diskFault);
        Devices found = adapters(scenario);
        ASSERT_EQ(found.size(), 4u);
        discoverDrives({found[2]});
        const Devices drives = simtest::childrenOf<Schema::NonVorelPhysicalDrive>(*found[2]);
        EXPECT_EQ(found[2]->getAttributeString("ATTR_NAME_NVME_DATA_EXTRACTION_METHOD"), c.method);
        EXPECT_EQ(found[2]->getAttributeString(Operations::kUnreadEndDevicesAttribute), c.unread);
        ASSERT_EQ(drives.size(), c.published ? 1u : 0u);
        if (!c.published) continue;
        EXPECT_EQ(drives[0]->getAttributeString("ATTR_NAME_SERIAL_NUMBER"), "VSKN00000A03");
        EXPECT_EQ(drives[0]->getAttributeString("ATTR_NAME_FIRMWARE_REVISION"), "VN100");
        EXPECT_EQ(drives[0]->hasAttribute("ATTR_NAME_TOTAL_BLOCKS") ? drives[0]->getAttributeString("ATTR_NAME_TOTAL_BLOCKS")
                                                                  : "none",
                  c.blocks);
    }
}

// A serial number re-read natively whose answer ends before the serial
// number's end reads no serial number: a drive never passes the re-check
// on bytes it did not send.
TEST_F(DiscoverNonVorelPhysicalDriveTest, AnNvmeSerialReReadCutShortReadsNone) {
    struct Case {
        std::uint32_t bytes;  // of the re-read's NvmeMini buffer
        const char* serial;
    } cases[] = {{152 + 16, ""}, {152, ""}, {152 + 24, "VSKN00000A03"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string scenario = kServer;
        const std::string adapter = R"("name": "nvme1", )";
        scenario.replace(scenario.find(adapter), adapter.size(),
                         adapter + R"("faults": [{"on": "ioctl", "controlCode": "0x4D008", "reply": "shortReply", "bytes": )" +
                             std::to_string(c.bytes) + R"(, "after": 2}], )");
        Devices found = adapters(scenario);
        ASSERT_EQ(found.size(), 4u);
        discoverDrives({found[2]});
        const Devices drives = simtest::childrenOf<Schema::NonVorelPhysicalDrive>(*found[2]);
        ASSERT_EQ(drives.size(), 1u);
        auto& drive = dynamic_cast<Schema::NonVorelPhysicalDrive&>(*drives[0]);
        ASSERT_EQ(drive.GetSerialSource(), Schema::NonVorelPhysicalDrive::SerialSource::NvmeIdentify);
        std::string now = "-";
        EXPECT_TRUE(Operations::readNonVorelDriveSerialNumber(drive, now));
        EXPECT_EQ(now, c.serial);
    }
}

// A drive whose transport fills the whole unit serial number page but counts
// only the first bytes as arrived (the driver's count is what came): the
// serial number is read when the count holds it whole, and a serial number
// the count cuts is none (never a shorter one, nor one read as far as the
// page length or the length asked).
class SerialPageCountedShort : public Schema::NonVorelPhysicalDrive {
public:
    explicit SerialPageCountedShort(std::uint32_t counted)
        : Schema::NonVorelPhysicalDrive("drive", "drive"), counted_(counted) {}
    using ConcreteSCSIDevice::send;
    bool send(ScsiCommand& command) override {
        Interface::SysMod::Command::SCSIRequest& request = *command.request();
        const std::string page = std::string("\x00\x80\x00\x14", 4) + "ZTS0000001ABCDEFGHIJ";
        std::memcpy(request.data, page.data(), std::min<std::size_t>(page.size(), request.dataLength));
        request.transferred = std::min(counted_, request.dataLength);
        request.scsiStatus = 0;
        return true;
    }

private:
    std::uint32_t counted_;
};

TEST(UnitSerialNumberPage, AReReadIsBoundedByTheBytesTheTransportCounted) {
    struct Case {
        std::uint32_t counted;
        const char* serial;
    } cases[] = {{24, "ZTS0000001ABCDEFGHIJ"}, {23, ""}, {10, ""}, {4, ""}, {0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counted);
        SerialPageCountedShort drive(c.counted);
        drive.SetSerialSource(Schema::NonVorelPhysicalDrive::SerialSource::UnitSerialNumberPage);
        std::string now = "-";
        EXPECT_TRUE(Operations::readNonVorelDriveSerialNumber(drive, now));
        EXPECT_EQ(now, c.serial);
    }
}
