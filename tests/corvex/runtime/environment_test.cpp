/*
 * Checks setting, reading and removing variables through the process-wide environment object, and
 * the answers for names that cannot be used. The tests change the real environment of the test
 * process.
 */
#include "corvex/runtime/environment.h"

#include <gtest/gtest.h>

namespace {

TEST(EnvironmentTest, SetGetOverwriteAndUnset) {
    Corvex::EnvironmentInterface& env = SystemInterface::environment();
    const char* name = "CORVEX_ENV_TEST_VARIABLE";
    // Clears a value the process may have inherited, which would spoil the checks below.
    env.unset(name);
    EXPECT_FALSE(env.isSet(name));
    EXPECT_EQ(env.get(name), std::nullopt);

    EXPECT_EQ(env.set(name, "one", false), 0);
    EXPECT_EQ(env.get(name), "one");
    // Without overwrite an existing value stays, yet the call still reports success with 0.
    EXPECT_EQ(env.set(name, "two", false), 0);
    EXPECT_EQ(env.get(name), "one");
    EXPECT_EQ(env.set(name, "two", true), 0);
    EXPECT_EQ(env.get(name), "two");

    EXPECT_EQ(env.unset(name), 0);
    EXPECT_FALSE(env.isSet(name));

    // An empty or null value removes the variable, as on Windows.
    env.set(name, "x", true);
    EXPECT_EQ(env.set(name, nullptr, true), 0);
    EXPECT_FALSE(env.isSet(name));
}

TEST(EnvironmentTest, NullAndUnstorableNames) {
    Corvex::EnvironmentInterface& env = SystemInterface::environment();
    EXPECT_FALSE(env.isSet(nullptr));
    EXPECT_EQ(env.get(nullptr), std::nullopt);
    EXPECT_EQ(env.set(nullptr, "v", true), -1);
    EXPECT_EQ(env.unset(nullptr), -1);
    EXPECT_EQ(env.set("", "v", true), -1);
    EXPECT_EQ(env.set("A=B", "v", true), -1);
}

}  // namespace
