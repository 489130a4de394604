// The physical device map of an array controller and of a CSMI host bus
// adapter on the simulated machine: its three views (by kind, all, by
// number), collect for a drive the controller does not list, and the
// address readers.
#include "varn/transport/physical_device_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

namespace {

using namespace Interface::SysMod;
using Core::SysMod::PhysicalDeviceMap;
using Texts = std::vector<std::string>;

// An array controller with drives 0 to 3, an expander (30) and an enclosure
// processor that carries drive 2's number; a host bus adapter with two
// drives on its own phys and an expander holding three drives and its
// enclosure processor.
const char* kServer = R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\ciss", "instanceId": "PCI\\CISS\\1",
   "devices": [{"kind": "raidController", "name": "ra",
                "physicalLuns": [{"type": "sas", "number": 0, "count": 4}, {"type": "expander", "number": 30},
                                 {"type": "sep", "lunAddress": "0100000000000241"}]}]},
  {"name": "hba", "kind": "csmiHba", "interfacePath": "\\\\?\\hba", "instanceId": "PCI\\HBA\\1",
   "sasTopology": {"sasAddress": "5000B5A0A0000000", "phys": [
     {"attached": {"kind": "sasDrive", "name": "direct", "sasAddress": "5000B5A0D0000001"}},
     {"attached": {"kind": "sataDrive", "name": "direct-sata", "sasAddress": "5000B5A0D0000002"}},
     {"width": 2, "attached": {"kind": "sasExpander", "name": "shelf", "sasAddress": "5000B5A0E0000000", "phys": [
       {"upstream": true, "width": 2},
       {"count": 3, "attached": {"kind": "sasDrive", "name": "bay", "sasAddress": "5000B5A0D0000010"}},
       {"virtual": true, "attached": {"kind": "enclosure", "name": "ses", "sasAddress": "5000B5A0D00000FF"}}]}}]}}]})";

// An adapter's address as discovery writes it: an array controller on the
// maker's driver carries its protocol and the all-zero CISS address, a CSMI
// host bus adapter neither.
std::string adapterAddress(const std::string& path, const std::string& kind) {
    DeviceAddressFields fields;
    fields[FieldBaseId] = path.substr(4) + "-1";
    fields[FieldNodePath] = path;
    fields[FieldDeviceKind] = kind;
    if (kind == "ARRAY_CONTROLLER") {
        fields[FieldProtocol] = "0";
        fields[FieldProtocolAddress] = "CISS:0000000000000000";
    }
    return JoinDeviceAddress(fields);
}

const std::string controller = adapterAddress("\\\\?\\ciss", "ARRAY_CONTROLLER");
const std::string hba = adapterAddress("\\\\?\\hba", "CSMI_HBA");

std::string field(const std::string& address, DeviceAddressField index) {
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    return fields[index];
}

// Field 23 and field 19 of each address of a range.
Texts listed(PhysicalDeviceMap::iterator first, PhysicalDeviceMap::iterator last) {
    Texts out;
    for (; first != last; ++first) out.push_back(field(*first, FieldDeviceKind) + " " + field(*first, FieldDeviceNumber));
    return out;
}

class PhysicalDeviceMapTest : public transporttest::SimulatedMachineTest {
protected:
    PhysicalDeviceMapTest() : SimulatedMachineTest(kServer) {}

    int traced(const std::string& text) const {
        std::ifstream in(trace);
        int count = 0;
        for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
        return count;
    }

};

TEST_F(PhysicalDeviceMapTest, AnArrayControllersDevicesByKindAllAndByNumber) {
    ConcreteSCSIDevice transport(controller);
    PhysicalDeviceMap map(transport);

    EXPECT_EQ(listed(map.begin(0), map.end(0)),
              (Texts{"PHYSICAL_DRIVE 0", "PHYSICAL_DRIVE 1", "PHYSICAL_DRIVE 2", "PHYSICAL_DRIVE 3"}));
    EXPECT_EQ(listed(map.begin(5), map.end(5)), Texts{"EXPANDER 30"});
    // A kind without devices: counted without being added, then an empty range.
    EXPECT_EQ(map.count(1), 0u);
    EXPECT_EQ(map.count(0), 4u);
    EXPECT_TRUE(map.begin(1) == map.end(1));
    EXPECT_EQ(map.count(6), 1u);

    // All of them, kind after kind.
    EXPECT_EQ(listed(map.beginAll(), map.endAll()),
              (Texts{"PHYSICAL_DRIVE 0", "PHYSICAL_DRIVE 1", "PHYSICAL_DRIVE 2", "PHYSICAL_DRIVE 3", "EXPANDER 30",
                     "SEP 2"}));

    // By number: a number nobody carries is empty; one carried twice gives
    // the later address of the combined list.
    std::string out = "stale";
    EXPECT_EQ(map.parseAddresses(out, 3), *std::next(map.begin(0), 3));
    EXPECT_EQ(field(map.parseAddresses(out, 30), FieldDeviceKind), "EXPANDER");
    EXPECT_EQ(map.parseAddresses(out, 9), "");
    EXPECT_EQ(out, "");
    EXPECT_EQ(field(map.parseAddresses(out, 2), FieldDeviceKind), "SEP");

    // A drive the controller does not list: its number-only address, at the
    // end of the drives, found by its number afterwards.
    EXPECT_EQ(field(map.collect(out, transport, 9, 0), FieldDeviceNumber), "9");
    EXPECT_EQ(field(out, FieldProtocolAddress), "CISS:");
    EXPECT_EQ(field(out, FieldProtocol), "9");
    EXPECT_EQ(field(out, FieldNodePath), "\\\\?\\ciss");
    // (A number-only address names no kind.)
    EXPECT_EQ(listed(map.beginAll(), map.endAll()),
              (Texts{"PHYSICAL_DRIVE 0", "PHYSICAL_DRIVE 1", "PHYSICAL_DRIVE 2", "PHYSICAL_DRIVE 3", " 9",
                     "EXPANDER 30", "SEP 2"}));
    std::string again;
    EXPECT_EQ(map.parseAddresses(again, 9), out);
    EXPECT_EQ(traced("  scsi ra cdb=C3 "), 2);  // the header, then the whole list; collect sends nothing
}

