/*
 * Checks how capability nodes are built, joined and removed. A node has a kind, a set of named
 * attributes and a list of children, and the tests read these back through the public iterators
 * and getters. What happens to a child on joining depends on both nodes: an instance added to a
 * class is rewritten under the class's argument name and replaces an earlier instance of the same
 * value, while a plain node takes its children as they come. The tests share no state, since each
 * builds its own nodes.
 */
#include "varn/core/capability.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Common::shared_ptr;
using Core::Capability;

// Gives a fresh class on each call, so a test can add instances to it without affecting another.
// The first argument, ATTR_NAME_MASK_TYPE, is the name that joining instances take on.
shared_ptr<Capability> maskClass() {
    return shared_ptr<Capability>(new CapabilityClass(
        "ATTR_NAME_MASK_TYPE", "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE",
        "ATTR_VALUE_ACTION_ABSOLUTE", "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

// Collects one attribute from the direct children in list order. The order matters to the callers,
// which use it to tell a replaced child from one that stayed where it was.
std::vector<std::string> childValues(Capability& node, const std::string& name) {
    std::vector<std::string> out;
    for (auto it = node.capabilitiesBegin(); it != node.capabilitiesEnd(); ++it)
        out.push_back((*it)->getAttributeString(name));
    return out;
}

// Returns names in the node's own iteration order, so a comparison with a literal list checks the
// order as well as the set.
std::vector<std::string> attributeNames(const Capability& node) {
    std::vector<std::string> out;
    for (auto it = node.attributesBegin(); it != node.attributesEnd(); ++it) out.push_back(it->first);
    return out;
}

TEST(Capability, NodesCarryTheirKindAndDescription) {
    Capability root;
    EXPECT_EQ(root.kind(), "ATTR_NAME_CAPABILITY");
    EXPECT_TRUE(attributeNames(root).empty());
    EXPECT_EQ(root.capabilitiesBegin(), root.capabilitiesEnd());

    auto cls = maskClass();
    EXPECT_EQ(cls->kind(), "ATTR_NAME_CAPABILITY_CLASS");
    // The expected names are in alphabetical order, not in the order of the constructor's
    // arguments: the argument name is passed first but is listed second, after ATTR_NAME_ACTION.
    EXPECT_EQ(attributeNames(*cls),
              (std::vector<std::string>{"ATTR_NAME_ACTION", "ATTR_NAME_ATTRIBUTE_NAME", "ATTR_NAME_CARDINALITY",
                                        "ATTR_NAME_INSTANCE_RANGE", "ATTR_NAME_INSTANCE_TYPE"}));
    EXPECT_EQ(cls->getAttributeString("ATTR_NAME_ATTRIBUTE_NAME"), "ATTR_NAME_MASK_TYPE");
    EXPECT_EQ(cls->getAttributeString("ATTR_NAME_INSTANCE_RANGE"), "ATTR_VALUE_INSTANCE_RANGE_CLOSED");

    struct Case {
        bool isDefault, isCurrent;
        std::vector<std::string> names;
    };
    // The two flags are independent, so all four combinations are listed. A false flag leaves its
    // attribute out altogether instead of storing a false value, which is why {false, false}
    // expects a single name.
    const Case cases[] = {
        {false, false, {"ATTR_NAME_CAPABILITY_INSTANCE"}},
        {true, false, {"ATTR_NAME_CAPABILITY_INSTANCE", "ATTR_NAME_DEFAULT_VALUE"}},
        {false, true, {"ATTR_NAME_CAPABILITY_INSTANCE", "ATTR_NAME_CURRENT_VALUE"}},
        {true, true, {"ATTR_NAME_CAPABILITY_INSTANCE", "ATTR_NAME_CURRENT_VALUE", "ATTR_NAME_DEFAULT_VALUE"}},
    };
    for (const Case& c : cases) {
        CapabilityInstance instance("ATTR_VALUE_X", c.isDefault, c.isCurrent);
        EXPECT_EQ(instance.kind(), "ATTR_NAME_CAPABILITY_INSTANCE");
        EXPECT_EQ(attributeNames(instance), c.names);
        if (c.isCurrent) {
            EXPECT_TRUE(instance.isTrue("ATTR_NAME_CURRENT_VALUE"));
        }
        if (c.isDefault) {
            EXPECT_TRUE(instance.isTrue("ATTR_NAME_DEFAULT_VALUE"));
        }
    }
}

TEST(Capability, InstancesJoiningAClassCarryTheArgumentNameAndTheNewestWins) {
    auto cls = maskClass();
    auto enabled = shared_ptr<Capability>(new CapabilityInstance("ATTR_VALUE_MASK_TYPE_ENABLED", false, true));
    // Joining changes the object that was passed in, not a copy: the value moves from
    // ATTR_NAME_CAPABILITY_INSTANCE to ATTR_NAME_MASK_TYPE, and the checks below see this through
    // the pointer kept in enabled.
    cls->add(enabled);
    cls->add(shared_ptr<Capability>(new CapabilityInstance("ATTR_VALUE_MASK_TYPE_DISABLED", true, false)));
    EXPECT_EQ(childValues(*cls, "ATTR_NAME_MASK_TYPE"),
              (std::vector<std::string>{"ATTR_VALUE_MASK_TYPE_ENABLED", "ATTR_VALUE_MASK_TYPE_DISABLED"}));
    EXPECT_FALSE(enabled->hasAttribute("ATTR_NAME_CAPABILITY_INSTANCE"));
    EXPECT_EQ(enabled->getAttributeString("ATTR_NAME_CURRENT_VALUE"), "ATTR_VALUE_CURRENT_VALUE_TRUE");

    // ENABLED is in the class already, so the old entry goes and the new one is appended: ENABLED,
    // DISABLED becomes DISABLED, ENABLED, still two children.
    cls->add(shared_ptr<Capability>(new CapabilityInstance("ATTR_VALUE_MASK_TYPE_ENABLED", false, false)));
    EXPECT_EQ(childValues(*cls, "ATTR_NAME_MASK_TYPE"),
              (std::vector<std::string>{"ATTR_VALUE_MASK_TYPE_DISABLED", "ATTR_VALUE_MASK_TYPE_ENABLED"}));
    // The second child is the newly added instance, made without the current flag. Had the old
    // entry been moved or merged, it would still have its current value.
    EXPECT_FALSE((*std::next(cls->capabilitiesBegin()))->hasAttribute("ATTR_NAME_CURRENT_VALUE"));

    // A number is carried as text.
    auto numbers = shared_ptr<Capability>(new CapabilityClass("ATTR_NAME_COUNT", "ATTR_VALUE_INSTANCE_TYPE_NUMERIC",
                                                              "ATTR_VALUE_CARDINALITY_SINGLE",
                                                              "ATTR_VALUE_ACTION_ABSOLUTE",
                                                              "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    // The value goes in as the 32-bit number 5 and must come out equal to the text "5" once the
    // instance has joined the class.
    auto five = shared_ptr<Capability>(new CapabilityInstance(std::uint32_t(5), false, false));
    numbers->add(five);
    EXPECT_EQ(five->getAttribute("ATTR_NAME_COUNT"), Core::AttributeValue("5"));
}

TEST(Capability, OtherCombinationsAreAppendedUnchanged) {
    Capability root;
    auto instance = shared_ptr<Capability>(new CapabilityInstance("V", false, false));
    root.add(instance);
    auto cls = maskClass();
    root.add(cls);
    // The root is a plain node and not a class, so the instance keeps its generic attribute name,
    // and adding a class next to it does not alter it either.
    EXPECT_TRUE(instance->hasAttribute("ATTR_NAME_CAPABILITY_INSTANCE"));
    EXPECT_EQ(std::distance(root.capabilitiesBegin(), root.capabilitiesEnd()), 2);

    // Removal is by identity; a stranger changes nothing.
    root.removeCapability(shared_ptr<Capability>(new CapabilityInstance("V", false, false)));
    EXPECT_EQ(std::distance(root.capabilitiesBegin(), root.capabilitiesEnd()), 2);
    root.removeCapability(instance);
    // An assertion rather than an expectation, because the next line dereferences the first child
    // and must not run on an empty list.
    ASSERT_EQ(std::distance(root.capabilitiesBegin(), root.capabilitiesEnd()), 1);
    EXPECT_EQ(*root.capabilitiesBegin(), cls);
}

}  // namespace
