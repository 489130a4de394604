/*
 * Checks the logical drive's decoding of controller replies, its key and identity, its data drive
 * arithmetic and its search for split mirror partners. The static decoders get raw bytes or
 * numbers directly. The other tests hang drives into a small tree of root, controller and array,
 * because block counts, keys and open geometry arguments depend on what lies above the drive. Most
 * tests run a table in which each row changes one condition.
 */
#include "varn/schema/logical_drive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frame_test_devices.h"
#include "reply_buffer.h"
#include "varn/schema/array.h"
#include "varn/schema/array_controller.h"

namespace {

using namespace FrameTest;
using Schema::LogicalDrive;
using SchemaTest::ReplyBuffer;

using Attributes = std::map<std::string, std::string>;

// Attributes the map does not name keep their values, so the number and type set by the
// constructor survive unless they are listed.
void setAll(Core::Device& device, const Attributes& attributes) {
    for (const auto& [name, value] : attributes) device.setAttribute(Core::Attribute(name, value));
}

// A controller below a root, an array with the given data drives below it.
struct Tree {
    // The number of entries is the drive count that the geometry methods find when the caller
    // gives none. The final "5" given to the controller is what appears in keys as "AC:5".
    explicit Tree(std::initializer_list<unsigned> dataDrives = {0, 1}) {
        root = newRoot();
        controller = DevicePtr(new Schema::ArrayController("", 32, 128, "5"));
        root->AddDevice(controller);
        Schema::PhysicalDriveMap data;
        for (unsigned n : dataDrives) data.set(n);
        Schema::PhysicalDriveMap none;
        array = DevicePtr(new Schema::Array(0, Schema::LogicalDriveMap(), data, none, none, none, none, {}, 0, false));
        controller->AddDevice(array);
    }
    // The drive is returned even when the array already has one with this number. In that case the
    // array merges it and the returned object is not part of the tree.
    Common::shared_ptr<LogicalDrive> add(std::uint16_t number) {
        Common::shared_ptr<LogicalDrive> drive(new LogicalDrive(number, "ld-address"));
        array->AddDevice(drive);
        return drive;
    }
    DevicePtr root, controller, array;
};

TEST(LogicalDrive, StatusComesFromTheStatusByteAndAnEraseOfAHealthyDrive) {
    struct Case {
        std::uint8_t code;
        bool erasing;
        const char* status;
    };
    // The erase flag changes only a drive whose code is 0: codes 1 and 31 keep their own status
    // with the flag set. Code 15 reports an erase without the flag, and codes such as 16, 17 and
    // 32 fall back to UNKNOWN.
    const std::vector<Case> cases = {
        {0, false, "OK"},
        {0, true, "ERASE_IN_PROGRESS"},
        {1, true, "FAILED"},
        {2, false, "NOT_CONFIGURED"},
        {3, false, "INTERIM_RECOVERY"},
        {5, false, "RECOVERING"},
        {10, false, "EXPANDING"},
        {14, false, "EJECTED"},
        {15, false, "ERASE_IN_PROGRESS"},
        {16, false, "UNKNOWN"},
        {17, false, "UNKNOWN"},
        {18, false, "RPI_IN_PROGRESS"},
        {19, false, "RPI_QUEUED"},
        {21, false, "PLAINTEXT_VOLUME_REJECTED_IN_ENCRYPTING_MODE"},
        {27, false, "UNSUPPORTED_ON_THIS_CONTROLLER"},
        {31, true, "MANAGED_SED_LOCKED"},
        {32, false, "UNKNOWN"},
        {255, false, "UNKNOWN"},
    };
    for (const Case& c : cases) {
        ReplyBuffer reply(1024);
        // 0x7F sets every bit of the flag byte except the top one, so the rows without an erase
        // also prove that the other bits are ignored.
        reply.byte(0, c.code).byte(538, c.erasing ? 0x80 : 0x7F);
        EXPECT_EQ(LogicalDrive::StatusValue(reply.bytes()), std::string("ATTR_VALUE_STATUS_") + c.status)
            << int(c.code) << (c.erasing ? " erasing" : "");
    }
    // A reply too short for the flag byte has no erase; an empty one no status.
    EXPECT_EQ(LogicalDrive::StatusValue(ReplyBuffer(538).bytes()), "ATTR_VALUE_STATUS_OK");
    EXPECT_EQ(LogicalDrive::StatusValue({}), "ATTR_VALUE_STATUS_UNKNOWN");
}

TEST(LogicalDrive, RaidLevelFromFaultToleranceGroupMappingAndDrives) {
    struct Case {
        std::uint8_t faultTolerance, groupMapping;
        std::uint16_t drives;
        const char* raid;
    };
    // For fault tolerance 3 and 5 the group mapping picks the level: 2 gives RAID 5 and RAID 6,
    // while 7 and 0 give RAID 50 and RAID 60 in these rows. For 2 and 6 the drive count separates
    // the plain mirror from the striped one: 1 drive gives RAID 1 and 2 drives give 1ADM, but 0
    // and 3 give RAID 10 and 10ADM. A combination that fits no level gives an empty string.
    const std::vector<Case> cases = {
        {0, 0, 0, "ATTR_VALUE_RAID_0"},     {1, 0, 1, "ATTR_VALUE_RAID_4"},    {2, 0, 1, "ATTR_VALUE_RAID_1"},
        {2, 0, 0, "ATTR_VALUE_RAID_10"},    {2, 2, 2, "ATTR_VALUE_RAID_10"},   {3, 2, 1, "ATTR_VALUE_RAID_5"},
        {3, 7, 1, "ATTR_VALUE_RAID_50"},    {4, 0, 2, "ATTR_VALUE_RAID_51"},   {5, 2, 2, "ATTR_VALUE_RAID_6"},
        {5, 0, 2, "ATTR_VALUE_RAID_60"},    {6, 2, 3, "ATTR_VALUE_RAID_10ADM"}, {6, 2, 2, "ATTR_VALUE_RAID_1ADM"},
        {6, 7, 3, ""},                      {7, 2, 1, ""},                     {255, 2, 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogicalDrive::RAIDLevelValue(c.faultTolerance, c.groupMapping, c.drives), c.raid)
            << int(c.faultTolerance) << "/" << int(c.groupMapping) << "/" << c.drives;
}

TEST(LogicalDrive, WideBlockCountsStandInOnlyOnControllersForDrivesOver2TiB) {
    ReplyBuffer config(1024);
    // Both 32-bit fields hold 0xFFFFFFFF, the value that sends the reader to the 64-bit fields at
    // 234 and 242. The wide block count does not fit in 32 bits, so a truncated read would show.
    config.dword(66, 0xFFFFFFFF).dword(78, 0xFFFFFFFF).qword(234, 0).qword(242, 0x123456789ULL);
    ReplyBuffer narrow(1024);
    // The 32-bit fields hold ordinary values here, and the 7s in the wide fields would show up if
    // those were read by mistake.
    narrow.dword(66, 2048).dword(78, 1000000).qword(234, 7).qword(242, 7);

    Tree tree;
    auto drive = tree.add(0);
    // Starting at 1 makes a result of 0 distinguishable from an output that was never written.
    std::uint64_t offset = 1, blocks = 1;
    drive->ReadBlockCounts(config.bytes(), offset, blocks);
    EXPECT_EQ(offset, 4294967295u);
    EXPECT_EQ(blocks, 4294967295u);

    // The support flag sits on the controller, so the drive has to look upward through its array
    // to find it.
    tree.controller->setAttribute(
        Core::Attribute("ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED",
                        std::string("ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE")));
    drive->ReadBlockCounts(config.bytes(), offset, blocks);
    EXPECT_EQ(offset, 0u) << "the wide field counts even when it is 0";
    EXPECT_EQ(blocks, 0x123456789ULL);
    // The flag is still set, but neither 32-bit field is 0xFFFFFFFF, so the wide fields stay
    // unused.
    drive->ReadBlockCounts(narrow.bytes(), offset, blocks);
    EXPECT_EQ(offset, 2048u);
    EXPECT_EQ(blocks, 1000000u);

    // Wide fields the reply does not hold read 0.
    drive->ReadBlockCounts(config.bytes().first(240), offset, blocks);
    // The 240 bytes still hold the 32-bit count at 78, whose 0xFFFFFFFF selects the wide count,
    // but they end before that one starts at 242.
    EXPECT_EQ(blocks, 0u);

    LogicalDrive alone(1, "");
    alone.ReadBlockCounts(config.bytes(), offset, blocks);
    EXPECT_EQ(offset, 4294967295u) << "no controller above: the wide fields are not used";
}

TEST(LogicalDrive, KeysAndIdentityFollowTheDriveNumber) {
    Tree tree;
    auto drive = tree.add(7);
    EXPECT_EQ(drive->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_LOGICAL_DRIVE");
    EXPECT_EQ(drive->getAttributeString("ATTR_NAME_DRIVE_NUMBER"), "7");
    EXPECT_EQ(drive->UniqueId(), "AC:5,LD:7");
    EXPECT_EQ(drive->getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:5,LD:7");
    // Without an owner above it the key is the bare drive number.
    EXPECT_EQ(LogicalDrive(7, "").UniqueId(), "7");
    EXPECT_EQ(LogicalDrive::GetDriveNumber(drive.get()), 7);
    // A null device reads as number 0, which a caller can't tell from a drive numbered 0.
    EXPECT_EQ(LogicalDrive::GetDriveNumber(nullptr), 0);

    // Any device of the logical-drive type with the same number text.
    Volume lookalike(7);
    // The lookalike is of another class; giving it the logical drive type is enough to make it
    // match.
    lookalike.setAttribute(Core::Attribute("ATTR_NAME_TYPE", std::string("ATTR_VALUE_TYPE_LOGICAL_DRIVE")));
    EXPECT_TRUE(LogicalDrive(7, "").IsSameDevice(lookalike));
    EXPECT_FALSE(LogicalDrive(8, "").IsSameDevice(lookalike));
    // The number is equal but the type is still the Volume's own. Going through a shared pointer
    // gives the lvalue that the non-const reference parameter needs.
    EXPECT_FALSE(LogicalDrive(7, "").IsSameDevice(*Common::shared_ptr<Volume>(new Volume(7))));

    // Rediscovered: the attributes of the newer copy join the existing ones.
    drive->setAttribute(Core::Attribute("ATTR_NAME_RAID", std::string("ATTR_VALUE_RAID_5")));
    EXPECT_FALSE(tree.array->AddDevice(DevicePtr(new LogicalDrive(7, "other"))));
    EXPECT_EQ(childrenOf(tree.array).size(), 1u);
    // The newer copy has no RAID attribute, so a merge that cleared the old attributes first would
    // lose this value.
    EXPECT_EQ(drive->getAttributeString("ATTR_NAME_RAID"), "ATTR_VALUE_RAID_5");
}

TEST(LogicalDrive, StatesAccumulateInAList) {
    LogicalDrive drive(0, "");
    drive.AddState("ATTR_VALUE_STATE_POTENTIAL_STRIPE_SIZE_LOCK_UP");
    EXPECT_EQ(drive.getAttribute("ATTR_NAME_STATE").asList().size(), 1u);
    // Adding the same state again appends a second entry; the list does not drop duplicates.
    drive.AddState("ATTR_VALUE_STATE_POTENTIAL_STRIPE_SIZE_LOCK_UP");
    Common::list<Core::AttributeValue> states = drive.getAttribute("ATTR_NAME_STATE").asList();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states.back().toString(), "ATTR_VALUE_STATE_POTENTIAL_STRIPE_SIZE_LOCK_UP");
}

TEST(LogicalDrive, DataDriveCountsPerLevel) {
    struct Case {
        const char* raid;
        std::uint16_t drives, groups;
        std::uint16_t total;
        std::int64_t stripe;
    };
    // Total counts the data drives of the whole volume, stripe those of one parity group. RAID 50
    // on 8 drives in 2 groups has 8 - 2 = 6 in total and 8 / 2 - 1 = 3 per stripe. With 9 drives
    // the groups come out uneven and the total is 0, while the stripe still uses 9 / 2 = 4 and
    // gives 3. With 4 drives each group has only 2, again a total of 0. RAID 51 on 8 drives keeps
    // 8 / 2 - 1 = 3, and 10ADM on 7 drives 7 / 3 = 2. Zero groups give 0 for both counts.
    const std::vector<Case> cases = {
        {"ATTR_VALUE_RAID_0", 4, 0, 4, 4},     {"ATTR_VALUE_RAID_1", 4, 0, 2, 2},
        {"ATTR_VALUE_RAID_10", 6, 0, 3, 3},    {"ATTR_VALUE_RAID_1ADM", 3, 0, 1, 1},
        {"ATTR_VALUE_RAID_10ADM", 7, 0, 2, 2}, {"ATTR_VALUE_RAID_1E", 5, 0, 0, 0},
        {"ATTR_VALUE_RAID_4", 5, 0, 4, 0},     {"ATTR_VALUE_RAID_5", 5, 0, 4, 4},
        {"ATTR_VALUE_RAID_50", 8, 2, 6, 3},    {"ATTR_VALUE_RAID_50", 9, 2, 0, 3},
        {"ATTR_VALUE_RAID_50", 4, 2, 0, 1},    {"ATTR_VALUE_RAID_50", 6, 0, 0, 0},
        {"ATTR_VALUE_RAID_51", 8, 0, 3, 0},    {"ATTR_VALUE_RAID_6", 6, 0, 4, 4},
        {"ATTR_VALUE_RAID_60", 8, 2, 4, 2},    {"ATTR_VALUE_RAID_60", 6, 2, 0, 1},
        {"ATTR_VALUE_RAID_61", 8, 0, 2, 0},    {"ATTR_VALUE_RAID_99", 8, 0, 0, 0},
        // Too few drives for the level leave no data drive.
        {"ATTR_VALUE_RAID_5", 0, 0, 0, -1},    {"ATTR_VALUE_RAID_61", 2, 0, 0, 0},
    };
    // This drive has no RAID attribute and no array, so the results depend on the arguments alone.
    LogicalDrive drive(0, "");
    for (const Case& c : cases) {
        EXPECT_EQ(drive.GetTotalDataDriveCount(c.drives, c.raid, c.groups), c.total)
            << c.raid << " " << c.drives << "/" << c.groups;
        // A drive count of 0 means that the argument is left open, so the stripe is compared only
        // for rows that give a real count.
        if (c.drives != 0) {
            EXPECT_EQ(drive.GetStripeDataDriveCount(c.drives, c.raid, c.groups), c.stripe)
                << c.raid << " " << c.drives << "/" << c.groups;
        }
    }
}

TEST(LogicalDrive, GeometryArgumentsLeftOpenAreTakenFromTheDriveAndItsArray) {
    Tree tree({0, 1, 2, 3, 4, 5, 6, 7});
    auto drive = tree.add(1);
    setAll(*drive, {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_50"}, {"ATTR_NAME_PARITY_GROUP_COUNT", "2"}});
    // A count of 0, an empty level and 0xFFFF groups mark the arguments as open. The array's 8
    // drives and the drive's RAID 50 with 2 groups then fill them in, which gives 8 - 2 = 6.
    EXPECT_EQ(drive->GetTotalDataDriveCount(0, "", 0xFFFF), 6);
    EXPECT_EQ(drive->GetStripeDataDriveCount(0, "", 0xFFFF), 3);
    // A level that is given wins over the drive's own RAID 50, while the drive count still comes
    // from the array.
    EXPECT_EQ(drive->GetTotalDataDriveCount(0, "ATTR_VALUE_RAID_0", 0xFFFF), 8);
    drive->removeAttribute("ATTR_NAME_PARITY_GROUP_COUNT");
    EXPECT_EQ(drive->GetStripeDataDriveCount(0, "", 0xFFFF), 0) << "no parity groups";

    LogicalDrive alone(2, "");
    alone.setAttribute(Core::Attribute("ATTR_NAME_RAID", std::string("ATTR_VALUE_RAID_0")));
    EXPECT_EQ(alone.GetTotalDataDriveCount(0, "", 0xFFFF), 0) << "no array: no drives";
}

TEST(LogicalDrive, SplitMirrorPartners) {
    // The baseline for the drive that looks for a partner. Its own signature is A and it names B
    // as the other, so a partner must carry the same two the other way round.
    const Attributes striped = {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_0"},
                                {"ATTR_NAME_SIGNATURE", "A"},
                                {"ATTR_NAME_SIGNATURE_OTHER", "B"},
                                {"ATTR_NAME_TOTAL_BLOCKS", "1000"},
                                {"ATTR_NAME_STRIPE_SIZE", "256"},
                                {"ATTR_NAME_SECTORS", "32"},
                                {"ATTR_NAME_ARRAY_ACCELERATOR", "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED"},
                                {"ATTR_NAME_DATA_OFFSET", "0"}};
    Attributes partner = striped;
    partner["ATTR_NAME_SIGNATURE"] = "B";
    partner["ATTR_NAME_SIGNATURE_OTHER"] = "A";
    // Twice the baseline's blocks, since a mirrored candidate is counted at half its size: 2000 /
    // 2 = 1000 matches the striped drive.
    Attributes mirrored = partner;
    mirrored["ATTR_NAME_RAID"] = "ATTR_VALUE_RAID_1";
    mirrored["ATTR_NAME_TOTAL_BLOCKS"] = "2000";
    const Attributes encryption = {{"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON"},
                                   {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT", "no"},
                                   {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_WAIT", "no"},
                                   {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING", "no"},
                                   {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_WAITING", "no"},
                                   {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING", "no"}};
    // The base is taken by value, so the shared baselines stay unchanged from row to row. An entry
    // in the second map replaces one of the same name in the first.
    auto with = [](Attributes base, const Attributes& more) {
        for (const auto& [name, value] : more) base[name] = value;
        return base;
    };
    auto without = [](Attributes base, const std::string& name) {
        base.erase(name);
        return base;
    };

    // The controller's attributes belong to the case because n-way mirroring and encryption are
    // switched on there and change which pairs are accepted.
    struct Case {
        std::string name;
        Attributes own, candidate;
        Attributes controller;
        std::uint16_t candidateNumber;
        bool partners;
    };
    const Attributes nWay = {{"ATTR_NAME_NWAY_MIRRORING_ENABLED", "ATTR_VALUE_NWAY_MIRRORING_ENABLED_TRUE"}};
    const Attributes encrypting = {{"ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE"}};
    // Apart from the matching pairs, each row departs from an accepted pair in one respect.
    // Without a data offset on either drive the pair is refused, so two absent values do not count
    // as equal there. Once the controller has encryption enabled, the same goes for the encryption
    // attribute: missing on both is refused, and off on both is accepted without the detail
    // attributes. Volatile keys may be absent on both sides but not on one.
    const std::vector<Case> cases = {
        {"striped pair", striped, partner, {}, 2, true},
        {"itself", striped, partner, {}, 1, false},
        {"one-sided signatures", striped, with(partner, {{"ATTR_NAME_SIGNATURE_OTHER", "C"}}), {}, 2, false},
        {"no signature", striped, without(partner, "ATTR_NAME_SIGNATURE"), {}, 2, false},
        {"mirrored without n-way", striped, mirrored, {}, 2, false},
        {"mirrored counts half under n-way", striped, mirrored, nWay, 2, true},
        {"mirrored pairs only with striped", with(striped, {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_1"}}), mirrored, nWay,
         2, false},
        {"other size", striped, with(partner, {{"ATTR_NAME_TOTAL_BLOCKS", "999"}}), {}, 2, false},
        {"other stripe size", striped, with(partner, {{"ATTR_NAME_STRIPE_SIZE", "128"}}), {}, 2, false},
        {"data offset on one side", without(striped, "ATTR_NAME_DATA_OFFSET"),
         without(partner, "ATTR_NAME_DATA_OFFSET"), {}, 2, false},
        {"encryption unknown on both", striped, partner, encrypting, 2, false},
        {"encrypted alike", with(striped, encryption), with(partner, encryption), encrypting, 2, true},
        {"encryption off alike",
         with(striped, {{"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_OFF"}}),
         with(partner, {{"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_OFF"}}),
         encrypting, 2, true},
        {"rekey differs", with(striped, encryption),
         with(partner, with(encryption, {{"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING", "yes"}})), encrypting, 2,
         false},
        {"volatile keys on one side",
         with(striped, with(encryption, {{"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE", "yes"}})),
         with(partner, encryption), encrypting, 2, false},
        {"volatile keys alike",
         with(striped, with(encryption, {{"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE", "yes"}})),
         with(partner, with(encryption, {{"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE", "yes"}})),
         encrypting, 2, true},
    };
    for (const Case& c : cases) {
        // A new tree for each case keeps attributes set on the controller or the drives from
        // leaking into the next one.
        Tree tree;
        auto own = tree.add(1);
        // When the candidate number is 1, the array merges this drive into the first, and the
        // pointer refers to an object outside the tree. That row must be refused even though its
        // signatures cross correctly.
        auto candidate = tree.add(c.candidateNumber);
        setAll(*own, c.own);
        setAll(*candidate, c.candidate);
        setAll(*tree.controller, c.controller);
        EXPECT_EQ(LogicalDrive::IsSplitMirrorPartner(*own, tree.controller, *candidate), c.partners) << c.name;
    }
}

}  // namespace
