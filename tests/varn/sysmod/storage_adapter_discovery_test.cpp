#include "varn/sysmod/storage_adapter_discovery.h"

#include <gtest/gtest.h>

#include <optional>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "sim/machine.h"
#include "sim/storage/storage_stack.h"
#include "varn/common/debug_log.h"

namespace {

using namespace Interface::SysMod;
using namespace Interface::SysMod::Discovery;
using Bytes = std::vector<std::uint8_t>;

// ---- Texts ----------------------------------------------------------------

TEST(AdapterDiscoveryTexts, PciLocation) {
    // The field is ten hex digits: four for the segment, then two each for bus, device and
    // function. The text names no segment, so that part stays FFFF. Bus 255, device 31, function 7
    // gives FF, 1F and 07; bus 258 is 0x102 and keeps only 02. A text that does not match as a
    // whole, including one in lower case, yields ten F digits rather than a partial location.
    struct Row {
        const char* location;
        const char* field;
    } rows[] = {
        {"PCI bus 3, device 0, function 1", "FFFF030001"},
        {"PCI bus 255, device 31, function 7", "FFFFFF1F07"},
        {"PCI bus 258, device 0, function 0", "FFFF020000"},  // the low byte of each number
        {"PCI  bus 3,device 4, function 5", "FFFF030405"},    // blanks match any white space, or none
        {"PCI bus 3, device 0", "FFFFFFFFFF"},
        {"Channel 1", "FFFFFFFFFF"},
        {"pci bus 3, device 0, function 1", "FFFFFFFFFF"},
        {"", "FFFFFFFFFF"},
    };
    for (const Row& r : rows) EXPECT_EQ(formatPciLocation(r.location), r.field) << r.location;
}

TEST(AdapterDiscoveryTexts, HardwareIds) {
    // The subsystem part of a hardware id holds the device before the vendor, so 0B02C0DE comes
    // out as C0DE0B02, the same vendor-first order as the PCI id. Hex digits are raised to upper
    // case. An id without the subsystem part is refused and fills neither field, while the exact
    // service name ATAPI accepts an id of another form, even an empty one, and gives zeros.
    struct Row {
        const char* id;
        const char* service;
        bool result;
        const char* field0;
        const char* field1;
    } rows[] = {
        {"PCI\\VEN_C0DE&DEV_0a01&SUBSYS_0B02C0DE&REV_01", "ZJCISSS3", true, "C0DE0A01", "C0DE0B02"},
        {"PCI\\VEN_C0DE&DEV_0A01&SUBSYS_0B02C0DE", "X", true, "C0DE0A01", "C0DE0B02"},
        {"PCI\\VEN_C0DE&DEV_0A01", "X", false, "", ""},
        {"IDE\\DiskVendor_Model", "ATAPI", true, "00000000", "00000000"},
        {"IDE\\DiskVendor_Model", "ATAPI2", false, "", ""},
        {"", "ATAPI", true, "00000000", "00000000"},
    };
    for (const Row& r : rows) {
        // Fresh fields for each row: after a refusal both must still be empty, which values left
        // from an earlier row would hide.
        DeviceAddressFields fields;
        EXPECT_EQ(parseHardwareId(r.id, r.service, fields), r.result) << r.id;
        EXPECT_EQ(fields[FieldPciId], r.field0) << r.id;
        EXPECT_EQ(fields[FieldPciSubsystemId], r.field1) << r.id;
    }
}

TEST(AdapterDiscoveryTexts, SlotTexts) {
    // Slot 0 means no slot is known, whichever form is asked for.
    EXPECT_EQ(slotText(0, false), "UNKNOWN");
    EXPECT_EQ(slotText(0, true), "UNKNOWN");
    EXPECT_EQ(slotText(300, false), "S:300");
    EXPECT_EQ(slotText(7, true), "C:0:0:0:0:0:07");
    // In the long form the last two decimal digits stay together and each digit before them gets
    // its own place: 1234 becomes 1, 2 and 34, with zeros in front. Five digits still fit, as the
    // next line shows; a sixth turns every place into UNKNOWN instead of cutting the number.
    EXPECT_EQ(slotText(1234, true), "C:0:0:0:1:2:34");
    EXPECT_EQ(slotText(98765, true), "C:0:0:9:8:7:65");
    EXPECT_EQ(slotText(123456, true), "C:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN");
}

TEST(AdapterDiscoveryTexts, DriverTable) {
    // The count pins the table's size, so adding or removing a driver must be matched here even if
    // none of the sampled names below changes.
    EXPECT_EQ(adapterDriverTable().size(), 20u);
    struct Row {
        const char* service;
        bool known;
        EnStorageAdapterType kind;
    } rows[] = {
        {"ZJCISSS3", true, AdapterArrayController}, {"ZJCISSS", true, AdapterArrayController},
        {"VORELDQ2A", true, AdapterArrayController}, {"ARCHBA", true, AdapterSisController},
        {"LSI_SAS2", true, AdapterCsmiHba},          {"VORELSAMD", true, AdapterPqiController},
        {"STORNVME", true, AdapterNvme},             {"zjcisss3", false, AdapterOther},
        {"ZJCISSS4", false, AdapterOther},           {"", false, AdapterOther},
    };
    // The lookup compares names exactly, case included, so zjcisss3 is unknown although ZJCISSS3
    // is listed. Discovery therefore has to hand over the service name in upper case, as the
    // scenario below confirms: it gives zjcisss3 and expects ZJCISSS3 in field 11.
    for (const Row& r : rows) {
        EnStorageAdapterType kind = AdapterOther;
        EXPECT_EQ(lookupAdapterDriver(r.service, kind), r.known) << r.service;
        EXPECT_EQ(kind, r.kind) << r.service;
    }
}

// ---- Discovery over a simulated machine -----------------------------------

// Classifies by the driver table; unknown drivers are other adapters.
class TablePredicate : public StorageAdapterDiscoveryPredicate {
public:
    // The kind is an output that chooses the list, while the return value decides whether the
    // adapter is reported. Refusing one driver name lets the tests see an adapter dropped from the
    // lists and from the returned count.
    bool accept(const DeviceAddressFields& fields, EnStorageAdapterType& kind) override {
        if (!lookupAdapterDriver(fields[FieldDriver], kind)) kind = AdapterOther;
        return fields[FieldDriver] != "REFUSED";
    }
};

// A test I/O control whose answer names the simulated adapter behind a node.
constexpr std::uint32_t kWhoIsIt = 0x00ABC000;

// CSMI replies built from the record layouts, by adapter name.
struct DriverReplies {
    // An empty reply stands for a driver that does not answer that request.
    Bytes driverInfo, status, config;
};

// Stands in for the requests sent to adapter drivers. Each request first sends the test control
// through the open node to learn which adapter it reached, then looks up the scripted reply by
// that name. Going through the node matters: a wrong or closed node, or a fault set on the
// control, fails the request just as it would with a driver.
class FakeDriverRequests : public AdapterDriverRequests {
public:
    // The maker flag does not change the reply; it is only written to the call log, where the test
    // checks which interface discovery chose for which driver.
    bool driverInfo(DeviceNode& node, bool maker, Bytes& reply) override {
        return answer(node, maker, "info", &DriverReplies::driverInfo, reply);
    }
    bool controllerStatus(DeviceNode& node, bool maker, Bytes& reply) override {
        return answer(node, maker, "status", &DriverReplies::status, reply);
    }
    bool controllerConfig(DeviceNode& node, bool maker, Bytes& reply) override {
        return answer(node, maker, "config", &DriverReplies::config, reply);
    }
    // Only the node path of the adapter named sis has a virtual SEP. The call is logged before
    // that check, so a search that finds nothing still shows up, and on success both protocol
    // address fields are filled.
    bool findVirtualSEP(DeviceAddressFields& fields) override {
        calls.push_back("sep");
        if (fields[FieldNodePath] != "\\\\?\\pci#sis") return false;
        fields[FieldProtocolAddress] = fields[FieldParentProtocolAddress] = "SCSI:0:6:0";
        return true;
    }

