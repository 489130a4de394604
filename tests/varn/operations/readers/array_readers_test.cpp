// The array information workers against replies built here from the
// layouts: IDENTIFY PHYSICAL DRIVE (15h) per data drive, the logical-drive
// status (12h) and configuration (50h) per logical drive, and the tree
// searches of the drive roles and the array types.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "controller_replies.h"
#include "scripted_controller.h"
#include "varn/operations/readers/array_drive_info.h"
#include "varn/operations/readers/array_logical_drive_info.h"
#include "varn/operations/readers/array_types.h"
#include "varn/operations/readers/logical_drive_attributes.h"
#include "varn/operations/readers/read_array_info.h"
#include "varn/schema/array.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/physical_drive.h"

namespace {

using namespace ReaderTest;
using DevicePtr = Common::shared_ptr<Core::Device>;

// Calls the array readers directly and checks the attributes they leave on the array and its
// drives. A scripted controller stands above the array, answers each command from replies stored
// by opcode, address and logical drive, and records the requests sent, which lets tests count
// commands. Replies are built byte by byte at the offsets the readers parse. The drive reader
// publishes block size, alignment, capacity and reserved blocks on the array, and the layout
// reader works from those; the layout tests therefore set these attributes themselves instead of
// running the drive reader first.
constexpr std::uint8_t kIdentifyDrive = 0x15, kStatus = 0x12, kConfiguration = 0x50;

// Returns "-" for an absent attribute, so that a test can tell one that was never published, or
// was removed, from one that is empty or "0".
std::string attr(Core::Device& device, const char* name) {
    return device.hasAttribute(name) ? device.getAttributeString(name) : "-";
}

Schema::PhysicalDriveMap drives(std::initializer_list<std::uint16_t> numbers) {
    Schema::PhysicalDriveMap map(std::uint16_t{128});
    for (std::uint16_t n : numbers) map.set(n);
    return map;
}

Schema::LogicalDriveMap logicalDrives(std::initializer_list<std::uint16_t> numbers) {
    Schema::LogicalDriveMap map(std::uint16_t{32});
    for (std::uint16_t n : numbers) map.set(n);
    return map;
}

// A controller with one array below it.
struct ArraySetup {
    ControllerInTree tree;
    // Has to stay declared after tree: members are initialised in declaration order, and this one
    // copies its pointer out of tree.
    Common::shared_ptr<ScriptedController> controller = tree.controller;
    Common::shared_ptr<Schema::Array> array;

