// Extended drive information on drives behind host bus adapters: a SAS SSD
// (log pages 00h, 11h, 15h, 2Fh), a SATA SSD (log directory and device
// statistics) and an NVMe drive (its health log), all from the simulated
// drives; the filter; and the supported-log text.
#include "varn/operations/readers/read_extended_info.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../simulated_server.h"
#include "varn/operations/discovery/discover_host_bus_adapter.h"
#include "varn/operations/discovery/discover_non_vorel_physical_drive.h"
#include "varn/operations/readers/nvme_health_info.h"
#include "varn/schema/host_bus_adapter.h"
#include "varn/schema/non_vorel_physical_drive.h"

namespace {

using simtest::DevicePtr;
using simtest::Devices;

// One drive for each way of reading: the SAS SSD, the NVMe drive and the SATA SSD sit behind
// different adapters and report different interfaces, which the fixture uses as keys. The SAS and
// SATA drives share 3 percent used and 15,000 minutes (250 hours), so both must arrive at the same
// remaining days. The power cycle count of 4294967295 has all 32 bits set, to show how such a
// count is published.
const char* kServer = R"({"adapters": [
  {"name": "sas", "kind": "csmiHba", "interfacePath": "\\\\?\\pci#sas", "instanceId": "PCI\\VEN_1D5A&DEV_0C01\\1",
   "pci": {"vendor": "1D5A", "device": "0C01", "subsystem": "0B52"}, "service": "LSI_SAS2",
   "driverVersion": "4.0.0.0", "slot": 4, "location": "PCI bus 48, device 0, function 0",
   "description": "Kavel SH100 HBA",
   "sasTopology": {"sasAddress": "5000B5A0A0000000", "phys": [
     {"attached": {"kind": "sasDrive", "name": "ssd", "sasAddress": "5000B5A0D0000001", "vendor": "ZENTARO",
                   "product": "ZT800SSD", "revision": "S101", "serial": "ZTS0000001", "rotationRate": 1,
                   "blocks": 1562824368,
                   "health": {"percentageUsed": 3, "powerOnMinutes": 15000, "powerCycles": 4294967295}}}]}},
  {"name": "nvme", "kind": "nvmeController", "interfacePath": "\\\\?\\pci#nvme", "instanceId": "PCI\\VEN_1D5A&DEV_0E01\\1",
   "pci": {"vendor": "1D5A", "device": "0E01", "subsystem": "00E1"}, "service": "stornvme",
   "driverVersion": "10.0.20348.1", "slot": 6, "location": "PCI bus 64, device 0, function 0",
   "description": "Kavel NV200 NVMe controller",
   "devices": [
     {"kind": "nvmeDrive", "name": "nv0", "serialNumber": "VSKN00000A01", "model": "VESKA VN960",
      "firmwareRevision": "VN100", "namespaceBlocks": 1875385008, "eui64": "00A0B5D0000000A1",
      "temperature": 320, "percentageUsed": 97, "powerOnHours": 10000}],
   "disks": [
     {"name": "nvdisk0", "device": "nv0", "instanceId": "SCSI\\DISK&VEN_NVME&PROD_VESKA_VN960\\5&1&0&000000",
      "busType": "nvme", "blocks": 1875385008}]},
  {"name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\pci#port", "instanceId": "PCI\\VEN_1D5A&DEV_0A40\\1",
   "pci": {"vendor": "1D5A", "device": "0A40", "subsystem": "0040"}, "service": "kvlport",
   "driverVersion": "2.1.0.0", "location": "PCI bus 5, device 1, function 0", "description": "Kavel SP100 SATA port",
   "devices": [{"kind": "sataDrive", "name": "boot", "scsiAddress": "0:0:0", "model": "ZENTARO ZT480SSD",
                "serial": "ZTB0000001", "revision": "ZB01A002", "worldWideName": "5000B5A0F0000001",
                "rotationRate": 1, "sectors": 937703088, "health": {"percentageUsed": 3, "powerOnMinutes": 15000}}],
   "disks": [{"name": "bootdisk", "device": "boot", "instanceId": "SCSI\\DISK&VEN_ZENTARO&PROD_ZT480SSD\\5&3&0&000000",
              "busType": "sata"}]}
]})";

