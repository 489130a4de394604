/*
 * Pins down the texts that RuntimeExceptionBase builds from a message, a location and streamed
 * detail, and how classes made by the CORVEX_RUNTIME_EXCEPTION macros behave when copied, thrown,
 * caught and rewrapped by rethrowAs. The classes nested in Owner serve most of the tests, while a
 * few build the base directly to choose an odd location. The last test turns to UniqueInterface,
 * whose compare_ptr orders objects by id and throws on null.
 */
#include "corvex/runtime/runtime_exception_base.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>

#include "corvex/runtime/unique_interface.h"

namespace {

using Corvex::RuntimeExceptionBase;

// Member derives from Family, not straight from the base, so a handler for Family takes it.
// StatusFailure carries status 106, where Failure reports 0.
struct Owner {
    CORVEX_RUNTIME_EXCEPTION(Failure, RuntimeExceptionBase, "M");
    CORVEX_RUNTIME_EXCEPTION_STATUS(StatusFailure, RuntimeExceptionBase, "S", 106);
    CORVEX_RUNTIME_EXCEPTION_FAMILY(Family, RuntimeExceptionBase);
    CORVEX_RUNTIME_EXCEPTION(Member, Family, "member of family");
};

TEST(RuntimeExceptionBase, FreshExceptionShortAndLongForms) {
    Owner::Failure e("f", 7);
    EXPECT_STREQ(e.what(), "M");
    EXPECT_EQ(e.getMessage(), "M");
    EXPECT_EQ(e.toString(), "f:7: M");
    EXPECT_EQ(e.getStatus(), 0);
}

TEST(RuntimeExceptionBase, AppendedDetailAndThrownCopy) {
    try {
        // A throw uses the static type of its operand, so the streaming operators must hand back
        // Failure itself. If they returned the base, the thrown object would be sliced and the
        // handler below would not match.
        throw Owner::Failure("f", 7) << "a" << 5;
    } catch (const Owner::Failure& caught) {
        EXPECT_EQ(caught.detail(), "a5");
        EXPECT_STREQ(caught.what(), "M\n\ta5");
        EXPECT_EQ(caught.getMessage(), "M\n\ta5");
        EXPECT_EQ(caught.toString(), "f:7: M\n\ta5");
        return;
    }
    FAIL() << "not caught as its own class";
}

// On the object that was appended to, what() includes the location. The thrown copy in the test
// above gives "M\n\ta5" without it, so the two must not be compared as equal texts.
TEST(RuntimeExceptionBase, AppendingMakesKeptTextTheLongForm) {
    Owner::Failure e("f", 7);
    e << "x";
    EXPECT_STREQ(e.what(), "f:7: M\n\tx");
}

TEST(RuntimeExceptionBase, LocationForms) {
    struct Case {
        const char* file;
        std::int32_t line;
        const char* location;
        const char* longForm;
    };
    const Case cases[] = {
        {"f", -1, "f:", "f:: M"},
        {"", 12, "12", "12: M"},
        {"", -1, "", "M"},
        {"src/x.cpp", 0, "src/x.cpp:0", "src/x.cpp:0: M"},
    };
    for (const Case& c : cases) {
        RuntimeExceptionBase e("M", c.file, c.line);
        EXPECT_EQ(e.getLocation(), c.location);
        EXPECT_EQ(e.toString(), c.longForm);
    }
}

TEST(RuntimeExceptionBase, NumberAndPointerRendering) {
    RuntimeExceptionBase e("M", "", -1);
    e << std::int32_t{-42} << "|" << std::numeric_limits<std::uint32_t>::max() << "|"
      << std::uint64_t{18446744073709551615ULL} << "|" << reinterpret_cast<const void*>(std::uintptr_t{0xAB});
    // Pointers come out as 16 upper-case hex digits, zero-padded and without a prefix. The
    // unsigned maxima would show as -1 if they passed through a signed type.
    EXPECT_EQ(e.detail(), "-42|4294967295|18446744073709551615|00000000000000AB");
}

TEST(RuntimeExceptionBase, BuiltFromStandardExceptionIsMessageOnly) {
    RuntimeExceptionBase e(std::runtime_error("boom"));
    EXPECT_EQ(e.message(), "boom");
    EXPECT_EQ(e.getLocation(), "");
    EXPECT_EQ(e.detail(), "");
    EXPECT_EQ(e.getStatus(), 0);
    EXPECT_EQ(e.toString(), "boom");
}

TEST(RuntimeExceptionBase, FixedLineWithoutLineArgumentAndStatus) {
    Owner::StatusFailure e("file.cpp");
    EXPECT_GT(e.line(), 0);
    EXPECT_EQ(e.getStatus(), 106);
    // Throwing may copy the object, so status and line have to survive a copy.
    Owner::StatusFailure copy(e);
    EXPECT_EQ(copy.getStatus(), 106);
    EXPECT_EQ(copy.line(), e.line());
}

TEST(RuntimeExceptionBase, FamilyMembersAreCaughtByTheFamily) {
    try {
        throw Owner::Member("f", 1) << "d";
    } catch (const Owner::Family& e) {
        EXPECT_STREQ(e.what(), "member of family\n\td");
    }
}

TEST(RuntimeExceptionBase, GuardedOperationRewrapsEveryStandardException) {
    // A framework exception thrown inside comes out as a new object whose
    // message is the first one's what() text: no location, status 0.
    try {
        // The body only throws, so its return type must be spelled out to test a callable that
        // returns a value; the next case covers a void one.
        Corvex::rethrowAs<Owner::Failure>([]() -> int { throw Owner::StatusFailure("inner.cpp", 3) << "why"; });
        FAIL();
    } catch (const Owner::Failure& e) {
        EXPECT_EQ(e.message(), "S\n\twhy");
        EXPECT_EQ(e.getLocation(), "");
        EXPECT_EQ(e.toString(), "S\n\twhy");
    }
    try {
        Corvex::rethrowAs<Owner::Failure>([] { throw std::runtime_error("std text"); });
        FAIL();
    } catch (const Owner::Failure& e) {
        EXPECT_STREQ(e.what(), "std text");
    }
    EXPECT_EQ(Corvex::rethrowAs<Owner::Failure>([] { return 3; }), 3);
}

TEST(RuntimeExceptionBase, CaughtAsStandardException) {
    try {
        throw Owner::Failure("f", 1) << "d";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "M\n\td");
    }
}