    std::map<std::string, DriverReplies> replies;
    std::vector<std::string> calls;  // "<adapter> <request> <maker|common>"

private:
    // The member pointer selects which of the three replies to return, so the three requests share
    // one path and differ only in that and in the logged word.
    bool answer(DeviceNode& node, bool maker, const char* what, Bytes DriverReplies::*member, Bytes& reply) {
        // The buffer starts zeroed and the control is offered one byte less than its size, so the
        // returned name always ends in a zero and can be read as a C string.
        char name[64] = {};
        std::uint32_t returned = 0, error = 0;
        if (!node.isOpen() || !platform::storageIo().ioControl(node.handle(), kWhoIsIt, nullptr, 0, name,
                                                               sizeof name - 1, returned, error))
            return false;
        // Logged once the control has succeeded but before the reply is looked up: a request whose
        // reply is missing appears in the log, one whose control failed does not.
        calls.push_back(std::string(name) + " " + what + (maker ? " maker" : " common"));
        auto found = replies.find(name);
        // No entry and an empty entry are treated alike, and the caller's reply buffer is left as
        // it was.
        if (found == replies.end() || (found->second.*member).empty()) return false;
        reply = found->second.*member;
        return true;
    }
};

// These helpers store numbers low byte first, as the records hold them: 0x0102 becomes 02 01. They
// do not check the offset, so the record must already have its full size.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Copies the characters without a closing zero; the text ends properly because the record builders
// start from zero-filled buffers and the texts are shorter than their fields.
void putText(Bytes& b, std::size_t at, const std::string& text) { std::memcpy(b.data() + at, text.data(), text.size()); }

// CSMI_SAS_DRIVER_INFO: name (81) at 0, description (81) at 81, revisions at 162..168.
Bytes driverInfo(const std::string& name, std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
    // The four revision words become the dotted driver version in field 13: 106, 280, 0 and 1024
    // are expected back as 106.280.0.1024.
    Bytes r(174, 0);
    putText(r, 0, name);
    putText(r, 81, "A storage driver");
    put16(r, 162, a);
    put16(r, 164, b);
    put16(r, 166, c);
    put16(r, 168, d);
    return r;
}

// CSMI_SAS_CNTLR_STATUS: status at 0, failure code at 8.
Bytes status(std::uint32_t code, std::uint16_t failure = 0) {
    // Code 1 is reported as OK. Code 2 is reported as FAILED with the failure code in four hex
    // digits, so 0x0102 becomes FAILED:0102.
    Bytes r(36, 0);
    put32(r, 0, code);
    put16(r, 8, failure);
    return r;
}

// The maker's configuration (168 bytes): slot at 16, bus/device/function at
// 20..22, segment-valid at 24, segment at 26, serial at 52.
Bytes makerConfig(std::uint16_t slot, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                  std::uint16_t segmentValid, std::uint16_t segment, const std::string& serial) {
    // The segment counts only when its valid word is set. With valid 1 and segment 2 the location
    // starts with 0002; with valid 0 a segment of 3 is ignored and it starts with 0000.
    Bytes r(168, 0);
    put16(r, 16, slot);
    r[20] = bus;
    r[21] = device;
    r[22] = function;
    put16(r, 24, segmentValid);
    put16(r, 26, segment);
    putText(r, 52, serial);
    return r;
}

// CSMI_SAS_CNTLR_CONFIG (180 bytes): bus/device/function at 20..22, serial
// at 52, firmware revision at 134..140, option ROM revision at 142..148,
// segment at 172.
Bytes commonConfig(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t segment,
                   const std::string& serial, std::vector<std::uint16_t> firmware, std::vector<std::uint16_t> rom) {
    // This layout sets no slot, and its segment has no valid flag beside it. Segment 1 and bus
    // 0x30 give the location 0001300000.
    Bytes r(180, 0);
    r[20] = bus;
    r[21] = device;
    r[22] = function;
    putText(r, 52, serial);
    // Both vectors must hold at least four words, since the loops index them unchecked. The words
    // 2, 10, 3, 4 are expected back as 2.10-3.4, with a dash between the two pairs.
    for (int i = 0; i < 4; ++i) put16(r, 134 + 2 * i, firmware[i]);
    for (int i = 0; i < 4; ++i) put16(r, 142 + 2 * i, rom[i]);
    put16(r, 172, segment);
    return r;
}

// Ten adapters, of which eight are reported with the table predicate: one is refused by its driver
// name, and one is skipped because its hardware id is not a PCI id. Some values disagree on
// purpose with the scripted driver replies, so the expected fields show which source wins: the
// first adapter is on bus 2 here, but its driver says 0x12.
const char* kScenario = R"({"adapters": [
  {"name": "array", "interfacePath": "\\\\?\\pci#array", "instanceId": "PCI\\VEN_C0DE&DEV_0A01\\1",
   "pci": {"vendor": "C0DE", "device": "0A01", "subsystem": "0B02"}, "service": "zjcisss3",
   "driverVersion": "1.0.0.1", "slot": 3, "location": "PCI bus 2, device 0, function 0",
   "description": "Array controller A1"},
  {"name": "array-sa3", "interfacePath": "\\\\?\\pci#sa3", "instanceId": "PCI\\VEN_C0DE&DEV_0A03\\1",
   "pci": {"vendor": "C0DE", "device": "0A03", "subsystem": "0B03"}, "service": "ZJSA3",
   "driverVersion": "2.0.0.0", "slot": 5, "description": "Array controller A3"},
  {"name": "pqi", "interfacePath": "\\\\?\\pci#pqi", "instanceId": "PCI\\VEN_C0DE&DEV_0A02\\1",
   "pci": {"vendor": "C0DE", "device": "0A02", "subsystem": "0B04"}, "service": "VORELPQI",
   "driverVersion": "3.1.0.0", "description": "PQI controller"},
  {"name": "hba", "interfacePath": "\\\\?\\pci#hba", "instanceId": "PCI\\VEN_BEEF&DEV_0072\\1",
   "pci": {"vendor": "BEEF", "device": "0072", "subsystemVendor": "C0DE", "subsystem": "0C01"},
   "service": "LSI_SAS2", "driverVersion": "4.0.0.0", "description": "SAS host bus adapter"},
  {"name": "sis", "interfacePath": "\\\\?\\pci#sis", "instanceId": "PCI\\VEN_FACE&DEV_0285\\1",
   "pci": {"vendor": "FACE", "device": "0285", "subsystem": "0D01"}, "service": "ARCHBA",
   "driverVersion": "5.0.0.0", "location": "PCI bus 9, device 0, function 0", "description": "SIS controller"},
  {"name": "sis-plain", "interfacePath": "\\\\?\\pci#sis2", "instanceId": "PCI\\VEN_FACE&DEV_0286\\1",
   "pci": {"vendor": "FACE", "device": "0286", "subsystem": "0D02"}, "service": "ARCHBA",
   "driverVersion": "5.0.0.1", "location": "PCI bus 10, device 0, function 0", "description": "no sep"},
  {"name": "nvme", "interfacePath": "\\\\?\\pci#nvme", "instanceId": "PCI\\VEN_ABBA&DEV_0001\\1",
   "pci": {"vendor": "ABBA", "device": "0001", "subsystem": "0002"}, "service": "stornvme",
   "driverVersion": "10.0.1", "location": "PCI bus 40, device 0, function 0", "description": "NVMe controller"},
  {"name": "plain", "interfacePath": "\\\\?\\pci#plain", "instanceId": "PCI\\VEN_ABBA&DEV_0100\\1",
   "pci": {"vendor": "ABBA", "device": "0100", "subsystem": "0101"}, "service": "PlainSas",
   "driverVersion": "6.6.6.6", "location": "PCI bus 7, device 1, function 2", "description": "Plain SAS port"},
  {"name": "refused", "interfacePath": "\\\\?\\pci#refused", "instanceId": "PCI\\VEN_ABBA&DEV_0200\\1",
   "pci": {"vendor": "ABBA", "device": "0200", "subsystem": "0201"}, "service": "REFUSED"},
  {"name": "not-pci", "interfacePath": "\\\\?\\root#notpci", "instanceId": "ROOT\\SCSIADAPTER\\0000",
   "hardwareIds": ["ROOT\\VirtualPort"], "service": "vport"}
]})";

