// Host bus adapter discovery: the adapters of a simulated server of three
// kinds under the root, and the attributes one adapter address gives.
#include "varn/operations/discovery/discover_host_bus_adapter.h"

#include <gtest/gtest.h>

#include <string>

#include "../simulated_server.h"
#include "varn/schema/host_bus_adapter.h"
#include "varn/sysmod/device_address.h"

namespace {

using simtest::Devices;

// Listed as the configuration manager lists them: the plain port first, the
// NVMe controller, the CSMI adapter (a known model) last.
const char* kServer = R"({"adapters": [
  {"name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\pci#port", "instanceId": "PCI\\VEN_1D5A&DEV_0A40\\1",
   "pci": {"vendor": "1D5A", "device": "0A40", "subsystem": "0040"}, "service": "kvlport",
   "driverVersion": "2.1.0.0", "location": "PCI bus 5, device 1, function 0"},
  {"name": "nvme", "kind": "nvmeController", "interfacePath": "\\\\?\\pci#nvme", "instanceId": "PCI\\VEN_1D5A&DEV_0E01\\1",
   "pci": {"vendor": "1D5A", "device": "0E01", "subsystem": "00E1"}, "service": "stornvme",
   "driverVersion": "10.0.20348.1", "slot": 7, "location": "PCI bus 64, device 0, function 0",
   "description": "Kavel NV200 NVMe controller"},
  {"name": "sas", "kind": "csmiHba", "interfacePath": "\\\\?\\pci#sas", "instanceId": "PCI\\VEN_1D5A&DEV_0C01\\1",
   "pci": {"vendor": "1D5A", "device": "0C01", "subsystem": "0B51"}, "service": "LSI_SAS2",
   "driverVersion": "4.0.0.0", "slot": 4, "location": "PCI bus 48, device 0, function 0",
   "description": "Kavel SH100 HBA",
   "csmi": {"serialNumber": "KVH100C0003", "firmware": "2.10.3.4", "optionRom": "1.2.0.5"}}
]})";

// Fixture for tests that run the discovery on a simulated server. A test hands its scenario text
// to adapters(), which loads it with Schema::HostBusAdapter registered, visits the root and
// returns the root's children for the test to judge.
class DiscoverHostBusAdapterTest : public simtest::SimulatedServer {
protected:
    // Returns a value, so it can't use the ASSERT macros, which need a void function. A failed
    // load gives an empty list before the discovery runs, which is why a test that expects
    // adapters checks the size first.
    Devices adapters(const std::string& scenario) {
        if (!load(scenario, [] { Core::addDeviceClass<Schema::HostBusAdapter>("Schema::HostBusAdapter"); }))
            return {};
        Operations::DiscoverHostBusAdapter discover;
        // Success is expected whatever the scenario holds, so a server with no adapters must end
        // with this status too. The cast to a reference throws std::bad_cast if the root is of
        // another type.
        EXPECT_EQ(discover.visit(dynamic_cast<Schema::ModRoot&>(*root)).getAttributeString("ATTR_NAME_STATUS"),
                  "ATTR_VALUE_STATUS_SUCCESS");
        return simtest::children(*root);
    }
};

TEST_F(DiscoverHostBusAdapterTest, AdaptersOfThreeKindsUnderTheRoot) {
    Devices found = adapters(kServer);
    ASSERT_EQ(found.size(), 3u);
    // The dump is compared as one text, so a change to any dumped attribute fails here. The
    // message prints the text that was got, ready to be set beside the stored file.
    const std::string got = simtest::dump(found);
    EXPECT_EQ(got, simtest::readFile(CORVEX_TEST_DATA_DIR "/varn/operations/discovery/data/host_bus_adapters.xml"))
        << got;
    // Nothing is asked of an adapter beyond what adapter discovery reads.
    EXPECT_TRUE(bmicOpcodes("sas").empty());
}

// An empty adapter list is a normal result: the helper still expects the success status, and the
// root gains no child.
TEST_F(DiscoverHostBusAdapterTest, NoAdapterNoChild) {
    EXPECT_TRUE(adapters(R"({"adapters": []})").empty());
}

