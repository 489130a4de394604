// The capability-mask write: which entries change which flags, where the
// walk stops, and the capability list that reports the flags.
#include "varn/operations/settings/write_set_capability_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varn/transport/capability_mask.h"

namespace {

using Core::CapabilityMask;
using Core::DeviceOperation;

// One argument of the request. Most rows below give only name and value and so take the storage
// API tag; a row that tests the tag names its own.
struct Entry {
    std::string name;
    std::string value;
    DeviceOperation::EnAction tag = DeviceOperation::ActionStorageApi;
};

// The flags are static members, so a write outlives the operation that made it. Resetting before
// and after each test keeps a changed flag from leaking into the next test, whatever order they
// run in.
class CapabilityMaskWrite : public ::testing::Test {
protected:
    void SetUp() override { Operations::resetCapabilityMaskForTesting(); }
    void TearDown() override { Operations::resetCapabilityMaskForTesting(); }

    // Arguments are set in the order of the entries, which the cases rely on when an invalid entry
    // stands between two valid ones. The module root is a throwaway: callers look at the returned
    // status and the static flags, not at the root.
    Core::OperationReturn run(const std::vector<Entry>& entries) {
        Operations::WriteSetCapabilityMask operation;
        for (const Entry& e : entries)
            operation.setArgument(DeviceOperation::makeArgument(e.name, Core::AttributeValue(e.value), e.tag));
        Schema::ModRoot root;
        return operation.visit(root);
    }

