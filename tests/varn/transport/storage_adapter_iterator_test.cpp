/*
 * Checks how the adapters of a simulated machine are sorted into four lists: array controllers,
 * CSMI adapters, NVMe adapters and the rest. Constructing a StorageAdapterIterator fills its
 * lists, so a test sets the machine and the controller mask first and then reads the lists. The
 * mask is state shared by the whole process; it decides which array controllers are accepted, and
 * a refused one moves to the rest. The fixture's listed() turns addresses into short texts that
 * show both the adapter and the kind it was given.
 */
#include "varn/transport/storage_adapter_iterator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/simulated_machine.h"
#include "sim/machine.h"
#include "varn/sysmod/device_address.h"
#include "varn/transport/allowed_controller_discovery.h"
#include "varn/transport/command_cache.h"

namespace {

// One adapter of each classification: a RAID controller that identification
// knows, one it does not know, a Gontra-family controller on the SIS driver,
// a CSMI adapter, an NVMe controller and an adapter on a driver of no kind.
const char* kServer = R"({"adapters": [
  {"name": "known", "kind": "cissController", "interfacePath": "\\\\?\\known", "instanceId": "PCI\\KNOWN\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3", "slot": 1,
   "devices": [{"kind": "raidController"}]},
  {"name": "unknown", "kind": "cissController", "interfacePath": "\\\\?\\unknown", "instanceId": "PCI\\UNKNOWN\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0099"}, "service": "ZJCISSS3",
   "devices": [{"kind": "raidController"}]},
  {"name": "gontra", "kind": "sisController", "interfacePath": "\\\\?\\gontra", "instanceId": "PCI\\GONTRA\\1",
   "pci": {"vendor": "9005", "device": "028F", "subsystemVendor": "9005", "subsystem": "0100"}, "service": "ARCHBA"},
  {"name": "csmi", "kind": "csmiHba", "interfacePath": "\\\\?\\csmi", "instanceId": "PCI\\CSMI\\1",
   "pci": {"vendor": "1D5A", "device": "0B10", "subsystem": "0010"}, "service": "LSI_SAS2"},
  {"name": "nvme", "interfacePath": "\\\\?\\nvme", "instanceId": "PCI\\NVME\\1",
   "pci": {"vendor": "1D5A", "device": "0C10", "subsystem": "0010"}, "service": "stornvme"},
  {"name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\port", "instanceId": "PCI\\PORT\\1",
   "pci": {"vendor": "1D5A", "device": "0A40", "subsystem": "0040"}, "service": "kvlport"}]})";

class StorageAdapterIteratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With the cache off, a newly built iterator looks at the machine again. The second test
        // depends on it, as it builds two iterators under different masks.
        CommandCache::setEnabled(false);
        std::string error;
        machine = sim::Machine::fromJson(kServer, error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
    }
    void TearDown() override {
        platform::useSimulatedMachine(nullptr);
        // Both the mask type and its contents outlive the test, so both are put back; otherwise a
        // later test would see controllers refused.
        setAllowedControllerMaskType(ATTR_VALUE_MASK_TYPE_DISABLED);
        allowedControllerMask().clear();
    }

    // "instance id = device kind" of each address.
    static std::vector<std::string> listed(const Common::list<std::string>& addresses) {
        std::vector<std::string> out;
        for (const std::string& address : addresses) {
            Interface::SysMod::DeviceAddressFields fields;
            Interface::SysMod::SplitDeviceAddress(address, fields);
            out.push_back(fields[Interface::SysMod::FieldBaseId] + " = " + fields[Interface::SysMod::FieldDeviceKind]);
        }
        return out;
    }

    std::shared_ptr<sim::Machine> machine;
};

using Listed = std::vector<std::string>;

TEST_F(StorageAdapterIteratorTest, EachAdapterInTheListOfItsClassification) {
    StorageAdapterIterator adapters;
    // The lists keep the order of the scenario, and the comparison depends on it. Over the four
    // lists the counts are 2, 1, 1 and 2, so the six adapters appear once each.
    EXPECT_EQ(listed(adapters.arrayControllers),
              (Listed{"PCI\\KNOWN\\1 = ARRAY_CONTROLLER", "PCI\\GONTRA\\1 = ARRAY_CONTROLLER"}));
    EXPECT_EQ(listed(adapters.csmiAdapters), Listed{"PCI\\CSMI\\1 = CSMI_HBA"});
    EXPECT_EQ(listed(adapters.nvmeAdapters), Listed{"PCI\\NVME\\1 = NVME_DEVICE"});
    // The unknown controller has the same vendor, device and driver as the known one but subsystem
    // 0099 instead of 0010. That is enough to make it a plain adapter here.
    EXPECT_EQ(listed(adapters.otherAdapters), (Listed{"PCI\\UNKNOWN\\1 = DUMB_HBA", "PCI\\PORT\\1 = DUMB_HBA"}));
    // The Gontra controller on the SIS driver is taken as one on the wrong driver.
    Interface::SysMod::DeviceAddressFields gontra;
    // back() is the Gontra controller because it comes after the known one in the list checked
    // above.
    Interface::SysMod::SplitDeviceAddress(adapters.arrayControllers.back(), gontra);
    EXPECT_EQ(gontra[Interface::SysMod::FieldAdapterStatus], "BAD_DRIVER");
}

TEST_F(StorageAdapterIteratorTest, ARefusedControllerIsAnOtherAdapter) {
    // With the mask enabled, a controller has to be named in it to count as an array controller.
    // The one name added here fits the known controller and not the Gontra one.
    setAllowedControllerMaskType(ATTR_VALUE_MASK_TYPE_ENABLED);
    allowedControllerMask().add("ATTR_VALUE_CONTROLLER_NAME_R4210");
    StorageAdapterIterator onlyKnown;
    EXPECT_EQ(listed(onlyKnown.arrayControllers), Listed{"PCI\\KNOWN\\1 = ARRAY_CONTROLLER"});
    // The unknown controller and the port were here already; the refused Gontra controller makes
    // three.
    EXPECT_EQ(onlyKnown.otherAdapters.size(), 3u);

    // The mask stays enabled but is now empty, which accepts no controller at all. That is the
    // opposite of a disabled mask, under which the first test finds two.
    allowedControllerMask().clear();
    StorageAdapterIterator none;
    EXPECT_TRUE(none.arrayControllers.empty());
    // A refused controller is not dropped: it keeps its place in the scenario's order and only its
    // kind changes to DUMB_HBA.
    EXPECT_EQ(listed(none.otherAdapters), (Listed{"PCI\\KNOWN\\1 = DUMB_HBA", "PCI\\UNKNOWN\\1 = DUMB_HBA",
                                                  "PCI\\GONTRA\\1 = DUMB_HBA", "PCI\\PORT\\1 = DUMB_HBA"}));
}

}  // namespace
