/*
 * Checks that an expander takes its device number from its address text and appends it to its
 * owner's key, and that identity rests on the base and protocol address instead. Addresses are put
 * together from numbered fields, so a test can change one part and leave the others alone.
 */
#include "varn/schema/expander.h"

#include <gtest/gtest.h>

#include <string>

#include "address_text.h"
#include "frame_test_devices.h"

namespace {

using namespace FrameTest;
using SchemaTest::addressText;

// The base goes into field 3 and the protocol address into field 21. The path has a default
// because just the identity test needs to vary it.
std::string expanderAddress(const std::string& base, const std::string& number, const std::string& protocolAddress,
                            const std::string& path = "\\\\?\\pci#ven_1d5a#1") {
    return addressText({{3, base}, {4, path}, {19, number}, {20, "1"}, {21, protocolAddress}, {23, "EXPANDER"}});
}

TEST(Expander, TheKeyIsTheOwnersWithTheDeviceNumberOfField19) {
    DevicePtr root = newRoot();
    DevicePtr controller(new Controller("7"));
    ASSERT_TRUE(root->AddDevice(controller));
    DevicePtr expander(new Schema::Expander(expanderAddress("B1", "9", "CISS:0000004000000009")));
    EXPECT_EQ(expander->getAttributeString("ATTR_NAME_DEVICE_NUMBER"), "9");
    EXPECT_EQ(expander->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_EXPANDER");
    ASSERT_TRUE(controller->AddDevice(expander));
    EXPECT_EQ(expander->UniqueId(), "AC:7,E:9");

    // An empty number field is published as "0", not as an empty text.
    DevicePtr noNumber(new Schema::Expander(expanderAddress("B1", "", "CISS:000000400000000A")));
    EXPECT_EQ(noNumber->getAttributeString("ATTR_NAME_DEVICE_NUMBER"), "0");
}

TEST(Expander, ARediscoveryAtAnotherAddressWithTheSameBaseAndProtocolAddressIsTheSameExpander) {
    struct Case {
        std::string base;
        std::string protocolAddress;
        bool same;
    } cases[] = {
        {"B1", "CISS:0000004000000009", true},
        {"B2", "CISS:0000004000000009", false},
        {"B1", "CISS:000000400000000A", false},
    };
    Schema::Expander existing(expanderAddress("B1", "9", "CISS:0000004000000009"));
    for (const Case& c : cases) {
        // Number and path differ from the existing expander in each case, so the first case can
        // match only if both are ignored; the other two change one deciding field each.
        Schema::Expander rediscovered(expanderAddress(c.base, "12", c.protocolAddress, "\\\\?\\pci#other"));
        EXPECT_EQ(rediscovered.IsSameDevice(existing), c.same) << c.base << " " << c.protocolAddress;
    }
    // The adapter is given the text "B1", the same as the expander's base, and still does not
    // match.
    EXPECT_FALSE(existing.IsSameDevice(*DevicePtr(new Adapter("B1"))));
}

}  // namespace
