// The SEP product and minimum-revision tables, their lookups on SEP
// devices, and the enclosure classification that keys them.
#include "varn/operations/flash/sep_product_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../test_devices.h"
#include "varn/operations/settings/write_set_capability_mask.h"
#include "varn/transport/capability_mask.h"
#include "varn/operations/readers/classify_enclosure_product_id.h"

namespace {

using namespace Operations;
using optest::PlainDevice;

// A null argument leaves its attribute unset, which is a different case from an empty string. The
// device has no parent until a test adds it to one.
Common::shared_ptr<PlainDevice> sepWith(const char* product, const char* revision) {
    auto sep = optest::make<PlainDevice>("ATTR_VALUE_TYPE_SEP", "sep");
    if (product != nullptr) sep->set("ATTR_NAME_PRODUCT_ID", product);
    if (revision != nullptr) sep->set("ATTR_NAME_FIRMWARE_REVISION", revision);
    return sep;
}

class SepProductTables : public ::testing::Test {
protected:
    // The capability switches are static and outlive a test, so the value the lookup test leaves
    // in anySepFlash must be undone here for the tests that follow.
    void TearDown() override { Operations::resetCapabilityMaskForTesting(); }
};

TEST_F(SepProductTables, TheTablesHoldTheRowsOfEveryGroup) {
    const auto& products = flashProductTable();
    const auto& minimums = minimumRevisionTable();
    ASSERT_EQ(products.size(), 34u);
    EXPECT_EQ(minimums.size(), 33u);
    // The generic row is the one product row without a minimum. As the loop below finds a minimum
    // for each other product key, 34 products against 33 minimums means the two tables otherwise
    // hold the same keys.
    EXPECT_EQ(minimums.find(kGenericSepKey), minimums.end());
    std::map<int, int> modes, waits;
    int sRecords = 0, settles = 0, byNumber = 0, shortKeys = 0;
    for (const auto& [key, info] : products) {
        ++modes[info->mode];
        // Reset waits are tallied for EFh rows alone, so the expected counts 27 + 1 + 1 add up to
        // the 29 rows of that mode.
        if (info->mode == 0xEF) ++waits[info->resetWaitMs];
        if (info->mode != 0x0E) {
            EXPECT_EQ(info->transferSize, 0u) << key;
        }
        // A true result adds one, so these sums count the rows for which each predicate holds.
        sRecords += sRecordImage(key);
        settles += settleBeforeReset(key);
        byNumber += orderByDeviceNumber(key);
        if (key.size() != 16) ++shortKeys;
        // This checks both directions: an EFh row must have a rediscovery rule, and a row of
        // another mode must have none.
        EXPECT_EQ(rediscoveryRule(key) == RediscoveryRule::None, info->mode != 0xEF) << key;
        if (key != kGenericSepKey) {
            EXPECT_NE(minimums.find(key), minimums.end()) << key;
        }
    }
    // Comparing whole maps also catches a row with an unexpected mode, because it would add a key.
    // The counts 1 + 4 + 29 cover all 34 rows.
    EXPECT_EQ(modes, (std::map<int, int>{{0x07, 1}, {0x0E, 4}, {0xEF, 29}}));
    EXPECT_EQ(waits, (std::map<int, int>{{135000, 27}, {255000, 1}, {375000, 1}}));
    EXPECT_EQ(sRecords, 7);
    EXPECT_EQ(settles, 4);
    EXPECT_EQ(byNumber, 3);
    EXPECT_EQ(shortKeys, 1);
    // The generic key has the full 16 characters, so the one key of another length counted above
    // belongs to a different row.
    EXPECT_EQ(std::string(kGenericSepKey).size(), 16u);
}

TEST_F(SepProductTables, LookupsOnSepsByKeyRevisionAndTheAnySepSwitch) {
    struct Case {
        const char* what;
        const char* product;
        const char* revision;
        bool anySep;
        const char* key;
        bool known, meets, reset;
        std::uint8_t mode;  // of the record copied out; 0x55: left as set
    } cases[] = {
        {"a listed EFh product", "KV SRV G9 BP 3  ", "0.50", true, "KV SRV G9 BP 3  ", true, true, true, 0xEF},
        {"1.20 meets 1.2", "KV DSHELF 12 LFF", "1.20", true, "KV DSHELF 12 LFF", true, true, true, 0xEF},
        {"1.19 does not", "KV DSHELF 12 LFF", "1.19", true, "KV DSHELF 12 LFF", true, false, true, 0xEF},
        {"no leading digits reads 0", "KV DSHELF 12 LFF", "v1.5", true, "KV DSHELF 12 LFF", true, false, true, 0xEF},
        {"no revision at all", "KV CTRL SEP A   ", nullptr, true, "KV CTRL SEP A   ", true, false, false, 0x07},
        {"a 0Eh row never resets", "KV SAS EXP 3G   ", "9.00", true, "KV SAS EXP 3G   ", true, true, false, 0x0E},
        {"no minimum accepts anything", "KV DSHELF OLD 1 ", nullptr, true, kOlderDiskShelfFamilyKey, true, true, true,
         0xEF},
        {"unlisted with the switch on: generic", "SOME OTHER SEP  ", "0.00", true, kGenericSepKey, true, true, true,
         0xEF},
        {"trailing blanks differ: generic", "KV SRV G9 BP 3", "1.00", true, kGenericSepKey, true, true, true, 0xEF},
        {"unlisted with the switch off", "SOME OTHER SEP  ", "0.00", false, "SOME OTHER SEP  ", false, true, false,
         0x55},
        {"no product id, switch off", nullptr, "1.00", false, "", false, true, false, 0x55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each case, so no case depends on the switch left by the one before.
        Core::CapabilityMask::anySepFlash = c.anySep;
        Common::shared_ptr<Core::Device> sep = sepWith(c.product, c.revision);
        EXPECT_EQ(getFlashProductKey(sep), c.key);
        EXPECT_EQ(isFlashProductKnown(sep), c.known);
        // Revisions compare as decimal numbers, not part by part: against a minimum of 1.2, 1.20
        // is equal and passes, while 1.19 is lower and fails although 19 is greater than 2. An
        // unlisted product passes too, so this result alone does not show that a product is known.
        EXPECT_EQ(meetsMinimumFirmwareRevision(sep), c.meets);
        EXPECT_EQ(supportsSepReset(sep), c.reset);
        FlashProductInfo out;
        // 55h is the mode of no table row, so finding it afterwards shows that a failed lookup
        // left the caller's record untouched.
        out.mode = 0x55;
        getFlashProductInfo(sep, out);
        EXPECT_EQ(out.mode, c.mode);
    }
}

TEST_F(SepProductTables, ClassificationGivesFamilyKeys) {
    auto controller = optest::make<PlainDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "ctl");
    controller->set("ATTR_NAME_CONTROLLER_NAME", "KV R-120");
    auto root = optest::make<PlainDevice>("ATTR_VALUE_TYPE_MOD_ROOT", "root");
    ASSERT_TRUE(root->AddDevice(controller));
    auto sep = sepWith("IE 2U BACKPLANE ", "1.00");
    ASSERT_TRUE(controller->AddDevice(sep));
    EXPECT_EQ(classifyEnclosureProductId(sep), "IE 2U BACKPLANE ") << "another controller family keeps the id";

    controller->set("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OSKEL_ULVANE");
    // The same SEP now gets another key because only its controller's firmware family changed. The
    // result depends on the parent as well as on the product id, and is worked out afresh on each
    // call.
    EXPECT_EQ(classifyEnclosureProductId(sep), kInternalEnclosureFamilyKey);
    sep->set("ATTR_NAME_PRODUCT_ID", "EE 4U SHELF     ");
    EXPECT_EQ(classifyEnclosureProductId(sep), kExternalEnclosureFamilyKey);
    EXPECT_EQ(getFlashProductKey(sep), kExternalEnclosureFamilyKey);

    const std::pair<const char*, const char*> families[] = {
        {"KV SBLADE 2A    ", kStorageBladeFamilyKey},
        {"KV SAS SW 12G B ", kSasSwitchFamilyKey},
        {"KV EVAL BOARD 1 ", kInternalEnclosureFamilyKey},
        {"KV SRV ENC 4U   ", kServerEnclosureFamilyKey},
    };
    for (const auto& [product, family] : families) {
        // These SEPs have no controller above them, so their families follow from the product id
        // alone.
        EXPECT_EQ(classifyEnclosureProductId(sepWith(product, nullptr)), family) << product;
        // A family key replaces the product id in the lookup, so it needs a product row of its
        // own.
        EXPECT_NE(flashProductTable().find(family), flashProductTable().end()) << family;
    }
    EXPECT_EQ(classifyEnclosureProductId(sepWith(nullptr, nullptr)), "");
}

}  // namespace
