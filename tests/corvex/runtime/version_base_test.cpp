/*
 * Checks how version texts become lists of numbers and how those lists are ordered. SimpleVersion
 * reads runs of digits and skips the rest, while ZJDriveVersion also gives letters a number;
 * objects of both classes can be compared with each other, component by component. Tables drive
 * most tests, and each pair in an ordering table is compared both ways round to show that the
 * order agrees with itself.
 */
#include "corvex/runtime/version_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Corvex;

using Components = VersionBase::Components;

struct OrderCase {
    const char* left;
    const char* right;
    int sign;  // -1 lower, 0 equal, 1 higher
};

// Reduces a result to its sign, because the tests rely on the sign of compare and not on its size.
int signOf(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(SimpleVersionTest, OrderingTable) {
    // A missing component counts as 0, so "2.0" equals "2" while "1.0.1" is above "1". The row
    // with 4294967295 and 0 rules out ordering by subtraction: the difference taken as a signed
    // 32-bit value would be -1.
    const OrderCase cases[] = {
        {"8.32", "8.4", 1},
        {"1.10", "1.9", 1},
        {"2.0", "2", 0},
        {"2", "2.0.0", 0},
        {"1.0.1", "1", 1},
        {"1.2a", "1.2", 0},
        {"abc", "xyz", 0},
        {"", "0", 0},
        {"007", "7", 0},
        {"1.98.0", "1.98", 0},
        {"1.98.1", "1.99", -1},
        // Large components: a positional value in a common radix would
        // overflow 32 bits here.
        {"52.16.3-4702", "52.16.3-4701", 1},
        {"52.16.3-4702", "53.0.0-0", -1},
        {"52.16.3-4702", "52.16.4", -1},
        {"52.16.3-4702", "52.16.3-4702", 0},
        {"65535.65535", "65536.0", -1},
        {"4294967295", "0", 1},
        {"4294967295.1", "4294967295.2", -1},
        {"1.4294967295", "2.0", -1},
    };
    for (const auto& c : cases) {
        SimpleVersion a(c.left), b(c.right);
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        EXPECT_EQ(signOf(a.compare(b)), c.sign);
        EXPECT_EQ(signOf(b.compare(a)), -c.sign);
        EXPECT_EQ(a < b, c.sign < 0);
        EXPECT_EQ(a <= b, c.sign <= 0);
        EXPECT_EQ(a > b, c.sign > 0);
        EXPECT_EQ(a >= b, c.sign >= 0);
        EXPECT_EQ(a == b, c.sign == 0);
        EXPECT_EQ(a != b, c.sign != 0);
    }
}

struct ParseCase {
    const char* text;
    Components components;
};

TEST(SimpleVersionTest, ParseTable) {
    const ParseCase cases[] = {
        {"8.32", {8, 32}},
        {"1..2", {1, 2}},
        {"v007-b", {7}},
        {"no digits", {}},
        {"4294967295", {4294967295u}},
        // A number that does not fit ends the reading.
        {"1.4294967296.3", {1}},
        {"1.99999999999999999999999.3", {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SimpleVersion v(c.text);
        EXPECT_EQ(v.getComponents(), c.components);
        // The result holds this text's components alone, with nothing added from the constructor's
        // reading.
        EXPECT_EQ(v.parse(c.text), c.components);
    }
}

TEST(SimpleVersionTest, ToStringKeepsTextAsSupplied) {
    EXPECT_EQ(SimpleVersion(" v1.02-rc ").toString(), " v1.02-rc ");
    EXPECT_EQ(ZJDriveVersion("ZJD4").toString(), "ZJD4");
}

TEST(ZJDriveVersionTest, ParseTable) {
    // Letters count from 10 for A to 35 for Z in either case and come before the number of their
    // part, so "A0Z" gives 10, 35, 0. A leading "ZJ" is dropped when more follows but kept when it
    // is the whole text, and lower-case "zj" is not dropped. Numbers may reach 2147483647 here,
    // less than in SimpleVersion.
    const ParseCase cases[] = {
        {"D4", {13, 4}},
        {"ZJD4", {13, 4}},
        {"d4", {13, 4}},
        {"ZJG3", {16, 3}},
        {"4.02", {4, 2}},
        {"ZJ", {35, 19}},
        {"zjD4", {35, 19, 13, 4}},
        {"A0Z", {10, 35, 0}},
        // Letters are taken out of the digit text, so the digits around a
        // letter form one number.
        {"1A2B", {10, 11, 12}},
        {"HPD8", {17, 25, 13, 8}},
        {"D2147483647", {13, 2147483647u}},
        {"D2147483648.1", {13}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ZJDriveVersion v(c.text);
        EXPECT_EQ(v.getComponents(), c.components);
        EXPECT_EQ(v.parse(c.text), c.components);
    }
}

TEST(ZJDriveVersionTest, OrderingTable) {
    // An earlier letter outweighs a later number: "E1" is 14, 1 and "D9" is 13, 9. "HPDA" ends in
    // 10 and so is above "HPD9".
    const OrderCase cases[] = {
        {"D5", "D4", 1},
        {"ZJD4", "D4", 0},
        {"d4", "D4", 0},
        {"E1", "D9", 1},
        {"HPD9", "HPDA", -1},
        {"4.02", "4.2", 0},
        {"4.10", "4.9", 1},
    };
    for (const auto& c : cases) {
        ZJDriveVersion a(c.left), b(c.right);
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        EXPECT_EQ(signOf(a.compare(b)), c.sign);
        EXPECT_EQ(signOf(b.compare(a)), -c.sign);
    }
}

TEST(VersionBaseTest, MixedKindsCompareByComponents) {
    SimpleVersion simple("13.4");
    ZJDriveVersion drive("D4");
    // Both read as 13, 4, so they are equal although their texts and classes differ.
    EXPECT_EQ(simple, drive);
    EXPECT_LT(SimpleVersion("13.3"), drive);
}

}  // namespace
