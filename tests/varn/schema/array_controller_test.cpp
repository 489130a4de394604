/*
 * Checks how an array controller is identified, merged and ordered among its children, and how
 * reply bytes and attributes turn into its flags and value texts. The identity text given to the
 * constructor lets AddDevice on the parent tell a known controller from a new one; a known one
 * takes over the newer copy's state. Raw replies are built at fixed offsets with ReplyBuffer,
 * while the other inputs are text attributes or plain numbers. Table rows that need a controller
 * get a new one, so no flag or attribute is carried from one row to the next.
 */
#include "varn/schema/array_controller.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame_test_devices.h"
#include "reply_buffer.h"
#include "varn/schema/array.h"
#include "varn/schema/physical_drive.h"
#include "varn/sysmod/device_address.h"

namespace {

using namespace FrameTest;
using Schema::ArrayController;
using SchemaTest::ReplyBuffer;

// Slot, location and base identifier go into the identity text. The node path is the same in each
// address, so it can't account for a difference between two identities.
std::string controllerAddress(const std::string& slot, const std::string& location, const std::string& baseId) {
    Interface::SysMod::DeviceAddressFields fields;
    fields[Interface::SysMod::FieldBaseId] = baseId;
    fields[Interface::SysMod::FieldSlot] = slot;
    fields[Interface::SysMod::FieldPciLocation] = location;
    fields[Interface::SysMod::FieldNodePath] = "\\\\.\\Scsi2:";
    return Interface::SysMod::JoinDeviceAddress(fields);
}

// The identity is handed in as is and not worked out from the address, which is the same each
// time. Two controllers made with one identity therefore count as one device below the same
// parent.
DevicePtr newController(const std::string& identity) {
    return DevicePtr(new ArrayController(controllerAddress("1", "0000:01:00.0", "B"), 32, 128, identity));
}

// Returns the child passed in, whatever AddDevice answers. After a merge that would be the newer
// copy and not the object in the tree, so pass only devices the parent doesn't have yet.
DevicePtr attach(const DevicePtr& parent, const DevicePtr& child) {
    parent->AddDevice(child);
    return child;
}

// The number serves as array number and as the only data drive. Arrays 0 and 1 thus share no drive
// and aren't merged, although their logical drive maps are both empty.
DevicePtr newArray(std::uint16_t number) {
    Schema::PhysicalDriveMap data;
    data.set(number);
    Schema::PhysicalDriveMap none;
    return DevicePtr(new Schema::Array(number, Schema::LogicalDriveMap(), data, none, none, none, none, {}, 0, false));
}

void setText(const DevicePtr& device, const std::string& name, const std::string& value) {
    device->setAttribute(Core::Attribute(name, value));
}

TEST(ArrayController, TheKeyIsTheCrcOfSlotLocationAndBaseIdentifier) {
    // The blanks around the slot have to go before the checksum is taken: the source text starts
    // with "3:", not with the padded slot.
    const std::string address = controllerAddress("  3 ", "0000:5c:00.0", "PCI\\VEN_F00D&DEV_0042\\4&1");
    // zlib's CRC-32 of "3:0000:5c:00.0:PCI\VEN_F00D&DEV_0042\4&1" zero-filled to 256 bytes.
    EXPECT_EQ(ArrayController::MakeIdentityText(address), "2363875311");

    DevicePtr root = newRoot();
    DevicePtr first = attach(root, DevicePtr(new ArrayController(address, 32, 128,
                                                                 ArrayController::MakeIdentityText(address))));
    EXPECT_EQ(first->getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:2363875311");
    EXPECT_EQ(first->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");

    // The slot is compared trimmed: the same controller again.
    const std::string again = controllerAddress("3", "0000:5c:00.0", "PCI\\VEN_F00D&DEV_0042\\4&1");
    // AddDevice answers false when it finds the device already there and merges it, so three
    // additions leave two children.
    EXPECT_FALSE(root->AddDevice(DevicePtr(new ArrayController(again, 32, 128,
                                                               ArrayController::MakeIdentityText(again)))));
    const std::string elsewhere = controllerAddress("3", "0000:5d:00.0", "PCI\\VEN_F00D&DEV_0042\\4&1");
    EXPECT_TRUE(root->AddDevice(DevicePtr(new ArrayController(elsewhere, 32, 128,
                                                              ArrayController::MakeIdentityText(elsewhere)))));
    EXPECT_EQ(childrenOf(root).size(), 2u);
}

// The source begins with "1:L:", four characters, so 251 characters of the base identifier still
// count. A change at index 260 of the base lies at index 264 of the source and has no effect; a
// change at index 0 lies at index 4 and gives another identity.
TEST(ArrayController, OnlyTheFirst255CharactersOfTheIdentitySourceCount) {
    const std::string base(300, 'B');
    std::string cutAt255 = controllerAddress("1", "L", base);
    std::string differsAfter = controllerAddress("1", "L", base.substr(0, 260) + "XYZ");
    std::string differsBefore = controllerAddress("1", "L", "A" + base.substr(1));
    EXPECT_EQ(ArrayController::MakeIdentityText(cutAt255), ArrayController::MakeIdentityText(differsAfter));
    EXPECT_NE(ArrayController::MakeIdentityText(cutAt255), ArrayController::MakeIdentityText(differsBefore));

    // The expected value is built by hand: 255 characters are copied, byte 255 stays zero, and the
    // checksum runs over the full 256 bytes, closing zero included.
    std::vector<std::uint8_t> buffer(256, 0);
    std::string text = "1:L:" + base;
    std::copy(text.begin(), text.begin() + 255, buffer.begin());
    EXPECT_EQ(ArrayController::MakeIdentityText(cutAt255),
              std::to_string(::crc32(0, buffer.data(), static_cast<uInt>(buffer.size()))));
}

// Arrival order is array 0, port, array 1, cage. The port and the cage end up in front of both
// arrays, and within each group the order of arrival stays.
TEST(ArrayController, ArraysComeAfterEveryOtherChildEachInOrderOfArrival) {
    DevicePtr root = newRoot();
    DevicePtr controller = attach(root, newController("7"));
    DevicePtr firstArray = attach(controller, newArray(0));
    DevicePtr port = attach(controller, DevicePtr(new Port(1)));
    DevicePtr secondArray = attach(controller, newArray(1));
    DevicePtr cage = attach(controller, DevicePtr(new Cage(1, 2, "1I")));
    EXPECT_EQ(childrenOf(controller), (std::vector<DevicePtr>{port, cage, firstArray, secondArray}));
    EXPECT_EQ(secondArray->getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:7,A:1");
}

TEST(ArrayController, ARediscoveredControllerCarriesOnlyTheNewerAttributesAndMembers) {
    DevicePtr root = newRoot();
    DevicePtr existing = attach(root, newController("7"));
    setText(existing, "ATTR_NAME_OLDER_ONLY", "gone after the merge");
    auto& controller = dynamic_cast<ArrayController&>(*existing);
    // The newer copy doesn't set a cache size, so this 64 has to be back at 0 after the merge.
    controller.SetTransformationCacheSize(64);

    DevicePtr newer = newController("7");
    auto& newerController = dynamic_cast<ArrayController&>(*newer);
    newerController.SetPowerlessTransformationSupported(true);
    ReplyBuffer identify(1024);
    identify.dword(184, 1).byte(123, 0x02);  // no parity RAID; RAID ADM
    newerController.SetRAIDCapabilities(identify.bytes(), {}, false);
    setText(newer, "ATTR_NAME_CONTROLLER_NAME", "newer");

    // The shared identity "7" makes this a merge. The existing object stays in the tree and takes
    // the newer values, so the reference taken from it earlier can still be read.
    EXPECT_FALSE(root->AddDevice(newer));
    ASSERT_EQ(childrenOf(root).size(), 1u);
    EXPECT_FALSE(existing->hasAttribute("ATTR_NAME_OLDER_ONLY"));
    EXPECT_EQ(existing->getAttributeString("ATTR_NAME_CONTROLLER_NAME"), "newer");
    EXPECT_EQ(existing->getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:7");
    EXPECT_EQ(controller.GetTransformationCacheSize(), 0u);
    EXPECT_FALSE(controller.HasTransformationCache());
    EXPECT_TRUE(controller.IsPowerlessTransformationSupported());
    EXPECT_FALSE(controller.IsParityRAIDSupported());
    EXPECT_TRUE(controller.IsRAIDADMSupported());

    // A device of another class changes nothing, attributes included.
    setText(existing, "ATTR_NAME_KEPT", "kept");
    // Update is called directly, with no identity check before it, so the controller's own check
    // of the class has to keep the port from wiping its state.
    controller.Update(DevicePtr(new Port(1)));
    EXPECT_TRUE(existing->hasAttribute("ATTR_NAME_KEPT"));
    EXPECT_TRUE(controller.IsPowerlessTransformationSupported());
}

// With pagesInUse false the flags come from the identify reply, where bit 0 of the dword at 184
// turns parity RAID off and bit 1 of byte 123 turns ADM on. With pagesInUse true, ADM and RAID 5
// come from page 2/1, while RAID mode is still read from the identify reply.
TEST(ArrayController, RaidCapabilitiesComeFromTheIdentifyReplyOrFeaturePageTwoSubpageOne) {
    struct Case {
        std::string name;
        ReplyBuffer identify;
        ReplyBuffer pages;
        bool pagesInUse;
        bool parity, adm, raid5, raidMode;
    };
    // Lays out a 4-byte reply header and two pages, each with a 4-byte header before its data.
    // Page 1/0 spans bytes 4 to 11 and page 2/1 bytes 12 to 23, with the value at 20, offset 8 of
    // that page. The total must reach 24 for page 2/1 to count, hence the row with 23.
    auto pagesWith = [](std::uint32_t value, std::uint16_t total) {
        ReplyBuffer pages(1024);
        pages.word(2, total);
        pages.byte(4, 1).byte(5, 0).word(6, 4);   // page 1/0, 4 bytes
        pages.byte(12, 2).byte(13, 1).word(14, 8);  // page 2/1, 8 bytes
        pages.dword(20, value);
        return pages;
    };
    ReplyBuffer plain(1024);
    ReplyBuffer modeHba(1024);
    // HBA mode needs three things together: bit 20 of the dword at 184, a dword at 240 that
    // reaches past offset 292 (293 does, 292 doesn't), and the value 1 in byte 292. The three
    // buffers after this one change one condition each.
    modeHba.dword(184, 1u << 20).dword(240, 293).byte(292, 1);
    ReplyBuffer modeMixed(1024);
    modeMixed.dword(184, 1u << 20).dword(240, 293).byte(292, 2);
    ReplyBuffer modeNotValid(1024);
    modeNotValid.dword(184, 1u << 20).dword(240, 292).byte(292, 1);
    ReplyBuffer modeNotFlagged(1024);
    modeNotFlagged.dword(240, 293).byte(292, 1);
    ReplyBuffer identifyAdm(1024);
    identifyAdm.byte(123, 0x02);

    // In the page value bit 10 goes with ADM and bit 3 with RAID 5. The row with total 23 sets
    // both bits, yet the flags stay off because the page isn't taken.
    const std::vector<Case> cases = {
        {"identify: parity and RAID 5", plain, ReplyBuffer(4), false, true, false, true, true},
        {"identify: no parity, ADM", ReplyBuffer(identifyAdm).dword(184, 1), ReplyBuffer(4), false, false, true, false,
         true},
        {"identify: HBA mode", modeHba, ReplyBuffer(4), false, true, false, true, false},
        {"identify: mode 2 keeps RAID mode", modeMixed, ReplyBuffer(4), false, true, false, true, true},
        {"identify: mode byte not valid", modeNotValid, ReplyBuffer(4), false, true, false, true, true},
        {"identify: mode not reported", modeNotFlagged, ReplyBuffer(4), false, true, false, true, true},
        {"page: ADM and RAID 5", identifyAdm, pagesWith((1u << 10) | (1u << 3), 32), true, true, true, true, true},
        {"page: neither", plain, pagesWith(0, 32), true, true, false, false, true},
        {"page: past the total length", plain, pagesWith(0xFFFF, 23), true, true, false, false, true},
        {"pages in use, mode from identify", modeHba, pagesWith(1u << 3, 32), true, true, false, true, false},
    };
    for (const Case& c : cases) {
        ArrayController controller("", 32, 128, "1");
        // Defaults the page may leave: parity on, ADM and RAID 5 off.
        controller.SetRAIDCapabilities(c.identify.bytes(), c.pages.bytes(), c.pagesInUse);
        EXPECT_EQ(controller.IsParityRAIDSupported(), c.parity) << c.name;
        EXPECT_EQ(controller.IsRAIDADMSupported(), c.adm) << c.name;
        EXPECT_EQ(controller.IsRAID5Supported(), c.raid5) << c.name;
        EXPECT_EQ(controller.IsRAIDModeEnabled(), c.raidMode) << c.name;
    }

    // A reply without the page leaves the flags as they were.
    ArrayController controller("", 32, 128, "1");
    // The first call sets parity off and ADM on, the opposite of the defaults. A total of 12
    // leaves only page 1/0 in the second reply, so neither a reset to the defaults nor a reading
    // of the plain identify reply would give the flags expected here.
    controller.SetRAIDCapabilities(ReplyBuffer(identifyAdm).dword(184, 1).bytes(), {}, false);
    controller.SetRAIDCapabilities(plain.bytes(), pagesWith(0, 12).bytes(), true);
    EXPECT_FALSE(controller.IsParityRAIDSupported());
    EXPECT_TRUE(controller.IsRAIDADMSupported());
}

// A page is returned together with its 4-byte header, so a length of 8 gives a size of 12. Its end
// may pass neither the total length nor the bytes received: page 4/1 ends at 24 and is not found
// with a total of 23 or with 20 bytes received.
TEST(ArrayController, TheFeaturePageWalkStaysInsideTheReplyAndItsTotalLength) {
    struct Case {
        std::string name;
        std::size_t received;
        std::uint16_t total;
        std::vector<std::pair<std::size_t, std::uint16_t>> pageLengths;  // at offset, length
        std::uint8_t page, subpage;
        std::ptrdiff_t foundAt;  // -1: none
        std::size_t foundSize;
    };
    // The smallest total with a page in it is 8, 4 bytes of reply header and 4 of page header. In
    // the row that wraps, 4 + 4 + 65535 is 65543, which would be 7 in 16 bits and lead the walk
    // back into the reply.
    const std::vector<Case> cases = {
        {"first page", 64, 24, {{4, 4}, {12, 8}}, 3, 0, 4, 8},
        {"second page", 64, 24, {{4, 4}, {12, 8}}, 4, 1, 12, 12},
        {"missing page", 64, 24, {{4, 4}, {12, 8}}, 9, 9, -1, 0},
        {"total below 8", 64, 7, {{4, 0}}, 3, 0, -1, 0},
        {"empty page fits exactly", 64, 8, {{4, 0}}, 3, 0, 4, 4},
        {"page ends past the total", 64, 23, {{4, 4}, {12, 8}}, 4, 1, -1, 0},
        {"total past the received bytes", 20, 24, {{4, 4}, {12, 8}}, 4, 1, -1, 0},
        {"length that wraps", 64, 0xFFFF, {{4, 0xFFFF}}, 4, 1, -1, 0},
        {"reply without a header", 3, 0, {}, 3, 0, -1, 0},
    };
    for (const Case& c : cases) {
        ReplyBuffer pages(64);
        pages.word(2, c.total);
        // Pages are numbered in list order: the first is 3/0, the second 4/1.
        std::uint8_t number = 3;
        for (const auto& [offset, length] : c.pageLengths) {
            pages.byte(offset, number).byte(offset + 1, number == 3 ? 0 : 1).word(offset + 2, length);
            ++number;
        }
        // Only the view is cut to the received bytes. The result points into the same buffer, so
        // the difference of the two pointers is the page's offset in the reply.
        auto received = pages.bytes().first(c.received);
        Schema::ReplyBytes found = ArrayController::FindFeaturePage(received, c.page, c.subpage);
        if (c.foundAt < 0) {
            EXPECT_TRUE(found.empty()) << c.name;
        } else {
            ASSERT_FALSE(found.empty()) << c.name;
            EXPECT_EQ(found.data() - received.data(), c.foundAt) << c.name;
            EXPECT_EQ(found.size(), c.foundSize) << c.name;
        }
    }
}

TEST(ArrayController, WriteCachePercentIsAMultipleOfFiveFrom0To100) {
    struct Case {
        const char* total;
        const char* other;
        int mode;
        bool noBattery;
        double percent;
    };
    // Mode 1 applies the limit with or without the no-battery attribute, mode 2 only while that
    // attribute is missing, and mode 0 not at all. A missing other size also means 100.
    const std::vector<Case> cases = {
        {"1000", "333", 1, false, 65},   {"1000", "333", 0, false, 100}, {"1000", "333", 2, true, 100},
        {"1000", "333", 2, false, 65},   {"1000", "333", 1, true, 65},   {"1000", "0", 1, false, 100},
        {"1000", "1000", 1, false, 0},   {"1000", "1500", 1, false, 0},  {"0", "0", 1, false, 100},
        {nullptr, nullptr, 3, false, 100}, {"1000", nullptr, 1, false, 100}, {"4096", "1024", 1, false, 75},
    };
    for (const Case& c : cases) {
        DevicePtr controller = newController("1");
        if (c.total) setText(controller, "ATTR_NAME_CACHE_SIZE_TOTAL", c.total);
        if (c.other) setText(controller, "ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC", c.other);
        if (c.noBattery)
            setText(controller, "ATTR_NAME_NO_BATTERY_WRITE_CACHE", "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED");
        EXPECT_EQ(ArrayController::MaxWriteCachePercent(controller.get(), c.mode), c.percent)
            << (c.total ? c.total : "-") << " " << (c.other ? c.other : "-") << " mode " << c.mode;
    }
    EXPECT_EQ(ArrayController::MaxWriteCachePercent(nullptr, 1), 100);
}

// Outside rapid mode 1 and 117 give MEDIUM, 118 and 255 HIGH; with the field at 0 the priority has
// no effect, so 200 still gives MEDIUM. Rapid mode goes by single values: 64, 68, 72 and 76 have
// their own result, and a value between them, such as 65 or 70, falls back to RAPID_HIGH.
TEST(ArrayController, PriorityValues) {
    struct Case {
        bool rapid;
        std::uint16_t field;
        std::uint8_t priority;
        const char* expand;
        const char* rebuild;
    };
    const std::vector<Case> cases = {
        {false, 0, 200, "MEDIUM", "MEDIUM"},
        {false, 1, 0, "LOW", "LOW"},
        {false, 1, 1, "MEDIUM", "MEDIUM"},
        {false, 1, 117, "MEDIUM", "MEDIUM"},
        {false, 1, 118, "HIGH", "HIGH"},
        {false, 1, 255, "HIGH", "HIGH"},
        {true, 0, 0, nullptr, "RAPID_HIGH"},
        {true, 1, 0, nullptr, "RAPID_LOW"},
        {true, 1, 64, nullptr, "RAPID_LOW"},
        {true, 1, 65, nullptr, "RAPID_HIGH"},
        {true, 1, 68, nullptr, "RAPID_MEDIUM"},
        {true, 1, 70, nullptr, "RAPID_HIGH"},
        {true, 1, 72, nullptr, "RAPID_MEDIUM"},
        {true, 1, 76, nullptr, "RAPID_MEDIUM_HIGH"},
        {true, 1, 117, nullptr, "RAPID_HIGH"},
        {true, 1, 118, nullptr, "RAPID_HIGH"},
    };
    for (const Case& c : cases) {
        // ExpandPriorityValue takes no rapid flag, so the rapid rows leave this name null and skip
        // the check.
        if (c.expand) {
            EXPECT_EQ(ArrayController::ExpandPriorityValue(c.field, c.priority),
                      std::string("ATTR_VALUE_EXPAND_PRIORITY_") + c.expand)
                << int(c.priority);
        }
        EXPECT_EQ(ArrayController::RebuildPriorityValue(c.rapid, c.field, c.priority),
                  std::string("ATTR_VALUE_REBUILD_PRIORITY_") + c.rebuild)
            << c.rapid << " " << int(c.priority);
    }
}

TEST(ArrayController, ArraySupportStatusValues) {
    const std::vector<std::pair<int, const char*>> cases = {
        {0, "DRIVE_SUPPORTED"},
        {1, "SINGLE_PORTED_DRIVE_NOT_SUPPORTED"},
        {2, "SATA_DRIVE_NOT_SUPPORTED"},
        {3, "SMALLER_CAPACITY_DRIVE_NOT_SUPPORTED"},
        {4, "UNRECOGNIZED_DRIVE"},
        {5, "UNSUPPORTED_CONFIGURATION_DATA_ON_DRIVE"},
        {6, "UNSUPPORTED_BLOCK_SIZE"},
        {7, "UNSUPPORTED_SMR_DRIVE"},
        {8, "UNKNOWN"},
        {255, "UNKNOWN"},
    };
    // 8 is the first code after the named ones and 255 the largest a byte can hold; both give the
    // UNKNOWN text.
    for (const auto& [code, suffix] : cases)
        EXPECT_EQ(ArrayController::ArraySupportStatusValue(static_cast<std::uint8_t>(code)),
                  std::string("ATTR_VALUE_OSKEL_SUPPORT_") + suffix);
}

// The SED part needs both sides: an OPAL drive below a controller without managed SED gets none,
// and neither does a drive of no stated kind below a controller with it. The SEP interface adds no
// name of its own, which leaves just "_HDD".
TEST(ArrayController, ArrayDriveTypeFollowsInterfaceMediaSedSmrAndBlockSize) {
    struct Case {
        const char* interface;
        bool managedSed;
        const char* sedKind;  // "OPAL", "ENTERPRISE" or null
        bool smrDm;
        const char* blockSize;
        const char* value;
    };
    const std::vector<Case> cases = {
        {"ATTR_VALUE_INTERFACE_SAS_SSD_4K", false, "OPAL", false, "4096", "SAS_SSD_4K"},
        {"ATTR_VALUE_INTERFACE_SATA", false, nullptr, false, "512", "SATA_HDD"},
        {"ATTR_VALUE_INTERFACE_NVME_SSD", true, "OPAL", false, nullptr, "NVME_SSD_OPAL_SED"},
        {"ATTR_VALUE_INTERFACE_SAS", true, "ENTERPRISE", true, "512", "SAS_HDD_ENTERPRISE_SED_SMR_DM"},
        {"ATTR_VALUE_INTERFACE_SATA_SSD", true, nullptr, false, "4096", "SATA_SSD_4K"},
        {"ATTR_VALUE_INTERFACE_SEP", false, nullptr, false, nullptr, "_HDD"},
    };
    DevicePtr root = newRoot();
    for (const Case& c : cases) {
        // A controller of its own for each drive (a new identity each).
        DevicePtr controller = attach(root, newController(c.interface));
        // Managed SED is set on the controller although the value asked for is the drive's, so the
        // drive has to be attached for the controller above it to be found.
        if (c.managedSed)
            setText(controller, "ATTR_NAME_CONTROLLER_MANAGED_SED_ENABLED",
                    "ATTR_VALUE_CONTROLLER_MANAGED_SED_ENABLED_TRUE");
        DevicePtr drive(new Schema::PhysicalDrive("", 4, 0, 0));
        attach(controller, drive);
        setText(drive, "ATTR_NAME_INTERFACE", c.interface);
        if (c.sedKind) {
            std::string name = std::string("ATTR_NAME_DRIVE_MANAGED_SED_IS_") + c.sedKind;
            setText(drive, name, std::string("ATTR_VALUE_DRIVE_MANAGED_SED_IS_") + c.sedKind + "_TRUE");
        }
        if (c.smrDm)
            setText(drive, "ATTR_NAME_SHINGLED_MAGNETIC_RECORDING_SUPPORT",
                    "ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_DM");
        if (c.blockSize) setText(drive, "ATTR_NAME_BLOCK_SIZE", c.blockSize);
        EXPECT_EQ(ArrayController::ArrayDriveTypeValue(drive.get()), std::string("ATTR_VALUE_ARRAY_DRIVE_") + c.value)
            << c.interface;
    }
    EXPECT_EQ(ArrayController::ArrayDriveTypeValue(nullptr), "");
}

// Running and pending are separate answers. INITIATE_PENDING counts as both, INITIATE_DELAYING
// only as pending and RUNNING only as running. The NOT_RUNNING states, failed and aborted last
// attempts included, count as neither, and so does a missing attribute or a null device.
TEST(ArrayController, OnlineFirmwareActivationTests) {
    struct Case {
        const char* status;
        bool running;
        bool pending;
    };
    const std::vector<Case> cases = {
        {nullptr, false, false},
        {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING", false, false},
        {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_FAILED", false, false},
        {"ATTR_VALUE_OFA_STATUS_NOT_ENABLED", false, false},
        {"ATTR_VALUE_OFA_STATUS_NOT_RUNNING_LAST_ATTEMPT_ABORTED", false, false},
        {"ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING", false, true},
        {"ATTR_VALUE_OFA_STATUS_INITIATE_PENDING", true, true},
        {"ATTR_VALUE_OFA_STATUS_RUNNING", true, false},
        {"", true, false},
    };
    for (const Case& c : cases) {
        DevicePtr controller = newController("1");
        if (c.status) setText(controller, "ATTR_NAME_OFA_STATUS", c.status);
        EXPECT_EQ(ArrayController::IsOFARunning(controller.get()), c.running) << (c.status ? c.status : "none");
        EXPECT_EQ(ArrayController::IsOFAInitiatePending(controller.get()), c.pending) << (c.status ? c.status : "none");
    }
    EXPECT_FALSE(ArrayController::IsOFARunning(nullptr));
    EXPECT_FALSE(ArrayController::IsOFAInitiatePending(nullptr));
}

// A suffix is accepted behind PORVATH, as in PORVATH_E208, but not behind ORVENNA, so one common
// prefix rule would not do for these families.
TEST(ArrayController, OutOfBandFamiliesAndControllerState) {
    struct Case {
        const char* name;
        bool capable;
    };
    const std::vector<Case> cases = {
        {"ATTR_VALUE_CONTROLLER_NAME_PORVATH", true},
        {"ATTR_VALUE_CONTROLLER_NAME_PORVATH_E208", true},
        {"ATTR_VALUE_CONTROLLER_NAME_ORVENNA", true},
        {"ATTR_VALUE_CONTROLLER_NAME_ORVENNA_X", false},
        {"ATTR_VALUE_CONTROLLER_NAME_VASKRO", true},
        {"ATTR_VALUE_CONTROLLER_NAME_GENERIC", false},
        {"", false},
    };
    for (const Case& c : cases) {
        DevicePtr controller = newController("1");
        setText(controller, "ATTR_NAME_CONTROLLER_NAME", c.name);
        EXPECT_EQ(ArrayController::IsOOBCapableFamily(controller.get()), c.capable) << c.name;
    }
    EXPECT_FALSE(ArrayController::IsOOBCapableFamily(nullptr));

    DevicePtr controller = newController("1");
    // One call sets two attributes: the state as given and, for a locked-up controller, a status
    // that is not OK.
    dynamic_cast<ArrayController&>(*controller).PublishControllerState("ATTR_VALUE_CONTROLLER_STATE_LOCKED_UP");
    EXPECT_EQ(controller->getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_NOT_OK");
    EXPECT_EQ(controller->getAttributeString("ATTR_NAME_CONTROLLER_STATE"), "ATTR_VALUE_CONTROLLER_STATE_LOCKED_UP");
}

}  // namespace
