// The logical-drive information operation against the simulated controller:
// each logical drive carries what its configuration and status replies say,
// and a rebuild marks the physical drives it works on.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../simulated_server.h"
#include "varn/operations/discovery/discover_array.h"
#include "varn/operations/discovery/discover_logical_drive.h"
#include "varn/operations/discovery/discover_physical_drive.h"
#include "varn/operations/readers/logical_drive_attributes.h"
#include "varn/operations/readers/read_logical_drive_info.h"
#include "varn/operations/readers/read_physical_drive_info.h"
#include "varn/schema/array.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/physical_drive.h"

namespace {

using simtest::DevicePtr;
using simtest::Devices;

// Drives 0 to 5; the logical drives come from the test.
std::string scenario(const std::string& logicalDrives) {
    // The caller's text lands as it is inside the logicalDrives list, so it must be
    // comma-separated JSON objects, or nothing at all for a controller without logical drives. The
    // doubled backslashes are JSON escapes, since a raw literal leaves them alone.
    return R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 128,
     "physicalDrives": [{"number": 0, "blocks": 2000000}, {"number": 1, "blocks": 2000000},
       {"number": 2, "blocks": 2000000}, {"number": 3, "blocks": 2000000}, {"number": 4, "blocks": 2000000},
       {"number": 5, "blocks": 2000000}],
     "logicalDrives": [)" +
           logicalDrives + R"(]}]}]})";
}

// Tests call discover and then look at the three maps it fills. The maps are only added to, so a
// test that runs discover again has to clear them first.
class ReadLogicalDriveInfoSimTest : public simtest::SimulatedServer {
protected:
    // Discovers the controller, reads every physical drive, then every
    // logical drive in the top-down pass.
    bool discover(const std::string& logicalDrives) {
        // The device classes are registered in the callback handed to load. Everything below needs
        // a loaded scenario, so a failed load ends the pass before any map is touched.
        if (!load(scenario(logicalDrives), [] {
                Core::addDeviceClass<Schema::Array>("Schema::Array");
                Core::addDeviceClass<Schema::LogicalDrive>("Schema::LogicalDrive");
                Core::addDeviceClass<Schema::PhysicalDrive>("Schema::PhysicalDrive");
                Core::addDeviceClass<Schema::DriveCage>("Schema::DriveCage");
            }))
            return false;
        Devices found = controllers();
        // No controller counts as a failed discovery, which also keeps front() off an empty list.
        if (found.empty()) return false;
        auto& controller = dynamic_cast<Schema::ArrayController&>(*found.front());
        // Arrays have to exist before the loop below, because logical drives are discovered by
        // visiting their array.
        Operations::DiscoverArray().visit(controller);
        Operations::DiscoverPhysicalDrive().visit(controller);
        Devices logical;
        // A physical drive can sit below an array or directly below the controller, so the drives
        // are gathered in both places. Logical drives are only set aside here and read later, once
        // every physical drive has been read.
        for (const auto& array : simtest::childrenOf<Schema::Array>(controller)) {
            Operations::DiscoverLogicalDrive().visit(dynamic_cast<Schema::Array&>(*array));
            for (const auto& drive : simtest::childrenOf<Schema::PhysicalDrive>(*array)) physical[pdNumber(drive)] = drive;
            for (const auto& drive : simtest::childrenOf<Schema::LogicalDrive>(*array)) logical.push_back(drive);
        }
        for (const auto& drive : simtest::childrenOf<Schema::PhysicalDrive>(controller)) physical[pdNumber(drive)] = drive;
        // This has to come before the logical drives are read. Both reads put a status on physical
        // drives: a physical read gives drive 3 its own OK, and the logical read then turns that
        // into REBUILDING. In the opposite order the physical read would write its own status last
        // and the rebuild mark would not survive.
        for (auto& [n, drive] : physical)
            Operations::ReadPhysicalDriveInfo().visit(dynamic_cast<Schema::PhysicalDrive&>(*drive));
        for (const auto& drive : logical) {
            auto& ld = dynamic_cast<Schema::LogicalDrive&>(*drive);
            const std::uint16_t n = Schema::LogicalDrive::GetDriveNumber(&ld);
            // The result is kept instead of checked here, so that each test decides what to
            // expect. Both maps use the same key, so results[n] always describes drives[n].
            results[n] = Operations::ReadLogicalDriveInfo().visit(ld);
            drives[n] = drive;
        }
        return true;
    }
    // The cast is to a reference, so a device of another type throws std::bad_cast instead of
    // giving a wrong key.
    static std::uint32_t pdNumber(const DevicePtr& drive) {
        return dynamic_cast<Schema::PhysicalDrive&>(*drive).GetDeviceNumber();
    }
    // A null device and a missing attribute both come back as a dash. That lets a table row demand
    // that an attribute is absent by expecting "-", with no separate kind of check.
    static std::string attr(const DevicePtr& device, const char* name) {
        return device && device->hasAttribute(name) ? device->getAttributeString(name) : "-";
    }