TEST(RuntimeExceptionBase, WideFormIsOneUnitPerByte) {
    RuntimeExceptionBase e("Ab", "", -1);
    EXPECT_EQ(e.toWString(), u"Ab");
}

class Named : public Corvex::UniqueInterface {
public:
    explicit Named(std::string id) : id_(std::move(id)) {}
    std::string getUniqueId() const override { return id_; }

private:
    std::string id_;
};

TEST(UniqueInterface, ComparePtrOrdersByIdAndRefusesNull) {
    Named a("a"), b("b");
    Corvex::UniqueInterface::compare_ptr less;
    EXPECT_TRUE(less(&a, &b));
    EXPECT_FALSE(less(&b, &a));
    // With the default comparator this set would order by address; compare_ptr makes the ids
    // decide.
    std::set<const Corvex::UniqueInterface*, Corvex::UniqueInterface::compare_ptr> set{&b, &a};
    EXPECT_EQ((*set.begin())->getUniqueId(), "a");
    // Null is tried on each side, since a check of one operand alone would still pass half the
    // cases.
    for (auto [l, r] : {std::pair<const Named*, const Named*>{nullptr, &a}, {&a, nullptr}}) {
        try {
            less(l, r);
            FAIL();
        } catch (const Corvex::UniqueInterface::compare_ptr::InvalidNullIDPointer& e) {
            EXPECT_STREQ(e.what(), "NULL pointers are not allowed");
        }
    }
}

}  // namespace
