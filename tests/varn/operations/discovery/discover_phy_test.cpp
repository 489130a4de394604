// PHYs: the identify reply's PHY section decoded from replies built here
// (rates in the SAS and PCIe code sets, detached PHYs, counts beyond the
// tables), the discovery below a drive of a simulated controller, and the
// filter.
#include "varn/operations/discovery/discover_phy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../simulated_server.h"
#include "discovery_test_devices.h"
#include "varn/operations/discovery/discover_physical_drive.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/phy.h"

namespace {

using simtest::DevicePtr;
using simtest::Devices;

// One PHY as a test describes it. identifyReply spreads the five values over five separate tables
// of the reply, each at the position the PHY has in the list.
struct PhySpec {
    std::uint8_t attached;  // FFh: nothing attached
    // Written low byte first: 0x0102 is stored as the bytes 02 01 and must read back as 258.
    std::uint16_t index;
    // Raw rate codes, whose meaning depends on the reply's device type: 10 is 6.0 Gbps for type 1
    // but PCIe generation 3 for type 9.
    std::uint8_t negotiated, maximum, physical;
};

// The count is passed apart from the list, so that a reply can claim more PHYs than it describes.
// Entries not described stay zero, which reads as attached, since 0 is not FFh. At most 256 PHYs
// fit: the maximum rates start at 2031, so entry 256 would land on 2287, the first byte of the
// physical rates.
std::vector<std::uint8_t> identifyReply(std::uint8_t deviceType, std::uint16_t count, const std::vector<PhySpec>& phys,
                                        std::size_t size = 3072) {
    // The buffer starts at its full length whatever size is asked for, so that the writes below
    // stay inside it; the cut has to come last.
    std::vector<std::uint8_t> reply(3072, 0);
    reply[120] = deviceType;
    reply[194] = static_cast<std::uint8_t>(count);
    reply[195] = static_cast<std::uint8_t>(count >> 8);
    for (std::size_t p = 0; p < phys.size(); ++p) {
        reply[196 + p] = phys[p].attached;
        reply[708 + 2 * p] = static_cast<std::uint8_t>(phys[p].index);
        reply[709 + 2 * p] = static_cast<std::uint8_t>(phys[p].index >> 8);
        reply[1224 + p] = phys[p].negotiated;
        reply[2031 + p] = phys[p].maximum;
        reply[2287 + p] = phys[p].physical;
    }
    reply.resize(size);
    return reply;
}

TEST(PhySection, AttachedAndDetachedPhysWithTheirRates) {
    // The second PHY has a plausible index and plausible rates behind its FFh, which shows that
    // the attached byte decides whether these attributes are published.
    auto found = Operations::phys(identifyReply(1, 4, {{0, 0x0102, 10, 12, 4}, {0xFF, 9, 10, 10, 10},
                                                       {1, 7, 1, 13, 8}, {0xFF, 0, 0, 0, 0}}));
    ASSERT_EQ(found.size(), 4u);
    std::vector<DevicePtr> phys(found.begin(), found.end());
    EXPECT_EQ(phys[0]->getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    EXPECT_EQ(phys[0]->getAttributeString("ATTR_NAME_NEGOTIATED_LINK_RATE"), "ATTR_VALUE_NEGOTIATED_LINK_RATE_6_0_GBPS");
    EXPECT_EQ(phys[0]->getAttributeString("ATTR_NAME_MAXIMUM_LINK_RATE"), "ATTR_VALUE_MAXIMUM_LINK_RATE_22_5_GBPS");
    EXPECT_EQ(phys[0]->getAttributeString("ATTR_NAME_NEGOTIATED_PHYSICAL_LINK_RATE"),
              "ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_UNKNOWN");
    // Type 0 still counts as attached and comes out as decimal text.
    EXPECT_EQ(phys[0]->getAttributeString("ATTR_NAME_ATTACHED_DEVICE_TYPE"), "0");
    EXPECT_EQ(phys[0]->getAttributeString("ATTR_NAME_ATTACHED_BMIC_INDEX"), "258");
    for (int p : {1, 3}) {
        EXPECT_EQ(phys[p]->getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_DEVICE_NOT_ATTACHED");
        EXPECT_FALSE(phys[p]->hasAttribute("ATTR_NAME_NEGOTIATED_LINK_RATE"));
        EXPECT_FALSE(phys[p]->hasAttribute("ATTR_NAME_ATTACHED_BMIC_INDEX"));
    }
    // Code 1 names a disabled PHY, while 13 has no name among the SAS rates and gives the unknown
    // value instead of leaving the attribute out.
    EXPECT_EQ(phys[2]->getAttributeString("ATTR_NAME_NEGOTIATED_LINK_RATE"), "ATTR_VALUE_NEGOTIATED_LINK_RATE_PHY_DISABLED");
    EXPECT_EQ(phys[2]->getAttributeString("ATTR_NAME_MAXIMUM_LINK_RATE"), "ATTR_VALUE_MAXIMUM_LINK_RATE_UNKNOWN");
    // The number is the position in the tables with detached PHYs counted, so the second attached
    // PHY is number 2, not 1.
    EXPECT_EQ(dynamic_cast<Schema::Phy&>(*phys[2]).GetPhyNumber(), 2);

    // PCIe links (device type 9): the same codes name PCIe generations.
    auto pcie = Operations::phys(identifyReply(9, 1, {{0, 0, 10, 1, 12}}));
    ASSERT_EQ(pcie.size(), 1u);
    EXPECT_EQ(pcie.front()->getAttributeString("ATTR_NAME_NEGOTIATED_LINK_RATE"), "ATTR_VALUE_NEGOTIATED_LINK_RATE_PCIE_GEN3");
    EXPECT_EQ(pcie.front()->getAttributeString("ATTR_NAME_MAXIMUM_LINK_RATE"), "ATTR_VALUE_MAXIMUM_LINK_RATE_UNKNOWN");
    EXPECT_EQ(pcie.front()->getAttributeString("ATTR_NAME_NEGOTIATED_PHYSICAL_LINK_RATE"),
              "ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_PCIE_GEN5");
}

TEST(PhySection, CountsBeyondTheTablesOrTheReplyStopInside) {
    // Cut to 2297 bytes, the reply keeps 10 entries of the table at 2287, so 10 of the 40 claimed
    // PHYs come out. Cut to 200, it still holds the count at 194 and four attached bytes, but no
    // rates, and gives no PHY at all.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> reply;
        std::size_t count;
    } cases[] = {
        {"none", identifyReply(1, 0, {}), 0},
        {"a count above the 256 table entries", identifyReply(1, 0xFFFF, {}), 256},
        {"a reply that ends inside the last table", identifyReply(1, 40, {}, 2287 + 10), 10},
        {"a reply that ends before the tables", identifyReply(1, 40, {}, 200), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Operations::phys(c.reply).size(), c.count);
    }
}

// Drives 0 to 2 exist and the PHY report belongs to drive 2, which leaves drive 1 for the case
// without one. The report has one attached and one detached PHY.
const char* kServer = R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "slot": 2, "location": "PCI bus 2, device 0, function 0", "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 16,
     "physicalDrives": [{"number": 0, "count": 3}],
     "phyReports": [{"device": 2, "phys": [
        {"attachedType": 3, "bmicIndex": 64, "negotiatedRate": 11, "maximumRate": 11, "physicalRate": 11},
        {"attached": false}]}]}]}]})";

