// UBM backplanes: the BackplaneInfo decoder on replies built here from the
// entry layout, the discovery below a SEP of a simulated controller (the SEP
// named in the block field), and the filter.
#include "varn/operations/discovery/discover_ubm_backplane.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../simulated_server.h"
#include "discovery_test_devices.h"
#include "varn/schema/sep.h"
#include "varn/schema/ubm_backplane.h"
#include "varn/sysmod/device_address.h"

namespace {

using simtest::DevicePtr;
using simtest::Devices;

struct EntrySpec {
    std::uint8_t caps = 1;
    std::uint16_t vendor = 0x1000;
    std::string productId = "BP-12";
    std::uint8_t flash = 0;
};

std::vector<std::uint8_t> backplaneReply(std::uint8_t count, const std::vector<EntrySpec>& entries,
                                         std::size_t size = 4096) {
    std::vector<std::uint8_t> reply(std::max<std::size_t>(size, 4 + 117 * entries.size()), 0);
    reply[1] = count;
    for (std::size_t n = 0; n < entries.size(); ++n) {
        std::uint8_t* e = &reply[4 + 117 * n];
        e[0] = static_cast<std::uint8_t>(n);
        e[1] = 1;
        e[2] = 2;
        e[3] = entries[n].caps;
        e[4] = 3;
        e[5] = 8;
        e[6] = static_cast<std::uint8_t>(entries[n].vendor);
        e[7] = static_cast<std::uint8_t>(entries[n].vendor >> 8);
        e[8] = 0x10;  // device code 0x00000110
        e[9] = 0x01;
        std::copy(entries[n].productId.begin(), entries[n].productId.end(), e + 12);
        e[116] = entries[n].flash;
    }
    reply.resize(size);
    return reply;
}

TEST(BackplaneInfo, EntriesAndTheirFields) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> reply;
        std::size_t count;
    } cases[] = {
        {"two entries", backplaneReply(2, {{}, {}}), 2},
        {"none", backplaneReply(0, {{}}), 0},
        {"a count above 32 reads 32", backplaneReply(40, std::vector<EntrySpec>(34)), 32},
        {"entries past a short reply are not read", backplaneReply(3, {{}, {}, {}}, 4 + 117 * 2 + 50), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Operations::ubmBackplanes(c.reply, "", 5).size(), c.count);
    }

    auto backplanes = Operations::ubmBackplanes(backplaneReply(2, {{7, 0x1000, "BP-12", 5}, {3, 0x1D5A, "", 4}}), "", 5);
    ASSERT_EQ(backplanes.size(), 2u);
    Core::Device& first = *backplanes.front();
    EXPECT_EQ(dynamic_cast<Schema::UBMBackplane&>(first).GetBackplaneText(), "5:0");
    EXPECT_EQ(dynamic_cast<Schema::UBMBackplane&>(*backplanes.back()).GetBackplaneText(), "5:1");
    EXPECT_EQ(first.getAttributeString("ATTR_NAME_BACKPLANE_UBM_PROGRAMMING_CAPS"),
              "ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_UNKNOWN");
    EXPECT_EQ(first.getAttributeString("ATTR_NAME_FLASH_STATUS"), "ATTR_VALUE_FLASH_STATUS_UNKNOWN");
    EXPECT_EQ(first.getAttributeString("ATTR_NAME_PCI_VENDOR_ID"), "4096");
    EXPECT_EQ(first.getAttributeString("ATTR_NAME_DEVICE_CODE"), "272");
    EXPECT_EQ(first.getAttributeString("ATTR_NAME_VERSION_MINOR"), "2");
    // The whole 40 bytes, padding kept.
    EXPECT_EQ(first.getAttributeString("ATTR_NAME_PRODUCT_ID"), std::string("BP-12") + std::string(35, '\0'));
    EXPECT_EQ(backplanes.back()->getAttributeString("ATTR_NAME_BACKPLANE_UBM_PROGRAMMING_CAPS"),
              "ATTR_VALUE_BACKPLANE_UBM_PROGRAMMING_CAPS_VENDOR_SPECIFIC");
    EXPECT_EQ(backplanes.back()->getAttributeString("ATTR_NAME_FLASH_STATUS"), "ATTR_VALUE_FLASH_STATUS_IN_PROGRESS");
}

