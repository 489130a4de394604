/*
 * Checks the helpers that search a device tree, publish attributes and turn raw fields into text.
 * The owner searches climb from a device towards the root, while findDescendant goes down through
 * a subtree. The search tests build small trees with attach and compare the pointers returned, so
 * they check which object was found and not just an equal key. The remaining helpers need no tree
 * and run on tables of values.
 */
#include "varn/schema/publishing_and_tree_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame_test_devices.h"

namespace {

using namespace FrameTest;

// A failed controller for the owner searches.
class FailedController : public Schema::DeviceFrame<FailedController> {
public:
    // The searches cannot know this test class by name, so its type text is what marks it as a
    // failed controller.
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER";
    FailedController() = default;
    FailedController(const FailedController&) = default;
    // Compares with this object's address and not with the key, so two failed controllers would
    // not merge although both give "FAC:1".
    bool IsSameDevice(Core::Device& other) override { return sameClass(other) == this; }
    std::string UniqueIdText() override { return "FAC:1"; }
};

// Takes ownership of the raw pointer, so pass a fresh object that nothing else owns. A child that
// is merged instead of added fails the check, and the pointer returned would then lie outside the
// tree.
DevicePtr attach(const DevicePtr& parent, Core::Device* child) {
    DevicePtr pointer(child);
    EXPECT_TRUE(parent->AddDevice(pointer));
    return pointer;
}

TEST(OwnerSearch, FindsTheNearestControllerPreferringArrayControllersThenAdaptersThenFailedOnes) {
    DevicePtr root = newRoot();
    DevicePtr controller = attach(root, new Controller("7"));
    DevicePtr adapterBelowController = attach(controller, new Adapter("y"));
    DevicePtr cageBelowBoth = attach(adapterBelowController, new Cage(1, 0, "A"));
    DevicePtr adapter = attach(root, new Adapter("x"));
    DevicePtr adapterPort = attach(adapter, new Port(1));
    DevicePtr failed = attach(root, new FailedController());
    DevicePtr failedCage = attach(failed, new Cage(2, 0, "B"));
    DevicePtr adapterBelowFailed = attach(failed, new Adapter("z"));

    struct Case {
        const char* what;
        DevicePtr start;
        DevicePtr owner;
        DevicePtr arrayOwner;
    };
    // The start itself is part of the search, as the first row shows. The kind of owner counts
    // before the distance: from the cage below adapter "y" the search passes the adapter and takes
    // controller "7". The second search skips adapters altogether, so adapter "z" finds itself
    // with the first search and the failed controller with the second. No owner, or an empty
    // start, gives an empty pointer.
    const Case cases[] = {
        {"a controller is its own owner", controller, controller, controller},
        {"an array controller beats a nearer adapter", cageBelowBoth, controller, controller},
        {"a port below an adapter", adapterPort, adapter, DevicePtr()},
        {"a cage below a failed controller", failedCage, failed, failed},
        {"an adapter beats a farther failed controller", adapterBelowFailed, adapterBelowFailed, failed},
        {"the root has none", root, DevicePtr(), DevicePtr()},
        {"an empty start", DevicePtr(), DevicePtr(), DevicePtr()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findOwningController(c.start), c.owner) << c.what;
        EXPECT_EQ(findOwningArrayController(c.start), c.arrayOwner) << c.what;
    }
}

TEST(FindDescendant, ListsEveryMatchOfTheSubtreeTheRootIncluded) {
    DevicePtr root = newRoot();
    DevicePtr controller = attach(root, new Controller("7"));
    DevicePtr first = attach(controller, new Cage(1, 0, "A"));
    DevicePtr second = attach(controller, new Cage(2, 0, "B"));
    DevicePtr below = attach(first, new Cage(3, 0, "C"));

    auto cages = findDescendant(root, Core::Attribute("ATTR_NAME_TYPE", std::string("ATTR_VALUE_TYPE_TEST_CAGE")));
    // The order is depth first: the cage below the first one comes before the second, although it
    // lies a level deeper. The result is copied into a vector to compare content and order at
    // once.
    EXPECT_EQ(std::vector<DevicePtr>(cages.begin(), cages.end()), (std::vector<DevicePtr>{first, below, second}));
    auto self = findDescendant(controller, Core::Attribute("ATTR_NAME_UNIQUE_ID", std::string("AC:7")));
    EXPECT_EQ(std::vector<DevicePtr>(self.begin(), self.end()), std::vector<DevicePtr>{controller});
    EXPECT_TRUE(findDescendant(root, Core::Attribute("ATTR_NAME_PORT", std::string("Z"))).empty());
}

TEST(PublishAttribute, SkipsOnlyEmptyValuesUnlessAlways) {
    Common::list<Core::AttributeValue> oneEntry{Core::AttributeValue("x")};
    Core::AttributeMap oneMapEntry;
    oneMapEntry.insert(Core::Attribute("ATTR_NAME_A", std::string("1")));
    struct Case {
        const char* what;
        Core::AttributeValue value;
        bool always;
        bool stored;
    };
    // Empty means a text, list or map without content. The number 0 is a value and is stored. The
    // always flag lets even the empty text through.
    const Case cases[] = {
        {"a text", Core::AttributeValue("ATTR_VALUE_X"), false, true},
        {"the empty text", Core::AttributeValue(""), false, false},
        {"the empty text, always", Core::AttributeValue(""), true, true},
        {"a number", Core::AttributeValue(std::uint16_t(0)), false, true},
        {"a one-entry list", Core::AttributeValue(oneEntry), false, true},
        {"an empty list", Core::AttributeValue(Common::list<Core::AttributeValue>()), false, false},
        {"a one-entry map", Core::AttributeValue(oneMapEntry), false, true},
        {"an empty map", Core::AttributeValue(Core::AttributeMap()), false, false},
    };
    for (const Case& c : cases) {
        Core::OperationReturn sink;
        // The old value tells the outcomes apart: a skipped value must leave it in place, neither
        // clearing nor removing it.
        sink.setAttribute(Core::Attribute("ATTR_NAME_X", std::string("old")));
        publishAttribute(&sink, Core::Attribute("ATTR_NAME_X", c.value), c.always);
        if (c.stored) {
            EXPECT_TRUE(sink.getAttribute("ATTR_NAME_X") == c.value) << c.what;
        } else {
            EXPECT_EQ(sink.getAttributeString("ATTR_NAME_X"), "old") << c.what;
        }
    }
}

TEST(FieldTexts, StopAtTheFirstNulOrTheWidth) {
    // Has no NUL at its end, so only the width keeps a reader inside the array. The letters after
    // the NUL must not appear in the result.
    const char withNul[] = {'A', 'B', '\0', 'C', 'D'};
    struct Case {
        const void* field;
        std::size_t width;
        const char* text;
    };
    // A field may fill its width without a NUL, as "FOUR" does. Blanks at the ends are kept, and a
    // null pointer or a width of 0 gives the empty text. Each control character turns into one
    // blank, so the last row keeps its ten characters.
    const Case cases[] = {
        {withNul, 5, "AB"},
        {"EIGHTCHR", 4, "EIGH"},
        {"FOUR", 4, "FOUR"},
        {" pad ", 5, " pad "},
        {nullptr, 4, ""},
        {"ABCD", 0, ""},
        {"5000\nB5A\t\x7f", 10, "5000 B5A  "},  // a device's control characters read as blanks
    };
    for (const Case& c : cases) EXPECT_EQ(stringFromField(c.field, c.width), c.text);

    const std::uint32_t zero = 0;
    const std::uint32_t small = 0xABCD;
    const std::uint32_t high = 0x12EF0A00;
    // Takes a pointer to the dword and writes eight upper-case digits, filling with zeros on the
    // left: 0xABCD becomes "0000ABCD".
    EXPECT_EQ(toHexDword(&zero), "00000000");
    EXPECT_EQ(toHexDword(&small), "0000ABCD");
    EXPECT_EQ(toHexDword(&high), "12EF0A00");
    // A null pointer is allowed here and gives the empty text, where building a std::string from
    // it directly would be undefined.
    EXPECT_EQ(makeString(nullptr), "");
    EXPECT_EQ(makeString("text"), "text");
    auto pair = makeStringPair("a", "b");
    EXPECT_EQ(pair.first, "a");
    EXPECT_EQ(pair.second, "b");
}

}  // namespace
