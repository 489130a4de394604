/*
 * Checks how a finder picks flashable devices from a small device tree in two ways: by walking
 * down from a root, and by testing a given set member by member. Each test adds name-based filters
 * to the finder, runs it on the fixture's tree and compares the unique ids in the answer. The
 * filters also keep their own passed and refused sets, which some tests read after the run to see
 * how far each filter was applied.
 */
#include "corvex/flash/flashable_finder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "corvex/devices/flash_device_base.h"

namespace {

using Corvex::FlashableFinder;

// Stands for an available storage API by its address alone; a node built with nullptr instead has
// none.
class Storage : public hal::StorageApiInterface {};

using Node = hal::FlashDeviceBase;

// Refuses the named devices; those in recursive with their subtree.
class NameFilter : public FilterInterface {
public:
    NameFilter(std::set<std::string> refused, std::set<std::string> recursive = {})
        : refused_(std::move(refused)), recursive_(std::move(recursive)) {}
    std::string toString() const override { return "names"; }
    // A name in recursive_ wins over one in refused_. On the other paths recursive is left as the
    // caller set it.
    bool isFiltered(hal::DeviceBase* device, bool& recursive) override {
        ++tests;
        if (recursive_.count(device->getUniqueId())) {
            recursive = true;
            return true;
        }
        return refused_.count(device->getUniqueId()) != 0;
    }
    int tests = 0;

private:
    std::set<std::string> refused_;
    std::set<std::string> recursive_;
};

// Ids instead of pointers make the expected sets readable and independent of where the nodes were
// allocated.
std::set<std::string> ids(const hal::DeviceSet& devices) {
    std::set<std::string> names;
    for (hal::DeviceBase* device : devices) names.insert(device->getUniqueId());
    return names;
}
std::set<std::string> ids(const FilterInterface::DevicePointerSet& devices) {
    std::set<std::string> names;
    for (hal::DeviceBase* device : devices) names.insert(device->getUniqueId());
    return names;
}

// root - ctrl-1 - (sep-1, disk-1); root - ctrl-2 - disk-2; root - bare - disk-3;
// ctrl-2 - plain (not flashable) - disk-4
class FinderTest : public ::testing::Test {
protected:
    FinderTest() {
        root = make("", nullptr, nullptr);
        auto* ctrl1 = make("ctrl-1", root, &storage);
        make("sep-1", ctrl1, &storage);
        make("disk-1", ctrl1, &storage);
        auto* ctrl2 = make("ctrl-2", root, &storage);
        make("disk-2", ctrl2, &storage);
        auto* bare = make("bare", root, nullptr);
        make("disk-3", bare, &storage);
        // Has a storage API, so only its not being a Node can exclude it; disk-4 below is
        // flashable and shows whether the walk goes past it.
        plain = std::make_unique<hal::DeviceBase>("plain", &storage);
        ctrl2->addChild(plain.get());
        disk4 = std::make_unique<Node>("disk-4", &storage);
        plain->addChild(disk4.get());
    }
    // Runs before the members are destroyed, so the links between nodes are undone while every
    // node still exists.
    ~FinderTest() override { root->detachTree(); }
    Node* make(const std::string& id, Node* parent, hal::StorageApiInterface* with) {
        // The vector may grow, but the nodes stay where they are, so the raw pointers handed out
        // remain valid. Positions follow creation order: 0 is the root, 1 ctrl-1, 2 sep-1.
        nodes.push_back(std::make_unique<Node>(id, with));
        if (parent) parent->addChild(nodes.back().get());
        return nodes.back().get();
    }

    Storage storage;
    std::vector<std::unique_ptr<Node>> nodes;
    std::unique_ptr<hal::DeviceBase> plain;
    std::unique_ptr<Node> disk4;
    Node* root;
};

TEST_F(FinderTest, TreeModeKeepsWhatNoFilterRefusesAndPrunesRefusedSubtrees) {
    NameFilter first({"sep-1"});
    NameFilter second({}, {"ctrl-2"});
    FlashableFinder finder;
    finder.addFilter(&first);
    finder.addFilter(&second);
    EXPECT_EQ(ids(finder.findFlashable(root)), (std::set<std::string>{"ctrl-1", "disk-1"}));
    // A device without storage API is refused with its subtree; the root is
    // descended into, never answered and kept out of the filters' sets. The
    // child that is not flashable is skipped with what lies below it.
    EXPECT_EQ(ids(first.getFilteredDevices()), (std::set<std::string>{"sep-1", "bare", "disk-3"}));
    // ctrl-2 and disk-2 count as passed here although the second filter refuses them: these sets
    // hold one filter's verdict, not the final answer.
    EXPECT_EQ(ids(first.getPassedDevices()), (std::set<std::string>{"ctrl-1", "disk-1", "ctrl-2", "disk-2"}));
    // The subtree refused with ctrl-2 is in the filter's refused set.
    EXPECT_EQ(ids(second.getFilteredDevices()), (std::set<std::string>{"ctrl-2", "disk-2", "bare", "disk-3"}));
    EXPECT_THROW(finder.findFlashable(nullptr), FlashableFinder::InvalidNullDeviceNodeException);
}

TEST_F(FinderTest, RefusalWithoutPruneStillTestsAndReturnsTheChildren) {
    NameFilter filter({"ctrl-2"});
    FlashableFinder finder;
    finder.addFilter(&filter);
    // disk-2 stays although its parent is refused, while bare still takes disk-3 with it.
    EXPECT_EQ(ids(finder.findFlashable(root)), (std::set<std::string>{"ctrl-1", "sep-1", "disk-1", "disk-2"}));
}

TEST_F(FinderTest, WithoutFiltersTreeModeAnswersTheFlashableSubtreeAndSetModeTheSet) {
    FlashableFinder finder;
    // With no filter added, the root and bare are answered too, though neither has a storage API.
    EXPECT_EQ(ids(finder.findFlashable(root)),
              (std::set<std::string>{"", "ctrl-1", "sep-1", "disk-1", "ctrl-2", "disk-2", "bare", "disk-3"}));
    hal::DeviceSet members{nodes[1].get(), nodes[2].get()};
    EXPECT_EQ(finder.filterDevices(members), members);
}

TEST_F(FinderTest, SetModeTestsEachMemberWithoutDescent) {
    NameFilter filter({}, {"ctrl-1"});
    NameFilter other({"disk-2"});
    FlashableFinder finder;
    finder.addFilter(&filter);
    finder.addFilter(&other);
    hal::DeviceSet members;
    for (auto& node : nodes) members.insert(node.get());
    // The recursive refusal of ctrl-1 leaves sep-1 and disk-1 in, and disk-3 stays without bare.
    EXPECT_EQ(ids(finder.filterDevices(members)), (std::set<std::string>{"sep-1", "disk-1", "ctrl-2", "disk-3"}));
    EXPECT_EQ(ids(filter.getFilteredDevices()), (std::set<std::string>{"ctrl-1", "bare"}));
    EXPECT_THROW(finder.addFilter(nullptr), FlashableFinder::NullFilterException);
    // The rejected null filter was not added.
    EXPECT_EQ(finder.getFilters().size(), 2u);
}

}  // namespace
