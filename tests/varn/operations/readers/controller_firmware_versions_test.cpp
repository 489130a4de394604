/*
 * Checks how an identify reply is judged and turned into version attributes, using replies
 * assembled byte by byte so that no simulator is needed. A small chained builder writes fields at
 * fixed offsets, can declare a valid length and can cut the reply short. One test feeds such
 * replies to the predicates that tell which extended fields exist, the other publishes versions
 * onto a test controller and looks at what was set, removed or left alone. The builder's cut has
 * to come last in a chain, because its writers store without a bounds check.
 */
#include "varn/operations/readers/controller_firmware_versions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../discovery/discovery_test_devices.h"

namespace {

using namespace DiscoveryTest;
using Reply = std::vector<std::uint8_t>;

// An identify reply built here from its layout.
struct Identify {
    Reply bytes = Reply(1024, 0);
    // Stores the value with its lowest byte first, so dword(240, 1024) writes 00 04 00 00.
    // Returning the object itself is what allows the calls to be chained.
    Identify& dword(std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        return *this;
    }
    // Writes neither a terminator nor padding, so the rest of a field keeps its zeros: text(5,
    // "4.1") leaves byte 8 at zero, which is how the revision that ends early is made.
    Identify& text(std::size_t at, const std::string& value) {
        std::memcpy(&bytes[at], value.data(), value.size());
        return *this;
    }
    // Bit 20 at 184 and the valid length at 240.
    Identify& valid(std::uint32_t length) { return dword(184, 1u << 20).dword(240, length); }
    // The reply as far as it came back.
    Identify& cut(std::size_t length) {
        bytes.resize(length);
        return *this;
    }
};

// A field counts as present once the valid length passes its first byte. For offset 268 that means
// 269 is enough and 268 is not, and for offset 286 the step lies between 286 and 287. Feature
// pages need bit 31 of the dword at 268 as well as the extended fields, and a clear flag at 184
// overrules even a length of 1024.
TEST(IdentifyReplyTests, ExtendedFieldsAndFeaturePages) {
    struct Case {
        const char* what;
        Identify reply;
        bool extended, second, featurePages;
    } cases[] = {
        {"flag clear", Identify().dword(240, 1024).dword(268, 1u << 31), false, false, false},
        {"268 bytes valid", Identify().valid(268).dword(268, 1u << 31), false, false, false},
        {"269 bytes valid", Identify().valid(269).dword(268, 1u << 31), true, false, true},
        {"286 bytes valid", Identify().valid(286), true, false, false},
        {"287 bytes valid", Identify().valid(287), true, true, false},
        {"a huge length", Identify().valid(0xFFFFFFFF).dword(268, 1u << 31), true, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Operations::hasExtendedControllerFlags(c.reply.bytes), c.extended) << c.what;
        EXPECT_EQ(Operations::hasSecondExtendedControllerFlags(c.reply.bytes), c.second) << c.what;
        EXPECT_EQ(Operations::supportsSenseFeaturePages(c.reply.bytes), c.featurePages) << c.what;
    }
    // Byte 184 lies inside these 200 bytes and has its flag set, but the length at 240 does not
    // exist and counts as zero, so the answer is still false.
    EXPECT_FALSE(Operations::hasExtendedControllerFlags(Reply(200, 0xFF))) << "a short reply reads zeros";
}

// The long running form at 325 is chosen by bit 29 at 286, the long pending form at 455 by a valid
// length above 455. The case cut at 487 still holds all of the latter, since 455 + 32 = 487.
TEST(FirmwareVersions, RunningAndPendingVersions) {
    const std::string oskel = "ATTR_VALUE_CONTROLLER_NAME_OSKEL_K001";
    struct Case {
        const char* what;
        std::string name;
        Identify reply;
        std::string running;
        const char* pending;  // null: not published; "old": kept
    } cases[] = {
        {"four characters", "", Identify().text(5, "4.11").text(9, "4.20"), "4.11", "4.20"},
        {"the long running form", "",
         Identify().text(5, "4.11").dword(286, 1u << 29).text(325, " 8.32 "), "8.32", nullptr},
        {"a long pending form beyond 455 bytes", "", Identify().text(9, "4.20").valid(456).text(455, "4.20-b1  "),
         "", "4.20-b1"},
        {"455 valid bytes keep the short form", "", Identify().text(9, "4.20").valid(455).text(455, "x"),
         "", "4.20"},
        // A version field the reply's end cuts is no version: a reply without
        // every field it announces publishes nothing and changes nothing
        // (the pending version "old" stands).
        {"a long pending form cut by the reply's end", "",
         Identify().text(9, "4.20").valid(1024).text(455, "4.20-b1").cut(460), "", "old"},
        {"a long running form cut by the reply's end", "",
         Identify().text(5, "4.11").dword(286, 1u << 29).text(325, "8.32-r7").cut(330), "", "old"},
        {"the running revision cut after two characters", "", Identify().text(5, "5.30").cut(7), "", "old"},
        {"the pending revision cut after three characters", "", Identify().text(5, "5.30").text(9, "5.20").cut(12),
         "", "old"},
        {"a reply that ends inside its valid length", "", Identify().text(5, "5.30").valid(1024).cut(242), "", "old"},
        {"second extended flags announced but cut", "", Identify().text(5, "5.30").valid(1024).cut(288), "", "old"},
        {"no extended flags announced", "", Identify().text(5, "5.30").dword(240, 244).cut(244), "5.30", nullptr},
        {"long forms held whole to their last byte", "",
         Identify().text(5, "4.11").dword(286, 1u << 29).text(325, "8.32").text(9, "4.20").valid(1024)
             .text(455, "4.20-b1").cut(487),
         "8.32", "4.20-b1"},
        {"blank pending", "", Identify().text(5, "1.00").text(9, "    "), "1.00", nullptr},
        {"Oskel Ulvane 0150", oskel, Identify().text(5, "0150"), "1.50", nullptr},
        {"Oskel Ulvane 1234", oskel, Identify().text(5, "1234"), "12.34", nullptr},
        {"Oskel Ulvane three characters", oskel, Identify().text(5, "150 "), "150 ", nullptr},
        {"a revision ending early", "", Identify().text(5, "4.1").text(9, "5"), "4.1", "5"},
        {"an all-zero reply", "", Identify(), "", nullptr},
    };
    for (const Case& c : cases) {
        DevicePtr controller(new TestController("1"));
        set(controller, "ATTR_NAME_FIRMWARE_VERSION_PENDING", "old");
        Operations::publishFirmwareVersions(*controller, c.name, c.reply.bytes);
        // A reply without a running revision publishes none (a zero field is
        // the empty text, not four NUL characters), nor one cut short.
        EXPECT_EQ(controller->getAttributeString("ATTR_NAME_FIRMWARE_VERSION"), c.running) << c.what;
        EXPECT_EQ(controller->hasAttribute("ATTR_NAME_FIRMWARE_VERSION_PENDING"), c.pending != nullptr) << c.what;
        // A null expectation must not reach the comparison, because comparing a string with a null
        // character pointer is undefined.
        if (c.pending) {
            EXPECT_EQ(controller->getAttributeString("ATTR_NAME_FIRMWARE_VERSION_PENDING"), c.pending);
        }
    }
}

}  // namespace
