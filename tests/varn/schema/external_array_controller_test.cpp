/*
 * Checks how an external array controller composes its key and how it recognises a rediscovered
 * copy of itself. Each test places devices built from address text below a test controller whose
 * key is "AC:7" and then reads keys, attributes or the child list. Key and identity are separate
 * matters here: the key follows the device number and the box index, while identity ignores the
 * number.
 */
#include "varn/schema/external_array_controller.h"

#include <gtest/gtest.h>

#include <string>

#include "address_text.h"
#include "frame_test_devices.h"

namespace {

using namespace FrameTest;
using SchemaTest::addressText;

// Only the number, the protocol address and the product vary between tests, so a difference in a
// result can come from those three fields alone.
std::string remoteAddress(const std::string& number, const std::string& protocolAddress = "CISS:0000C00000000005",
                          const std::string& product = "KV-EXT") {
    return addressText({{3, "B1"}, {19, number}, {20, "0"}, {21, protocolAddress}, {25, product}});
}

struct Tree {
    DevicePtr root = newRoot();
    DevicePtr controller{new Controller("7")};
    Tree() { EXPECT_TRUE(root->AddDevice(controller)); }
};

TEST(ExternalArrayController, TheKeyRunsTheDeviceNumberAndTheRemoteBoxIndexTogether) {
    struct Case {
        const char* number;
        const char* boxIndex;
        const char* key;
    } cases[] = {
        {"5", "2", "AC:7,EAC:52"},
        {"5", nullptr, "AC:7,EAC:5noRemoteBoxIndex"},
        {"", nullptr, "AC:7,EAC:0noRemoteBoxIndex"},
        {"5", "", "AC:7,EAC:5"},
    };
    for (const Case& c : cases) {
        // A fresh tree for each case, because the cases share one protocol address: in a common
        // tree the second device would be merged into the first and AddDevice would return false.
        Tree tree;
        DevicePtr external(new Schema::ExternalArrayController(remoteAddress(c.number)));
        // A null box index leaves the attribute unset, which puts "noRemoteBoxIndex" in the key,
        // whereas an empty one is set and adds nothing.
        if (c.boxIndex)
            external->setAttribute(Core::Attribute("ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX", std::string(c.boxIndex)));
        ASSERT_TRUE(tree.controller->AddDevice(external));
        EXPECT_EQ(external->UniqueId(), c.key);
    }
    EXPECT_EQ(Schema::ExternalArrayController(remoteAddress("")).getAttributeString("ATTR_NAME_DEVICE_NUMBER"), "0");
    EXPECT_EQ(Schema::ExternalArrayController(remoteAddress("5")).getAttributeString("ATTR_NAME_DEVICE_NUMBER"), "5");
}

TEST(ExternalArrayController, TheKeyFollowsTheBoxIndexAttribute) {
    Tree tree;
    DevicePtr external(new Schema::ExternalArrayController(remoteAddress("5")));
    ASSERT_TRUE(tree.controller->AddDevice(external));
    // Set after the device joined the tree: the key is worked out from the current attribute, so
    // "5" and "3" now give "53".
    external->setAttribute(Core::Attribute("ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX", std::string("3")));
    EXPECT_EQ(external->UniqueId(), "AC:7,EAC:53");
    external->removeAttribute("ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX");
    EXPECT_EQ(external->UniqueId(), "AC:7,EAC:5noRemoteBoxIndex");
}

TEST(ExternalArrayController, TheSameDeviceIsTheSameBaseIdentifierAndProtocolAddress) {
    Tree tree;
    DevicePtr existing(new Schema::ExternalArrayController(remoteAddress("5")));
    ASSERT_TRUE(tree.controller->AddDevice(existing));
    // Number and product both differ, yet the protocol address is equal, so neither of the two
    // takes part in identity.
    EXPECT_TRUE(Schema::ExternalArrayController(remoteAddress("6", "CISS:0000C00000000005", "KV-EXT2"))
                    .IsSameDevice(*existing));
    EXPECT_FALSE(existing->IsSameDevice(*DevicePtr(new Adapter("B1"))));

    DevicePtr other(new Schema::ExternalArrayController(remoteAddress("5", "CISS:0000C00000000006")));
    EXPECT_FALSE(other->IsSameDevice(*existing));
    // Merging goes by IsSameDevice and not by key, so both siblings stay although their keys are
    // equal.
    ASSERT_TRUE(tree.controller->AddDevice(other));
    EXPECT_EQ(childrenOf(tree.controller).size(), 2u);
    EXPECT_EQ(other->UniqueId(), existing->UniqueId()) << "equal keys, different devices";
}

}  // namespace