// Fixture for discovery with scripted driver replies. GoogleTest builds a new one for each test,
// so the lists, the call log and the replies start fresh, and a test may alter the replies without
// affecting the next.
class AdapterDiscovery : public ::testing::Test {
protected:
    // The captured log is attached after the reset and is new for every test, which is what lets a
    // test expect a message exactly once.
    void SetUp() override {
        Common::resetDebugLogForTesting();
        log = std::make_shared<testsupport::CapturedLog>();
        Common::addDebugOutputStream(Common::DebugDiscovery, log);
        std::string error;
        machine = sim::Machine::fromJson(kScenario, error);
        ASSERT_TRUE(machine) << error;
        auto& stack = machine->storage();
        for (std::size_t i = 0; i < stack.adapterCount(); ++i) {
            sim::storage::AdapterModel& adapter = stack.adapter(i);
            std::string name = adapter.info().name;
            // The name is captured by copy because the handler is called during discovery, long
            // after this loop's variable is gone.
            adapter.setHandler(kWhoIsIt, [name](sim::storage::IoControl& r) {
                std::memcpy(r.out, name.data(), std::min<std::size_t>(name.size(), r.outSize));
                r.bytesReturned = static_cast<std::uint32_t>(name.size());
                return true;
            });
            // The miniport drivers (not the NVMe, SIS or plain ones) have a miniport property.
            if (name == "array" || name == "array-sa3" || name == "pqi" || name == "hba")
                adapter.setHandler(platform::kIoctlStorageQueryProperty, [](sim::storage::IoControl& r) {
                    // Accepts only the 12-byte query with property 5 and query type 1, which asks
                    // whether the miniport property exists; no data is written back. Any other
                    // query fails, so discovery has to ask in exactly this form to get driver
                    // details.
                    return r.inSize == 12 && r.in[0] == 5 && r.in[4] == 1;
                });
        }
        platform::useSimulatedMachine(machine);

        // Slot 77 here differs from the scenario's slot 3, and field 5 is expected to keep 3: for
        // this driver the configured slot does not replace the one already known.
        requests.replies["array"] = {driverInfo("zjcisss3.sys", 106, 280, 0, 1024), status(1),
                                     makerConfig(77, 0x12, 0x03, 0x01, 1, 0x0002, "PDNLH0BRH8")};
        // For this driver it is the other way round: slot 6 from the configuration replaces the
        // scenario's 5. The segment-valid word is 0, and the serial is ten zeros, which must be
        // treated as no serial.
        requests.replies["array-sa3"] = {driverInfo("zjsa3.sys", 2, 1, 0, 7), status(1),
                                         makerConfig(6, 0x20, 0, 0, 0, 0x0003, "0000000000")};
        // A failed controller with no configuration reply. The missing reply does not matter,
        // because discovery must not ask for it once the status is not OK.
        requests.replies["pqi"] = {driverInfo("vorelpqi.sys", 3, 2, 1, 0), status(2, 0x0102), Bytes()};
        // The serial is again ten zeros, but on this kind of adapter it is kept as it is.
        requests.replies["hba"] = {driverInfo("sas2drv.sys", 4, 5, 6, 7), status(1),
                                   commonConfig(0x30, 0x00, 0x00, 0x0001, "0000000000", {2, 10, 3, 4}, {1, 2, 0, 5})};
    }
    // Takes the machine out of the platform layer, so that a later test cannot reach this test's
    // adapters and handlers.
    void TearDown() override {
        platform::resetStorageIo();
        Common::resetDebugLogForTesting();
    }