TEST_F(PhysicalDeviceMapTest, AHostBusAdaptersDevicesByKindAllAndByNumber) {
    ConcreteSCSIDevice transport(hba);
    PhysicalDeviceMap map(transport);
    EXPECT_EQ(map.count(0), 5u);
    EXPECT_EQ(map.count(5), 1u);
    EXPECT_EQ(map.count(6), 1u);

    // The readers of the CSMI addresses: own phy and SAS address, the parent's.
    Texts drives;
    for (auto it = map.begin(0); it != map.end(0); ++it) {
        EXPECT_EQ(PhysicalDeviceMap::deviceKind(*it), 0);
        drives.push_back(std::to_string(PhysicalDeviceMap::addressNumber2(*it)) + ":" +
                         PhysicalDeviceMap::addressText2(*it) + " " +
                         std::to_string(PhysicalDeviceMap::addressNumber(*it)) + ":" +
                         PhysicalDeviceMap::addressText(*it));
    }
    std::sort(drives.begin(), drives.end());
    // The drives behind the expander are reached through phy 2, the first of
    // the expander's wide port.
    EXPECT_EQ(drives, (Texts{"0:5000B5A0D0000001 0:0000000000000000", "1:5000B5A0D0000002 0:0000000000000000",
                             "2:5000B5A0D0000010 2:5000B5A0E0000000", "2:5000B5A0D0000011 2:5000B5A0E0000000",
                             "2:5000B5A0D0000012 2:5000B5A0E0000000"}));
    EXPECT_EQ(PhysicalDeviceMap::deviceKind(*map.begin(5)), 5);
    EXPECT_EQ(PhysicalDeviceMap::addressText2(*map.begin(6)), "5000B5A0D00000FF");
    EXPECT_EQ(PhysicalDeviceMap::deviceKind(*map.begin(6)), 6);

    // Every CSMI address lacks a device number: all are number 0, and the
    // last of the combined list (the enclosure processor) answers for it.
    Texts all = listed(map.beginAll(), map.endAll());
    EXPECT_EQ(all.size(), 7u);
    EXPECT_EQ(all.back(), "SEP ");
    std::string out;
    EXPECT_EQ(map.parseAddresses(out, 0), *map.begin(6));
    EXPECT_EQ(map.parseAddresses(out, 9), "");

    // collect adds nothing on an adapter that is not an array controller.
    EXPECT_EQ(map.collect(out, transport, 9, 0), "");
    EXPECT_EQ(map.count(0), 5u);
    EXPECT_EQ(listed(map.beginAll(), map.endAll()), all);
}

TEST_F(PhysicalDeviceMapTest, ACachedControllerIsAskedOnce) {
    CommandCache::setEnabled(true);
    CommandCache::setDeviceCacheEnabled(true);
    CommandCache::AddressList raid, csmi, nvme, other;
    CommandCache::discoverStorageAdapters(raid, csmi, nvme, other, [](auto& r, auto&, auto&, auto&) {
        r.assign({controller});
        return 1u;
    });
    ConcreteSCSIDevice transport(controller);
    PhysicalDeviceMap first(transport);
    PhysicalDeviceMap second(transport);
    EXPECT_EQ(second.count(0), 4u);
    EXPECT_EQ(traced("  scsi ra cdb=C3 "), 2);
    // A map's collect changes the map only, not what the cache keeps.
    std::string out;
    second.collect(out, transport, 9, 0);
    PhysicalDeviceMap third(transport);
    EXPECT_EQ(third.count(0), 4u);
}

}  // namespace