    // "enable" / "disable" marked current, and the default, for a key.
    static std::pair<std::string, std::string> marks(const std::string& key) {
        Operations::WriteSetCapabilityMask operation;
        // The list is asked for with a null device, so the marks read here depend on the flags and
        // not on a device.
        auto root = operation.pCapabilityImpl(Common::shared_ptr<Core::Device>());
        for (auto c = root->capabilitiesBegin(); c != root->capabilitiesEnd(); ++c) {
            if ((*c)->getAttributeString("ATTR_NAME_ATTRIBUTE_NAME") != key) continue;
            std::string current, isDefault;
            for (auto i = (*c)->capabilitiesBegin(); i != (*c)->capabilitiesEnd(); ++i) {
                const std::string value = (*i)->getAttributeString(key);
                // The suffix "_ENABLE" has seven characters, and the size check keeps size() - 7
                // from wrapping around on a shorter value. A value ending in "_DISABLE" yields
                // "DISABLE" as its last seven and so counts as disable, as does anything else,
                // even an empty value.
                const std::string which = value.size() > 7 && value.substr(value.size() - 7) == "_ENABLE" ? "enable" : "disable";
                // Appending instead of assigning exposes a double mark: two current values would
                // give "enabledisable" and match no expectation. No mark at all leaves the string
                // empty.
                if ((*i)->hasAttribute("ATTR_NAME_CURRENT_VALUE")) current += which;
                if ((*i)->hasAttribute("ATTR_NAME_DEFAULT_VALUE")) isDefault += which;
            }
            return {current, isDefault};
        }
        // A key absent from the list gives two empty strings, which also fail the comparisons
        // below.
        return {};
    }
};

TEST_F(CapabilityMaskWrite, EntriesSetAndClearFlagsInOrderAndAnInvalidEntryEndsTheWalk) {
    const std::string anySep = "ATTR_NAME_CAPABILITY_MASK_ANY_SEP_FLASH";
    const std::string offline = "ATTR_NAME_CAPABILITY_MASK_OFFLINE";
    const std::string ssd = "ATTR_NAME_CAPABILITY_MASK_SSD_BEMLOR_DEFAULT";
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        const char* status;
        // The flags expected after the walk. A reset leaves them at true, false, false, so a row
        // that repeats these values expects no lasting change.
        bool anySepFlash, offlineFlag, ssdDisabled;
    } cases[] = {
        {"nothing", {}, "ATTR_VALUE_STATUS_SUCCESS", true, false, false},
        {"disable any-SEP flash", {{anySep, "ATTR_VALUE_CAPABILITY_MASK_ANY_SEP_FLASH_DISABLE"}},
         "ATTR_VALUE_STATUS_SUCCESS", false, false, false},
        {"another key's value changes nothing", {{offline, "ATTR_VALUE_CAPABILITY_MASK_EXPERIMENTAL_ENABLE"}},
         "ATTR_VALUE_STATUS_SUCCESS", true, false, false},
        {"the inverted row", {{ssd, "ATTR_VALUE_CAPABILITY_MASK_SSD_BEMLOR_DEFAULT_DISABLE"}},
         "ATTR_VALUE_STATUS_SUCCESS", true, false, true},
        {"valid then unknown: the first stays changed",
         {{offline, "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE"},
          {"ATTR_NAME_CAPABILITY_MASK_UNKNOWN", "X"},
          {anySep, "ATTR_VALUE_CAPABILITY_MASK_ANY_SEP_FLASH_DISABLE"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", true, true, false},
        {"another tag", {{anySep, "ATTR_VALUE_CAPABILITY_MASK_ANY_SEP_FLASH_DISABLE", DeviceOperation::ActionNone}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", true, false, false},
        {"lower case key", {{"attr_name_capability_mask_offline", "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", true, false, false},
        {"the later entry wins",
         {{anySep, "ATTR_VALUE_CAPABILITY_MASK_ANY_SEP_FLASH_DISABLE"},
          {anySep, "ATTR_VALUE_CAPABILITY_MASK_ANY_SEP_FLASH_ENABLE"}},
         "ATTR_VALUE_STATUS_SUCCESS", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once per test and not once per row, so each row needs its own reset.
        Operations::resetCapabilityMaskForTesting();
        Core::OperationReturn result = run(c.entries);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), c.status);
        // The conversion to std::string compares the text; two const char pointers would be
        // compared by address.
        if (std::string(c.status) != "ATTR_VALUE_STATUS_SUCCESS") {
            EXPECT_EQ(result.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), "");
        }
        // The flags are checked after failures too. In the row with the unknown key, offline is
        // true from the first entry, while any-SEP flash is still true because the walk never
        // reached the third.
        EXPECT_EQ(CapabilityMask::anySepFlash.load(), c.anySepFlash);
        EXPECT_EQ(CapabilityMask::offline.load(), c.offlineFlag);
        // This flag stores the disabled state, so the DISABLE value turns it to true, the reverse
        // of the other two.
        EXPECT_EQ(CapabilityMask::ssdBemlorDefaultDisabled.load(), c.ssdDisabled);
    }
}

TEST_F(CapabilityMaskWrite, TheListMarksTheCurrentAndTheDefaultValueOfEveryKey) {
    // Current and default are separate marks: after a reset this key is enabled although its
    // default is disable.
    EXPECT_EQ(marks("ATTR_NAME_CAPABILITY_MASK_ANY_SEP_FLASH"), std::make_pair(std::string("enable"), std::string("disable")));
    EXPECT_EQ(marks("ATTR_NAME_CAPABILITY_MASK_ENCRYPTION_SUPPORT"), std::make_pair(std::string("enable"), std::string("enable")));
    EXPECT_EQ(marks("ATTR_NAME_CAPABILITY_MASK_SSD_BEMLOR_DEFAULT"), std::make_pair(std::string("enable"), std::string("enable")));

    // One ordinary key and the inverted one change together. Only their current marks may move;
    // the default marks must stay where they were.
    run({{"ATTR_NAME_CAPABILITY_MASK_READ_PDRIVE_CONTROLLER_INFO", "ATTR_VALUE_CAPABILITY_MASK_READ_PDRIVE_CONTROLLER_INFO_ENABLE"},
         {"ATTR_NAME_CAPABILITY_MASK_SSD_BEMLOR_DEFAULT", "ATTR_VALUE_CAPABILITY_MASK_SSD_BEMLOR_DEFAULT_DISABLE"}});
    EXPECT_EQ(marks("ATTR_NAME_CAPABILITY_MASK_READ_PDRIVE_CONTROLLER_INFO"),
              std::make_pair(std::string("enable"), std::string("disable")));
    // The stored flag is now true, yet the list has to report disable, so the inversion must be
    // undone on reading as well.
    EXPECT_EQ(marks("ATTR_NAME_CAPABILITY_MASK_SSD_BEMLOR_DEFAULT"), std::make_pair(std::string("disable"), std::string("enable")));

    Operations::WriteSetCapabilityMask operation;
    auto root = operation.pCapabilityImpl(Common::shared_ptr<Core::Device>());
    // One entry per key, so adding or removing a key means changing this count.
    EXPECT_EQ(std::distance(root->capabilitiesBegin(), root->capabilitiesEnd()), 16);
}

}  // namespace