    // Turns each packed address string back into its fields, using a new field set for each
    // address so that nothing carries over from the one before. Order is kept, so the results can
    // be indexed in the order adapters were added.
    std::vector<DeviceAddressFields> split(const Common::list<std::string>& list) {
        std::vector<DeviceAddressFields> out;
        for (const std::string& a : list) {
            DeviceAddressFields f;
            SplitDeviceAddress(a, f);
            out.push_back(f);
        }
        return out;
    }

    std::shared_ptr<sim::Machine> machine;
    std::shared_ptr<testsupport::CapturedLog> log;
    FakeDriverRequests requests;
    TablePredicate predicate;
    Common::list<std::string> arrays, csmi, nvme, other;
};

// Expected field values by number; fields not named are empty.
using Expected = std::map<std::size_t, std::string>;

// Walks every field rather than only the named ones, so a value that turns up where none is
// expected fails as well. The message gives the field number, since the values alone may not tell
// which one is wrong.
void expectFields(const DeviceAddressFields& fields, const Expected& expected) {
    for (std::size_t i = 0; i < kDeviceAddressFields; ++i) {
        auto e = expected.find(i);
        EXPECT_EQ(fields[i], e == expected.end() ? std::string() : e->second) << "field " << i;
    }
}

TEST_F(AdapterDiscovery, FourListsWithTheirFields) {
    // The count covers the four lists together: 4 arrays, 1 CSMI adapter, 1 NVMe controller and 2
    // others.
    EXPECT_EQ(DiscoverStorageAdapters(arrays, csmi, nvme, other, predicate, requests), 8u);
    auto a = split(arrays), c = split(csmi), n = split(nvme), o = split(other);
    // The sizes are asserted before anything is indexed, so a missing adapter ends the test
    // instead of reading past the end of a vector.
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(n.size(), 1u);
    ASSERT_EQ(o.size(), 2u);

    {
        SCOPED_TRACE("array controller on the maker's third-generation driver");
        // Three sources meet in this record. The slot and description come from the scenario; the
        // driver file, version and status come from the driver; and so does the location,
        // 0002120301, which takes the place of the scenario's bus 2. The version 106.280.0.1024
        // likewise replaces the scenario's 1.0.0.1.
        expectFields(a[0], {{0, "C0DE0A01"},
                            {1, "C0DE0B02"},
                            {3, "PCI\\VEN_C0DE&DEV_0A01\\1"},
                            {4, "\\\\?\\pci#array"},
                            {5, "S:3"},
                            {6, "PDNLH0BRH8"},
                            {9, "OK"},
                            {11, "ZJCISSS3"},
                            {12, "zjcisss3.sys"},
                            {13, "106.280.0.1024"},
                            {14, "YES:ENABLED"},
                            {15, "0002120301"},
                            {17, "Array controller A1"},
                            {20, "0"},
                            {21, "CISS:0000000000000000"},
                            {23, "ARRAY_CONTROLLER"}});
    }
    {
        SCOPED_TRACE("ZJSA3: slot from the configuration, an all-zero serial is none");
        expectFields(a[1], {{0, "C0DE0A03"},
                            {1, "C0DE0B03"},
                            {3, "PCI\\VEN_C0DE&DEV_0A03\\1"},
                            {4, "\\\\?\\pci#sa3"},
                            {5, "S:6"},
                            {9, "OK"},
                            {11, "ZJSA3"},
                            {12, "zjsa3.sys"},
                            {13, "2.1.0.7"},
                            {14, "NO"},
                            {15, "0000200000"},  // segment not valid: 0
                            {17, "Array controller A3"},
                            {20, "0"},
                            {21, "CISS:0000000000000000"},
                            {23, "ARRAY_CONTROLLER"}});
    }
    {
        SCOPED_TRACE("PQI controller that reports a failure");
        // Driver name and version are present because they were read before the status showed the
        // failure. Location and serial stay empty because they would come from the configuration,
        // which was not requested.
        expectFields(a[2], {{0, "C0DE0A02"},
                            {1, "C0DE0B04"},
                            {3, "PCI\\VEN_C0DE&DEV_0A02\\1"},
                            {4, "\\\\?\\pci#pqi"},
                            {5, "UNKNOWN"},
                            {9, "FAILED:0102"},
                            {11, "VORELPQI"},
                            {12, "vorelpqi.sys"},
                            {13, "3.2.1.0"},
                            {14, "NO"},
                            {17, "PQI controller"},
                            {20, "4"},
                            {21, "CISS:0000000000000000"},
                            {23, "ARRAY_CONTROLLER"}});
    }
    {
        SCOPED_TRACE("ARCHBA controller with its virtual SEP");
        // This driver gets no CSMI requests, so the version is the scenario's and the location is
        // parsed from its text: bus 9 gives FFFF090000. Finding the virtual SEP is what puts the
        // controller among the arrays, with status OK and the SEP's address in fields 21 and 24.
        expectFields(a[3], {{0, "FACE0285"},
                            {1, "FACE0D01"},
                            {3, "PCI\\VEN_FACE&DEV_0285\\1"},
                            {4, "\\\\?\\pci#sis"},
                            {5, "UNKNOWN"},
                            {9, "OK"},
                            {11, "ARCHBA"},
                            {12, "archba.sys"},
                            {13, "5.0.0.0"},
                            {14, "NO"},
                            {15, "FFFF090000"},
                            {17, "SIS controller"},
                            {20, "2"},
                            {21, "SCSI:0:6:0"},
                            {23, "ARRAY_CONTROLLER"},
                            {24, "SCSI:0:6:0"}});
    }
    {
        SCOPED_TRACE("CSMI host bus adapter");
        // Here the four-word revisions fill fields 7 and 8, which stay empty for the array
        // controllers. Field 17 is expected to be empty although the scenario gives this adapter a
        // description.
        expectFields(c[0], {{0, "BEEF0072"},
                            {1, "C0DE0C01"},
                            {3, "PCI\\VEN_BEEF&DEV_0072\\1"},
                            {4, "\\\\?\\pci#hba"},
                            {5, "UNKNOWN"},
                            {6, "0000000000"},  // kept on CSMI adapters
                            {7, "2.10-3.4"},
                            {8, "1.2-0.5"},
                            {9, "OK"},
                            {11, "LSI_SAS2"},
                            {12, "sas2drv.sys"},
                            {13, "4.5.6.7"},
                            {14, "NO"},
                            {15, "0001300000"},
                            {23, "CSMI_HBA"}});
    }
    {
        SCOPED_TRACE("NVMe controller");
        // Location and version come from the scenario alone, with bus 40 written as 28 in hex. No
        // driver is asked, so the status and driver file fields stay empty.
        expectFields(n[0], {{0, "ABBA0001"},
                            {1, "ABBA0002"},
                            {3, "PCI\\VEN_ABBA&DEV_0001\\1"},
                            {4, "\\\\?\\pci#nvme"},
                            {5, "UNKNOWN"},
                            {11, "STORNVME"},
                            {13, "10.0.1"},
                            {14, "NO"},
                            {15, "FFFF280000"},
                            {17, "NVMe controller"},
                            {23, "NVME_DEVICE"}});
    }
    {
        SCOPED_TRACE("ARCHBA controller without a virtual SEP");
        // The same driver as the SIS array controller, but the search found no virtual SEP, so the
        // adapter drops to the other list. It keeps the driver file name and the 2 in field 20 but
        // has no status or protocol address.
        expectFields(o[0], {{0, "FACE0286"},
                            {1, "FACE0D02"},
                            {3, "PCI\\VEN_FACE&DEV_0286\\1"},
                            {4, "\\\\?\\pci#sis2"},
                            {5, "UNKNOWN"},
                            {11, "ARCHBA"},
                            {12, "archba.sys"},
                            {13, "5.0.0.1"},
                            {14, "NO"},
                            {15, "FFFF0A0000"},
                            {17, "no sep"},
                            {20, "2"},
                            {23, "DUMB_HBA"}});
    }
    {
        SCOPED_TRACE("adapter on a driver the table does not know");
        // With no table entry there is no driver file name to give, so the service name in upper
        // case stands in both field 11 and field 12.
        expectFields(o[1], {{0, "ABBA0100"},
                            {1, "ABBA0101"},
                            {3, "PCI\\VEN_ABBA&DEV_0100\\1"},
                            {4, "\\\\?\\pci#plain"},
                            {5, "UNKNOWN"},
                            {11, "PLAINSAS"},
                            {12, "PLAINSAS"},
                            {13, "6.6.6.6"},
                            {14, "NO"},
                            {15, "FFFF070102"},
                            {17, "Plain SAS port"},
                            {23, "DUMB_HBA"}});
    }

    // The maker's interface for the maker's controllers, the common one for
    // the others; no configuration of a controller that is not OK.
    std::vector<std::string> expectedCalls = {
        "array info maker",    "array status maker",  "array config maker",  "array-sa3 info maker",
        "array-sa3 status maker", "array-sa3 config maker", "pqi info common", "pqi status common",
        "hba info common",     "hba status common",   "hba config common",   "sep",
        "sep"};
    // Comparing the whole sequence also proves what was not asked: nothing for the NVMe and plain
    // adapters, no configuration for the failed PQI controller, and no request repeated. The two
    // searches at the end belong to the two ARCHBA adapters.
    EXPECT_EQ(requests.calls, expectedCalls);
    EXPECT_EQ(log->count("Discovered Quorin/HBA Controller. BaseID: PCI\\VEN_C0DE&DEV_0A01\\1. Node: "
                         "\\\\?\\pci#array. Driver ID: ZJCISSS3"),
              1);
    EXPECT_EQ(log->count("Discovered CSMI HBA Controller."), 1);
    EXPECT_EQ(log->count("Discovered NVME Device."), 1);
    EXPECT_EQ(log->count("Virtual SEP node was not found"), 1);
    // Every node that discovery opened must be closed again by the time it returns.
    EXPECT_EQ(machine->storage().openNodeCount(), 0u);
}