// A SAS SSD and a SATA SSD that keep the vendor wear log (page 36h, log B6h);
// the SAS drive's second LOG SENSE fails when asked to.
std::string wearLogServer(const std::string& sasFaults) {
    // sasFaults is pasted in as the value of "faults", so it must be a complete JSON list, "[]"
    // when nothing is to fail. Neither drive has a percentageUsed here; the wear comes from
    // enduranceUsedHundredths, where 770 means 7.70 percent.
    return R"({"adapters": [
  {"name": "sas", "kind": "csmiHba", "interfacePath": "\\\\?\\pci#sas", "instanceId": "PCI\\VEN_1D5A&DEV_0C01\\1",
   "pci": {"vendor": "1D5A", "device": "0C01", "subsystem": "0B52"}, "service": "LSI_SAS2",
   "sasTopology": {"sasAddress": "5000B5A0A0000000", "phys": [
     {"attached": {"kind": "sasDrive", "name": "ssd", "sasAddress": "5000B5A0D0000001", "rotationRate": 1,
                   "faults": )" + sasFaults + R"(,
                   "health": {"powerOnMinutes": 15000,
                              "wearLog": {"powerOnHours": 250, "enduranceUsedHundredths": 770}}}}]}},
  {"name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\pci#port", "instanceId": "PCI\\VEN_1D5A&DEV_0A40\\1",
   "pci": {"vendor": "1D5A", "device": "0A40", "subsystem": "0040"}, "service": "kvlport",
   "driverVersion": "2.1.0.0", "location": "PCI bus 5, device 1, function 0", "description": "Kavel SP100 SATA port",
   "devices": [{"kind": "sataDrive", "name": "boot", "scsiAddress": "0:0:0", "model": "ZENTARO ZT480SSD",
                "serial": "ZTB0000001", "revision": "ZB01A002", "worldWideName": "5000B5A0F0000001",
                "rotationRate": 1, "sectors": 937703088,
                "health": {"wearLog": {"powerOnHours": 9000, "enduranceUsedHundredths": 4000, "full": true}}}],
   "disks": [{"name": "bootdisk", "device": "boot", "instanceId": "SCSI\\DISK&VEN_ZENTARO&PROD_ZT480SSD\\5&3&0&000000",
              "busType": "sata"}]}
]})";
}

// Loads a scenario, discovers the adapters and then the drives below them, and files the drives by
// interface for the tests to pick from. A test that needs another scenario tears the server down,
// calls the base SetUp and then start.
class ExtendedInfoOnHbaDrives : public simtest::SimulatedServer {
protected:
    void SetUp() override {
        SimulatedServer::SetUp();
        start(kServer);
    }
    void start(const std::string& scenario) {
        // Drops the drives of an earlier scenario first, so that a load that fails cannot leave a
        // test working on stale ones.
        found.clear();
        // A failed ASSERT leaves only this helper, not the test that called it. The test then
        // stops at its own check of the drive, since found is empty.
        ASSERT_TRUE(load(scenario, [] {
            Core::addDeviceClass<Schema::HostBusAdapter>("Schema::HostBusAdapter");
            Core::addDeviceClass<Schema::NonVorelPhysicalDrive>("Schema::NonVorelPhysicalDrive");
        }));
        Operations::DiscoverHostBusAdapter discover;
        discover.visit(dynamic_cast<Schema::ModRoot&>(*root));
        Operations::DiscoverNonVorelPhysicalDrive drives;
        // The adapters exist below the root only after the visit above. The reference cast throws
        // std::bad_cast if a child of the root is anything but a host bus adapter.
        for (const DevicePtr& adapter : simtest::children(*root)) {
            drives.visit(dynamic_cast<Schema::HostBusAdapter&>(*adapter));
            // The interface is the key, so a second drive with the same interface would replace
            // the first; a scenario for this fixture needs a different interface for each drive it
            // wants to look up.
            for (const DevicePtr& drive : simtest::childrenOf<Schema::NonVorelPhysicalDrive>(*adapter))
                found[drive->getAttributeString("ATTR_NAME_INTERFACE")] = drive;
        }
    }
    // Runs the operation through the drive's PerformOperation rather than by a direct visit. The
    // returned status is that of the operation; the values read are published on the drive.
    Core::OperationReturn read(const DevicePtr& drive) {
        Common::shared_ptr<Core::DeviceOperation> operation(new Operations::ReadExtendedInfo());
        return drive->PerformOperation(operation);
    }
    // Reports a missing drive together with the interfaces that were found, then returns null.
    // ADD_FAILURE does not end the test, so callers still have to ASSERT_TRUE the pointer.
    DevicePtr drive(const std::string& interface) {
        auto at = found.find(interface);
        if (at == found.end()) {
            std::string all;
            for (const auto& [name, d] : found) all += name + " ";
            ADD_FAILURE() << "no drive with " << interface << "; found " << all;
            return {};
        }
        return at->second;
    }
    std::map<std::string, DevicePtr> found;
};

