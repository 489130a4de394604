/*
 * Pins down a value type that holds nothing, a string, a character pointer, a number or a pointer
 * to a command or request. Kind and value belong together: equality needs both to match, the text
 * form depends on the kind, and typed access gives null for another kind. The command and request
 * pointers lead into one static buffer and serve as addresses alone; the objects behind them are
 * never read.
 */
#include "varn/common/any.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Stand-ins with the names of the command and request classes; values only
// carry their addresses.
alignas(8) char objects[4][8];
BmicCommand* bmic(int i) { return reinterpret_cast<BmicCommand*>(&objects[i]); }

TEST(Any, TextFormsOfEveryKind) {
    const char* chars = "pointed";
    auto* scsi = reinterpret_cast<ScsiCommand*>(&objects[1]);
    auto* ata = reinterpret_cast<Interface::SysMod::Command::ATARequest*>(&objects[2]);
    auto* scsiRequest = reinterpret_cast<Interface::SysMod::Command::SCSIRequest*>(&objects[3]);
    // Pointers print as decimal addresses, which is why a null command pointer gives "0" while a
    // null character pointer gives the empty text.
    auto address = [](const void* p) { return std::to_string(reinterpret_cast<std::uintptr_t>(p)); };

    struct Case {
        Common::Any value;
        std::string text;
    };
    const Case cases[] = {
        {Common::Any(), ""},
        {Common::Any(std::string("text")), "text"},
        {Common::Any(chars), "pointed"},
        {Common::Any(static_cast<const char*>(nullptr)), ""},
        {Common::Any(std::int32_t(-42)), "-42"},
        {Common::Any(std::int32_t(0)), "0"},
        {Common::Any(std::uint8_t(255)), "255"},
        {Common::Any(std::uint16_t(65535)), "65535"},
        {Common::Any(std::uint32_t(4294967295u)), "4294967295"},
        {Common::Any(std::uint64_t(0)), "0"},
        {Common::Any(std::uint64_t(18446744073709551615ull)), "18446744073709551615"},
        {Common::Any(1.5), "1.500000"},
        {Common::Any(-0.25), "-0.250000"},
        {Common::Any(bmic(0)), address(bmic(0))},
        {Common::Any(scsi), address(scsi)},
        {Common::Any(ata), address(ata)},
        {Common::Any(scsiRequest), address(scsiRequest)},
        {Common::Any(static_cast<BmicCommand*>(nullptr)), "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value.toString(), c.text);
}

TEST(Any, EqualityComparesTheKindFirst) {
    const char* a = "same";
    std::string copy = "same";
    // The same characters at another address. Character pointers are compared by address, so a and
    // b differ; the string has to stay alive while b is in use.
    const char* b = copy.c_str();
    double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Common::Any left, right;
        bool equal;
    };
    // Two empty values are unequal, so emptiness has to be tested with hasValue. Strings compare
    // over their full length, zero bytes included. The last row holds one address under two
    // pointer types, which makes two kinds.
    const Case cases[] = {
        {Common::Any(), Common::Any(), false},
        {Common::Any(), Common::Any(std::string()), false},
        {Common::Any(std::string("7")), Common::Any(std::int32_t(7)), false},
        {Common::Any(std::uint32_t(5)), Common::Any(std::int32_t(5)), false},
        {Common::Any(std::uint8_t(5)), Common::Any(std::uint16_t(5)), false},
        {Common::Any(std::uint32_t(5)), Common::Any(std::uint32_t(5)), true},
        {Common::Any(std::uint64_t(5)), Common::Any(std::uint64_t(6)), false},
        {Common::Any(std::string("ab")), Common::Any(std::string("ab")), true},
        {Common::Any(std::string("ab")), Common::Any(std::string("ab\0", 3)), false},
        {Common::Any(a), Common::Any(b), false},
        {Common::Any(a), Common::Any(a), true},
        {Common::Any(a), Common::Any(std::string("same")), false},
        {Common::Any(1.5), Common::Any(1.5), true},
        {Common::Any(nan), Common::Any(nan), false},
        {Common::Any(bmic(0)), Common::Any(bmic(0)), true},
        {Common::Any(bmic(0)), Common::Any(bmic(1)), false},
        {Common::Any(bmic(0)), Common::Any(reinterpret_cast<ScsiCommand*>(bmic(0))), false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        EXPECT_EQ(c.left == c.right, c.equal);
        // Inequality is the exact opposite, also for empty values and NaN, which do not equal
        // themselves.
        EXPECT_EQ(c.left != c.right, !c.equal);
        EXPECT_EQ(c.right == c.left, c.equal);
    }
}

TEST(Any, PlatformSpellingsOfAWidthShareItsKind) {
    EXPECT_EQ(Common::Any(5u), Common::Any(std::uint32_t(5)));
    EXPECT_EQ(Common::Any(5), Common::Any(std::int32_t(5)));
    // Where uint64_t is unsigned long, unsigned long long is a separate type of the same width and
    // still has to land in the same kind.
    EXPECT_EQ(Common::Any(5ull), Common::Any(std::uint64_t(5)));
    EXPECT_EQ(Common::Any(std::size_t(5)), Common::Any(std::uint64_t(5)));
    char buffer[] = "x";
    char* mutableChars = buffer;
    // A pointer to writable characters is held as const char*, so the equal addresses make the
    // values equal.
    EXPECT_EQ(Common::Any(mutableChars), Common::Any(static_cast<const char*>(buffer)));
}

TEST(Any, CopiesAreIndependentAndSelfAssignmentKeepsTheValue) {
    Common::Any first(std::string("one"));
    Common::Any copy(first);
    EXPECT_EQ(copy, first);
    copy = std::string("two");
    EXPECT_EQ(first.toString(), "one");
    EXPECT_EQ(copy.toString(), "two");

    Common::Any& alias = first;
    // Releasing the old string before copying would lose the text here.
    first = alias;
    EXPECT_EQ(first.toString(), "one");

    copy = Common::Any();
    EXPECT_FALSE(copy.hasValue());
    EXPECT_EQ(copy.toString(), "");
    Common::Any empty(copy);
    EXPECT_FALSE(empty.hasValue());

    const char* chars = "p";
    copy = chars;
    ASSERT_NE(copy.as<const char*>(), nullptr);
    // Both sides are pointers, so this shows that the address was stored and not a copy of the
    // text.
    EXPECT_EQ(*copy.as<const char*>(), chars);
}

TEST(Any, HeldKindTestGivesThePointerOnlyForThatKind) {
    Common::Any command(bmic(2));
    ASSERT_TRUE(command.holds<BmicCommand*>());
    EXPECT_EQ(*command.as<BmicCommand*>(), bmic(2));
    // Another kind gives null and no converted pointer, so a caller must test the result before
    // using it.
    EXPECT_EQ(command.as<ScsiCommand*>(), nullptr);
    EXPECT_EQ(command.as<std::string>(), nullptr);
    EXPECT_FALSE(Common::Any(std::string("x")).holds<BmicCommand*>());
}

}  // namespace