TEST_F(AdapterDiscovery, AppendsToTheListsAndSkipsWhatItCannotRead) {
    // An entry placed beforehand must survive at the front: 1 earlier entry plus 4 found arrays
    // makes 5, while the returned count stays at 8 because it covers only what this run added.
    arrays.push_back("earlier");
    EXPECT_EQ(DiscoverStorageAdapters(arrays, csmi, nvme, other, predicate, requests), 8u);
    EXPECT_EQ(arrays.front(), "earlier");
    EXPECT_EQ(arrays.size(), 5u);

    // Without answers from the drivers the adapters keep what the
    // configuration manager reports; status "UNKNOWN".
    requests.replies.clear();
    Common::list<std::string> a2, c2, n2, o2;
    EXPECT_EQ(DiscoverStorageAdapters(a2, c2, n2, o2, predicate, requests), 8u);
    DeviceAddressFields f;
    SplitDeviceAddress(a2.front(), f);
    EXPECT_EQ(f[FieldAdapterStatus], "UNKNOWN");
    // The driver file is known only from the driver, so it is empty, while the version falls back
    // to the scenario's 1.0.0.1. The location stays empty too, although the scenario's text names
    // bus 2: for this kind it is taken only from the driver's configuration.
    EXPECT_EQ(f[FieldDriverFile], "");
    EXPECT_EQ(f[FieldDriverVersion], "1.0.0.1");
    EXPECT_EQ(f[FieldPciLocation], "");
}