// The fields of an adapter address that the attributes come from.
std::string address(const std::string& location, const std::string& pciLocation, const std::string& subsystem,
                    const std::string& kind, const std::string& description = {}, const std::string& ideChannel = {}) {
    using namespace Interface::SysMod;
    // The PCI id and the node path are the same for each case. The id is given in lower case on
    // purpose of the first case, which expects it back as 1D5A0C01.
    DeviceAddressFields fields;
    fields[FieldPciId] = "1d5a0c01";
    fields[FieldPciSubsystemId] = subsystem;
    fields[FieldNodePath] = "\\\\?\\pci#hba";
    // The location parameter fills the slot field, with texts such as "S:3" or "T:1:3"; the bus
    // position travels separately in pciLocation.
    fields[FieldSlot] = location;
    fields[FieldPciLocation] = pciLocation;
    fields[FieldDescription] = description;
    fields[FieldDeviceKind] = kind;
    fields[FieldIdeChannel] = ideChannel;
    return JoinDeviceAddress(fields);
}

// The ten hex digits of the PCI location split into domain (4), bus, device and function (2 each):
// "0001300200" gives domain 1, bus 30h = 48, device 2, function 0. In "FFFF0400FF" the domain and
// function are all F and stay absent, while bus 04 is still set. The eight digits of the last case
// give no bus.
TEST(HostBusAdapterAttributes, FromTheAdapterAddress) {
    struct Case {
        // Shares its name with the helper function. The initialisers below stand outside the
        // struct's scope, so address(...) there still calls the helper.
        std::string address;
        // The expected return value. False does not mean an empty adapter: the last case returns
        // false and still has its type, slot and marketing name.
        bool published;
        // An attribute that a case doesn't list is not checked.
        std::vector<std::pair<const char*, const char*>> attributes;  // "" = absent
    } cases[] = {
        {address("S:3", "0001300200", "1234abcd", "CSMI_HBA"),
         true,
         {{"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA"},
          {"ATTR_NAME_SLOT", "3"},
          {"ATTR_NAME_PCI_DOMAIN", "1"},
          {"ATTR_NAME_PCI_BUS", "48"},
          {"ATTR_NAME_PCI_DEVICE", "2"},
          {"ATTR_NAME_PCI_FUNCTION", "0"},
          {"ATTR_NAME_SUBSYSTEM_ID", "305441741"},
          {"ATTR_NAME_SUBSYSTEM_ID_HEX", "1234ABCD"},
          {"ATTR_NAME_DEVICE_ID_HEX", "1D5A0C01"},
          {"ATTR_NAME_MARKETING_NAME", "Host Bus Adapter"},
          {"ATTR_NAME_HBA_NAME", ""},
          {"ATTR_NAME_DEVICE_IDE_CHANNEL", ""},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"}}},
        {address("T:1:3", "FFFFFFFFFF", "1D5A0B51", "NVME_DEVICE", "Kavel NV200"),
         true,
         {{"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_NVME"},
          {"ATTR_NAME_SLOT", "ATTR_VALUE_SLOT_UNKNOWN"},
          {"ATTR_NAME_PCI_DOMAIN", ""},
          {"ATTR_NAME_PCI_FUNCTION", ""},
          {"ATTR_NAME_MARKETING_NAME", "ZJ Q340 Host Bus Adapter"},
          {"ATTR_NAME_HBA_NAME", "ATTR_VALUE_HBA_NAME_VELDRAN"}}},
        {address("UNKNOWN", "FFFF0400FF", "1D5A0B55", "DUMB_HBA", "", "Channel 0"),
         true,
         {{"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA"},
          {"ATTR_NAME_SLOT", "ATTR_VALUE_SLOT_UNKNOWN"},
          {"ATTR_NAME_PCI_DOMAIN", ""},
          {"ATTR_NAME_PCI_BUS", "4"},
          {"ATTR_NAME_PCI_FUNCTION", ""},
          {"ATTR_NAME_HBA_NAME", "ATTR_VALUE_HBA_NAME_FAUSK"},
          {"ATTR_NAME_DEVICE_IDE_CHANNEL", "Channel 0"}}},
        {address("S:2", "00300200", "00000000", "SAS", "Kavel SH100 HBA"),
         false,
         {{"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA"},
          {"ATTR_NAME_SLOT", "2"},
          {"ATTR_NAME_PCI_BUS", ""},
          {"ATTR_NAME_MARKETING_NAME", "Kavel SH100 HBA"},
          {"ATTR_NAME_FIRMWARE_VERSION", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Schema::HostBusAdapter adapter(c.address);
        EXPECT_EQ(Operations::publishHostBusAdapterAttributes(adapter, c.address), c.published);
        // Both checks are needed: an absent attribute is expected to read as an empty text, so the
        // text alone could not tell it from one that is present but empty.
        for (const auto& [name, value] : c.attributes) {
            SCOPED_TRACE(name);
            EXPECT_EQ(adapter.hasAttribute(name), *value != '\0');
            EXPECT_EQ(adapter.getAttributeString(name), value);
        }
    }
}

}  // namespace