// Brings the tree to the point where PHY discovery can start: a controller with its physical
// drives below it, because DiscoverPhy visits a drive.
class PhyDiscovery : public simtest::SimulatedServer {
protected:
    void SetUp() override {
        SimulatedServer::SetUp();
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so the tests
        // can rely on the controller being there.
        ASSERT_TRUE(load(kServer, [] {
            Core::addDeviceClass<Schema::PhysicalDrive>("Schema::PhysicalDrive");
            Core::addDeviceClass<Schema::DriveCage>("Schema::DriveCage");
            Core::addDeviceClass<Schema::Phy>("Schema::Phy");
        }));
        controller = controllers().at(0);
        Operations::DiscoverPhysicalDrive drives;
        drives.visit(dynamic_cast<Schema::ArrayController&>(*controller));
    }
    // Looks a drive up by its published number, not by its position. A miss is recorded as a
    // non-fatal failure and yields an empty pointer, so callers test the result before they use
    // it.
    DevicePtr drive(const std::string& number) {
        for (const auto& d : simtest::childrenOf<Schema::PhysicalDrive>(*controller))
            if (d->getAttributeString("ATTR_NAME_DEVICE_NUMBER") == number) return d;
        ADD_FAILURE() << "no drive " << number;
        return {};
    }
    DevicePtr controller;
};

TEST_F(PhyDiscovery, ADrivesPhysMatchTheExpectedTree) {
    DevicePtr d = drive("2");
    ASSERT_TRUE(d);
    Operations::DiscoverPhy operation;
    EXPECT_EQ(operation.visit(dynamic_cast<Schema::PhysicalDrive&>(*d)).getAttributeString("ATTR_NAME_STATUS"),
              "ATTR_VALUE_STATUS_SUCCESS");
    Devices phys = simtest::childrenOf<Schema::Phy>(*d);
    ASSERT_EQ(phys.size(), 2u);
    const std::string got = simtest::dump(phys);
    // The whole dump is printed on a mismatch, so that it can be compared with the data file.
    EXPECT_EQ(got, simtest::readFile(CORVEX_TEST_DATA_DIR "/varn/operations/discovery/data/phys.xml")) << got;

    // A drive without a PHY section reports none.
    DevicePtr other = drive("1");
    EXPECT_EQ(operation.visit(dynamic_cast<Schema::PhysicalDrive&>(*other)).getAttributeString("ATTR_NAME_STATUS"),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(simtest::childrenOf<Schema::Phy>(*other).empty());
}

TEST(PhyFilter, ADeviceWithoutAnArrayControllerAboveIsRefused) {
    DevicePtr root = DiscoveryTest::newRoot();
    DevicePtr adapter = DiscoveryTest::attach(root, new DiscoveryTest::TestAdapter("h"));
    // This drive hangs below a plain adapter, so the search upwards for an array controller finds
    // none and the filter gives its reason.
    DevicePtr drive = DiscoveryTest::attach(adapter, new DiscoveryTest::TestDrive("d"));
    Operations::DiscoverPhy operation;
    Core::FilterReturn verdict = operation.pFilterImpl()->apply(drive);
    EXPECT_FALSE(verdict.available);
    EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON_COMMENT"),
              "Parent controller not found - probably an HBA.");
    // The counterpart under the same root: with a controller as its parent, the same kind of drive
    // is accepted.
    DevicePtr controller = DiscoveryTest::attach(root, new DiscoveryTest::TestController("c"));
    EXPECT_TRUE(operation.pFilterImpl()->apply(DiscoveryTest::attach(controller, new DiscoveryTest::TestDrive("e"))).available);
}

}  // namespace
