// The array information operation against the simulated controller: arrays
// discovered below it carry their status, label, type, space figures and
// next data offset, read from the simulator's 15h, 12h and 50h replies.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../simulated_server.h"
#include "varn/operations/discovery/discover_array.h"
#include "varn/operations/discovery/discover_logical_drive.h"
#include "varn/operations/discovery/discover_physical_drive.h"
#include "varn/operations/readers/array_types.h"
#include "varn/operations/readers/read_array_info.h"
#include "varn/schema/array.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/physical_drive.h"

namespace {

// Three data drives of 2,000,000 blocks (64 reserved) with logical drive 0
// (RAID 5, 500,000 blocks a drive from block 0, 256 KiB strips) and logical
// drive 1 (RAID 0, 400,000 blocks a drive from block 500,000); drive 3 a
// spare.
std::string server(const std::string& drive2Members) {
    // The literal is split inside drive 2, so drive2Members lands straight after that drive's
    // "reservedBlocks": 64; text that is not empty must therefore start with a comma, as the
    // failed and erasing cases do. The logical sizes follow from the blocks per drive: RAID 5 over
    // three drives holds 2 x 500,000 = 1,000,000 blocks, RAID 0 holds 3 x 400,000 = 1,200,000.
    return R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "driverVersion": "106.280.0.1024", "slot": 2, "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "slot": 2, "maxLogicalDrives": 32,
     "maxPhysicalDrives": 128,
     "physicalDrives": [{"number": 0, "count": 2, "blocks": 2000000, "reservedBlocks": 64},
                        {"number": 2, "blocks": 2000000, "reservedBlocks": 64)" + drive2Members + R"(},
                        {"number": 3, "blocks": 1000000}],
     "logicalDrives": [
       {"number": 0, "blocks": 1000000, "raid": "5", "dataDrives": [0, 1, 2], "spareDrives": [3],
        "blocksPerDrive": 500000, "dataOffset": 0, "stripeSize": 512},
       {"number": 1, "blocks": 1200000, "raid": "0", "dataDrives": [0, 1, 2], "spareDrives": [3],
        "blocksPerDrive": 400000, "dataOffset": 500000, "stripeSize": 128}]}]}]})";
}

using simtest::TextStream;

// Builds the device tree by calling the discovery operations one after another, then keeps the
// operation's own result beside the array, so that a test can check the result and the published
// attributes separately.
class ReadArrayInfoSimTest : public simtest::SimulatedServer {
protected:
    // The array of the server after discovery and a top-down and a
    // bottom-up run of the operation.
    Common::shared_ptr<Schema::Array> arrayOf(const std::string& text) {
        const bool loaded = load(text, [] {
            Core::addDeviceClass<Schema::Array>("Schema::Array");
            Core::addDeviceClass<Schema::LogicalDrive>("Schema::LogicalDrive");
            Core::addDeviceClass<Schema::PhysicalDrive>("Schema::PhysicalDrive");
            Core::addDeviceClass<Schema::DriveCage>("Schema::DriveCage");
            Core::addOperationClass<Operations::DiscoverArrayController>("Operations::DiscoverArrayController");
        });
        // A step that finds nothing gives a null pointer instead of a test failure, so a caller
        // has to ASSERT_TRUE the array before dereferencing it.
        if (!loaded) return {};
        const simtest::Devices listed = controllers();
        if (listed.empty()) return {};
        auto& controller = dynamic_cast<Schema::ArrayController&>(*listed.front());
        // The order matters: the loop below looks for the array among the controller's children
        // after this visit, and the logical drives are then discovered from that array, all before
        // ReadArrayInfo runs on it.
        Operations::DiscoverArray().visit(controller);
        Operations::DiscoverPhysicalDrive().visit(controller);
        Common::shared_ptr<Schema::Array> array;
        // The last array among the children wins. Both logical drives of the scenario lie on
        // drives 0 to 2 with spare 3, so they share one array.
        for (auto child = controller.ChildrenBegin(); child != controller.ChildrenEnd(); ++child)
            if (auto found = std::dynamic_pointer_cast<Schema::Array>(*child)) array = found;
        if (!array) return {};
        Operations::DiscoverLogicalDrive().visit(*array);
        // Only the result of this visit is kept for the test; what readArrayType does shows in the
        // array's attributes alone.
        result = Operations::ReadArrayInfo().visit(*array);
        Operations::readArrayType(*array);
        return array;
    }

    // Gives "-" for an absent attribute, so a table of expected strings can also demand absence,
    // as the ATTR_NAME_ARRAY_HAS_GAPS entry does.
    static std::string attr(Core::Device& device, const char* name) {
        return device.hasAttribute(name) ? device.getAttributeString(name) : "-";
    }

