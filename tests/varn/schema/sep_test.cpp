/*
 * Checks the key, the sameness rule and the merging of SEP devices. Their properties come from a
 * joined address text that the helper below builds, while a flag and a text given beside it choose
 * how the key ends. The key's first part comes from a controller higher in the tree, so devices
 * are attached before it is read. Sameness, in contrast, is decided from the address and needs no
 * tree.
 */
#include "varn/schema/sep.h"

#include <gtest/gtest.h>

#include <string>

#include "address_text.h"
#include "frame_test_devices.h"
#include "varn/schema/failed_array_controller.h"
#include "varn/schema/storage_enclosure.h"

namespace {

using namespace FrameTest;
using SchemaTest::addressText;

// Builds the address from numbered fields. The tests vary fields 19, 21 and 25 and leave the
// others fixed, so a difference between two SEPs can be traced to the one argument that changed.
std::string sepAddress(const std::string& number, const std::string& protocolAddress = "CISS:0000004000000012",
                       const std::string& product = "KV-SEP") {
    return addressText({{3, "PCI\\VEN_1D5A&DEV_0417\\5&2C1B&0&0"},
                        {19, number},
                        {20, "0"},
                        {21, protocolAddress},
                        {23, "SEP"},
                        {25, product}});
}

TEST(SEP, TheKeyEndsWithTheDeviceNumberOrTheGivenText) {
    struct Case {
        bool byText;
        const char* text;
        const char* key;
    } cases[] = {
        {false, "", "AC:7,S:12"},
        {false, "5000C500AABBCCDD", "AC:7,S:12"},
        {true, "5000C500AABBCCDD", "AC:7,S:5000C500AABBCCDD"},
        {true, "", "AC:7,S:"},
    };
    // The flag picks the ending, not the presence of a text: with the flag off a given text is
    // ignored and the number 12 is used, and with it on an empty text still replaces the number,
    // which leaves "AC:7,S:".
    for (const Case& c : cases) {
        DevicePtr root = newRoot();
        DevicePtr controller(new Controller("7"));
        ASSERT_TRUE(root->AddDevice(controller));
        DevicePtr sep(new Schema::SEP(sepAddress("12"), c.byText, c.text));
        EXPECT_EQ(sep->getAttributeString("ATTR_NAME_DEVICE_NUMBER"), "12");
        EXPECT_EQ(dynamic_cast<Schema::SEP&>(*sep).GetDeviceNumber(), 12);
        ASSERT_TRUE(controller->AddDevice(sep));
        EXPECT_EQ(sep->UniqueId(), c.key);
        EXPECT_EQ(sep->getAttributeString("ATTR_NAME_UNIQUE_ID"), c.key);
    }
}

TEST(SEP, TheOwnerIsTheNearestControllerAboveWhateverStandsBetween) {
    DevicePtr root = newRoot();
    DevicePtr adapter(new Adapter("9"));
    ASSERT_TRUE(root->AddDevice(adapter));
    // The enclosure stands between adapter and SEP but adds nothing to the key, which goes
    // straight from "HBA:9" to the SEP's own part.
    DevicePtr enclosure(new Schema::StorageEnclosure(1, "EN1", "5000C5000000AA00"));
    ASSERT_TRUE(adapter->AddDevice(enclosure));
    DevicePtr sep(new Schema::SEP(sepAddress("3", "CSMI:1:5000C5000000AA3E"), true, "5000C5000000AA3E"));
    ASSERT_TRUE(enclosure->AddDevice(sep));
    EXPECT_EQ(sep->UniqueId(), "HBA:9,S:5000C5000000AA3E");

    DevicePtr failed(new Schema::FailedArrayController("addr"));
    ASSERT_TRUE(root->AddDevice(failed));
    DevicePtr orphan(new Schema::SEP(sepAddress("4"), false, ""));
    ASSERT_TRUE(failed->AddDevice(orphan));
    EXPECT_EQ(orphan->UniqueId(), "FAC:addr,S:4");
}

TEST(SEP, SameBaseIdentifierAndProtocolAddressMakeTheSameSepAndTheOldAttributesStay) {
    Schema::SEP sep(sepAddress("12"), false, "");
    // Number, product, flag and text all differ from the first SEP, and the two still count as the
    // same; changing the protocol address alone, as in the next check, is enough to separate them.
    Schema::SEP elsewhere(sepAddress("13", "CISS:0000004000000012", "KV-SEP2"), true, "T");
    EXPECT_TRUE(sep.IsSameDevice(elsewhere));
    EXPECT_FALSE(sep.IsSameDevice(*DevicePtr(new Schema::SEP(sepAddress("12", "CISS:0000004000000013"), false, ""))));
    EXPECT_FALSE(sep.IsSameDevice(*DevicePtr(new Adapter("12"))));

    DevicePtr root = newRoot();
    DevicePtr controller(new Controller("7"));
    ASSERT_TRUE(root->AddDevice(controller));
    DevicePtr first(new Schema::SEP(sepAddress("12"), false, ""));
    first->setAttribute(Core::Attribute("ATTR_NAME_FIRMWARE_REVISION", std::string("0150")));
    ASSERT_TRUE(controller->AddDevice(first));
    DevicePtr again(new Schema::SEP(sepAddress("12"), false, ""));
    again->setAttribute(Core::Attribute("ATTR_NAME_BOX", std::string("1")));
    // The second SEP is merged, not added: its box number is taken over, and the firmware revision
    // that it lacks is kept on the first.
    EXPECT_FALSE(controller->AddDevice(again));

    ASSERT_EQ(childrenOf(controller).size(), 1u);
    EXPECT_EQ(first->getAttributeString("ATTR_NAME_FIRMWARE_REVISION"), "0150");
    EXPECT_EQ(first->getAttributeString("ATTR_NAME_BOX"), "1");
    DevicePtr copy = first->Clone();
    auto& copied = dynamic_cast<Schema::SEP&>(*copy);
    EXPECT_EQ(copied.scsiAddress(), sepAddress("12"));
    EXPECT_EQ(copied.csmiAddress(), sepAddress("12"));
    EXPECT_EQ(copy->getAttributeString("ATTR_NAME_FIRMWARE_REVISION"), "0150");
}

}  // namespace
