// Storage enclosures, SEPs and drive cages: the box-data mappers, the
// identities and merge rules, and the operations against
// a simulated RAID controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../simulated_server.h"
#include "varn/commands/scsi_command.h"
#include "varn/operations/discovery/csmi_topology.h"
#include "varn/operations/discovery/discover_drive_cage.h"
#include "varn/operations/discovery/discover_sep.h"
#include "varn/operations/discovery/discover_storage_enclosure.h"
#include "varn/operations/readers/classify_enclosure_product_id.h"
#include "varn/operations/readers/enclosure_box_info.h"
#include "varn/operations/readers/read_storage_enclosure_info.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/host_bus_adapter.h"
#include "varn/schema/physical_drive.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/sep.h"
#include "varn/schema/storage_enclosure.h"

namespace {

using namespace Operations;
using Box = std::vector<std::uint8_t>;

// Builds a reply from offset and value pairs, with zeros elsewhere. Offsets are not checked
// against the length, so each must lie below it.
Box box(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes, std::size_t length = 1537) {
    Box b(length, 0);
    for (auto [at, value] : bytes) b[at] = value;
    return b;
}

// Copies the characters without a terminator, as the reply's fixed-width fields hold them. The
// text must fit between the offset and the end of the reply.
void putText(Box& b, std::size_t at, const std::string& text) { std::memcpy(&b[at], text.data(), text.size()); }

// Reads one entry of a path map. "?" stands for a value that is no map and "-" for an absent
// entry, so a failed comparison shows which of the two happened.
std::string mapText(const Core::AttributeValue& value, const char* name) {
    const auto* map = value.any().as<Core::AttributeMap>();
    if (map == nullptr) return "?";
    auto it = map->find(name);
    return it == map->end() ? "-" : it->second.toString();
}

TEST(EnclosureBoxInfo, HealthAndStatusFollowTheFlagsWithCriticalBeforeDegraded) {
    // An empty fan, supply or temperature text means that the box reports nothing about that part.
    struct Case {
        const char* name;
        Box reply;
        const char *fan, *supply, *temperature, *status;
    };
    // Byte 109 says what is monitored, bytes 107 and 108 what is wrong. Fan bit 0x01 alone in byte
    // 107 is a failure, but 0x11 is only degraded. In the third case a failed fan meets a
    // temperature warning, and the failure decides: critical. A supply that is not redundant
    // leaves the status OK; one that has lost its redundancy makes it degraded.
    const Case cases[] = {
        {"nothing monitored", box({}), "", "", "", "ATTR_VALUE_STATUS_OK"},
        {"both fan bits: degraded", box({{109, 0x01}, {107, 0x11}}), "ATTR_VALUE_FAN_STATUS_DEGRADED", "", "",
         "ATTR_VALUE_STATUS_DEGRADED"},
        {"fan failure and temperature warning: critical", box({{109, 0x03}, {107, 0x01}, {108, 0x01}}),
         "ATTR_VALUE_FAN_STATUS_FAILURE", "", "ATTR_VALUE_TEMPERATURE_STATUS_WARNING_CONDITION",
         "ATTR_VALUE_STATUS_CRITICAL"},
        {"redundancy reported overrides type 3", box({{109, 0x08}, {325, 3}}), "",
         "ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT", "", "ATTR_VALUE_STATUS_OK"},
        {"type 3 alone: not redundant", box({{325, 3}}), "", "ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT", "",
         "ATTR_VALUE_STATUS_OK"},
        {"redundancy lost", box({{109, 0x08}, {107, 0x08}}), "", "ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT_DEGRADED",
         "", "ATTR_VALUE_STATUS_DEGRADED"},
        {"critical temperature", box({{109, 0x02}, {108, 0x02}}), "", "",
         "ATTR_VALUE_TEMPERATURE_STATUS_CRITICAL_CONDITION", "ATTR_VALUE_STATUS_CRITICAL"},
    };
    for (const Case& c : cases) {
        const EnclosureHealth health = enclosureHealth(c.reply);
        EXPECT_EQ(health.fan, c.fan) << c.name;
        EXPECT_EQ(health.powerSupply, c.supply) << c.name;
        EXPECT_EQ(health.temperature, c.temperature) << c.name;
        // The overall status is worked out from the health texts just checked, not from the reply
        // again.
        EXPECT_EQ(enclosureStatus(health), c.status) << c.name;
    }
    // A box found again through another path: a failed fan of the first box
    // and a temperature warning of this one make the enclosure critical.
    EnclosureHealth merged{"ATTR_VALUE_FAN_STATUS_FAILURE", "", "ATTR_VALUE_TEMPERATURE_STATUS_WARNING_CONDITION"};
    // The second argument is this box's own status, degraded. The merged health holds a fan
    // failure, which must raise the result to critical.
    EXPECT_EQ(mergedEnclosureStatus(merged, "ATTR_VALUE_STATUS_DEGRADED"), "ATTR_VALUE_STATUS_CRITICAL");
    // With no health reported, the status passed in is kept.
    EXPECT_EQ(mergedEnclosureStatus(EnclosureHealth{}, "ATTR_VALUE_STATUS_DEGRADED"), "ATTR_VALUE_STATUS_DEGRADED");
}

TEST(EnclosureBoxInfo, PathsListTheActiveOnesFirstAndPortNamesFallBack) {
    // Current path 1, path mask 1, extent 1275: the further masks do not count.
    Box dual = box({{425, 1}, {423, 0x01}, {1274, 0x04}, {1275, 0x04}, {443, 7}, {442, 6}});
    // Short port names take two characters per path from 426 on, so path 0 is "1I" and path 1 is
    // "2I".
    putText(dual, 426, "1I2I");
    // The extent is a little-endian word at 482: FB 04 is 0x04FB, or 1275.
    dual[482] = 0xFB;
    dual[483] = 0x04;  // 1275
    auto paths = enclosurePaths(dual, false);
    ASSERT_EQ(paths.size(), 2u);
    // Path 1 comes first because it is the current one, although its number is higher. Its box
    // number 7 comes from 442 + 1.
    EXPECT_EQ(mapText(paths.front(), "ATTR_NAME_PORT"), "2I");
    EXPECT_EQ(mapText(paths.front(), "ATTR_NAME_BOX"), "7");
    EXPECT_EQ(mapText(paths.front(), "ATTR_NAME_IS_PATH_ACTIVE"), "ATTR_VALUE_IS_PATH_ACTIVE_TRUE");
    EXPECT_EQ(mapText(paths.back(), "ATTR_NAME_PORT"), "1I");
    EXPECT_EQ(mapText(paths.back(), "ATTR_NAME_IS_PATH_ACTIVE"), "ATTR_VALUE_IS_PATH_ACTIVE_FALSE");
    // An extent above 1275 adds path 2 from the further masks.
    dual[482] = 0xFC;
    // With 0x04FC, or 1276, the mask byte at 1275 lies inside the extent. Its bit 0x04 stands for
    // path 2, the third path.
    EXPECT_EQ(enclosurePaths(dual, false).size(), 3u);

    // Paths 0 and 2 exist (0x05), 2 is the current one and also the failed one (0x04). The failure
    // shows in the overall status, but in the list only on path 2.
    Box failed = box({{425, 2}, {423, 0x05}, {424, 0x04}});
    EXPECT_EQ(enclosureMultiDomainStatus(failed), "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE");
    paths = enclosurePaths(failed, false);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(mapText(paths.front(), "ATTR_NAME_MULTI_DOMAIN_STATUS"), "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE");
    EXPECT_EQ(mapText(paths.back(), "ATTR_NAME_MULTI_DOMAIN_STATUS"), "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK");
    EXPECT_EQ(enclosureMultiDomainStatus(box({{128, 0x00}, {129, 0x20}, {423, 1}})),
              "ATTR_VALUE_MULTI_DOMAIN_STATUS_CABLING_NOT_RECOMMENDED");
    // A box without paths has no multi-domain status at all, which differs from OK.
    EXPECT_EQ(enclosureMultiDomainStatus(box({})), "");
    // A current path of 8 lies outside the range of paths, so no entry is made for it.
    EXPECT_TRUE(enclosurePaths(box({{425, 8}}), true).empty());

    // Port names: the long name of the current path, trimmed; a blank one or
    // a current path of 8 and more falls back to the short name.
    Box names = box({{425, 3}});
    // The short name, which the long-name lookups below fall back to.
    putText(names, 214, "5E");
    // Long names take eight characters per path from 1210 on, so path 3 starts 24 bytes later.
    putText(names, 1210 + 24, " CN1    ");
    EXPECT_EQ(enclosurePortName(names, true), "CN1");
    EXPECT_EQ(enclosurePortName(names, false), "5E");
    putText(names, 1210 + 24, "        ");
    EXPECT_EQ(enclosurePortName(names, true), "5E");
    // Path 200 would put the long name at 1210 + 1600, beyond the 1537 bytes of the reply, so the
    // number must be checked before it is used as an index.
    names[425] = 200;
    EXPECT_EQ(enclosurePortName(names, true), "5E");
    // A reply cut short reads no field beyond its end.
    EXPECT_EQ(enclosurePortName(Box(100, 0x41), true), "");
    // A reply too short to describe a box counts as no box, even when its bytes are not zero.
    EXPECT_FALSE(enclosureBoxPresent(Box(30, 1)));
}

TEST(EnclosureBoxInfo, BackplaneAttributesOfPicAndUbmBackplanes) {
    Common::shared_ptr<Core::Device> none(new Schema::StorageEnclosure(1, "S", "S#0#0"));
    // Called without a controller: a backplane that reports no PIC gets the explicit FALSE, and no
    // count of SEP devices is published.
    publishBackplaneInfo(*none, box({}), {});
    EXPECT_EQ(none->getAttributeString("ATTR_NAME_BACKPLANE_PIC_PRESENT"), "ATTR_VALUE_BACKPLANE_PIC_PRESENT_FALSE");
    EXPECT_FALSE(none->hasAttribute("ATTR_NAME_SEP_DEVICE_COUNT"));

    // Each field gets a different value so that a mixed-up offset shows in the texts below.
    Box both = box({{324, 2}, {325, 5}, {326, 7}, {1190, 12}, {1191, 3}, {1193, 1}, {1276, 1}, {1277, 5}, {1348, 3}});
    putText(both, 1194, "PIC NAME");
    // Both product names are filled in; the UBM one is expected to win over "PIC NAME" at 1194.
    putText(both, 1316, "UBM PRODUCT");
    both[1280] = 0x10;
    Common::shared_ptr<Core::Device> controller(new Schema::HostBusAdapter("x"));
    // The capability is an attribute of the controller, not of the enclosure, which is why
    // publishBackplaneInfo() also receives the controller. It must be set before that call.
    controller->setAttribute(Core::Attribute("ATTR_NAME_UBM_CAPS_FIELD_SUPPORTED", Core::AttributeValue("ATTR_VALUE_UBM_CAPS_FIELD_SUPPORTED_TRUE")));
    Common::shared_ptr<Core::Device> enclosure(new Schema::StorageEnclosure(1, "S", "S#0#0"));
    publishBackplaneInfo(*enclosure, both, controller);
    EXPECT_EQ(enclosure->getAttributeString("ATTR_NAME_SEP_DEVICE_COUNT"), "2");
    EXPECT_EQ(enclosure->getAttributeString("ATTR_NAME_SEP_REPORTED_BACKPLANE_TYPE"),
              "ATTR_VALUE_SEP_REPORTED_BACKPLANE_TYPE_I2C_ZJE_QUILL");
    EXPECT_EQ(enclosure->getAttributeString("ATTR_NAME_BACKPLANE_PIC_APPLICATION_FW_VERSION"), "12");
    EXPECT_EQ(enclosure->getAttributeString("ATTR_NAME_BACKPLANE_PIC_IN_BOOTLOADER"),
              "ATTR_VALUE_BACKPLANE_PIC_IN_BOOTLOADER_TRUE");
    // Bytes 1276 and 1277 hold 1 and 5; the second part is padded to two digits, giving "1.05" and
    // not "1.5".
    EXPECT_EQ(enclosure->getAttributeString("ATTR_NAME_BACKPLANE_PIC_IMAGE_VERSION"), "1.05");
    EXPECT_EQ(enclosure->getAttributeString("ATTR_NAME_BACKPLANE_PIC_PRODUCT_NAME"), "UBM PRODUCT");
    // The UBM version is published in decimal, so 0x10 becomes "16".
    EXPECT_EQ(enclosure->getAttributeString("ATTR_NAME_BACKPLANE_UBM_VERSION"), "16");
    EXPECT_EQ(enclosure->getAttributeString("ATTR_NAME_BACKPLANE_UBM_PROGRAMMING_CAPS"),
              "ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_OFFLINE_SUPPORTED");
    EXPECT_EQ(enclosure->getAttributeString("ATTR_NAME_BACKPLANE_PIC_TYPE"), "ATTR_VALUE_BACKPLANE_PIC_TYPE_UBM");
}

TEST(EnclosureIdentityText, SerialBoxIndexAndSelectorCannotRunTogether) {
    // Written without separators, both identities would read "S1100": S1, 10, 0 and S11, 0, 0. The
    // '#' between the parts keeps them apart.
    const EnclosureIdentity a{"S1", 10, 0}, b{"S11", 0, 0};
    EXPECT_FALSE(a == b);
    EXPECT_NE(a.text(), b.text());
    EXPECT_EQ(a.text(), "S1#10#0");
}

TEST(EnclosureMarketingName, ProductTableThenFamilyThenDefault) {
    struct Case {
        // Product IDs are compared with their blanks: "KV ENC NEW 24" followed by three blanks
        // fills 16 characters and is found, the same text without them gets the default name.
        const char* product;  // nullptr: none
        const char* name;
    };
    const Case cases[] = {
        {nullptr, "Storage Enclosure"},
        {"KV ENC NEW 24   ", "Kavel DiskShelf Gen2 24 SFF"},
        {"KV SBLADE 2A    ", "Kavel StoreBlade 2"},
        {"KV ENC NEW 24", "Storage Enclosure"},
        {"IE SOMETHING    ", "Storage Enclosure"},
    };
    for (const Case& c : cases) {
        Common::shared_ptr<Core::Device> enclosure(new Schema::StorageEnclosure(1, "S", "S#0#0"));
        // With a null product the attribute is not set at all, which is a different case from an
        // empty one.
        if (c.product) enclosure->setAttribute(Core::Attribute("ATTR_NAME_PRODUCT_ID", Core::AttributeValue(c.product)));
        getEnclosureMarketingName(enclosure);
        EXPECT_EQ(enclosure->getAttributeString("ATTR_NAME_MARKETING_NAME"), c.name) << (c.product ? c.product : "-");
    }
    // The SEP names follow the same rule: the ID is known only when padded to 16 characters,
    // otherwise the general "SEP" is given.
    EXPECT_EQ(sepMarketingName("KV INT SEP 2    "), "Kavel Internal SEP");
    EXPECT_EQ(sepMarketingName("KV INT SEP 2"), "SEP");
}

TEST(CsmiExpanderWalk, DepthFirstWithDepthsAndNeverTwiceNorEndlessly) {
    const std::string adapterSide = "000000000000000000";  // phy 00, SAS address of zeros
    CsmiTopology::KeyLists children;
    // The walk starts at the adapter's key and follows these lists. C leads back to A, so without
    // a check for expanders already visited the walk would go round in a circle.
    children[adapterSide] = {"A"};
    children["A"] = {"B", "D"};
    children["B"] = {"C"};
    children["C"] = {"A"};  // leads back
    std::vector<std::string> seen;
    // Records the key with its depth, so one list checks the order, the depth and that nothing is
    // visited twice.
    walkCsmiExpanders(children, [&](const std::string& key, unsigned depth) { seen.push_back(key + std::to_string(depth)); });
    // Expanders directly at the adapter have depth 1. D comes after C because the branch below B
    // is finished first, and A does not appear again.
    EXPECT_EQ(seen, (std::vector<std::string>{"A1", "B2", "C3", "D2"}));

    CsmiTopology::KeyLists chain;
    chain[adapterSide] = {"E0"};
    // A chain of different keys, so the check for visited expanders does not stop it; the depth
    // limit has to.
    for (int i = 0; i < 200; ++i) chain["E" + std::to_string(i)] = {"E" + std::to_string(i + 1)};
    unsigned deepest = 0, count = 0;
    walkCsmiExpanders(chain, [&](const std::string&, unsigned depth) {
        ++count;
        deepest = std::max(deepest, depth);
    });
    EXPECT_EQ(deepest, CsmiTopology::kMaxDepth);
    // A chain has one expander per depth and depths start at 1, so the number of calls equals the
    // deepest depth reached.
    EXPECT_EQ(count, CsmiTopology::kMaxDepth);
}

// An enclosure processor's page 80h as its transport hands it over: the
// page's bytes written into the buffer, of which the transport counts
// `transferred` as arrived; the rest of the buffer is left as the driver
// left it (here: stale bytes that never came from the device).
class SerialPageTransport : public SCSIDevice {
public:
    // transferred is independent of the page size, so a test can let fewer bytes count as arrived
    // than were written.
    SerialPageTransport(std::vector<std::uint8_t> page, std::uint32_t transferred)
        : page_(std::move(page)), transferred_(transferred) {}
    bool send(ScsiCommand& command) override {
        auto* request = command.request();
        // The stale bytes are printable on purpose: if the reader took them for data, they would
        // show up in the serial number.
        std::memset(request->data, 'X', request->dataLength);
        // Copies no more than the request's buffer can take, whatever the page size.
        std::memcpy(request->data, page_.data(), std::min<std::size_t>(page_.size(), request->dataLength));
        // The command itself succeeds; this count is the only sign that part of the data did not
        // arrive.
        request->transferred = transferred_;
        return true;
    }
    // The remaining calls of the transport interface, answered with false because this test needs
    // only send().
    bool reservedQuery() override { return false; }
    bool rescanBus() override { return false; }
    bool isExpander() override { return false; }
    bool sendSMP(SMPCommand&) override { return false; }
    bool sendSIS(std::uint8_t) override { return false; }

private:
    std::vector<std::uint8_t> page_;
    std::uint32_t transferred_;
};

TEST(EnclosureUnitSerialNumber, ReadsOnlyTheBytesThatArrived) {
    struct Case {
        const char* what;
        // The page length counts the bytes after the four-byte header, so ten characters need 14
        // transferred bytes. An announced length of 20 would need 24, and with 14 the page is
        // refused. With 9 transferred only five characters would have arrived.
        std::uint8_t pageLength;
        std::uint32_t transferred;
        const char* serial;
    } cases[] = {
        {"the whole page arrived", 10, 14, "ZTE0000001"},
        {"the page announces more than arrived", 20, 14, ""},
        {"only part of the serial arrived", 10, 9, ""},
        {"only the header arrived", 10, 4, ""},
        {"nothing arrived", 10, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The standard header of the page: device type 0Dh for an enclosure processor, page code
        // 80h for the unit serial number, a zero byte and the page length.
        std::vector<std::uint8_t> page = {0x0D, 0x80, 0x00, c.pageLength};
        for (char ch : std::string("ZTE0000001")) page.push_back(static_cast<std::uint8_t>(ch));
        SerialPageTransport sep(page, c.transferred);
        // An incomplete page gives an empty text rather than a shortened serial, which could be
        // mistaken for the serial of another enclosure.
        EXPECT_EQ(Operations::enclosureUnitSerialNumber(sep), c.serial);
    }
}

TEST(DiscoverSEPBehindAdapter, AnEnclosureWithoutItsSepPublishesNothing) {
    // The tree is built by hand, root over adapter over enclosure, with no simulated device behind
    // it that could offer a SEP.
    Common::shared_ptr<Core::Device> root = (new Schema::ModRoot())->SharedThis();
    Common::shared_ptr<Core::Device> adapter(new Schema::HostBusAdapter("hba"));
    ASSERT_TRUE(root->AddDevice(adapter));
    Common::shared_ptr<Core::Device> enclosure(new Schema::StorageEnclosure(1, "S", "5000B5A0D00000FF"));
    ASSERT_TRUE(adapter->AddDevice(enclosure));
    DiscoverSEP discover;
    Core::OperationReturn result = discover.visit(dynamic_cast<Schema::StorageEnclosure&>(*enclosure));
    // Finding no SEP is no error: the operation succeeds and leaves the enclosure without
    // children.
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(enclosure->ChildrenBegin(), enclosure->ChildrenEnd());
}

// A controller with two boxes: box index 0 (SEP 20, drives 0-3) and box
// index 2 (SEP 21, drives 4-5, long connector name), and SEP 22 of its own.
std::string server(const std::string& controllerMembers = "") {
    // controllerMembers is inserted after the enclosureBoxes array inside the raidController
    // object, so it must begin with a comma.
    return R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "driverVersion": "106.280.0.1024", "slot": 2, "location": "PCI bus 2, device 0, function 0",
   "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "productId": "R4210", "serialNumber": "KVR4210C0001",
                "maxLogicalDrives": 64, "maxPhysicalDrives": 128,
                "physicalDrives": [{"number": 0, "count": 6}],
                "physicalLuns": [{"type": "sas", "number": 0, "count": 6}, {"type": "sep", "number": 20, "count": 3}],
                "enclosureBoxes": [
                  {"boxIndex": 0, "serial": "KVE0001", "port": "1I", "bays": 4, "drives": [0, 1, 2, 3], "seps": [20]},
                  {"boxIndex": 2, "serial": "KVE0002", "port": "2I", "longPort": "CN2", "bays": 2,
                   "drives": [4, 5], "seps": [21]}])" +
           controllerMembers + R"(},
               {"kind": "enclosure", "name": "sep20", "lunAddress": "0000000000001441", "box": 1, "boxIndex": 0},
               {"kind": "enclosure", "name": "sep21", "lunAddress": "0000000000001541", "box": 3, "boxIndex": 2,
                "port": "??"},
               {"kind": "enclosure", "name": "sep22", "lunAddress": "0000000000001641", "box": 0}]}]})";
}

