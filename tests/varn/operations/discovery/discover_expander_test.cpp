// Expanders behind a simulated controller: which ones the controller keeps,
// what each carries, and active path numbers the path tables do not hold.
#include "varn/operations/discovery/discover_expander.h"

#include <gtest/gtest.h>

#include <string>

#include "../simulated_server.h"
#include "varn/operations/discovery/discover_storage_enclosure.h"
#include "varn/schema/expander.h"
#include "varn/schema/storage_enclosure.h"

namespace {

using simtest::DevicePtr;
using simtest::Devices;

void setTrue(Core::Device& device, const std::string& name, const std::string& value) {
    device.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// Expander 20 lies in no box and is reached over two paths (the second
// active); 21 is in box 1; 22 reports an active path number of 9 and an
// unknown connector.
const char* kServer = R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "slot": 2, "location": "PCI bus 2, device 0, function 0", "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 16,
     "physicalLuns": [{"type": "expander", "number": 20}, {"type": "expander", "number": 21},
                      {"type": "expander", "number": 22}],
     "expanders": [
       {"number": 20, "vendor": "KAVEL", "product": "KV SAS EXP 24", "firmware": "3.10", "port": "1I",
        "wwid": "50014380AB12CE00", "boxIndex": 255, "pathsPresent": 3, "activePath": 1,
        "paths": [{"port": "1I", "longName": "CN0", "box": 0}, {"port": "2I", "longName": "CN1", "box": 2}]},
       {"number": 21, "port": "2I", "box": 1, "boxIndex": 1, "wwid": "50014380AB12CE10"},
       {"number": 22, "vendor": "KAVEL", "product": "KV SAS EXP 12", "firmware": "1.02", "port": "??",
        "box": 255, "wwid": "50014380AB12CE20", "boxIndex": 255, "pathsPresent": 255, "activePath": 9,
        "paths": [{"port": "1I", "longName": "CN0", "box": 3}]}]}]}]})";

class ExpanderDiscovery : public simtest::SimulatedServer {
protected:
    void SetUp() override {
        SimulatedServer::SetUp();
        ASSERT_TRUE(load(kServer, [] { Core::addDeviceClass<Schema::Expander>("Schema::Expander"); }));
        controller = controllers().at(0);
        setTrue(*controller, "ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE");
    }
    std::string run() {
        Operations::DiscoverExpander operation;
        return operation.visit(dynamic_cast<Schema::ArrayController&>(*controller)).getAttributeString("ATTR_NAME_STATUS");
    }
    DevicePtr controller;
};

TEST_F(ExpanderDiscovery, TheControllerKeepsTheExpandersOutsideAnyBoxAsTheExpectedTree) {
    setTrue(*controller, "ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED", "ATTR_VALUE_LONG_CONNECTOR_NAMES_SUPPORTED_TRUE");
    EXPECT_EQ(run(), "ATTR_VALUE_STATUS_SUCCESS");
    Devices expanders = simtest::childrenOf<Schema::Expander>(*controller);
    ASSERT_EQ(expanders.size(), 2u);
    const std::string got = simtest::dump(expanders);
    EXPECT_EQ(got, simtest::readFile(CORVEX_TEST_DATA_DIR "/varn/operations/discovery/data/expanders.xml")) << got;
}

// Short connector names: an active path number past the eight-entry path
// tables names no path, so the expander keeps its own short name and gets no
// active path; a listed active path gives its short name and box.
TEST_F(ExpanderDiscovery, ShortNamesAndActivePathNumbersPastThePathTables) {
    ASSERT_EQ(run(), "ATTR_VALUE_STATUS_SUCCESS");
    struct Case {
        const char* number;
        const char* port;
        const char* activePort;  // null: none published
        const char* activeBox;
    };
    const Case cases[] = {{"20", "1I", "2I", "2"}, {"22", "ATTR_VALUE_PORT_UNKNOWN", nullptr, nullptr}};
    Devices expanders = simtest::childrenOf<Schema::Expander>(*controller);
    ASSERT_EQ(expanders.size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        DevicePtr e;
        for (const DevicePtr& d : expanders)
            if (d->getAttributeString("ATTR_NAME_DEVICE_NUMBER") == c.number) e = d;
        ASSERT_TRUE(e);
        EXPECT_EQ(e->getAttributeString("ATTR_NAME_PORT"), c.port);
        EXPECT_EQ(e->hasAttribute("ATTR_NAME_ACTIVE_PATH_PORT"), c.activePort != nullptr);
        if (c.activePort) {
            EXPECT_EQ(e->getAttributeString("ATTR_NAME_ACTIVE_PATH_PORT"), c.activePort);
        }
        if (c.activeBox) {
            EXPECT_EQ(e->getAttributeString("ATTR_NAME_ACTIVE_PATH_BOX"), c.activeBox);
        }
    }
}

// Box index 1 lists expanders 21 and 23 in its bus parameters (count at
// 267, numbers from 373): the list decides, whatever box index 23 reports.
// Box index 2 lists none: the expanders reporting its box index (24) are
// its own. 25 lies in no box.
const char* kBoxes = R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "slot": 2, "location": "PCI bus 2, device 0, function 0", "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 16,
     "enclosureBoxes": [{"boxIndex": 1, "serial": "KVE0001", "expanders": [21, 23]},
                        {"boxIndex": 2, "serial": "KVE0002"}],
     "physicalLuns": [{"type": "expander", "number": 21, "count": 5}],
     "expanders": [{"number": 21, "boxIndex": 1}, {"number": 22, "boxIndex": 1}, {"number": 23, "boxIndex": 3},
                   {"number": 24, "boxIndex": 2}, {"number": 25}]}]}]})";

class ExpandersInBoxes : public simtest::SimulatedServer {};

TEST_F(ExpandersInBoxes, AnEnclosureKeepsTheListedExpandersOrThoseOfItsBox) {
    ASSERT_TRUE(load(kBoxes, [] {
        Core::addDeviceClass<Schema::Expander>("Schema::Expander");
        Core::addDeviceClass<Schema::StorageEnclosure>("Schema::StorageEnclosure");
    }));
    DevicePtr controller = controllers().at(0);
    Operations::DiscoverStorageEnclosure enclosures;
    ASSERT_TRUE(enclosures.visit(dynamic_cast<Schema::ArrayController&>(*controller)).isSuccess());
    Devices found = simtest::childrenOf<Schema::StorageEnclosure>(*controller);
    ASSERT_EQ(found.size(), 2u);
    auto numbers = [](Core::Device& parent) {
        std::string out;
        for (const DevicePtr& e : simtest::childrenOf<Schema::Expander>(parent))
            out += e->getAttributeString("ATTR_NAME_DEVICE_NUMBER") + " ";
        return out;
    };
    Operations::DiscoverExpander operation;
    for (const DevicePtr& enclosure : found)
        EXPECT_TRUE(operation.visit(dynamic_cast<Schema::StorageEnclosure&>(*enclosure)).isSuccess());
    EXPECT_TRUE(operation.visit(dynamic_cast<Schema::ArrayController&>(*controller)).isSuccess());
    EXPECT_EQ(numbers(*found[0]), "21 23 ");
    EXPECT_EQ(numbers(*found[1]), "24 ");
    EXPECT_EQ(numbers(*controller), "25 ");
}

}  // namespace