const char* kServer = R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "slot": 2, "location": "PCI bus 2, device 0, function 0", "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 16,
     "ubmBackplanes": [
       {"sep": 5, "instance": 0, "versionMajor": 1, "versionMinor": 2, "programmingCaps": 1, "box": 1, "bays": 8,
        "pciVendor": "0x1000", "deviceCode": 272, "productId": "Ostrel UBM 8-Bay", "productPartNumber": "OST-88120",
        "boardPartNumber": "OST-88121-B", "flashStatus": 2},
       {"sep": 5, "instance": 1, "programmingCaps": 2, "box": 2, "bays": 4, "productId": "Ostrel UBM 4-Bay",
        "productPartNumber": "OST-44120", "boardPartNumber": "OST-44121-A"},
       {"sep": 6, "instance": 0, "productId": "Other SEP"}]}]}]})";

std::string sepAddress(const std::string& number) {
    Interface::SysMod::DeviceAddressFields fields;
    fields[Interface::SysMod::FieldDeviceNumber] = number;
    fields[Interface::SysMod::FieldDeviceKind] = "SEP";
    return Interface::SysMod::JoinDeviceAddress(fields);
}

class UbmDiscovery : public simtest::SimulatedServer {
protected:
    void SetUp() override {
        SimulatedServer::SetUp();
        ASSERT_TRUE(load(kServer, [] {
            Core::addDeviceClass<Schema::SEP>("Schema::SEP");
            Core::addDeviceClass<Schema::UBMBackplane>("Schema::UBMBackplane");
        }));
        controller = controllers().at(0);
        sep = DiscoveryTest::attach(controller, new Schema::SEP(sepAddress("5"), false, ""));
        DiscoveryTest::set(sep, "ATTR_NAME_SEP_HAS_UBM_BACKPLANE", "ATTR_VALUE_SEP_HAS_UBM_BACKPLANE_TRUE");
    }
    Core::OperationReturn discover() {
        Operations::DiscoverUBMBackplane operation;
        return operation.visit(dynamic_cast<Schema::SEP&>(*sep));
    }
    DevicePtr controller, sep;
};

TEST_F(UbmDiscovery, TheSepsBackplanesMatchTheExpectedTreeAndMergeWhenFoundAgain) {
    EXPECT_EQ(discover().getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(discover().getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    Devices backplanes = simtest::childrenOf<Schema::UBMBackplane>(*sep);
    ASSERT_EQ(backplanes.size(), 2u);
    const std::string got = simtest::dump(backplanes);
    EXPECT_EQ(got, simtest::readFile(CORVEX_TEST_DATA_DIR "/varn/operations/discovery/data/ubm_backplanes.xml")) << got;
    // 5Ch with the SEP's device number in the block field.
    std::ifstream in(trace);
    int asked = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("cdb=26 00 00 00 00 05 5c") != std::string::npos ||
            line.find("cdb=26 00 00 00 00 05 5C") != std::string::npos)
            ++asked;
    EXPECT_EQ(asked, 2);
}

TEST_F(UbmDiscovery, AFailedCommandPublishesItsStatusAndNoBackplane) {
    model("live", "r4210").bmicHandlers().add(0x5C, [](sim::storage::RaidControllerModel&,
                                                       const sim::storage::BmicCdb&, sim::storage::ScsiExchange& e) {
        sim::storage::invalidFieldInCdb(e, 2);
    });
    Core::OperationReturn result = discover();
    EXPECT_NE(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_STATUS"), "2");
    EXPECT_TRUE(simtest::childrenOf<Schema::UBMBackplane>(*sep).empty());

    // A SEP without a UBM backplane: the filter refuses, the visit sends nothing.
    DiscoveryTest::set(sep, "ATTR_NAME_SEP_HAS_UBM_BACKPLANE", "ATTR_VALUE_SEP_HAS_UBM_BACKPLANE_FALSE");
    Operations::DiscoverUBMBackplane operation;
    Core::FilterReturn verdict = operation.pFilterImpl()->apply(sep);
    EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON_COMMENT"), "No UBM backplanes found or supported");
    const std::size_t sent = bmicOpcodes("r4210").size();
    EXPECT_EQ(discover().getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(bmicOpcodes("r4210").size(), sent);
}

}  // namespace