    ArraySetup(std::initializer_list<std::uint16_t> data, std::initializer_list<std::uint16_t> spares = {},
          std::initializer_list<std::uint16_t> logical = {}) {
        Schema::PhysicalDriveMap none = drives({});
        // The third argument is the data drive map and the fifth the spare map. The other drive
        // maps are empty but still sized for 128 drives.
        array.reset(new Schema::Array(0, logicalDrives(logical), drives(data), none, drives(spares), none, none, {}, 2,
                                      false));
        controller->AddDevice(array);
    }
    ScriptedController& c() { return *controller; }
    void set(Core::Device& device, const char* name, const std::string& value) {
        device.setAttribute(Core::Attribute(name, value));
    }
};

// An identify-physical-drive reply of a usable SAS hard disk.
Reply drive(std::uint32_t blocks, std::uint32_t reserved, std::uint16_t blockSize = 512) {
    Reply reply(3072);
    // Block size lies at 2, total blocks at 4 and reserved blocks at 8. Bit 0 of byte 103 marks
    // the drive usable; byte 120 gives the interface, where 2 reads back as SAS and 1 as SATA.
    // Callers chain further writes on the result to override single fields.
    reply.word(2, blockSize).dword(4, blocks).dword(8, reserved).byte(103, 0x01).dword(116, 7200).byte(120, 2);
    return reply;
}

void answer(ScriptedController& controller, std::uint16_t number, const Reply& reply) {
    // The drive number travels in the top byte of the command's address. Widening it first matters
    // because a 16-bit value is promoted to int, whose sign bit a number from 128 upwards would
    // reach when shifted by 24.
    controller.reply(kIdentifyDrive, std::uint32_t(number) << 24, reply.bytes());
}

// Drive 1 is the smallest and decides the figures for the array: 800 blocks of 512 bytes are 400
// KB, its 24 reserved blocks 12 KB. It also decides the alignment, since byte 1795 holds an
// exponent: 512 x 2^3 = 4096, although the other two drives have 512-byte physical blocks.
TEST(ArrayDriveInfo, CapacityReservedBlocksAndAlignment) {
    ArraySetup s({0, 1, 2});
    answer(s.c(), 0, drive(900, 48));
    answer(s.c(), 1, drive(800, 24).byte(1795, 3));  // 4096-byte physical blocks
    answer(s.c(), 2, drive(900, 48));
    bool erasing = false;
    EXPECT_TRUE(Operations::readArrayPhysicalDriveInfo(*s.array, erasing));
    EXPECT_FALSE(erasing);
    std::map<std::string, std::string> expected = {
        {"ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE", "800"}, {"ATTR_NAME_TOTAL_KB_PER_PHYSICAL_DRIVE", "400"},
        {"ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE", "24"},    {"ATTR_NAME_RIS_KB_PER_PHYSICAL_DRIVE", "12"},
        {"ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE", "512"},       {"ATTR_NAME_ALIGNMENT_SIZE", "4096"},
        {"ATTR_NAME_INTERFACE", "ATTR_VALUE_INTERFACE_SAS"},
        {"ATTR_NAME_ARRAY_MANAGED_SED_TYPE", "ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_NONE"},
        {"ATTR_NAME_ARRAY_HAS_HOTPLUG_ERROR_DRIVE", "-"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(attr(*s.array, name.c_str()), value) << name;
}

// Each drive reports both a full 32-bit block count and 6,000,000,000 in the 64-bit field at 122.
// The wide field counts only if the controller has the attribute for drives above 2 TiB. An
// exponent of 11 gives 512 x 2^11 = 1048576 bytes of alignment, while 16 is out of range and falls
// back to the block size.
TEST(ArrayDriveInfo, WideCapacityAndOutOfRangeExponents) {
    struct Case {
        bool over2TiB;
        std::uint8_t exponent;
        const char *blocks, *alignment;
    } cases[] = {
        {false, 0, "4294967295", "512"},
        {true, 0, "6000000000", "512"},
        {false, 16, "4294967295", "512"},  // no physical block of 2^16 logical blocks: the block size
        {false, 11, "4294967295", "1048576"},
    };
    for (const Case& c : cases) {
        ArraySetup s({0});
        if (c.over2TiB)
            s.set(s.c(), "ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED",
                  "ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE");
        answer(s.c(), 0, drive(0xFFFFFFFFu, 0).put(122, 6000000000ull, 8).byte(1795, c.exponent));
        bool erasing = false;
        EXPECT_TRUE(Operations::readArrayPhysicalDriveInfo(*s.array, erasing));
        EXPECT_EQ(attr(*s.array, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE"), c.blocks) << int(c.exponent);
        EXPECT_EQ(attr(*s.array, "ATTR_NAME_ALIGNMENT_SIZE"), c.alignment) << int(c.exponent);
    }
}

TEST(ArrayDriveInfo, ADriveThatIsNotUsable) {
    struct Case {
        const char* what;
        bool answers;
        std::uint8_t failureReason;
        const char* hotPlug;
    } cases[] = {
        {"no answer", false, 0, "-"},
        {"usable bit clear, hot-plug type mix", true, 0x25, "ATTR_VALUE_ARRAY_HAS_HOTPLUG_ERROR_DRIVE_TRUE"},
    };
    for (const Case& c : cases) {
        ArraySetup s({0, 1, 2});
        // Set beforehand to show that a read which stops at an unusable drive leaves this
        // attribute as it was, neither rewriting nor removing it.
        s.set(*s.array, "ATTR_NAME_ARRAY_MANAGED_SED_TYPE", "earlier");
        answer(s.c(), 0, drive(900, 48, 4096).byte(120, 1));  // SATA, 4K
        // Byte 103 is left at zero, so the usable bit is clear. Byte 102 carries the failure
        // reason, of which 0x25 sets the hot-plug attribute, and 0x10 at 1222 is what turns
        // erasing on. In the other row drive 1 has no reply at all, and erasing stays false.
        if (c.answers) answer(s.c(), 1, Reply(3072).word(2, 512).byte(102, c.failureReason).byte(1222, 0x10));
        answer(s.c(), 2, drive(900, 48));
        bool erasing = false;
        EXPECT_FALSE(Operations::readArrayPhysicalDriveInfo(*s.array, erasing)) << c.what;
        EXPECT_EQ(erasing, c.answers) << c.what;
        EXPECT_EQ(attr(*s.array, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE"), "0") << c.what;
        EXPECT_EQ(attr(*s.array, "ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE"), "0") << c.what;
        EXPECT_EQ(attr(*s.array, "ATTR_NAME_ARRAY_HAS_HOTPLUG_ERROR_DRIVE"), c.hotPlug) << c.what;
        // Block size and interface from the first usable data drive.
        EXPECT_EQ(attr(*s.array, "ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE"), "4096") << c.what;
        EXPECT_EQ(attr(*s.array, "ATTR_NAME_INTERFACE"), "ATTR_VALUE_INTERFACE_SATA_4K") << c.what;
        EXPECT_EQ(attr(*s.array, "ATTR_NAME_ARRAY_MANAGED_SED_TYPE"), "earlier") << c.what;
        // The first pass stopped at the failing drive; the second found drive 0.
        std::size_t identifies = 0;
        // Three requests in all: drives 0 and 1 in the first pass, then drive 0 again in the
        // second. Drive 2 is never asked, so its SAS interface and 512-byte blocks cannot show up
        // in the results.
        for (const BMICRequest& request : s.c().sent) identifies += request.opcode == kIdentifyDrive;
        EXPECT_EQ(identifies, 3u) << c.what;
    }
}

TEST(ArrayDriveInfo, ManagedSedTypeOverDataAndSpareDrives) {
    // The shifts bind tighter than the ors, so the values are 0x2001 and 0x4001: bit 0 together
    // with bit 13 for Opal or bit 14 for Enterprise, in the four bytes at 2554.
    constexpr std::uint32_t kOpal = 1u | 1u << 13, kEnterprise = 1u | 1u << 14;
    // Data drives that agree decide the type, and a spare that differs from them turns it into
    // MIXED. Data drives that differ among themselves give NONE, whatever the spare is.
    struct Case {
        std::uint32_t data0, data1, spare;
        const char* type;
    } cases[] = {
        {kOpal, kOpal, kOpal, "ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_OPAL"},
        {kEnterprise, kEnterprise, kEnterprise, "ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_ENTERPRISE"},
        {kOpal, kOpal, 0, "ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_MIXED"},
        {kOpal, kEnterprise, kOpal, "ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_NONE"},
    };
    for (const Case& c : cases) {
        ArraySetup s({0, 1}, {5});
        s.set(*s.array, "ATTR_NAME_MANAGED_SED_ARRAY_SECURED", "x");
        answer(s.c(), 0, drive(900, 0).dword(2554, c.data0));
        answer(s.c(), 1, drive(900, 0).dword(2554, c.data1));
        answer(s.c(), 5, drive(900, 0).dword(2554, c.spare));
        bool erasing = false;
        Operations::readArrayPhysicalDriveInfo(*s.array, erasing);
        EXPECT_EQ(attr(*s.array, "ATTR_NAME_ARRAY_MANAGED_SED_TYPE"), c.type);
        // The value set before the read has to be gone in all four cases, even where the type
        // comes out as Opal or Enterprise.
        EXPECT_EQ(attr(*s.array, "ATTR_NAME_MANAGED_SED_ARRAY_SECURED"), "-");
    }
}

TEST(ArrayDriveRoles, SparesBootConnectorAndPredictiveSpareFailures) {
    ArraySetup s({0, 1}, {4});
    s.set(*s.array, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE", "1000");
    // Physical drives hang below the controller beside the array, not below the array. The readers
    // have to match them by drive number with the array's own maps.
    auto add = [&](std::uint32_t number, std::int32_t type) {
        Common::shared_ptr<Schema::PhysicalDrive> drive(new Schema::PhysicalDrive("pd", number, type, 0));
        s.controller->AddDevice(drive);
        return drive;
    };
    // Drives 3 and 7 are in none of this array's maps and come before 4 and 1 under the
    // controller, so a search that went by the drive type alone would be caught by them.
    auto spareOfOther = add(3, Schema::PhysicalDrive::DriveTypeSpare);
    auto spare = add(4, Schema::PhysicalDrive::DriveTypeSpare);
    auto dataOfOther = add(7, Schema::PhysicalDrive::DriveTypeData);
    auto data = add(1, Schema::PhysicalDrive::DriveTypeData);
    s.set(*spareOfOther, "ATTR_NAME_TOTAL_BLOCKS", "10");
    EXPECT_TRUE(Operations::areSpareDrivesLargeEnough(*s.array)) << "a spare without its capacity, another array's";
    // One block short of the 1000 per data drive is too small; exactly 1000 is enough. Drive 3
    // keeps its 10 blocks throughout and never affects the result.
    s.set(*spare, "ATTR_NAME_TOTAL_BLOCKS", "999");
    EXPECT_FALSE(Operations::areSpareDrivesLargeEnough(*s.array));
    s.set(*spare, "ATTR_NAME_TOTAL_BLOCKS", "1000");
    EXPECT_TRUE(Operations::areSpareDrivesLargeEnough(*s.array));

    s.set(*dataOfOther, "ATTR_NAME_DRIVE_ON_BOOT_CONNECTOR", "ATTR_VALUE_DRIVE_ON_BOOT_CONNECTOR_TRUE");
    s.set(*dataOfOther, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA");
    EXPECT_FALSE(Operations::hasDataDriveOnBootConnector(*s.array));
    EXPECT_FALSE(Operations::hasDataDriveFailedDueToPSA(*s.array));
    s.set(*data, "ATTR_NAME_DRIVE_ON_BOOT_CONNECTOR", "ATTR_VALUE_DRIVE_ON_BOOT_CONNECTOR_TRUE");
    s.set(*data, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA");
    EXPECT_TRUE(Operations::hasDataDriveOnBootConnector(*s.array));
    EXPECT_TRUE(Operations::hasDataDriveFailedDueToPSA(*s.array));
}

// ---- logical drives ---------------------------------------------------------

struct Extent {
    std::uint16_t number;
    // Both count blocks on each data drive, not over the whole array. A drive of 1000 blocks
    // therefore takes 2000 from the free blocks of the two-drive arrays built by layout().
    std::uint32_t start, blocks;
    std::uint8_t stripExponent;
    std::uint8_t status = 0;
};

// An array of two data drives of T blocks (R reserved) with the given
// block size and alignment, and its logical drives.
ArraySetup layout(std::vector<Extent> extents, std::uint16_t blockSize = 512, std::uint64_t alignment = 512,
             std::uint64_t total = 2'000'000, std::uint32_t reserved = 0) {
    ArraySetup s({0, 1}, {}, {});
    Schema::LogicalDriveMap map = logicalDrives({});
    for (const Extent& e : extents) map.set(e.number);
    Schema::PhysicalDriveMap none = drives({});
    // ArraySetup accepts only initializer lists, which cannot be filled from a vector at run time,
    // so its array is exchanged for one with the right logical drives. The old array has to leave
    // the controller first, while s.array still points to it; otherwise the controller would hold
    // two.
    s.controller->RemoveDevice(s.array);
    s.array.reset(new Schema::Array(0, map, drives({0, 1}), none, none, none, none, {}, 2, false));
    s.controller->AddDevice(s.array);
    // These four attributes stand in for a run of readArrayPhysicalDriveInfo(); the layout reader
    // takes its drive figures from them.
    s.set(*s.array, "ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE", std::to_string(blockSize));
    s.set(*s.array, "ATTR_NAME_ALIGNMENT_SIZE", std::to_string(alignment));
    s.set(*s.array, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE", std::to_string(total));
    s.set(*s.array, "ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE", std::to_string(reserved));
    for (const Extent& e : extents) {
        // Both replies are stored per logical drive number. The status code is byte 0 of the
        // status; the configuration holds the start at 66, the blocks at 78 and the strip exponent
        // at 88.
        s.c().reply(kStatus, 0, Reply(3584).byte(0, e.status).bytes(), e.number);
        s.c().reply(kConfiguration, 0,
                    Reply(1024).word(12, 1).dword(66, e.start).dword(78, e.blocks).byte(88, e.stripExponent).bytes(),
                    e.number);
    }
    return s;
}

// Copies the array's attributes into a map, with "-" for absent ones, and adds the status of the
// operation under "result". The flags are the caller's and are not reset here, so a test that
// checks them passes a new object.
std::map<std::string, std::string> collect(ArraySetup& s, Operations::LogicalDriveFlags& flags, bool notAllUsable = false) {
    Core::OperationReturn result;
    Operations::collectLogicalDriveInfo(*s.array, notAllUsable, flags, result);
    std::map<std::string, std::string> out;
    for (const char* name :
         {"ATTR_NAME_ARRAY_HAS_GAPS", "ATTR_NAME_NEXT_DATA_OFFSET", "ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE",
          "ATTR_NAME_ALIGNMENT_LARGEST_GAP_BLOCKS", "ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES",
          "ATTR_NAME_FREE_BLOCKS", "ATTR_NAME_FREE_KB", "ATTR_NAME_USED_KB", "ATTR_NAME_TOTAL_KB",
          "ATTR_NAME_PERCENT_USED", "ATTR_NAME_PERCENT_FREE", "ATTR_NAME_MAX_ALIGNED_PHYSICAL_DRIVE_BLOCK_SIZE",
          "ATTR_NAME_STATUS"})
        out[name] = attr(*s.array, name);
    out["result"] = result.getAttributeString("ATTR_NAME_STATUS");
    return out;
}

TEST(LogicalDriveLayout, GapsAlignmentAndNextOffset) {
    // A hole is a gap once it reaches 2^exponent blocks: 8 blocks before a drive with exponent 3
    // and 2048 before one with exponent 11 both count, while 5 blocks with exponent 3 do not. The
    // largest gap still reports those 5. Free blocks count only the space behind the last drive:
    // with the next offset at 2008, 2 x (2,000,000 - 2008) = 3,995,984.
    struct Case {
        const char* what;
        std::vector<Extent> extents;
        std::uint64_t alignment;
        const char *gaps, *next, *last, *largestGap, *freeBlocks;
    } cases[] = {
        {"contiguous", {{0, 0, 1000, 0}, {1, 1000, 1000, 0}}, 512, "-", "2000", "1", "0", "3996000"},
        {"a gap beyond the strip tolerance", {{0, 0, 1000, 0}, {1, 1008, 1000, 3}}, 512,
         "ATTR_VALUE_ARRAY_HAS_GAPS_TRUE", "2008", "1", "8", "3995984"},
        {"a hole within the tolerance", {{0, 0, 1003, 3}, {1, 1008, 1000, 3}}, 4096, "-", "2008", "1", "5",
         "3995984"},
        {"free area before the first drive", {{2, 2048, 1000, 11}}, 512, "ATTR_VALUE_ARRAY_HAS_GAPS_TRUE", "3048", "2",
         "2048", "3993904"},
        {"equal starts: the later record, the higher number", {{0, 0, 500, 0}, {3, 0, 1000, 0}}, 512, "-", "1000",
         "3", "0", "3998000"},
    };
    for (const Case& c : cases) {
        ArraySetup s = layout(c.extents, 512, c.alignment);
        Operations::LogicalDriveFlags flags;
        auto out = collect(s, flags);
        EXPECT_EQ(out["ATTR_NAME_ARRAY_HAS_GAPS"], c.gaps) << c.what;
        EXPECT_EQ(out["ATTR_NAME_NEXT_DATA_OFFSET"], c.next) << c.what;
        EXPECT_EQ(out["ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE"], c.last) << c.what;
        EXPECT_EQ(out["ATTR_NAME_ALIGNMENT_LARGEST_GAP_BLOCKS"], c.largestGap) << c.what;
        EXPECT_EQ(out["ATTR_NAME_FREE_BLOCKS"], c.freeBlocks) << c.what;
        EXPECT_EQ(out["result"], "ATTR_VALUE_STATUS_SUCCESS") << c.what;
    }
}

TEST(LogicalDriveLayout, SpaceFiguresAndPercentages) {
    // Two drives of 2,000,000 blocks, 64 reserved, one logical drive of
    // 999,968 blocks: half of each drive used.
    ArraySetup s = layout({{0, 0, 999'968, 0}}, 512, 512, 2'000'000, 64);
    Operations::LogicalDriveFlags flags;
    auto out = collect(s, flags);
    // Each drive has 2,000,000 - 64 - 999,968 = 999,968 blocks left, twice that for the pair. The
    // total leaves out the reserved blocks: 2 x 1,999,936 blocks of 512 bytes are 1,999,936 KB.
    EXPECT_EQ(out["ATTR_NAME_FREE_BLOCKS"], "1999936");
    EXPECT_EQ(out["ATTR_NAME_TOTAL_KB"], "1999936");
    EXPECT_EQ(out["ATTR_NAME_FREE_KB"], "999968");
    EXPECT_EQ(out["ATTR_NAME_USED_KB"], "999968");
    EXPECT_EQ(out["ATTR_NAME_PERCENT_USED"], "50.00");
    EXPECT_EQ(out["ATTR_NAME_PERCENT_FREE"], "50.00");

    // Less than 32130 blocks free on the drives together: full.
    ArraySetup nearlyFull = layout({{0, 0, 1'990'000, 0}}, 512, 512, 2'000'000, 0);
    out = collect(nearlyFull, flags);
    // The free blocks keep their true figure, 2 x (2,000,000 - 1,990,000); only the percentages
    // are forced to full. Unforced, they would show about half a percent free.
    EXPECT_EQ(out["ATTR_NAME_FREE_BLOCKS"], "20000");
    EXPECT_EQ(out["ATTR_NAME_PERCENT_USED"], "100.00");
    EXPECT_EQ(out["ATTR_NAME_PERCENT_FREE"], "0.00");

    // Data drives not all usable: the three "0" texts and 512-byte defaults.
    ArraySetup unusable = layout({{0, 0, 1000, 0}}, 4096, 4096);
    out = collect(unusable, flags, true);
    EXPECT_EQ(out["ATTR_NAME_FREE_BLOCKS"], "0");
    EXPECT_EQ(out["ATTR_NAME_PERCENT_USED"], "0");
    EXPECT_EQ(out["ATTR_NAME_PERCENT_FREE"], "0");
    // The totals are not published at all in this state, yet the next offset still is, because it
    // follows from the logical drives alone.
    EXPECT_EQ(out["ATTR_NAME_TOTAL_KB"], "-");
    EXPECT_EQ(out["ATTR_NAME_NEXT_DATA_OFFSET"], "1000");
}

TEST(LogicalDriveLayout, WithoutLogicalDrivesAndWithOddFigures) {
    // (300 - 44) x 2 = 512 blocks, or 256 KB. That is below 32130, yet the array reads as entirely
    // free: without logical drives the rule for a full array does not apply.
    ArraySetup empty = layout({}, 512, 512, 300, 44);
    Operations::LogicalDriveFlags flags;
    auto out = collect(empty, flags);
    EXPECT_EQ(out["ATTR_NAME_FREE_BLOCKS"], "512");
    EXPECT_EQ(out["ATTR_NAME_FREE_KB"], "256");
    EXPECT_EQ(out["ATTR_NAME_USED_KB"], "0");
    EXPECT_EQ(out["ATTR_NAME_PERCENT_USED"], "0.00");
    EXPECT_EQ(out["ATTR_NAME_PERCENT_FREE"], "100.00");
    EXPECT_EQ(out["ATTR_NAME_NEXT_DATA_OFFSET"], "0");
    EXPECT_EQ(attr(*empty.array, "ATTR_NAME_ACCELERATION_MODE"), "ATTR_VALUE_ACCELERATION_MODE_INDEPENDENT");

    // More reserved blocks than the drives hold leave nothing free.
    ArraySetup overReserved = layout({}, 512, 512, 40, 44);
    out = collect(overReserved, flags);
    EXPECT_EQ(out["ATTR_NAME_FREE_BLOCKS"], "0");

    // An alignment below the block size and a strip exponent beyond 64 bits.
    ArraySetup odd = layout({{0, 0, 1000, 60}, {1, 1000, 1000, 0}}, 4096, 512);
    out = collect(odd, flags);
    EXPECT_EQ(out["ATTR_NAME_NEXT_DATA_OFFSET"], "2000");
    EXPECT_EQ(out["ATTR_NAME_ARRAY_HAS_GAPS"], "-");
    EXPECT_EQ(out["ATTR_NAME_MAX_ALIGNED_PHYSICAL_DRIVE_BLOCK_SIZE"], "32768");  // 1000 = 8 x 125
}

TEST(LogicalDriveLayout, StatusFlagsAndAFailedCommand) {
    // The last figure of each extent is its status code. The four codes together raise three of
    // the flags and leave erasing alone. Only one status text is kept, so the locked drive 3
    // replaces the text of the failed drive 0.
    ArraySetup s = layout({{0, 0, 1000, 0, 1}, {1, 1000, 1000, 0, 28}, {2, 2000, 1000, 0, 18}, {3, 3000, 1000, 0, 29}});
    Operations::LogicalDriveFlags flags;
    // An earlier value must be overwritten by the read, not kept.
    s.set(*s.array, "ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE", "stale");
    auto out = collect(s, flags);
    EXPECT_TRUE(flags.statusToReport);
    EXPECT_EQ(flags.statusText, "ATTR_VALUE_STATUS_SED_LOCKED");  // the last of failed (0) and locked (1)
    EXPECT_TRUE(flags.initializing);
    EXPECT_TRUE(flags.sedQualification);
    EXPECT_FALSE(flags.erasing);
    EXPECT_EQ(attr(*s.array, "ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE"), "ATTR_VALUE_HAS_FAULT_TOLERANT_DRIVE_TRUE");
    EXPECT_EQ(attr(*s.array, "ATTR_NAME_SPARE_REBUILD_MODE"), "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED");

    // The configuration of logical drive 1 fails: the loop ends, the layout
    // is not worked out, the failure is in the result.
    ArraySetup failing = layout({{0, 0, 1000, 0}, {1, 1000, 1000, 0}, {2, 2000, 1000, 0}});
    // Replies are keyed by opcode, address and logical drive, so this removes a single
    // configuration and leaves the status of drive 1 in place.
    failing.c().replies.erase({kConfiguration, 0, 1});
    Operations::LogicalDriveFlags failingFlags;
    out = collect(failing, failingFlags);
    EXPECT_NE(out["result"], "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(out["ATTR_NAME_NEXT_DATA_OFFSET"], "-");
    EXPECT_EQ(attr(*failing.array, "ATTR_NAME_SPARE_REBUILD_MODE"), "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED");
    std::size_t statuses = 0;
    for (const BMICRequest& request : failing.c().sent) statuses += request.opcode == kStatus;
    // Drives 0 and 1 were asked for their status before the configuration of drive 1 failed; drive
    // 2 was never reached. The spare rebuild mode is published all the same.
    EXPECT_EQ(statuses, 2u);
}

// An encrypted logical drive's data keys lie at 1051 of its status, where
// the length at 1044 names them: a status whose length names them but that
// ends before them carries no data-key flags, never "not volatile".
TEST(LogicalDriveStatus, DataKeysOnlyWhereTheStatusHoldsThem) {
    // A status of 1052 bytes just includes byte 1051 and one of 1051 just misses it. At 1048 the
    // reply ends right behind the four-byte length at 1044, so the length can be read but nothing
    // it promises is there.
    struct Case {
        std::size_t statusLength;  // as far as the status came back
        const char* volatileKeys;
    } cases[] = {{1052, "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_TRUE"}, {1051, "-"}, {1048, "-"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLength);
        ControllerInTree tree;
        tree.controller->setAttribute(Core::Attribute("ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE"));
        Common::shared_ptr<Schema::LogicalDrive> drive(new Schema::LogicalDrive(1, "ld1"));
        tree.controller->AddDevice(drive);
        tree.controller->reply(kConfiguration, 0, Reply(512).bytes(), 1);
        Reply status(1052);
        // cut() comes last, so the length field still says 1052 however short the reply becomes.
        // That mismatch is what the reader has to notice.
        status.byte(1026, 0x01).dword(1044, 1052).byte(1051, 0x01).cut(c.statusLength);
        Operations::publishStatusAttributes(*drive, status.bytes());
        EXPECT_EQ(attr(*drive, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION"), "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON");
        EXPECT_EQ(attr(*drive, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE"), c.volatileKeys);
    }
}

// ---- types and labels -------------------------------------------------------

TEST(ArrayLabel, BijectiveLetters) {
    // There is no letter for zero, so this is not plain base 26: after Z comes AA, not BA. One and
    // two letters cover 26 + 676 = 702 arrays, numbers 0 to 701, which makes 702 the first with
    // three.
    std::pair<const char*, const char*> cases[] = {{"0", "A"},  {"25", "Z"},  {"26", "AA"}, {"27", "AB"},
                                                    {"51", "AZ"}, {"52", "BA"}, {"701", "ZZ"}, {"702", "AAA"}};
    for (const auto& [number, label] : cases) {
        ArraySetup s({0});
        s.set(*s.array, "ATTR_NAME_ARRAY_NUMBER", number);
        Operations::readArrayLabel(*s.array);
        EXPECT_EQ(attr(*s.array, "ATTR_NAME_ARRAY_LABEL"), label) << number;
    }
    ArraySetup none({0});
    // Without a number no label can be worked out, and the one already there has to survive.
    none.array->removeAttribute("ATTR_NAME_ARRAY_NUMBER");
    none.set(*none.array, "ATTR_NAME_ARRAY_LABEL", "Q");
    Operations::readArrayLabel(*none.array);
    EXPECT_EQ(attr(*none.array, "ATTR_NAME_ARRAY_LABEL"), "Q");
}

// Two arrays of one controller; the logical drives of each with their
// types (empty: none) and signatures.
struct TypedArrays {
    ControllerInTree tree;
    Common::shared_ptr<ScriptedController> controller = tree.controller;
    std::vector<Common::shared_ptr<Schema::Array>> arrays;
    std::vector<std::vector<DevicePtr>> drives;

    // Adds an array and its logical drives below the shared controller. Drives beyond the end of
    // the signature list get no signatures, and signatures beyond the last drive are ignored.
    void add(const std::vector<std::string>& types, const std::vector<std::pair<int, int>>& signatures) {
        // Arrays are told apart by their data drives.
        Schema::PhysicalDriveMap none = drives_({});
        Schema::PhysicalDriveMap data = drives_({static_cast<std::uint16_t>(arrays.size())});
        Common::shared_ptr<Schema::Array> array(new Schema::Array(static_cast<std::uint16_t>(arrays.size()),
                                                                  logicalDrives({}), data, none, none, none, none, {},
                                                                  2, false));
        controller->AddDevice(array);
        std::vector<DevicePtr> made;
        for (std::size_t i = 0; i < types.size(); ++i) {
            // Ten numbers are set aside per array, so logical drive numbers stay distinct as long
            // as no array has more than ten drives.
            std::uint16_t number = static_cast<std::uint16_t>(10 * arrays.size() + i);
            DevicePtr drive(new Schema::LogicalDrive(number, "ld" + std::to_string(number)));
            if (!types[i].empty())
                drive->setAttribute(Core::Attribute("ATTR_NAME_LOGICAL_DRIVE_TYPE",
                                                    "ATTR_VALUE_LOGICAL_DRIVE_TYPE_" + types[i]));
            if (i < signatures.size()) {
                drive->setAttribute(Core::Attribute("ATTR_NAME_SIGNATURE", std::to_string(signatures[i].first)));
                drive->setAttribute(Core::Attribute("ATTR_NAME_SIGNATURE_OTHER", std::to_string(signatures[i].second)));
            }
            array->AddDevice(drive);
            made.push_back(drive);
        }
        // Appended only at the end, because arrays.size() serves above as the index of the array
        // being built, in its number, its data drive and its logical drive numbers.
        arrays.push_back(array);
        drives.push_back(made);
    }
    // The member named drives hides the free function inside this struct, so the call needs the
    // qualified name.
    static Schema::PhysicalDriveMap drives_(std::initializer_list<std::uint16_t> n) { return ::drives(n); }
    std::string typeOf(std::size_t a, std::size_t d) { return attr(*drives[a][d], "ATTR_NAME_LOGICAL_DRIVE_TYPE"); }
};

TEST(ArrayType, SplitMirrorSetsAndTheirPartners) {
    const std::string P = "SPLIT_MIRROR_SET_PRIMARY", B = "SPLIT_MIRROR_SET_BACKUP", D = "DATA", C = "CACHE";
    // The rows show that the reader may also rewrite the logical drives. A primary whose partner
    // is absent or short of a drive becomes DATA, array and first drive alike, and a lone backup
    // becomes an orphan in both places. The array's type can differ from its first drive's:
    // primary then backup makes the array a backup while that drive stays primary.
    struct Case {
        const char* what;
        std::vector<std::string> types;
        std::vector<std::string> partnerTypes;  // empty: no partner array
        std::size_t partnerDrives;
        const char* arrayType;
        std::string driveType;  // of the first logical drive afterwards
    } cases[] = {
        {"primary with a whole backup", {P, P}, {B, B}, 2, "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_PRIMARY", P},
        {"primary, backup with fewer drives", {P, P}, {B}, 1, "ATTR_VALUE_ARRAY_TYPE_DATA", D},
        {"primary without partner", {P, P}, {}, 0, "ATTR_VALUE_ARRAY_TYPE_DATA", D},
        {"backup without partner", {B, B}, {}, 0, "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN",
         "SPLIT_MIRROR_SET_BACKUP_ORPHAN"},
        {"data then primary", {D, P}, {B, B}, 2, "ATTR_VALUE_ARRAY_TYPE_DATA", D},
        {"primary then data, partner whole", {P, D}, {B, B}, 2, "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_PRIMARY", P},
        {"primary then backup", {P, B}, {P, P}, 2, "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP", P},
        {"primary then untyped", {P, ""}, {B, B}, 2, "ATTR_VALUE_ARRAY_TYPE_DATA", D},
        {"cache", {C, D}, {}, 0, "ATTR_VALUE_ARRAY_TYPE_CACHE", C},
        {"cache then primary", {C, P}, {}, 0, "ATTR_VALUE_ARRAY_TYPE_DATA", D},
    };
    for (const Case& c : cases) {
        TypedArrays t;
        // The first array's drives name signatures 100 + i; their partners 200 + i.
        std::vector<std::pair<int, int>> own, partner;
        for (int i = 0; i < 2; ++i) {
            // Each pair is a drive's own signature and that of its partner, and the second array
            // has them the other way round. Where the partner has a single drive, 201 belongs to
            // nobody, so the second primary finds no match.
            own.push_back({100 + i, 200 + i});
            partner.push_back({200 + i, 100 + i});
        }
        t.add(c.types, own);
        if (!c.partnerTypes.empty()) t.add(c.partnerTypes, partner);
        // Only the first array is read. The second serves as the place where its partners are
        // found through the common controller.
        Operations::readArrayType(*t.arrays[0]);
        EXPECT_EQ(attr(*t.arrays[0], "ATTR_NAME_ARRAY_TYPE"), c.arrayType) << c.what;
        EXPECT_EQ(t.typeOf(0, 0), "ATTR_VALUE_LOGICAL_DRIVE_TYPE_" + c.driveType) << c.what;
    }

    // A cache array keeps its type whatever its logical drives report.
    TypedArrays cache;
    // A primary without a partner would otherwise turn into DATA, as in the table. The type set on
    // the array beforehand prevents this for the array and for its drive.
    cache.add({P}, {});
    cache.arrays[0]->setAttribute(Core::Attribute("ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_CACHE"));
    Operations::readArrayType(*cache.arrays[0]);
    EXPECT_EQ(attr(*cache.arrays[0], "ATTR_NAME_ARRAY_TYPE"), "ATTR_VALUE_ARRAY_TYPE_CACHE");
    EXPECT_EQ(cache.typeOf(0, 0), "ATTR_VALUE_LOGICAL_DRIVE_TYPE_" + P);
}

}  // namespace