    std::map<std::uint32_t, DevicePtr> physical;
    std::map<std::uint16_t, DevicePtr> drives;
    std::map<std::uint16_t, Core::OperationReturn> results;
};

// Each row loads a scenario of its own with one logical drive and compares just the attributes it
// names, so an attribute left out of a row is not checked there.
TEST_F(ReadLogicalDriveInfoSimTest, LogicalDrivesCarryTheirConfigurationAndStatus) {
    struct Row {
        const char* name;
        const char* drive;  // one logicalDrives entry, number 0
        std::map<std::string, std::string> expected;
    };
    // Sizes follow from 512-byte blocks: a stripe of 128 blocks is 64 KB, and 1000000 blocks are
    // 500000 KB. RAID 5 over three drives keeps two drives of data, 2 x 500000 = 1000000 blocks.
    // Progress has two bases: a rebuild is measured against blocksPerDrive, so 1000 left of 1000
    // is 0 percent, while an expansion is measured against the whole volume, so 250000 left of
    // 1000000 is 75 percent.
    const Row rows[] = {
        {"raid5",
         R"({"number": 0, "blocks": 1000000, "raid": "5", "dataDrives": [0, 1, 2], "blocksPerDrive": 500000,
             "stripeSize": 128, "dataOffset": 32})",
         {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_5"},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
          {"ATTR_NAME_STRIPE_SIZE", "128"},
          {"ATTR_NAME_STRIPE_SIZE_KB", "64"},
          {"ATTR_NAME_DATA_OFFSET", "32"},
          {"ATTR_NAME_DRIVES_FOR_FAULT_TOLERANCE", "1"},
          {"ATTR_NAME_PARITY_SHIFT", "ATTR_VALUE_PARITY_SHIFT_EVERY_STRIPE"},
          {"ATTR_NAME_PARITY_DISTRIBUTION", "ATTR_VALUE_PARITY_DISTRIBUTION_LEFT_ASYMMETRIC"},
          {"ATTR_NAME_BLOCKS_PER_DRIVE", "500000"},
          {"ATTR_NAME_TOTAL_BLOCKS", "1000000"},  // two drives of data,
          {"ATTR_NAME_USEABLE_BLOCKS", "1000000"},
          {"ATTR_NAME_VOLUME_SIZE_KB", "500000"},
          {"ATTR_NAME_BLOCK_SIZE", "512"},
          {"ATTR_NAME_SPARE_REBUILD_MODE", "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED"},
          {"ATTR_NAME_IS_VOLUME_HIDDEN", "ATTR_VALUE_IS_VOLUME_HIDDEN_FALSE"},
          {"ATTR_NAME_BOOT_SUPPORT", "ATTR_VALUE_BOOT_SUPPORT_DISABLED"},
          {"ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_NONE"},
          {"ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETED", "ATTR_VALUE_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETED_FALSE"},
          {"ATTR_NAME_BLOCKS_LEFT_TO_REBUILD", "-"},
          {"ATTR_NAME_ERASE_STATUS", "-"}}},
        {"raid1 roaming, no parity attributes",
         R"({"number": 0, "blocks": 1000000, "raid": "1", "dataDrives": [0, 1], "spareRebuild": "roaming",
             "ioBypass": true})",
         {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_1"},
          {"ATTR_NAME_PARITY_SHIFT", "-"},
          {"ATTR_NAME_PARITY_DISTRIBUTION", "-"},
          {"ATTR_NAME_SPARE_REBUILD_MODE", "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING"},
          {"ATTR_NAME_STRIPE_SIZE", "512"},
          {"ATTR_NAME_STRIPE_SIZE_KB", "256"}}},
        {"ready for recovery",
         R"({"number": 0, "blocks": 1000000, "raid": "5", "dataDrives": [0, 1, 2], "blocksPerDrive": 1000,
             "status": 4, "blocksLeft": 1000})",
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_READY_FOR_RECOVERY"},
          {"ATTR_NAME_BLOCKS_LEFT_TO_REBUILD", "1000"},
          {"ATTR_NAME_REBUILD_PERCENT_COMPLETE", "0.000000"},
          {"ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE", "-"}}},
        {"expanding",
         R"({"number": 0, "blocks": 1000000, "raid": "0", "dataDrives": [0, 1], "status": 10, "blocksLeft": 250000})",
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_EXPANDING"},
          {"ATTR_NAME_BLOCKS_LEFT_TO_EXPAND", "250000"},
          {"ATTR_NAME_EXPAND_PERCENT_COMPLETE", "75.000000"}}},
        {"erase in progress",
         R"({"number": 0, "blocks": 1000000, "raid": "0", "dataDrives": [0], "erasing": true})",
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS"}}},
        {"failed",
         R"({"number": 0, "blocks": 1000000, "raid": "1", "dataDrives": [0, 1], "status": 1})",
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED"},
          {"ATTR_NAME_SURFACE_ANALYSIS_UNCORRECTED_ERROR", "-"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The framework calls SetUp once per test, not once per row, so each row restarts the
        // simulator by hand. The calls stay balanced: this TearDown closes the previous SetUp, and
        // the framework's final TearDown closes the last one made here.
        TearDown();
        SetUp();
        physical.clear();
        drives.clear();
        results.clear();
        ASSERT_TRUE(discover(row.drive));
        // Checked before any indexing, because operator[] would quietly add an empty entry for a
        // drive that was never discovered.
        ASSERT_EQ(drives.count(0), 1u);
        EXPECT_TRUE(results[0].isSuccess());
        for (const auto& [name, value] : row.expected) EXPECT_EQ(attr(drives[0], name.c_str()), value) << name;
    }
}

TEST_F(ReadLogicalDriveInfoSimTest, ARebuildMarksItsDrives) {
    // Drive 3 is being rebuilt, drive 5 waits for its turn; drive 4 is
    // unassigned and stays as it was.
    ASSERT_TRUE(discover(
        R"({"number": 0, "blocks": 1000000, "raid": "6", "dataDrives": [0, 1, 2, 3, 5], "blocksPerDrive": 1000,
            "status": 5, "blocksLeft": 250, "rebuildingDrive": 3, "rebuildDrives": [3, 5]})"));
    ASSERT_EQ(drives.count(0), 1u);
    EXPECT_EQ(attr(drives[0], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_RECOVERING");
    // Both drives are listed in rebuildDrives; only the one that rebuildingDrive names is shown as
    // rebuilding, and the other waits.
    EXPECT_EQ(attr(physical[3], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_REBUILDING");
    EXPECT_EQ(attr(physical[5], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_REBUILD_WAIT");
    // Drive 0 belongs to the same logical drive but is not in rebuildDrives, so membership alone
    // must not change its status.
    EXPECT_EQ(attr(physical[0], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    EXPECT_EQ(attr(physical[4], "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    EXPECT_EQ(attr(drives[0], "ATTR_NAME_BLOCKS_LEFT_TO_REBUILD"), "250");
    // 250 of the 1000 blocks per drive are left, so (1000 - 250) x 100 / 1000 = 75.
    EXPECT_EQ(attr(drives[0], "ATTR_NAME_REBUILD_PERCENT_COMPLETE"), "75.000000");
    // Two drives of the rebuild against two for fault tolerance: 0 x 50 + 75 / 2.
    EXPECT_EQ(attr(drives[0], "ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE"), "37.500000");
}

// These helpers work on plain values, so the test needs neither the fixture nor a simulated
// controller.
TEST(LogicalDriveAttributeHelpers, NameCleaningAndPercent) {
    struct Row {
        // A std::string with explicit lengths, because the names contain NUL bytes at which a C
        // string would end.
        std::string bytes;
        const char* text;
    };
    // Every entry is exactly 64 bytes, the length passed to the helper. NUL and control bytes
    // between characters become one space each, so "X", 62 such bytes and "Y" keep their distance,
    // while trailing ones are dropped and an all-NUL name becomes empty.
    const Row rows[] = {
        {std::string("DATA") + std::string(60, '\0'), "DATA"},
        {std::string("AB") + std::string(1, '\0') + "CD" + std::string(59, '\0'), "AB CD"},
        {std::string("X") + std::string(1, '\x01') + std::string(61, '\0') + "Y", "X                                                              Y"},
        {std::string(64, '\0'), ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Operations::cleanLogicalDriveName(reinterpret_cast<const std::uint8_t*>(row.bytes.data()), 64),
                  row.text);
    EXPECT_EQ(Operations::percentDone(1000, 250), "75.000000");
    EXPECT_EQ(Operations::percentDone(0, 0), "");  // no total: nothing to publish
    // With more left than the total, the unsigned subtraction wraps to 2^64 - 100. The expected
    // text is computed with the same wrap, so a change to clamping or signed arithmetic in the
    // helper would show up here.
    EXPECT_EQ(Operations::percentDone(100, 200), Common::toString<double>(static_cast<double>(std::uint64_t(0) - 100) * 100.0 / 100.0));
}

}  // namespace
