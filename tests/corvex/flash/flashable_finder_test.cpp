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

class Storage : public hal::StorageApiInterface {};

class Node : public hal::FlashDeviceBase {
public:
    Node(std::string id, hal::StorageApiInterface* storage) : hal::FlashDeviceBase(storage), id_(std::move(id)) {}
    std::string getUniqueId() const override { return id_; }
    std::string getDisplayName() const override { return id_; }
    std::int32_t getType() const override { return TypeUnknown; }
    std::string getProductId() const override { return {}; }
    std::string getFirmwareVersion() const override { return {}; }
    std::string getAttribute(const std::string&) const override { return {}; }

private:
    std::string id_;
};

// Refuses the named devices; those in recursive with their subtree.
class NameFilter : public FilterInterface {
public:
    NameFilter(std::set<std::string> refused, std::set<std::string> recursive = {})
        : refused_(std::move(refused)), recursive_(std::move(recursive)) {}
    std::string toString() const override { return "names"; }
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

// root - ctrl-1 - (sep-1, disk-1); root - ctrl-2 - disk-2; root - bare - disk-3
class FinderTest : public ::testing::Test {
protected:
    FinderTest() {
        root = make("root", nullptr, nullptr);
        auto* ctrl1 = make("ctrl-1", root, &storage);
        make("sep-1", ctrl1, &storage);
        make("disk-1", ctrl1, &storage);
        auto* ctrl2 = make("ctrl-2", root, &storage);
        make("disk-2", ctrl2, &storage);
        auto* bare = make("bare", root, nullptr);
        make("disk-3", bare, &storage);
    }
    Node* make(const std::string& id, Node* parent, hal::StorageApiInterface* with) {
        nodes.push_back(std::make_unique<Node>(id, with));
        if (parent) parent->addChild(nodes.back().get());
        return nodes.back().get();
    }

    Storage storage;
    std::vector<std::unique_ptr<Node>> nodes;
    Node* root;
};

TEST_F(FinderTest, KeepsWhatEveryFilterPassesAndRefusesSubtrees) {
    NameFilter first({"sep-1"});
    NameFilter second({}, {"ctrl-2"});
    FlashableFinder finder;
    finder.addFilter(&first);
    finder.addFilter(&second);
    EXPECT_EQ(ids(finder.search(root)), (std::set<std::string>{"ctrl-1", "disk-1"}));
    // A device without storage interface is refused with its subtree; the
    // root is descended into, never answered.
    EXPECT_EQ(ids(first.getFilteredDevices()), (std::set<std::string>{"sep-1", "bare", "disk-3"}));
    EXPECT_EQ(ids(first.getPassedDevices()), (std::set<std::string>{"ctrl-1", "disk-1", "ctrl-2", "disk-2"}));
    // The subtree refused with ctrl-2 is not tested.
    EXPECT_EQ(ids(second.getFilteredDevices()), (std::set<std::string>{"ctrl-2", "disk-2", "bare", "disk-3"}));
    EXPECT_EQ(second.tests, 2 * 4);
    EXPECT_TRUE(finder.search(static_cast<hal::DeviceBase*>(nullptr)).empty());
}

TEST_F(FinderTest, SearchOverASetAndNullFilter) {
    NameFilter filter({}, {"ctrl-1"});
    FlashableFinder finder;
    finder.addFilter(&filter);
    hal::DeviceSet members;
    for (auto& node : nodes) {
        if (node->getUniqueId() != "root") members.insert(node.get());
    }
    EXPECT_EQ(ids(finder.search(members)), (std::set<std::string>{"ctrl-2", "disk-2", "disk-3"}));
    EXPECT_THROW(finder.addFilter(nullptr), FlashableFinder::NullFilterException);
}

}  // namespace