// A CSMI adapter's own reads (the open of its node, the miniport property
// query, the driver's requests - here the test's stand-in I/O control) that
// fail once are read again: the address is the clean one. Failing again,
// the address says what could not be read (field 10), and has no PCI
// location. A driver without a miniport property ("not supported") is no
// failed read: it is asked once and has no driver details.
TEST(AdapterDiscoveryOwnReads, AReadThatFailsIsReadAgainThenTheAddressSaysWhatFailed) {
    // Each row puts one fault on the adapter. A fault strikes as many times as its count, or every
    // time without one, after letting the number in "after" pass. With the open fault that skips 1
    // and strikes twice, the first open and the property query succeed, then the next open and its
    // repeat fail; hence the open error together with 1 answered query.
    struct Case {
        const char* fault;
        const char* unread;  // field 10; empty: the adapter was read
        int queries;         // miniport property queries answered
        bool config = true;  // the driver answers the configuration request
    } cases[] = {
        {R"({"on": "ioctl", "controlCode": "0x2D1400", "error": 170, "count": 1})", "", 1},
        {R"({"on": "ioctl", "controlCode": "0x2D1400", "error": 1117, "count": 2})",
         "its storage property query failed (error 1117)", 0},
        {R"({"on": "open", "error": 32, "count": 1})", "", 1},
        {R"({"on": "open", "error": 5, "count": 2})", "its node could not be opened (error 5)", 0},
        {R"({"on": "open", "error": 32, "after": 1, "count": 2})", "its node could not be opened (error 32)", 1},
        {R"({"on": "ioctl", "controlCode": "0xABC000", "error": 170, "after": 1, "count": 1})", "", 1},
        {R"({"on": "ioctl", "controlCode": "0xABC000", "error": 170, "after": 1})",
         "its CSMIALL controller status request failed", 1},
        {R"({"on": "ioctl", "controlCode": "0xABC000", "error": 170, "after": 2, "count": 1})", "", 1},
        {R"({"on": "ioctl", "controlCode": "0xABC000", "error": 170, "after": 9})",
         "its CSMIALL controller configuration request failed", 1, false},
        {R"({"on": "ioctl", "controlCode": "0x2D1400", "error": 50})", "", 0},
    };
    // Each row builds its own machine, so fault counters, handlers and query counts start from
    // zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // The fault text is spliced into an open JSON array, and the closing brackets follow it; a
        // row must therefore be one complete JSON object.
        const std::string scenario = std::string(R"({"adapters": [
  {"name": "hba", "interfacePath": "\\\\?\\pci#hba", "instanceId": "PCI\\VEN_BEEF&DEV_0072\\1",
   "pci": {"vendor": "BEEF", "device": "0072", "subsystemVendor": "C0DE", "subsystem": "0C01"},
   "service": "LSI_SAS2", "driverVersion": "4.0.0.0", "faults": [)") + c.fault + "]}]}";
        std::string error;
        std::shared_ptr<sim::Machine> machine = sim::Machine::fromJson(scenario, error);
        ASSERT_TRUE(machine) << error;
        sim::storage::AdapterModel& adapter = machine->storage().adapter(0);
        int queries = 0;
        adapter.setHandler(kWhoIsIt, [](sim::storage::IoControl& r) {
            std::memcpy(r.out, "hba", std::min<std::size_t>(3, r.outSize));
            r.bytesReturned = 3;
            return true;
        });
        // Counts only queries that reach the handler. A faulted query is failed before that, so
        // two failed attempts leave the count at 0. The counter is captured by reference, so this
        // handler must not run after the row ends.
        adapter.setHandler(platform::kIoctlStorageQueryProperty, [&queries](sim::storage::IoControl& r) {
            ++queries;
            return r.inSize == 12 && r.in[0] == 5 && r.in[4] == 1;
        });
        platform::useSimulatedMachine(machine);
        FakeDriverRequests requests;
        requests.replies["hba"] = {driverInfo("sas2drv.sys", 4, 5, 6, 7), status(1),
                                   commonConfig(0x30, 0x00, 0x00, 0x0001, "ZC0001", {2, 10, 3, 4}, {1, 2, 0, 5})};
        // Clearing the reply makes the request fail although its control succeeds, so the driver's
        // own refusal is tested apart from a failing I/O control.
        if (!c.config) requests.replies["hba"].config.clear();
        TablePredicate predicate;
        Common::list<std::string> arrays, csmi, nvme, other;
        EXPECT_EQ(DiscoverStorageAdapters(arrays, csmi, nvme, other, predicate, requests), 1u);
        ASSERT_EQ(csmi.size(), 1u);
        DeviceAddressFields fields;
        SplitDeviceAddress(csmi.front(), fields);
        EXPECT_EQ(fields[FieldUnreadIdentity], c.unread);
        // A count of 1 after a failed status or configuration request shows that only the failed
        // part is read again; the property query that had already succeeded is not repeated.
        EXPECT_EQ(queries, c.queries);
        // Recognises the row without a miniport property by searching its fault text, so no other
        // row may use an error code that begins with the digits 50.
        const bool property = std::string(c.fault).find("\"error\": 50") == std::string::npos;
        // An empty unread field alone does not mean the driver was read: the row without the
        // property also has nothing to complain of, yet gets no driver details. Only rows with
        // both conditions must show the values from the scripted replies.
        if (*c.unread == '\0' && property) {
            EXPECT_EQ(fields[FieldPciLocation], "0001300000");
            EXPECT_EQ(fields[FieldSerialNumber], "ZC0001");
            EXPECT_EQ(fields[FieldDriverFile], "sas2drv.sys");
            EXPECT_EQ(fields[FieldAdapterStatus], "OK");
        } else {
            EXPECT_EQ(fields[FieldPciLocation], "");
        }
        EXPECT_EQ(machine->storage().openNodeCount(), 0u);
        // Unhooks the machine before it and the query counter go out of scope at the end of the
        // row.
        platform::resetStorageIo();
    }
}

// The base predicate also accepts the driver that the table predicate refuses, so 9 adapters are
// reported; the one without a PCI id is still skipped. The empty call log shows that drivers are
// queried only for adapters given a more specific kind.
TEST_F(AdapterDiscovery, TheBasePredicateMakesEveryAdapterAnOtherAdapter) {
    StorageAdapterDiscoveryPredicate everything;
    EXPECT_EQ(DiscoverStorageAdapters(arrays, csmi, nvme, other, everything, requests), 9u);
    EXPECT_TRUE(arrays.empty());
    EXPECT_EQ(other.size(), 9u);
    EXPECT_TRUE(requests.calls.empty());
}

}  // namespace

// ---- Discovery through the simulated drivers ------------------------------