// Loads a scenario with one controller and gives the tests typed access to it and its enclosures;
// the tests run the discoveries themselves.
class EnclosuresBehindController : public simtest::SimulatedServer {
protected:
    // Returns a bool so that a test can stop with ASSERT_TRUE. It fails when the scenario does not
    // load or does not yield exactly one controller.
    bool start(const std::string& scenario) {
        if (!load(scenario, [] {
                Core::addDeviceClass<Schema::StorageEnclosure>("Schema::StorageEnclosure");
                Core::addDeviceClass<Schema::SEP>("Schema::SEP");
                Core::addDeviceClass<Schema::DriveCage>("Schema::DriveCage");
            }))
            return false;
        simtest::Devices found = controllers();
        if (found.size() != 1) return false;
        controller = found[0];
        return true;
    }
    Schema::ArrayController& array() { return dynamic_cast<Schema::ArrayController&>(*controller); }
    // Reads the tree anew on each call, so it also shows what a later discovery has added or
    // removed.
    simtest::Devices enclosures() { return simtest::childrenOf<Schema::StorageEnclosure>(*controller); }
    simtest::DevicePtr controller;
};

// Follows the whole path from boxes to enclosures, then to the cages and SEPs of the second
// enclosure, and finally to the SEP that belongs to the controller itself.
TEST_F(EnclosuresBehindController, BoxesBecomeEnclosuresWithTheirCagesAndSeps) {
    ASSERT_TRUE(start(server()));
    DiscoverStorageEnclosure discover;
    EXPECT_TRUE(discover.visit(array()).isSuccess());
    simtest::Devices found = enclosures();
    // An ASSERT, because the entries are indexed right after it.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->getAttributeString("ATTR_NAME_BOX_INDEX"), "0");
    EXPECT_EQ(found[1]->getAttributeString("ATTR_NAME_BOX_INDEX"), "2");
    // Two boxes counted: indexes 0 to 2 read, no further.
    std::vector<std::string> opcodes = bmicOpcodes("r4210");
    // Index 1 holds no box but still costs one read, hence three reads for two boxes.
    EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), "65"), 3);

    // Cages: one per box, with the drives of its bays.
    DiscoverDriveCage cages;
    auto& second = dynamic_cast<Schema::StorageEnclosure&>(*found[1]);
    EXPECT_TRUE(cages.visit(second).isSuccess());
    simtest::Devices cage = simtest::childrenOf<Schema::DriveCage>(second);
    ASSERT_EQ(cage.size(), 1u);
    auto& driveCage = dynamic_cast<Schema::DriveCage&>(*cage[0]);
    EXPECT_EQ(driveCage.GetPortIndex(), 2);
    EXPECT_EQ(driveCage.GetBoxIndex(), 0);
    EXPECT_EQ(driveCage.GetPortName(), "2I");  // long names not supported
    // The bit position is the drive number. Drives 4 and 5 belong to this box, drive 3 to the box
    // with index 0.
    EXPECT_TRUE(driveCage.GetPhysicalDriveMap().test(4));
    EXPECT_TRUE(driveCage.GetPhysicalDriveMap().test(5));
    EXPECT_FALSE(driveCage.GetPhysicalDriveMap().test(3));
    EXPECT_EQ(cage[0]->getAttributeString("ATTR_NAME_DRIVE_BAYS"), "2");
    controller->setAttribute(Core::Attribute("ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED",
                                             Core::AttributeValue("ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE")));
    if (controller->isTrue("ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED")) {
        // The current path is 0, so its long name starts right at 1210. The reply is made by hand
        // here to test the name lookup on its own.
        Box reply = box({{425, 0}});
        putText(reply, 1210, "CN2     ");
        EXPECT_EQ(driveCagePortName(second, reply), "CN2");
    }

    // SEPs: the listed one below each enclosure, the box-less one below the
    // controller; "??" is the unknown port.
    DiscoverSEP seps;
    EXPECT_TRUE(seps.visit(second).isSuccess());
    simtest::Devices sep = simtest::childrenOf<Schema::SEP>(second);
    ASSERT_EQ(sep.size(), 1u);
    EXPECT_EQ(sep[0]->getAttributeString("ATTR_NAME_DEVICE_NUMBER"), "21");
    EXPECT_EQ(sep[0]->getAttributeString("ATTR_NAME_PORT"), "ATTR_VALUE_PORT_UNKNOWN");
    EXPECT_EQ(sep[0]->getAttributeString("ATTR_NAME_BOX"), "3");
    EXPECT_EQ(sep[0]->getAttributeString("ATTR_NAME_MARKETING_NAME"), "SEP");
    // Run on the controller, the same operation takes only the SEP without a box; 20 and 21 belong
    // to enclosures and must not appear a second time here.
    EXPECT_TRUE(seps.visit(array()).isSuccess());
    sep = simtest::childrenOf<Schema::SEP>(*controller);
    ASSERT_EQ(sep.size(), 1u);
    EXPECT_EQ(sep[0]->getAttributeString("ATTR_NAME_DEVICE_NUMBER"), "22");
    // Box 0 means that the SEP sits in no box, so the attribute is left out instead of being
    // published as "0".
    EXPECT_FALSE(sep[0]->hasAttribute("ATTR_NAME_BOX"));  // box 0
}