    Core::OperationReturn result;
};

TEST_F(ReadArrayInfoSimTest, AnArrayOfTwoLogicalDrives) {
    Common::shared_ptr<Schema::Array> array = arrayOf(server(""));
    ASSERT_TRUE(array);
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    // The space figures follow from the scenario. Usable are 3 x (2,000,000 - 64) = 5,999,808
    // blocks, or 2,999,904 KB at 512 bytes a block. The logical drives end at block 500,000 +
    // 400,000 = 900,000 of each drive, which is the next data offset, and take 3 x 900,000 =
    // 2,700,000 blocks, or 1,350,000 KB. That leaves 3,299,808 blocks free, and 1,350,000 /
    // 2,999,904 gives 45.00 percent used. The spare's 1,000,000 blocks count nowhere.
    std::map<std::string, std::string> expected = {
        {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
        {"ATTR_NAME_ARRAY_LABEL", "A"},
        {"ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_DATA"},
        {"ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE", "2000000"},
        {"ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE", "64"},
        {"ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE", "512"},
        {"ATTR_NAME_ALIGNMENT_SIZE", "512"},
        {"ATTR_NAME_INTERFACE", "ATTR_VALUE_INTERFACE_SAS"},
        {"ATTR_NAME_ARRAY_MANAGED_SED_TYPE", "ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_NONE"},
        {"ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE", "ATTR_VALUE_HAS_FAULT_TOLERANT_DRIVE_TRUE"},
        {"ATTR_NAME_ARRAY_HAS_GAPS", "-"},
        {"ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES", "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE"},
        {"ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE", "1"},
        {"ATTR_NAME_NEXT_DATA_OFFSET", "900000"},
        {"ATTR_NAME_MAX_ALIGNED_PHYSICAL_DRIVE_BLOCK_SIZE", "16384"},
        {"ATTR_NAME_FREE_BLOCKS", "3299808"},
        {"ATTR_NAME_TOTAL_KB", "2999904"},
        {"ATTR_NAME_FREE_KB", "1649904"},
        {"ATTR_NAME_USED_KB", "1350000"},
        {"ATTR_NAME_PERCENT_USED", "45.00"},
        {"ATTR_NAME_PERCENT_FREE", "55.00"},
        {"ATTR_NAME_SPARE_REBUILD_MODE", "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED"},
        {"ATTR_NAME_ACCELERATION_MODE", "ATTR_VALUE_ACCELERATION_MODE_INDEPENDENT"},
        {"ATTR_NAME_ARRAY_ON_BOOT_CONNECTOR", "ATTR_VALUE_ARRAY_ON_BOOT_CONNECTOR_FALSE"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(attr(*array, name.c_str()), value) << name;

    // The same in the debug XML dump of the array.
    Common::shared_ptr<TextStream> out(new TextStream());
    VisitorDebugXML xml(out);
    xml.visit(*array);
    EXPECT_NE(out->text.find("ATTR_NAME_NEXT_DATA_OFFSET"), std::string::npos) << out->text;
    EXPECT_NE(out->text.find("900000"), std::string::npos) << out->text;
}

TEST_F(ReadArrayInfoSimTest, ADataDriveThatFailedOrIsErasing) {
    // A failed data drive brings both the total and the free blocks to 0, while an erasing one
    // changes the status but leaves the figures of the healthy array.
    struct Case {
        const char* members;
        const char* status;
        const char* totalBlocks;
        const char* freeBlocks;
    } cases[] = {
        {R"(, "failed": true)", "ATTR_VALUE_STATUS_HAS_FAILED_PHYSICAL_DRIVE", "0", "0"},
        {R"(, "erasing": true)", "ATTR_VALUE_STATUS_HAS_ERASING_DRIVE", "2000000", "3299808"},
    };
    for (const Case& c : cases) {
        Common::shared_ptr<Schema::Array> array = arrayOf(server(c.members));
        ASSERT_TRUE(array) << c.members;
        EXPECT_EQ(attr(*array, "ATTR_NAME_STATUS"), c.status) << c.members;
        EXPECT_EQ(attr(*array, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE"), c.totalBlocks) << c.members;
        EXPECT_EQ(attr(*array, "ATTR_NAME_FREE_BLOCKS"), c.freeBlocks) << c.members;
        // The framework sets the fixture up once for the whole test, so each row renews the server
        // by hand. The loop ends on SetUp because the framework still runs its own TearDown
        // afterwards.
        TearDown();
        SetUp();
    }
}

}  // namespace
