/*
 * Tests how a mask type and a list of controller names together decide whether a controller may be
 * discovered. The enabled type lets through just the listed names, the disabled type blocks just
 * the listed names, and an empty or unknown type blocks both sample names. Type, list and the
 * generic-controller flag are global state, so the fixture resets them after each of its tests.
 */
#include "varn/transport/allowed_controller_discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varn/transport/capability_mask.h"
#include "varn/transport/controller_identification.h"

namespace {

class AllowedControllers : public ::testing::Test {
protected:
    // The table test expects the disabled type before it sets anything, so a type left behind by
    // another test would make it fail.
    void TearDown() override {
        setAllowedControllerMaskType(ATTR_VALUE_MASK_TYPE_DISABLED);
        allowedControllerMask().clear();
        Core::CapabilityMask::genericController = false;
    }
    static void setMask(const std::string& type, const std::vector<std::string>& names) {
        setAllowedControllerMaskType(type);
        allowedControllerMask().clear();
        for (const auto& name : names) allowedControllerMask().add(name);
    }
};

const std::string kA = "ATTR_VALUE_CONTROLLER_NAME_R4210";
const std::string kB = "ATTR_VALUE_CONTROLLER_NAME_S2200";

TEST_F(AllowedControllers, TheMaskTypeAndTheListDecide) {
    EXPECT_EQ(allowedControllerMaskType(), ATTR_VALUE_MASK_TYPE_DISABLED) << "the value at load";
    EXPECT_TRUE(isControllerDiscoveryAllowed(kA));
    EXPECT_TRUE(isControllerDiscoveryAllowed(""));

    struct Case {
        const char* what;
        std::string type;
        std::vector<std::string> names;
        // Expected answers for kA and kB, in that order.
        bool a, b;
    } cases[] = {
        {"enabled, A listed", ATTR_VALUE_MASK_TYPE_ENABLED, {kA}, true, false},
        {"enabled, none listed", ATTR_VALUE_MASK_TYPE_ENABLED, {}, false, false},
        {"disabled, A listed", ATTR_VALUE_MASK_TYPE_DISABLED, {kA}, false, true},
        {"disabled, another case listed", ATTR_VALUE_MASK_TYPE_DISABLED, {"attr_value_controller_name_r4210"}, true,
         true},
        {"an empty type", "", {}, false, false},
        {"another type", "ATTR_VALUE_MASK_TYPE_OTHER", {kA}, false, false},
    };
    for (const Case& c : cases) {
        // Replaces the previous case's list, so names do not pile up across cases.
        setMask(c.type, c.names);
        EXPECT_EQ(isControllerDiscoveryAllowed(kA), c.a) << c.what;
        EXPECT_EQ(isControllerDiscoveryAllowed(kB), c.b) << c.what;
    }
}

TEST_F(AllowedControllers, AnUnidentifiedControllerIsCheckedUnderTheGenericName) {
    // Set before identifying: the test needs the ids "1" and "2" to yield the generic name.
    Core::CapabilityMask::genericController = true;
    std::string name = identifyController("1", "2");
    ASSERT_EQ(name, ATTR_VALUE_CONTROLLER_NAME_GENERIC);
    setMask(ATTR_VALUE_MASK_TYPE_ENABLED, {ATTR_VALUE_CONTROLLER_NAME_GENERIC});
    EXPECT_TRUE(isControllerDiscoveryAllowed(name));
    EXPECT_FALSE(isControllerDiscoveryAllowed(kA));
}

TEST(AllowedControllerMask, DuplicatesAndCase) {
    Core::AllowedControllerMask once(0);
    once.add(kA);
    once.add(kA);
    EXPECT_EQ(once.names().size(), 1u);
    EXPECT_TRUE(once.contains(kA));
    EXPECT_FALSE(once.contains("attr_value_controller_name_r4210"));
    // Names match whole: the prefix "ATTR_VALUE" is not found.
    EXPECT_FALSE(once.contains(kA.substr(0, 10)));
    once.clear();
    EXPECT_FALSE(once.contains(kA));

    // Built with 1, the mask keeps duplicates: two adds give two names, against one when built
    // with 0.
    Core::AllowedControllerMask twice(1);
    twice.add(kA);
    twice.add(kA);
    EXPECT_EQ(twice.names().size(), 2u);
}

}  // namespace