namespace {

// A server whose adapters carry simulated drivers instead of scripted replies. The file versions
// let field 13 be checked against the driver's own number. One listed file can only be reached
// through a driver name that climbs out of the driver folder, and its text differs from that
// driver's version, so using it would be noticed.
const char* kServer = R"({
  "fileVersions": [
    {"path": "C:\\Windows\\System32\\drivers\\zjcisss3.sys", "fileVersionText": "106.280.0.1024 Pass 3"},
    {"path": "C:\\Windows\\System32\\drivers\\vorelpqi.sys", "fileVersionText": "1.2.4.1010 pass 0"},
    {"path": "C:\\Windows\\System32\\drivers\\..\\temp\\kvsas.sys", "fileVersionText": "4.5.6.7 Pass 9"}
  ],
  "adapters": [
    {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\pci#ciss", "instanceId": "PCI\\VEN_1D5A&DEV_0A10\\1",
     "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
     "driverVersion": "106.0.0.1", "slot": 1, "location": "PCI bus 2, device 0, function 0",
     "description": "Kavel Array R4210 controller",
     "csmi": {"driverName": "zjcisss3.sys", "driverVersion": "106.280.0.1024", "serialNumber": "KVR4210A0001",
              "segment": 0},
     "devices": [{"kind": "raidController", "name": "r4210"}]},
    {"name": "pqi", "kind": "csmiHba", "interfacePath": "\\\\?\\pci#pqi", "instanceId": "PCI\\VEN_1D5A&DEV_0A30\\1",
     "pci": {"vendor": "1D5A", "device": "0A30", "subsystem": "0030"}, "service": "VORELPQI",
     "driverVersion": "1.0.0.0", "slot": 3, "location": "PCI bus 4, device 0, function 0",
     "description": "Kavel Array P8400 controller",
     "csmi": {"driverName": "vorelpqi.sys", "driverVersion": "1.2.4.1010", "status": "failed", "failureCode": 258}},
    {"name": "hba", "kind": "csmiHba", "interfacePath": "\\\\?\\pci#hba", "instanceId": "PCI\\VEN_1D5A&DEV_0C01\\1",
     "pci": {"vendor": "1D5A", "device": "0C01", "subsystem": "00C1"}, "service": "LSI_SAS2",
     "driverVersion": "4.0.0.0", "location": "PCI bus 48, device 0, function 0", "description": "Kavel SH100 HBA",
     "csmi": {"driverName": "..\\temp\\kvsas.sys", "driverVersion": "4.5.6.7", "serialNumber": "KVH100C0003",
              "segment": 1, "firmware": "2.10.3.4", "optionRom": "1.2.0.5"}},
    {"name": "sis", "kind": "sisController", "interfacePath": "\\\\?\\pci#sis", "instanceId": "PCI\\VEN_1D5A&DEV_0A20\\1",
     "pci": {"vendor": "1D5A", "device": "0A20", "subsystem": "0020"}, "service": "ARCHBA",
     "driverVersion": "7.5.0.33", "slot": 2, "location": "PCI bus 3, device 0, function 0",
     "description": "Kavel Array S2200 controller",
     "devices": [{"kind": "raidController", "name": "s2200", "scsiAddress": "0:6:0"}]},
    {"name": "nvme", "interfacePath": "\\\\?\\pci#nvme", "instanceId": "PCI\\VEN_1D5A&DEV_0E01\\1",
     "pci": {"vendor": "1D5A", "device": "0E01", "subsystem": "00E1"}, "service": "stornvme",
     "driverVersion": "10.0.20348.1", "location": "PCI bus 64, device 0, function 0",
     "description": "Standard NVM Express Controller"},
    {"name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\pci#port", "instanceId": "PCI\\VEN_1D5A&DEV_0A40\\1",
     "pci": {"vendor": "1D5A", "device": "0A40", "subsystem": "0040"}, "service": "kvlport",
     "driverVersion": "2.1.0.0", "location": "PCI bus 5, device 1, function 0", "description": "Kavel SP100 SCSI port"},
    {"name": "ide", "interfacePath": "\\\\?\\pciide#idechannel#0", "instanceId": "PCIIDE\\IDECHANNEL\\4&1&0",
     "hardwareIds": ["Internal_IDE_Channel"], "service": "atapi", "driverVersion": "10.0.20348.1",
     "location": "Channel 0", "description": "ATA Channel 0",
     "parent": {"instanceId": "PCI\\VEN_1D5A&DEV_0B01&SUBSYS_00B11D5A\\3&1&0&FA",
                "pci": {"vendor": "1D5A", "device": "0B01", "subsystem": "00B1"}, "service": "pciide",
                "location": "PCI bus 0, device 31, function 2", "description": "Standard SATA AHCI Controller"}}
  ]
})";

