// A controller's device discoveries through the command cache on the
// simulated machine: the controller's LUN reports are asked once while the
// controller is cached, every time otherwise.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "fake_clock.h"
#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "simulated_machine_test.h"
#include "varn/sysmod/device_address.h"
#include "varn/sysmod/device_node.h"
#include "varn/transport/command_cache.h"
#include "varn/transport/concrete_scsi_device.h"
#include "varn/transport/logical_device_address_map.h"

namespace {

// Four SAS drives and an expander; two local logical drives and one of an
// external array.
const char* kServer = R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\ciss", "instanceId": "PCI\\CISS\\1",
   "devices": [{"kind": "raidController", "name": "ra",
                "physicalLuns": [{"type": "sas", "number": 0, "count": 4}, {"type": "expander", "number": 30}],
                "logicalLuns": [{"number": 0, "count": 2},
                                {"number": 0, "external": true,
                                 "identifier": "6000B5A0000000000000000000000101"}]}]}]})";

// Only the device kind varies, so a test can present the same controller path as another kind of
// adapter, such as CSMI_HBA.
std::string address(const std::string& kind) {
    Interface::SysMod::DeviceAddressFields fields;
    fields[Interface::SysMod::FieldBaseId] = "ciss-1";
    fields[Interface::SysMod::FieldNodePath] = "\\\\?\\ciss";
    fields[Interface::SysMod::FieldProtocol] = "0";
    fields[Interface::SysMod::FieldProtocolAddress] = "CISS:0000000000000000";
    fields[Interface::SysMod::FieldParentProtocolAddress] = "CISS:0000000000000000";
    fields[Interface::SysMod::FieldDeviceKind] = kind;
    return Interface::SysMod::JoinDeviceAddress(fields);
}

const std::string controller = address("ARRAY_CONTROLLER");

// Lets the tests compare one part of an address without depending on how the parts are joined.
std::string field(const std::string& address, Interface::SysMod::DeviceAddressField index) {
    Interface::SysMod::DeviceAddressFields fields;
    Interface::SysMod::SplitDeviceAddress(address, fields);
    return fields[index];
}

class ControllerDiscoveries : public transporttest::SimulatedMachineTest {
protected:
    ControllerDiscoveries() : SimulatedMachineTest(kServer) {}


    // The callback reports the controller as the only RAID adapter. Until a test calls this, the
    // cache has not been told about the controller by the fixture.
    static void cacheController() {
        CommandCache::setEnabled(true);
        CommandCache::setDeviceCacheEnabled(true);
        CommandCache::AddressList raid, csmi, nvme, other;
        CommandCache::discoverStorageAdapters(raid, csmi, nvme, other, [](auto& r, auto&, auto&, auto&) {
            r.assign({controller});
            return 1u;
        });
    }

    // Commands with the operation code that reached the controller.
    int commands(const std::string& operationCode) const {
        // Counts over the whole trace, from the start of the file, so tests compare totals or
        // differences. The space after the code ends the first CDB byte, and the prefix limits the
        // count to commands the device "ra" received.
        std::ifstream in(trace);
        int count = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("  scsi ra cdb=" + operationCode + " ") != std::string::npos) ++count;
        return count;
    }

};

TEST_F(ControllerDiscoveries, PhysicalDevicesByKindAreReportedOnceWhileCached) {
    cacheController();
    CommandCache::PhysicalDeviceLists devices;
    // Four SAS drives and one expander make 5; the logical LUNs are not included.
    EXPECT_EQ(CommandCache::discoverPhysicalDevicesCached(controller, devices), 5u);
    int reports = commands("C3");
    EXPECT_EQ(reports, 2);  // the header, then the whole list
    CommandCache::PhysicalDeviceLists again;
    EXPECT_EQ(CommandCache::discoverPhysicalDevicesCached(controller, again), 5u);
    // The second discovery returned the same 5 devices without another report command.
    EXPECT_EQ(commands("C3"), reports);
    // The lists are indexed by kind: the SAS drives are in list 0 and the expander is in list 5.
    ASSERT_EQ(again[0].size(), 4u);
    ASSERT_EQ(again[5].size(), 1u);
    EXPECT_EQ(again[0], devices[0]);
    // Four drives numbered from 0 end with number 3.
    EXPECT_EQ(field(again[0].back(), Interface::SysMod::FieldDeviceNumber), "3");

    CommandCache::setEnabled(false);
    CommandCache::discoverPhysicalDevicesCached(controller, again);
    CommandCache::discoverPhysicalDevicesCached(controller, again);
    // With the cache off, each of the two discoveries asks for the header and the whole list
    // again: 2 times 2 is 4.
    EXPECT_EQ(commands("C3"), reports + 4);
}

TEST_F(ControllerDiscoveries, TheLogicalDriveAddressMapOfACachedController) {
    cacheController();
    ConcreteSCSIDevice transport(controller);
    LogicalDeviceAddressMap first(transport);
    LogicalDeviceAddressMap second(transport);
    // Two maps were built, but only the first one asked: one header and one whole list. Without
    // the cache the count would be 4.
    EXPECT_EQ(commands("C2"), 2);
    EXPECT_EQ(second.controllerAddress(), controller);
    // The external drive has number 0, like the first local one. It is read from this separate
    // list.
    ASSERT_EQ(second.externalLogicalDevices().size(), 1u);
    EXPECT_EQ(field(second.externalLogicalDevices().front(), Interface::SysMod::FieldDeviceKind),
              "EXTERNAL_LOGICAL_DEVICE");

    auto listed = second.find(1);
    ASSERT_NE(listed, second.end());
    // Number 1 is the second local drive. Its address carries the number in the first byte and
    // 0x40 in the fourth.
    EXPECT_EQ(field(listed->second, Interface::SysMod::FieldProtocolAddress), "CISS:0100004000000000");

    // A drive the controller did not list gets its BMIC address.
    auto built = second.find(7);
    ASSERT_NE(built, second.end());
    EXPECT_EQ(field(built->second, Interface::SysMod::FieldProtocolAddress), "BMIC:7");
    EXPECT_EQ(field(built->second, Interface::SysMod::FieldDeviceKind), "LOCAL_LOGICAL_DRIVE");
    // Neither the lookup of a listed drive nor the building of an unlisted one sent another report
    // command.
    EXPECT_EQ(commands("C2"), 2);
}

TEST_F(ControllerDiscoveries, ANumberOnlyDeviceIsBuiltForArrayControllersOnly) {
    cacheController();
    CommandCache::AddressList devices;
    EXPECT_TRUE(CommandCache::discoverPhysicalDevices(controller, 9, devices));
    EXPECT_TRUE(CommandCache::discoverPhysicalDevices(controller, 9, devices));  // never cached
    // Each call appends to the caller's list without clearing it, so the same device now stands
    // there twice.
    ASSERT_EQ(devices.size(), 2u);
    // The number 9 passed in becomes both the protocol and the device number of the built address.
    EXPECT_EQ(field(devices.front(), Interface::SysMod::FieldProtocol), "9");
    EXPECT_EQ(field(devices.front(), Interface::SysMod::FieldDeviceNumber), "9");
    EXPECT_FALSE(CommandCache::discoverPhysicalDevices(address("CSMI_HBA"), 9, devices));
    // A refused adapter kind leaves the list as it was.
    EXPECT_EQ(devices.size(), 2u);
}

}  // namespace
