// The capability answer of the controller information operation: the RAID
// levels a controller offers and the stripe sizes of each, built from its
// attributes and RAID capability flags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_replies.h"
#include "scripted_controller.h"
#include "varn/operations/readers/raid_level_capability.h"
#include "varn/operations/readers/read_array_controller_info.h"

namespace {

using namespace ReaderTest;
using CapabilityPtr = Common::shared_ptr<Core::Capability>;

// Copies the child pointers into a vector so that tests can count and index them; the shared
// pointers keep the children alive independently of the vector they came from.
std::vector<CapabilityPtr> childrenOf(const Core::Capability& node) {
    return std::vector<CapabilityPtr>(node.capabilitiesBegin(), node.capabilitiesEnd());
}

// One line per offered level: "RAID_5: 16 *32 64 128 | 8 *16 32 64", the
// block sizes, then the KB sizes, "*" on the default.
std::vector<std::string> levels(const CapabilityPtr& root) {
    // Walks the tree from the root through the RAID class, its levels and their stripe classes
    // down to the sizes, and flattens it to text. The order of nodes is kept, so comparing lines
    // also checks the order in which levels and sizes are offered.
    std::vector<std::string> lines;
    for (const CapabilityPtr& raidClass : childrenOf(*root))
        for (const CapabilityPtr& level : childrenOf(*raidClass)) {
            // Cuts the 11 characters of the prefix, so "ATTR_VALUE_RAID_5" becomes "RAID_5:". A
            // value shorter than the prefix would make substr throw.
            std::string line = level->getAttributeString("ATTR_NAME_RAID").substr(std::string("ATTR_VALUE_").size()) + ":";
            std::vector<CapabilityPtr> classes = childrenOf(*level);
            // Matched to the stripe classes by position: the first must hold block sizes and the
            // second KB sizes. If the order were swapped, the attribute would be looked up under
            // the wrong name.
            const char* names[] = {"ATTR_NAME_STRIPE_SIZE", "ATTR_NAME_STRIPE_SIZE_KB"};
            // Bounded by both the classes present and the two names above, so a level with fewer
            // classes is printed shorter and not read out of range.
            for (std::size_t c = 0; c < classes.size() && c < 2; ++c) {
                // Written even when no size follows, which is why a level with two empty classes
                // reads "RAID_5: |".
                if (c == 1) line += " |";
                // The star depends on the default attribute being present, not on its value; the
                // worked example checks the value itself.
                for (const CapabilityPtr& size : childrenOf(*classes[c]))
                    line += std::string(" ") + (size->hasAttribute("ATTR_NAME_DEFAULT_VALUE") ? "*" : "") +
                            size->getAttributeString(names[c]);
            }
            lines.push_back(line);
        }
    return lines;
}

// Takes an AttributeValue so that the type survives: a std::uint16_t stays a number and a literal
// stays text, a difference one of the cases below relies on.
void set(Core::Device& device, const char* name, const Core::AttributeValue& value) {
    device.setAttribute(Core::Attribute(name, value));
}

// A controller in RAID mode with parity RAID and RAID 5 (identify flags
// clear), optionally RAID ADM (identify 123 bit 1).
ControllerInTree raidController(bool adm = false) {
    ControllerInTree tree;
    Reply identify(1024);
    if (adm) identify.bit(123, 1);
    // The capability flags are taken from the identify bytes, so the bit for ADM has to be set
    // before this call.
    tree.controller->SetRAIDCapabilities(identify.bytes(), {}, false);
    return tree;
}

TEST(RaidLevelCapability, WorkedExampleOfAControllerWithoutNameOrReportedSizes) {
    ControllerInTree tree = raidController();
    // Goes through the operation, while the later tests call raidLevelCapability directly; this is
    // what covers the link between the two.
    CapabilityPtr root = Operations::ReadArrayControllerInfo().pCapabilityImpl(tree.controller);
    EXPECT_EQ(root->kind(), "ATTR_NAME_CAPABILITY");
    // The KB list is the block list halved, as blocks are 512 bytes: 256 blocks are 128 KB, and
    // the star moves along with its size. With no attributes set, the mirror levels run from 16 to
    // 512 with default 256, and RAID 5 from 16 to 128 with default 32.
    EXPECT_EQ(levels(root), (std::vector<std::string>{
                                "RAID_0: 16 32 64 128 *256 512 | 8 16 32 64 *128 256",
                                "RAID_1: 16 32 64 128 *256 512 | 8 16 32 64 *128 256",
                                "RAID_10: 16 32 64 128 *256 512 | 8 16 32 64 *128 256",
                                "RAID_5: 16 *32 64 128 | 8 *16 32 64",
                            }));
    // Every class node: string, single, none, closed; the instances carry
    // numbers as decimal text and are never flagged current.
    std::vector<CapabilityPtr> top = childrenOf(*root);
    // All levels hang under a single RAID class. The size is asserted because top[0] is read next.
    ASSERT_EQ(top.size(), 1u);
    CapabilityPtr raid = top[0];
    EXPECT_EQ(raid->kind(), "ATTR_NAME_CAPABILITY_CLASS");
    EXPECT_EQ(raid->getAttributeString("ATTR_NAME_ATTRIBUTE_NAME"), "ATTR_NAME_RAID");
    EXPECT_EQ(raid->getAttributeString("ATTR_NAME_INSTANCE_TYPE"), "ATTR_VALUE_INSTANCE_TYPE_STRING");
    EXPECT_EQ(raid->getAttributeString("ATTR_NAME_CARDINALITY"), "ATTR_VALUE_CARDINALITY_SINGLE");
    EXPECT_EQ(raid->getAttributeString("ATTR_NAME_ACTION"), "ATTR_VALUE_ACTION_NONE");
    EXPECT_EQ(raid->getAttributeString("ATTR_NAME_INSTANCE_RANGE"), "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    CapabilityPtr raid0 = childrenOf(*raid)[0];
    // Defaults are marked on stripe sizes; the level itself carries none.
    EXPECT_FALSE(raid0->hasAttribute("ATTR_NAME_DEFAULT_VALUE"));
    std::vector<CapabilityPtr> stripeClasses = childrenOf(*raid0);
    // Guards the indexing of both stripe classes below.
    ASSERT_EQ(stripeClasses.size(), 2u);
    EXPECT_EQ(stripeClasses[1]->getAttributeString("ATTR_NAME_ATTRIBUTE_NAME"), "ATTR_NAME_STRIPE_SIZE_KB");
    EXPECT_EQ(stripeClasses[1]->getAttributeString("ATTR_NAME_ACTION"), "ATTR_VALUE_ACTION_NONE");
    // Index 4 of 16, 32, 64, 128, 256, 512 is 256, the size starred in the RAID_0 line above.
    CapabilityPtr size256 = childrenOf(*stripeClasses[0])[4];
    EXPECT_EQ(size256->getAttributeString("ATTR_NAME_DEFAULT_VALUE"), "ATTR_VALUE_DEFAULT_VALUE_TRUE");
    EXPECT_FALSE(size256->hasAttribute("ATTR_NAME_CURRENT_VALUE"));
}

TEST(RaidLevelCapability, ProfilesReportedSizesAndLevels) {
    struct Case {
        const char* what;
        // Pairs of attribute name and value, set on a fresh controller before the question is
        // asked. Sizes double from minimum to maximum: in the first case the mirror minimum is 256
        // and the reported 4096 is capped at 2048, leaving 256, 512, 1024, 2048, while the parity
        // minimum of 512 drops the 256 from RAID 5.
        std::vector<std::pair<const char*, Core::AttributeValue>> attributes;
        // Sets the identify bit for RAID ADM, which adds RAID_1ADM right after RAID_1 and
        // RAID_10ADM right after RAID_10, with the sizes of their base levels.
        bool adm;
        // Nested levels share the maximum of their base level but not necessarily its default. In
        // the second case RAID 5 and RAID 50 both end at 128 blocks, yet RAID 5 defaults to 128
        // and RAID 50 to 32. In the third, the mirror list ends at 256 and carries no star,
        // because a default outside the list is not moved to another size.
        std::vector<std::string> expected;
    } cases[] = {
        {"row 4 family caps the mirror maximum at 2048, parity at 2048",
         {{"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_GONTRA"},
          {"ATTR_NAME_RAID_01_STRIPE_SIZE", std::uint16_t(4096)},
          {"ATTR_NAME_RAID_45_STRIPE_SIZE", std::uint16_t(4096)},
          {"ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED", "ATTR_VALUE_MIN_STRIP_SIZE_SUPPORTED_TRUE"},
          {"ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE", std::uint16_t(256)},
          {"ATTR_NAME_MIN_PARITY_STRIP_SIZE", std::uint16_t(512)}},
         false,
         {"RAID_0: 256 *512 1024 2048 | 128 *256 512 1024", "RAID_1: 256 *512 1024 2048 | 128 *256 512 1024",
          "RAID_10: 256 *512 1024 2048 | 128 *256 512 1024", "RAID_5: *512 1024 2048 | *256 512 1024"}},
        {"the name wins over the family; another family caps the mirror at 512",
         {{"ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_ORVENNA"},
          {"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_GONTRA"},
          {"ATTR_NAME_RAID_01_STRIPE_SIZE", std::uint16_t(4096)},
          {"ATTR_NAME_RAID_45_STRIPE_SIZE", std::uint16_t(128)},
          {"ATTR_NAME_RAID_6_STRIPE_SIZE", std::uint16_t(64)},
          {"ATTR_NAME_IS_OZM_SUPPORTED", "ATTR_VALUE_IS_OZM_SUPPORTED_TRUE"},
          {"ATTR_NAME_RAID_50_ENABLED", "ATTR_VALUE_RAID_50_ENABLED_TRUE"},
          {"ATTR_NAME_RAID_60_ENABLED", "ATTR_VALUE_RAID_60_ENABLED_TRUE"}},
         false,
         {"RAID_0: 16 32 64 128 *256 512 | 8 16 32 64 *128 256", "RAID_1: 16 32 64 128 *256 512 | 8 16 32 64 *128 256",
          "RAID_10: 16 32 64 128 *256 512 | 8 16 32 64 *128 256", "RAID_5: 16 32 64 *128 | 8 16 32 *64",
          "RAID_6: 16 *32 64 | 8 *16 32", "RAID_50: 16 *32 64 128 | 8 *16 32 64", "RAID_60: 16 *32 64 | 8 *16 32"}},
        {"row 3 with a mirror maximum below its default flags no default; RAID 6 maximum absent",
         {{"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KIRROW"},
          {"ATTR_NAME_RAID_01_STRIPE_SIZE", std::uint16_t(256)},
          {"ATTR_NAME_IS_OZM_SUPPORTED", "ATTR_VALUE_IS_OZM_SUPPORTED_TRUE"}},
         false,
         {"RAID_0: 16 32 64 128 256 | 8 16 32 64 128", "RAID_1: 16 32 64 128 256 | 8 16 32 64 128",
          "RAID_10: 16 32 64 128 256 | 8 16 32 64 128", "RAID_5: |", "RAID_6: |"}},
        {"ADM levels follow their base level; a minimum of 0 counts as 16; a maximum held as text reads 0",
         {{"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VESHTAL"},
          {"ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED", "ATTR_VALUE_MIN_STRIP_SIZE_SUPPORTED_TRUE"},
          {"ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE", std::uint16_t(0)},
          {"ATTR_NAME_RAID_01_STRIPE_SIZE", "512"}},
         true,
         {"RAID_0: 16 32 64 128 *256 512 | 8 16 32 64 *128 256", "RAID_1: 16 32 64 128 *256 512 | 8 16 32 64 *128 256",
          "RAID_1ADM: 16 32 64 128 *256 512 | 8 16 32 64 *128 256",
          "RAID_10: 16 32 64 128 *256 512 | 8 16 32 64 *128 256",
          "RAID_10ADM: 16 32 64 128 *256 512 | 8 16 32 64 *128 256", "RAID_5: 16 32 64 *128 256 512 | 8 16 32 *64 128 256"}},
    };
    for (const Case& c : cases) {
        // A new tree per case, since attributes left from an earlier one, such as a controller
        // name, would change which sizes are chosen.
        ControllerInTree tree = raidController(c.adm);
        for (const auto& [name, value] : c.attributes) set(*tree.controller, name, value);
        // Compares complete lists, so a level that should not be offered fails the case just as a
        // missing one does.
        EXPECT_EQ(levels(Operations::raidLevelCapability(tree.controller)), c.expected) << c.what;
    }
}

TEST(RaidLevelCapability, NoParityLevelsWithoutParityRaidAndAnEmptyRootOutsideRaidMode) {
    ControllerInTree noParity;
    // Sets bit 0 of identify byte 184, which takes parity RAID away; raidController leaves it
    // clear to have parity.
    noParity.controller->SetRAIDCapabilities(Reply(1024).bit(184, 0).bytes(), {}, false);
    set(*noParity.controller, "ATTR_NAME_RAID_60_ENABLED", "ATTR_VALUE_RAID_60_ENABLED_TRUE");
    // RAID 60 was enabled by its attribute and is still not listed: without parity RAID the flag
    // has no effect, and RAID 5 disappears as well.
    EXPECT_EQ(levels(Operations::raidLevelCapability(noParity.controller)),
              (std::vector<std::string>{"RAID_0: 16 32 64 128 *256 512 | 8 16 32 64 *128 256",
                                        "RAID_1: 16 32 64 128 *256 512 | 8 16 32 64 *128 256",
                                        "RAID_10: 16 32 64 128 *256 512 | 8 16 32 64 *128 256"}));

    // HBA mode: the identify reply reports a valid controller mode of 1.
    ControllerInTree hba;
    hba.controller->SetRAIDCapabilities(identifyWithExtendedFields().byte(292, 1).bytes(), {}, false);
    // Makes sure the controller really left RAID mode, as the empty root below would otherwise be
    // checked under the wrong condition.
    ASSERT_FALSE(hba.controller->IsRAIDModeEnabled());
    CapabilityPtr root = Operations::raidLevelCapability(hba.controller);
    // Outside RAID mode the answer is still a root node of the usual kind, merely without
    // children, so a caller can walk it without a special case.
    EXPECT_EQ(root->kind(), "ATTR_NAME_CAPABILITY");
    EXPECT_TRUE(childrenOf(*root).empty());
    // A device that is not a controller: the empty root.
    EXPECT_TRUE(childrenOf(*Operations::raidLevelCapability(hba.root)).empty());
}

}  // namespace
