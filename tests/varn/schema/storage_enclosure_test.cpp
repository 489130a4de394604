/*
 * Checks how a storage enclosure is published, keyed and merged in the device tree. An enclosure's
 * unique ID is its parent's key followed by SE: and its serial text, so the tests hang enclosures
 * below a controller or adapter that already has a root. When an enclosure with a known identity
 * is added again, AddDevice returns false and the existing object stays in the tree, taking over
 * the port box list of the newer one.
 */
#include "varn/schema/storage_enclosure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_test_devices.h"

namespace {

using namespace FrameTest;
using Schema::StorageEnclosure;

// Converts the entries to plain int pairs in list order and keeps duplicates, so a whole list can
// be compared with a literal.
std::vector<std::pair<int, int>> portBoxes(StorageEnclosure& enclosure) {
    std::vector<std::pair<int, int>> list;
    for (const auto& pair : enclosure.GetPortBoxes()) list.emplace_back(pair.first, pair.second);
    return list;
}

struct Tree {
    DevicePtr root = newRoot();
    DevicePtr controller{new Controller("7")};
    // EXPECT is used because a fatal ASSERT returns from the function, which a constructor does
    // not allow.
    Tree() { EXPECT_TRUE(root->AddDevice(controller)); }
};

TEST(StorageEnclosure, PublishesBoxAndSerialNumberAndIsKeyedByItsSerialText) {
    Tree tree;
    // The serial number X and the serial text S differ on purpose: X must reach the attribute and
    // S the key.
    DevicePtr enclosure(new StorageEnclosure(2, "X", "S"));
    EXPECT_EQ(enclosure->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE");
    EXPECT_EQ(enclosure->getAttributeString("ATTR_NAME_BOX"), "2");
    EXPECT_EQ(enclosure->getAttributeString("ATTR_NAME_SERIAL_NUMBER"), "X");
    ASSERT_TRUE(tree.controller->AddDevice(enclosure));
    EXPECT_EQ(enclosure->UniqueId(), "AC:7,SE:S");

    DevicePtr adapterRoot = newRoot();
    DevicePtr adapter(new Adapter("5"));
    ASSERT_TRUE(adapterRoot->AddDevice(adapter));
    DevicePtr csmi(new StorageEnclosure(0, "EN-0042", "5000C5000000AA00"));
    ASSERT_TRUE(adapter->AddDevice(csmi));
    EXPECT_EQ(csmi->UniqueId(), "HBA:5,SE:5000C5000000AA00");
}

// A single byte outside the range from space to ~ replaces the whole text by CHK_ and the CRC in
// decimal. One zero byte has the CRC D202EF8Dh, which gives CHK_3523407757.
TEST(StorageEnclosure, ASerialTextWithAnUnprintableByteBecomesTheCrcOfItsBytes) {
    // Worked out apart from the library: zlib's CRC-32 of the bytes.
    struct Case {
        // A std::string, since a C string would end at the zero byte of the fourth case.
        std::string serialText;
        std::string kept;
    } cases[] = {
        {std::string("\x1fSER"), "CHK_1336902564"},
        {std::string("ABC\x7f"), "CHK_1780271489"},
        {std::string("\x80\x81"), "CHK_3773118722"},
        {std::string(1, '\0'), "CHK_3523407757"},
        {"  PLAIN ~ text  ", "  PLAIN ~ text  "},
        {"", ""},
    };
    for (const Case& c : cases) {
        Tree tree;
        DevicePtr enclosure(new StorageEnclosure(1, c.serialText, c.serialText));
        EXPECT_EQ(dynamic_cast<StorageEnclosure&>(*enclosure).GetSerialText(), c.kept);
        EXPECT_EQ(enclosure->getAttributeString("ATTR_NAME_SERIAL_NUMBER"), c.serialText) << "published as given";
        ASSERT_TRUE(tree.controller->AddDevice(enclosure));
        EXPECT_EQ(enclosure->UniqueId(), "AC:7,SE:" + c.kept);
    }
}

TEST(StorageEnclosure, AnUnprintableSerialKeepsItsIdentityAcrossReenumerations) {
    Tree tree;
    const std::string serial("EN\x01\x02", 4);
    DevicePtr first(new StorageEnclosure(1, serial, serial));
    ASSERT_TRUE(tree.controller->AddDevice(first));
    std::string key = first->UniqueId();

    for (int again = 0; again < 2; ++again) {
        DevicePtr rediscovered(new StorageEnclosure(1, serial, serial));
        EXPECT_TRUE(rediscovered->IsSameDevice(*first));
        EXPECT_FALSE(tree.controller->AddDevice(rediscovered));
        ASSERT_EQ(childrenOf(tree.controller).size(), 1u);
        // Comparing pointers shows that the first object stays, not an equal replacement.
        EXPECT_EQ(childrenOf(tree.controller)[0].get(), first.get());
        EXPECT_EQ(first->getAttributeString("ATTR_NAME_UNIQUE_ID"), key);
    }
    EXPECT_EQ(first->Clone()->IsSameDevice(*first), true);
}

TEST(StorageEnclosure, ARediscoveredEnclosureBringsItsPortBoxListAndLeavesOtherAttributes) {
    Tree tree;
    DevicePtr existing(new StorageEnclosure(1, "EN1", "EN1"));
    auto& enclosure = dynamic_cast<StorageEnclosure&>(*existing);
    enclosure.AddPortBox({1, 2});
    enclosure.AddPortBox({1, 2});
    // Adding does not filter duplicates, which the merge below relies on.
    EXPECT_EQ(portBoxes(enclosure), (std::vector<std::pair<int, int>>{{1, 2}, {1, 2}}));
    existing->setAttribute(Core::Attribute("ATTR_NAME_FIRMWARE_REVISION", std::string("2.10")));
    ASSERT_TRUE(tree.controller->AddDevice(existing));

    auto* newer = new StorageEnclosure(1, "EN1", "EN1");
    newer->AddPortBox({1, 2});
    EXPECT_FALSE(tree.controller->AddDevice(DevicePtr(newer)));

    ASSERT_EQ(childrenOf(tree.controller).size(), 1u);
    // One entry instead of two or three proves that the newer list replaced the old one and was
    // not appended.
    EXPECT_EQ(portBoxes(enclosure), (std::vector<std::pair<int, int>>{{1, 2}}));
    EXPECT_EQ(existing->getAttributeString("ATTR_NAME_FIRMWARE_REVISION"), "2.10");

    // The adapter carries the same text EN1, so its class alone must make Update ignore it.
    existing->Update(DevicePtr(new Adapter("EN1")));
    EXPECT_EQ(portBoxes(enclosure), (std::vector<std::pair<int, int>>{{1, 2}})) << "another class changes nothing";
    EXPECT_FALSE(enclosure.IsSameDevice(*DevicePtr(new StorageEnclosure(1, "EN1", "EN2"))));
}

}  // namespace