TEST_F(EnclosuresBehindController, AFailedIdentifyKeepsTheKnownEnclosures) {
    // The second IDENTIFY CONTROLLER (the enclosure discovery's after the
    // controller discovery's first) fails from then on.
    ASSERT_TRUE(start(server(R"(, "faults": [{"bmicOpcode": "0x11", "reply": "checkCondition",
        "sense": {"key": 4, "asc": "0x44", "ascq": 0}, "after": 2}])")));
    DiscoverStorageEnclosure discover;
    // This first run still gets its IDENTIFY CONTROLLER answered and fills the tree; the run after
    // it meets the fault.
    ASSERT_TRUE(discover.visit(array()).isSuccess());
    ASSERT_EQ(enclosures().size(), 2u);
    Core::OperationReturn failed = discover.visit(array());
    EXPECT_FALSE(failed.isSuccess());
    // A failed command says nothing about which boxes exist, so the children found before must
    // stay. Removal needs a successful run, as in ABoxNoLongerReportedIsRemoved.
    EXPECT_EQ(enclosures().size(), 2u);
}

TEST_F(EnclosuresBehindController, ABoxThatCannotBeReadIsReadAgainThenItsSepsAreNamed) {
    // The bus parameters of box 0 fail once, or every box's every time; then
    // the controller's list of its devices, which names the processors,
    // fails once (read again) or every time (the controller is named).
    struct Case {
        // One or more fault objects as JSON, put between the brackets of the faults array below.
        // Without a "count" the fault applies each time.
        const char* faults;
        std::size_t enclosures;
        // The lines expected in the controller's attribute, in this order; an empty list also
        // means that the discovery must succeed.
        std::vector<std::string> unread;
    };
    const std::string why = ": its enclosure could not be read: SENSE BUS PARAMETERS failed";
    // Only indexes 0 and 1 are named when the reads fail, although the scenario's second box has
    // index 2.
    const std::vector<std::string> boxes = {"Enclosure, box index 0: SENSE BUS PARAMETERS failed",
                                            "Enclosure, box index 1: SENSE BUS PARAMETERS failed"};
    // With the boxes unreadable, the three processors of the scenario are named one by one,
    // including 22, which belongs to no box.
    const std::vector<std::string> named = {boxes[0], boxes[1], "Enclosure processor, drive number 20" + why,
                                            "Enclosure processor, drive number 21" + why,
                                            "Enclosure processor, drive number 22" + why};
    // A single failure of box 0 is cured by reading again: both enclosures appear and nothing is
    // named. A single failure of the device list is cured as well, so the third case gives the
    // same lines as the second. When the list fails each time, one line for the controller
    // replaces the three processors and stands between the two boxes.
    const std::vector<Case> cases = {
        {R"({"bmicOpcode": "0x65", "reply": "timeOut", "count": 1})", 2, {}},
        {R"({"bmicOpcode": "0x65", "reply": "timeOut"})", 0, named},
        {R"({"bmicOpcode": "0x65", "reply": "timeOut"}, {"opcode": "0xC3", "reply": "timeOut", "count": 1})", 0,
         named},
        {R"({"bmicOpcode": "0x65", "reply": "timeOut"}, {"opcode": "0xC3", "reply": "timeOut"})", 0,
         {boxes[0], "Controller: its list of its devices could not be read (REPORT PHYSICAL LUNS failed)", boxes[1]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        // The scenario is loaded anew for each case, so neither enclosures nor used-up faults
        // carry over from the one before.
        ASSERT_TRUE(start(server(std::string(R"(, "faults": [)") + c.faults + "]")));
        DiscoverStorageEnclosure discover;
        EXPECT_EQ(discover.visit(array()).isSuccess(), c.unread.empty());
        EXPECT_EQ(enclosures().size(), c.enclosures);
        std::string lines;
        // Lines are joined by a line feed with none at the end, and an empty list gives an empty
        // text.
        for (const std::string& line : c.unread) lines += (lines.empty() ? "" : "\n") + line;
        EXPECT_EQ(controller->getAttributeString("ATTR_NAME_UNREAD_END_DEVICES"), lines);
    }
}

TEST_F(EnclosuresBehindController, ABoxNoLongerReportedIsRemoved) {
    ASSERT_TRUE(start(server()));
    DiscoverStorageEnclosure discover;
    ASSERT_TRUE(discover.visit(array()).isSuccess());
    ASSERT_EQ(enclosures().size(), 2u);
    // Takes away the box listed last, KVE0002 at index 2, in the simulated controller's own state,
    // so the next discovery sees one box less.
    model("ciss", "r4210").state().enclosures.boxes.pop_back();
    ASSERT_TRUE(discover.visit(array()).isSuccess());
    // Fetched again after the second run, because the list checked before it is a separate
    // snapshot.
    simtest::Devices left = enclosures();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->getAttributeString("ATTR_NAME_SERIAL_NUMBER"), "KVE0001");
}

TEST_F(EnclosuresBehindController, TheReaderRefreshesAnEnclosureFromItsBox) {
    ASSERT_TRUE(start(server()));
    DiscoverStorageEnclosure discover;
    ASSERT_TRUE(discover.visit(array()).isSuccess());
    // The list returned by enclosures() is gone after this line, but the controller still holds
    // the device as its child, so the reference stays valid.
    auto& first = dynamic_cast<Schema::StorageEnclosure&>(*enclosures()[0]);
    // Sets a fan fault, and the next line marks the fans as monitored. The discovery is not run
    // again, so the new status can only come from the reader.
    model("ciss", "r4210").state().enclosures.boxes.front().faults = 0x01;
    model("ciss", "r4210").state().enclosures.boxes.front().monitored = 0x01;
    ReadStorageEnclosureInfo reader;
    EXPECT_TRUE(reader.visit(first).isSuccess());
    EXPECT_EQ(first.getAttributeString("ATTR_NAME_FAN_STATUS"), "ATTR_VALUE_FAN_STATUS_FAILURE");
    // A failed fan makes the enclosure critical, the same rule that enclosureStatus() is tested
    // for above.
    EXPECT_EQ(first.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_CRITICAL");
    EXPECT_EQ(first.getAttributeString("ATTR_NAME_MARKETING_NAME"), "Storage Enclosure");
    // The refresh must leave the enclosure's identity as the discovery set it.
    EXPECT_EQ(first.getAttributeString("ATTR_NAME_SERIAL_NUMBER"), "KVE0001");
}

}  // namespace