// Fixture for discovery against the simulated drivers. It holds no scripted requests and no
// captured log: what the tests check comes from the address fields and the count of open nodes.
class AdapterDiscoveryOnTheSimulatedServer : public ::testing::Test {
protected:
    void SetUp() override {
        Common::resetDebugLogForTesting();
        std::string error;
        machine = sim::Machine::fromJson(kServer, error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
    }
    void TearDown() override { platform::resetStorageIo(); }

    static std::vector<DeviceAddressFields> split(const Common::list<std::string>& list) {
        std::vector<DeviceAddressFields> out;
        for (const std::string& a : list) {
            DeviceAddressFields f;
            SplitDeviceAddress(a, f);
            out.push_back(f);
        }
        return out;
    }

    std::shared_ptr<sim::Machine> machine;
};

TEST_F(AdapterDiscoveryOnTheSimulatedServer, FourListsWithTheirFields) {
    TablePredicate predicate;
    Common::list<std::string> arrays, csmi, nvme, other;
    // No request object is passed, so discovery uses its default driver requests, and the replies
    // have to come from the simulated drivers. The 7 adapters split into 3 arrays, 1 CSMI adapter,
    // 1 NVMe controller and 2 others.
    EXPECT_EQ(DiscoverStorageAdapters(arrays, csmi, nvme, other, predicate), 7u);
    auto a = split(arrays), c = split(csmi), n = split(nvme), o = split(other);
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(n.size(), 1u);
    ASSERT_EQ(o.size(), 2u);
    {
        SCOPED_TRACE("RAID controller on the maker's driver");
        // Field 13 carries the version text of the driver's file, including its pass number,
        // rather than the bare number the driver reports. The location starts with 0000, not FFFF,
        // because the driver supplied the segment.
        expectFields(a[0], {{0, "1D5A0A10"},
                            {1, "1D5A0010"},
                            {3, "PCI\\VEN_1D5A&DEV_0A10\\1"},
                            {4, "\\\\?\\pci#ciss"},
                            {5, "S:1"},
                            {6, "KVR4210A0001"},
                            {9, "OK"},
                            {11, "ZJCISSS3"},
                            {12, "zjcisss3.sys"},
                            {13, "106.280.0.1024 Pass 3"},
                            {14, "YES:ENABLED"},
                            {15, "0000020000"},
                            {17, "Kavel Array R4210 controller"},
                            {20, "0"},
                            {21, "CISS:0000000000000000"},
                            {23, "ARRAY_CONTROLLER"}});
    }
    {
        SCOPED_TRACE("PQI controller whose driver reports it failed");
        // The scenario's failure code 258 is 0x0102, hence FAILED:0102. Slot 3 is still shown,
        // since it does not depend on the configuration, while the location is empty even though
        // the scenario names bus 4. The file's text ends in pass 0, and field 13 is expected
        // without that ending.
        expectFields(a[1], {{0, "1D5A0A30"},
                            {1, "1D5A0030"},
                            {3, "PCI\\VEN_1D5A&DEV_0A30\\1"},
                            {4, "\\\\?\\pci#pqi"},
                            {5, "S:3"},
                            {9, "FAILED:0102"},
                            {11, "VORELPQI"},
                            {12, "vorelpqi.sys"},
                            {13, "1.2.4.1010"},
                            {14, "NO"},
                            {17, "Kavel Array P8400 controller"},
                            {20, "4"},
                            {21, "CISS:0000000000000000"},
                            {23, "ARRAY_CONTROLLER"}});
    }
    {
        SCOPED_TRACE("SIS controller with its virtual SEP");
        // The SEP address 0:6:0 is the SCSI address of the RAID controller device placed under
        // this adapter, so the search has to find that device through the simulated driver.
        expectFields(a[2], {{0, "1D5A0A20"},
                            {1, "1D5A0020"},
                            {3, "PCI\\VEN_1D5A&DEV_0A20\\1"},
                            {4, "\\\\?\\pci#sis"},
                            {5, "S:2"},
                            {9, "OK"},
                            {11, "ARCHBA"},
                            {12, "archba.sys"},
                            {13, "7.5.0.33"},
                            {14, "NO"},
                            {15, "FFFF030000"},
                            {17, "Kavel Array S2200 controller"},
                            {20, "2"},
                            {21, "SCSI:0:6:0"},
                            {23, "ARRAY_CONTROLLER"},
                            {24, "SCSI:0:6:0"}});
    }
    {
        SCOPED_TRACE("CSMI host bus adapter; its driver names a file outside the driver folder");
        expectFields(c[0], {{0, "1D5A0C01"},
                            {1, "1D5A00C1"},
                            {3, "PCI\\VEN_1D5A&DEV_0C01\\1"},
                            {4, "\\\\?\\pci#hba"},
                            {5, "UNKNOWN"},
                            {6, "KVH100C0003"},
                            {7, "2.10-3.4"},
                            {8, "1.2-0.5"},
                            {9, "OK"},
                            {11, "LSI_SAS2"},
                            {12, "..\\temp\\kvsas.sys"},
                            {13, "4.5.6.7"},
                            {14, "NO"},
                            {15, "0001300000"},
                            {23, "CSMI_HBA"}});
    }
    {
        SCOPED_TRACE("NVMe controller");
        expectFields(n[0], {{0, "1D5A0E01"},
                            {1, "1D5A00E1"},
                            {3, "PCI\\VEN_1D5A&DEV_0E01\\1"},
                            {4, "\\\\?\\pci#nvme"},
                            {5, "UNKNOWN"},
                            {11, "STORNVME"},
                            {13, "10.0.20348.1"},
                            {14, "NO"},
                            {15, "FFFF400000"},
                            {17, "Standard NVM Express Controller"},
                            {23, "NVME_DEVICE"}});
    }
    {
        SCOPED_TRACE("plain SCSI port");
        expectFields(o[0], {{0, "1D5A0A40"},
                            {1, "1D5A0040"},
                            {3, "PCI\\VEN_1D5A&DEV_0A40\\1"},
                            {4, "\\\\?\\pci#port"},
                            {5, "UNKNOWN"},
                            {11, "KVLPORT"},
                            {12, "KVLPORT"},
                            {13, "2.1.0.0"},
                            {14, "NO"},
                            {15, "FFFF050100"},
                            {17, "Kavel SP100 SCSI port"},
                            {23, "DUMB_HBA"}});
    }
    {
        SCOPED_TRACE("IDE channel: its controller's identity, its own channel");
        // The channel has no PCI identity of its own, so fields 0, 1, 3, 15 and 17 come from the
        // parent controller; bus 0, device 31, function 2 gives FFFF001F02. The node path, service
        // and version remain the channel's, and field 27 keeps its own location text.
        expectFields(o[1], {{0, "1D5A0B01"},
                            {1, "1D5A00B1"},
                            {3, "PCI\\VEN_1D5A&DEV_0B01&SUBSYS_00B11D5A\\3&1&0&FA"},
                            {4, "\\\\?\\pciide#idechannel#0"},
                            {5, "UNKNOWN"},
                            {11, "ATAPI"},
                            {12, "ATAPI"},
                            {13, "10.0.20348.1"},
                            {14, "NO"},
                            {15, "FFFF001F02"},
                            {17, "Standard SATA AHCI Controller"},
                            {23, "DUMB_HBA"},
                            {27, "Channel 0"}});
    }
    EXPECT_EQ(machine->storage().openNodeCount(), 0u);
}

// A search for an SIS controller's virtual SEP whose request fails is no
// answer that it has none: failing once, it is asked again and found;
// failing every time, the controller stays an array controller whose status
// could not be read, with the request that failed - never a plain adapter.
TEST_F(AdapterDiscoveryOnTheSimulatedServer, AnSisSearchThatFailsIsNoPlainAdapter) {
    // The two passes differ only in whether the fault carries a count of 1, which separates a
    // search that recovers when repeated from one that never gets an answer.
    for (const bool once : {true, false}) {
        SCOPED_TRACE(once ? "failing once" : "failing every time");
        std::string server = kServer;
        const std::string at = R"("description": "Kavel Array S2200 controller",)";
        // Inserts a faults member right after the SIS controller's description. That text must
        // occur in the scenario exactly as written above; if it were not found, the replace call
        // would throw.
        server.replace(server.find(at), at.size(),
                       at + R"( "faults": [{"on": "ioctl", "controlCode": "0x4D008", "signature": "AACAPI", )"
                            R"("function": "0x42260", "error": 1117)" + (once ? R"(, "count": 1)" : "") + "}],");
        std::string error;
        // Replaces the machine that SetUp installed. Parsing again for each pass also gives the
        // fault a fresh count.
        machine = sim::Machine::fromJson(server, error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
        TablePredicate predicate;
        Common::list<std::string> arrays, csmi, nvme, other;
        DiscoverStorageAdapters(arrays, csmi, nvme, other, predicate);
        // Stays empty unless the controller turns up among the arrays. It is looked up by node
        // path rather than by position, so the test does not depend on the order of the list, and
        // landing in the other list fails the assertion below.
        std::optional<DeviceAddressFields> sis;
        for (const DeviceAddressFields& f : split(arrays))
            if (f[FieldNodePath] == "\\\\?\\pci#sis") sis = f;
        ASSERT_TRUE(sis) << "the SIS controller is no array controller";
        // After a lasting failure the status is empty, not UNKNOWN or OK, and field 10 names the
        // request that failed.
        EXPECT_EQ((*sis)[FieldAdapterStatus], once ? "OK" : "");
        EXPECT_EQ((*sis)[FieldUnreadIdentity], once ? "" : "its AACAPI adapter information request failed");
        // The location is parsed from the scenario's text, bus 3, and not from the failing
        // request, so it is the same in both passes. The protocol address does depend on the
        // search and is empty when that never succeeds.
        EXPECT_EQ((*sis)[FieldPciLocation], "FFFF030000");
        EXPECT_EQ((*sis)[FieldProtocolAddress], once ? "SCSI:0:6:0" : "");
        EXPECT_EQ((*sis)[FieldDeviceKind], "ARRAY_CONTROLLER");
        EXPECT_EQ(machine->storage().openNodeCount(), 0u);
    }
}

}  // namespace
