/*
 * Checks how a disk extent publishes its partition as attribute texts, builds its key from the
 * volume above it and merges with an earlier extent of the same number. Most tests make extents by
 * hand and, where a key or a merge matters, hang them in a small tree of root, controller and
 * volume. The last one runs adapter and disk discovery on a simulated machine and turns each
 * listed partition into an extent. Trees are built from the root downwards, because an extent's
 * key depends on the devices it hangs below.
 */
#include "varn/schema/disk_extent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame_test_devices.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "sim/machine.h"
#include "varn/schema/storage_volume.h"
#include "varn/sysmod/disk_discovery.h"
#include "varn/sysmod/storage_adapter_discovery.h"

namespace {

using namespace FrameTest;
using Schema::DiskExtent;

// The names come in iteration order and values are ignored; the caller uses just the size, to
// notice an attribute it did not expect.
std::vector<std::string> attributeNames(Core::Device& device) {
    std::vector<std::string> names;
    for (auto it = device.attributesBegin(); it != device.attributesEnd(); ++it) names.push_back(it->first);
    return names;
}

// In the volume's key the second and fifth arguments show up as "SV:XA", while "M" and "S" do not
// appear. The constructor uses EXPECT_TRUE because gtest's ASSERT macros return from the function
// and cannot be used in a constructor, so a failed attach is reported but the test carries on.
struct Tree {
    DevicePtr root = newRoot();
    DevicePtr controller{new Controller("7")};
    DevicePtr volume{new Schema::StorageVolume("address", "X", "M", "S", "A")};
    Tree() {
        EXPECT_TRUE(root->AddDevice(controller));
        EXPECT_TRUE(controller->AddDevice(volume));
    }
};

// The fixed size is 5 * 2^30, which is more than 32 bits hold: cut to 32 bits it would be
// published as 1073741824 and the size check would fail.
DevicePtr extent(std::uint32_t number, std::uint64_t offset, bool dynamicDisk = false) {
    return DevicePtr(new DiskExtent(number, offset, 5368709120ull, "C:\\,D:\\mnt\\", "Basic data", dynamicDisk));
}

TEST(DiskExtent, PublishesThePartitionAsTexts) {
    DevicePtr basic = extent(2, 1048576);
    EXPECT_EQ(basic->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_DISK_EXTENT");
    EXPECT_EQ(basic->getAttributeString("ATTR_NAME_DISK_EXTENT_NUMBER"), "2");
    EXPECT_EQ(basic->getAttributeString("ATTR_NAME_DISK_EXTENT_OFFSET"), "1048576");
    EXPECT_EQ(basic->getAttributeString("ATTR_NAME_DISK_EXTENT_SIZE"), "5368709120");
    EXPECT_EQ(basic->getAttributeString("ATTR_NAME_DISK_EXTENT_NAME"), "Basic data");
    EXPECT_EQ(basic->getAttributeString("ATTR_NAME_DISK_EXTENT_MOUNT_POINT"), "C:\\,D:\\mnt\\");
    EXPECT_EQ(basic->getAttributeString("ATTR_NAME_DISK_EXTENT_WINDOWS_DYNAMIC_DISK"),
              "ATTR_VALUE_DISK_EXTENT_WINDOWS_DYNAMIC_DISK_FALSE");
    EXPECT_EQ(extent(1, 0, true)->getAttributeString("ATTR_NAME_DISK_EXTENT_WINDOWS_DYNAMIC_DISK"),
              "ATTR_VALUE_DISK_EXTENT_WINDOWS_DYNAMIC_DISK_TRUE");
    // Seven is the number of attributes compared above, so an additional one set by the
    // constructor fails here.
    EXPECT_EQ(attributeNames(*basic).size(), 7u) << "the GUIDs come from the discovery";
}

TEST(DiskExtent, TakesTheKeyOfTheNearestStorageVolumeAtOrAboveItsParent) {
    Tree tree;
    DevicePtr direct = extent(1, 0);
    ASSERT_TRUE(tree.volume->AddDevice(direct));
    EXPECT_EQ(direct->UniqueId(), "AC:7,SV:XA,DE:1");

    // The cage sits between volume and extent but adds nothing to the key: the search walks up
    // past it to the volume, whose key is then extended by "DE:4".
    DevicePtr between(new Cage(0, 0, "between"));
    ASSERT_TRUE(tree.volume->AddDevice(between));
    DevicePtr deeper = extent(4, 0);
    ASSERT_TRUE(between->AddDevice(deeper));
    EXPECT_EQ(deeper->UniqueId(), "AC:7,SV:XA,DE:4");

    // Here the volume is a sibling of the extent, not an ancestor. The search does not look
    // sideways, so the key stays empty even though the controller has one.
    DevicePtr stray = extent(1, 0);
    ASSERT_TRUE(tree.controller->AddDevice(stray));
    EXPECT_EQ(stray->UniqueId(), "") << "no volume above";
}

TEST(DiskExtent, APartitionIsKnownByItsNumberAloneAndTheMergeReplacesItsAttributes) {
    Tree tree;
    DevicePtr existing = extent(1, 1048576);
    ASSERT_TRUE(tree.volume->AddDevice(existing));
    // AddDevice returns false because number 1 is already there, but the call still has an effect:
    // the offset of the existing extent becomes 2097152.
    EXPECT_FALSE(tree.volume->AddDevice(extent(1, 2097152)));
    // This extent has the offset that number 1 started with and is still accepted as a second
    // child, so an equal offset does not make two extents the same.
    ASSERT_TRUE(tree.volume->AddDevice(extent(2, 1048576)));
    ASSERT_EQ(childrenOf(tree.volume).size(), 2u);
    EXPECT_EQ(existing->getAttributeString("ATTR_NAME_DISK_EXTENT_OFFSET"), "2097152");

    // The class plays no part in identity: a cage with the extent's type and number attributes
    // counts as the same device, and stops doing so once its number attribute is gone.
    DevicePtr lookalike(new Cage(0, 0, ""));
    lookalike->setAttribute(Core::Attribute("ATTR_NAME_TYPE", std::string("ATTR_VALUE_TYPE_DISK_EXTENT")));
    lookalike->setAttribute(Core::Attribute("ATTR_NAME_DISK_EXTENT_NUMBER", std::string("1")));
    EXPECT_TRUE(existing->IsSameDevice(*lookalike));
    lookalike->removeAttribute("ATTR_NAME_DISK_EXTENT_NUMBER");
    EXPECT_FALSE(existing->IsSameDevice(*lookalike));
}

// The partitions the disk layer lists for a simulated disk become the
// extents of its volume, one per partition, keyed by partition number.
TEST(DiskExtent, ThePartitionsOfASimulatedDiskBecomeTheExtentsOfItsVolume) {
    using namespace Interface::SysMod;
    using namespace Interface::SysMod::Discovery;
    std::string error;
    auto machine =
        sim::Machine::fromFile(std::string(CORVEX_SOURCE_DIR) + "/examples/servers/storage-disks.json", error);
    ASSERT_TRUE(machine) << error;
    platform::useSimulatedMachine(machine);
    // A failed ASSERT leaves the test body early, so the clean-up is placed in a destructor, which
    // runs on that path too. Otherwise later tests in the same process could still meet the
    // simulated machine or its cached volumes.
    struct Restore {
        ~Restore() {
            clearVolumeCache();
            platform::resetStorageIo();
        }
    } restore;
    StorageAdapterDiscoveryPredicate everyAdapter;
    Common::list<std::string> arrays, csmi, nvme, other;
    ASSERT_GT(DiscoverStorageAdapters(arrays, csmi, nvme, other, everyAdapter), 0u);
    Common::list<std::string> disks;
    ASSERT_GT(DiscoverIDEChannels(other.front(), disks), 0u);
    const std::string& systemDisk = disks.front();
    DeviceAddressFields fields;
    SplitDeviceAddress(systemDisk, fields);

    DevicePtr root = newRoot();
    DevicePtr adapter(new Adapter("port"));
    ASSERT_TRUE(root->AddDevice(adapter));
    // The device identifier and the disk device path, taken from the split address, form the
    // volume's part of the key expected below.
    DevicePtr volume(new Schema::StorageVolume(systemDisk, fields[FieldDeviceIdentifier], fields[FieldProduct],
                                               fields[FieldSerialNumber], fields[FieldDiskDevicePath]));
    ASSERT_TRUE(adapter->AddDevice(volume));
    // Requiring true from each AddDevice also requires distinct partition numbers, since a
    // repeated number would be merged and return false.
    for (const DiskExtentInfo& info : GetDiskExtents(systemDisk))
        ASSERT_TRUE(volume->AddDevice(DevicePtr(
            new DiskExtent(info.number, info.offset, info.length, info.mountPoints, info.name, info.dynamic))));

    std::vector<DevicePtr> extents = childrenOf(volume);
    ASSERT_EQ(extents.size(), 5u);
    const std::string volumeKey = "HBA:port,SV:6000B5A0000011110000000000000001\\\\.\\PhysicalDrive0";
    EXPECT_EQ(volume->UniqueId(), volumeKey);
    EXPECT_EQ(extents[0]->UniqueId(), volumeKey + ",DE:1");
    EXPECT_EQ(extents[4]->UniqueId(), volumeKey + ",DE:5");
    EXPECT_EQ(extents[2]->getAttributeString("ATTR_NAME_DISK_EXTENT_OFFSET"), "122683392");
    EXPECT_EQ(extents[2]->getAttributeString("ATTR_NAME_DISK_EXTENT_SIZE"), "536870912000");
    EXPECT_EQ(extents[2]->getAttributeString("ATTR_NAME_DISK_EXTENT_MOUNT_POINT"), "C:\\");
    // The literal is split because a hex escape takes in as many hex digits as follow: without the
    // break, the "e" of "es" would be read as part of \xA9. The two bytes are the UTF-8 form of
    // one accented letter.
    EXPECT_EQ(extents[4]->getAttributeString("ATTR_NAME_DISK_EXTENT_NAME"), "Archiv-Donn\xC3\xA9" "es");
}

}  // namespace