// Compares only the attributes listed and says nothing of further ones, so a test that needs an
// attribute to be absent checks that separately. Values are compared as text, which makes the
// number format part of the expectation: "3.000000" and "3" differ.
void expectAttributes(const DevicePtr& drive, const std::map<std::string, std::string>& expected) {
    for (const auto& [name, value] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(drive->getAttributeString(name), value);
    }
}

TEST_F(ExtendedInfoOnHbaDrives, SasSsdFromItsLogPages) {
    DevicePtr ssd = drive("ATTR_VALUE_INTERFACE_SAS_SSD");
    ASSERT_TRUE(ssd);
    EXPECT_EQ(read(ssd).getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    // 15,000 minutes make 250 hours. At 3 percent used in 250 hours, the other 97 percent last 250
    // x 97 / 3 = 8,083 hours, which is 336 whole days and well clear of the 56-day warning. The
    // power cycle count 4294967295 comes out as -1, its value as a signed 32-bit number.
    expectAttributes(ssd, {
                              {"ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST", "00 0d 11 15 2f "},
                              {"ATTR_NAME_EXINFO_SUPPORTED", "ATTR_VALUE_EXINFO_SUPPORTED_TRUE"},
                              {"ATTR_NAME_EXINFO_SSD_UTILIZATION", "3.000000"},
                              {"ATTR_NAME_EXINFO_POWER_ON_HOURS", "250"},
                              {"ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT",
                               "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE"},
                              {"ATTR_NAME_EXINFO_POWER_CYCLES", "-1"},
                              {"ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT", "336"},
                              {"ATTR_NAME_EXINFO_HAS_56DAY_WARNING", "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE"},
                              {"ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING",
                               "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE"},
                          });
    // This drive lists no page 36h, and the fullness of the log is published only for the drives
    // with a wear log in the test further down.
    EXPECT_FALSE(ssd->hasAttribute("ATTR_NAME_EXINFO_LOG_FULL"));
}

TEST_F(ExtendedInfoOnHbaDrives, SataSsdFromItsDeviceStatistics) {
    DevicePtr ssd = drive("ATTR_VALUE_INTERFACE_SATA_SSD");
    ASSERT_TRUE(ssd);
    EXPECT_EQ(read(ssd).getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    // The same wear and hours as the SAS drive give the same 336 days, but the utilization is
    // published here without decimals.
    expectAttributes(ssd, {
                              {"ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST", "00 04 30 d0 "},
                              {"ATTR_NAME_EXINFO_SUPPORTED", "ATTR_VALUE_EXINFO_SUPPORTED_TRUE"},
                              {"ATTR_NAME_EXINFO_SSD_UTILIZATION", "3"},
                              {"ATTR_NAME_EXINFO_POWER_ON_HOURS", "250"},
                              {"ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT", "336"},
                          });
}

// Each row loads the wear log scenario afresh and reads one drive of it. The SAS drive's 250 hours
// would also follow from its 15,000 minutes, so the utilization of 7.70 percent and the log-full
// attribute are what show that page 36h was the source.
TEST_F(ExtendedInfoOnHbaDrives, SolidStateDrivesFromTheirWearLogs) {
    struct Case {
        const char* what;
        const char* interface;
        std::string sasFaults;
        std::map<std::string, std::string> expected;
        // Attributes that must not be on the drive after the read, for the row where the listed
        // page fails.
        std::vector<std::string> absent;
    };
    // In the second row the fault lets one LOG SENSE pass, the list of supported pages, and fails
    // just the next one. A further request for page 15h would be answered again, so the missing
    // power-on hours show that none was made. The operation still reports success, and the drive
    // is marked as not supporting extended information.
    const std::vector<Case> cases = {
        {"SAS: page 36h", "ATTR_VALUE_INTERFACE_SAS_SSD", "[]",
         {{"ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST", "00 0d 15 2f 36 "},
          {"ATTR_NAME_EXINFO_SUPPORTED", "ATTR_VALUE_EXINFO_SUPPORTED_TRUE"},
          {"ATTR_NAME_EXINFO_POWER_ON_HOURS", "250"},
          {"ATTR_NAME_EXINFO_SSD_UTILIZATION", "7.700000"},
          {"ATTR_NAME_EXINFO_LOG_FULL", "ATTR_VALUE_EXINFO_LOG_FULL_FALSE"}},
         {}},
        {"SAS: page 36h listed but not returned, page 15h is not tried", "ATTR_VALUE_INTERFACE_SAS_SSD",
         R"([{"opcode": "0x4D", "after": 1, "count": 1, "reply": "checkCondition",
              "sense": {"key": 5, "asc": "0x24", "ascq": 0}}])",
         {{"ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST", "00 0d 15 2f 36 "},
          {"ATTR_NAME_EXINFO_SUPPORTED", "ATTR_VALUE_EXINFO_SUPPORTED_FALSE"}},
         {"ATTR_NAME_EXINFO_POWER_ON_HOURS", "ATTR_NAME_EXINFO_SSD_UTILIZATION", "ATTR_NAME_EXINFO_LOG_FULL"}},
        {"SATA: log B6h, full", "ATTR_VALUE_INTERFACE_SATA_SSD", "[]",
         {{"ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST", "00 30 b6 d0 "},
          {"ATTR_NAME_EXINFO_SUPPORTED", "ATTR_VALUE_EXINFO_SUPPORTED_TRUE"},
          {"ATTR_NAME_EXINFO_POWER_ON_HOURS", "9000"},
          {"ATTR_NAME_EXINFO_SSD_UTILIZATION", "40.000000"},
          {"ATTR_NAME_EXINFO_LOG_FULL", "ATTR_VALUE_EXINFO_LOG_FULL_TRUE"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        // Calls the base class's SetUp on purpose: the fixture's own would load kServer as well,
        // before start loads the scenario of this row.
        SimulatedServer::SetUp();
        start(wearLogServer(c.sasFaults));
        DevicePtr ssd = drive(c.interface);
        ASSERT_TRUE(ssd);
        EXPECT_EQ(read(ssd).getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
        expectAttributes(ssd, c.expected);
        for (const std::string& name : c.absent) EXPECT_FALSE(ssd->hasAttribute(name)) << name;
    }
}

TEST_F(ExtendedInfoOnHbaDrives, NvmeDriveFromItsHealthLog) {
    DevicePtr nvme;
    // Matches on a part of the name, so the exact interface is left to the expectations below,
    // which check it as an attribute.
    for (const auto& [name, d] : found)
        if (name.find("NVME") != std::string::npos) nvme = d;
    ASSERT_TRUE(nvme);
    EXPECT_EQ(read(nvme).getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    // The status here is the drive's, not the operation's. 320 kelvin less 273 gives 47 degrees.
    // With 97 percent used in 10,000 hours, the last 3 percent last 10,000 x 3 / 97 = 309 hours,
    // or 12 whole days, which is under 56 and sets that warning. Only 3 percent being left gives
    // the 5 percent warning, while the wearout trip stays false below 100 percent used.
    expectAttributes(nvme, {
                               {"ATTR_NAME_INTERFACE", "ATTR_VALUE_INTERFACE_NVME_SSD"},
                               {"ATTR_NAME_EXINFO_SUPPORTED", "ATTR_VALUE_EXINFO_SUPPORTED_TRUE"},
                               {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
                               {"ATTR_NAME_CURRENT_TEMPERATURE", "47"},
                               {"ATTR_NAME_EXINFO_SSD_UTILIZATION", "97"},
                               {"ATTR_NAME_EXINFO_POWER_ON_HOURS", "10000"},
                               {"ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT", "12"},
                               {"ATTR_NAME_EXINFO_HAS_56DAY_WARNING", "ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE"},
                               {"ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING",
                                "ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_5PERCENT"},
                               {"ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT",
                                "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE"},
                           });
}

// The drive's first health log comes back with 64 of its 512 bytes: that is
// no log (none of its power-on hours arrived), so the reader takes the log
// from the system's storage query instead of decoding what never came.
TEST_F(ExtendedInfoOnHbaDrives, NvmeHealthLogCutShortIsNotDecoded) {
    std::string server = kServer;
    const std::string anchor = R"("powerOnHours": 10000)";
    ASSERT_NE(server.find(anchor), std::string::npos);
    // Keeps the anchor and adds the fault as the drive's next member. With a count of 1 only the
    // first health log is cut short.
    server.replace(server.find(anchor), anchor.size(),
                   anchor + R"(, "faults": [{"opcode": "0x02", "reply": "shortReply", "bytes": 64, "count": 1}])");
    TearDown();
    SimulatedServer::SetUp();
    start(server);
    DevicePtr nvme = drive("ATTR_VALUE_INTERFACE_NVME_SSD");
    ASSERT_TRUE(nvme);
    EXPECT_EQ(read(nvme).getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    expectAttributes(nvme, {
                               {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
                               {"ATTR_NAME_CURRENT_TEMPERATURE", "47"},
                               {"ATTR_NAME_EXINFO_SSD_UTILIZATION", "97"},
                               {"ATTR_NAME_EXINFO_POWER_ON_HOURS", "10000"},
                           });
    // The local name hides the fixture's member, and is already in scope in its own initializer,
    // so the path of the trace file has to be reached through this.
    const std::string trace = simtest::readFile(this->trace);
    // The values above equal those of an undisturbed read, so only the trace shows that the short
    // reply really took place.
    EXPECT_NE(trace.find("(fault shortReply) -> type=0 code=0x00 data=64"), std::string::npos) << trace;
}

TEST_F(ExtendedInfoOnHbaDrives, FilterAdmitsOnlySolidStateAndNvmeInterfaces) {
    Operations::ReadExtendedInfo operation;
    DevicePtr ssd = drive("ATTR_VALUE_INTERFACE_SAS_SSD");
    ASSERT_TRUE(ssd);
    // One discovered drive serves all rows, with its interface attribute overwritten or removed
    // each time, since the verdict is to follow that attribute and not the hardware behind it. An
    // NVMe interface is admitted even for a hard disk, while SAS and SATA need the solid-state
    // form; a drive without an interface is refused.
    struct Case {
        const char* interface;  // null: none
        bool available;
    } cases[] = {{"ATTR_VALUE_INTERFACE_SAS_SSD", true},     {"ATTR_VALUE_INTERFACE_SATA_SSD_4K", true},
                 {"ATTR_VALUE_INTERFACE_NVME_HDD", true},    {"ATTR_VALUE_INTERFACE_SAS", false},
                 {"ATTR_VALUE_INTERFACE_SATA", false},       {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interface ? c.interface : "none");
        if (c.interface)
            ssd->setAttribute(Core::Attribute("ATTR_NAME_INTERFACE", Core::AttributeValue(c.interface)));
        else
            ssd->removeAttribute("ATTR_NAME_INTERFACE");
        Core::FilterReturn verdict = operation.pFilterImpl()->apply(ssd);
        EXPECT_EQ(verdict.available, c.available);
        if (!c.available) {
            EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"),
                      "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        }
    }
}

TEST(SupportedLogText, AscendingCodesEachWithABlank) {
    // A bitmap of 256 codes, 32 bytes of 8 bits. An empty one gives an empty text, not a lone
    // blank.
    std::uint8_t codes[32] = {};
    EXPECT_EQ(Operations::supportedLogText(codes), "");
    // Code c is bit c % 8, counted from the lowest, of byte c / 8: 0x36 is 54 and so bit 6 of byte
    // 6. The codes 0x00 and 0xFF take the first and the last bit of the map, so both ends are
    // covered.
    for (unsigned code : {0x00u, 0x02u, 0x0Du, 0x2Fu, 0x36u, 0xFFu}) codes[code / 8] |= std::uint8_t(1u << (code % 8));
    EXPECT_EQ(Operations::supportedLogText(codes), "00 02 0d 2f 36 ff ");
}

TEST(NvmeHealthAttributes, WarningsTemperatureAndTrip) {
    // The rows around 273 kelvin fix the limit of the temperature: 272 publishes none, 273 gives 0
    // and 274 gives 1, so a reported 0 kelvin is no reading either. Either warning bit alone turns
    // the status into a predictive failure, whatever the wear.
    struct Case {
        const char* what;
        std::uint8_t warning;
        std::uint16_t kelvin;
        std::uint8_t used;
        const char* status;
        const char* temperature;  // null: none published
        const char* trip;
    } cases[] = {
        {"volatile memory backup only", 0x10, 320, 3, "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE", "47",
         "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE"},
        {"no temperature reported", 0x00, 0, 3, "ATTR_VALUE_STATUS_OK", nullptr,
         "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE"},
        {"below freezing point reading", 0x00, 200, 3, "ATTR_VALUE_STATUS_OK", nullptr,
         "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE"},
        {"at the freezing point: 0 degrees", 0x00, 273, 3, "ATTR_VALUE_STATUS_OK", "0",
         "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE"},
        {"one degree above freezing", 0x00, 274, 3, "ATTR_VALUE_STATUS_OK", "1",
         "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE"},
        {"just below freezing: no reading", 0x00, 272, 3, "ATTR_VALUE_STATUS_OK", nullptr,
         "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE"},
        {"worn out and degraded", 0x04, 300, 100, "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE", "27",
         "ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_TRUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new drive for each row, made without a server, so that no attribute of an earlier row
        // can satisfy or spoil the checks for absence.
        Common::shared_ptr<Core::Device> drive(new Schema::NonVorelPhysicalDrive("", ""));
        std::vector<std::uint8_t> log(512, 0);
        log[0] = c.warning;
        // The temperature is stored low byte first: 320 is 0x0140, so byte 1 holds 0x40 and byte 2
        // holds 0x01.
        log[1] = static_cast<std::uint8_t>(c.kelvin);
        log[2] = static_cast<std::uint8_t>(c.kelvin >> 8);
        log[5] = c.used;
        // The lowest byte of the power-on hours, here 100 hours, which the estimate of the
        // remaining days needs besides the percentage used.
        log[128] = 100;
        Operations::publishNVMEHealthAttributes(*drive, log);
        EXPECT_EQ(drive->getAttributeString("ATTR_NAME_STATUS"), c.status);
        EXPECT_EQ(drive->hasAttribute("ATTR_NAME_CURRENT_TEMPERATURE"), c.temperature != nullptr);
        if (c.temperature) {
            EXPECT_EQ(drive->getAttributeString("ATTR_NAME_CURRENT_TEMPERATURE"), c.temperature);
        }
        EXPECT_EQ(drive->getAttributeString("ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT"), c.trip);
        // The warning 0x04 picks out the worn-out row, the only one with 100 percent used, and
        // that row must carry no 56-day attribute. A new row that has one of the two values
        // without the other needs an expectation of its own here.
        EXPECT_EQ(drive->hasAttribute("ATTR_NAME_EXINFO_HAS_56DAY_WARNING"), c.warning != 0x04);
    }
}

}  // namespace
