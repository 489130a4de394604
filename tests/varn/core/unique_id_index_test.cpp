// The index by unique id answers what a search from the root answers, as the
// tree changes under it, and walks the tree only when it has changed.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_devices.h"
#include "varn/core/device_finder.h"
#include "varn/core/unique_id_index.h"

namespace {

using namespace TestTree;
using Core::AttributeValue;
using Core::DeviceFinder;

// What the library's lookup by unique id has always been: the first present
// match of a search from the root.
DevicePtr searched(const DevicePtr& root, const std::string& id) {
    DeviceFinder finder(root);
    finder.addAttribute(Core::ATTR_NAME_UNIQUE_ID, AttributeValue(id));
    return finder.find(DeviceFinder::Subtree);
}

// Root -> controllers -> drives, discovered from the test hardware.
class UniqueIdIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearRegistries();
        clearRunLog();
        setHardware({1, 2}, {{1, {1, 2}}, {2, {1}}});
        DeviceOperationRegistry<Root>::operations().push_back(OperationPtr(new DiscoverControllers()));
        DeviceOperationRegistry<Controller>::operations().push_back(OperationPtr(new DiscoverDrives()));
        root = makeRoot();
        reenumerate(root);
    }
    void TearDown() override { clearRegistries(); }

    static void setHardware(std::vector<int> controllers, std::map<int, std::vector<int>> drives) {
        std::lock_guard<std::mutex> hold(hardware().lock);
        hardware().controllers = std::move(controllers);
        hardware().drives = std::move(drives);
        hardware().models.clear();
    }
    static void reenumerate(const DevicePtr& device) {
        Device::Results results;
        Device::ReenumeratePredicate predicate;
        device->Reenumerate(results, predicate);
    }
    // Every id the tree has, with those of the devices given.
    std::set<std::string> idsOf(const std::vector<DevicePtr>& more) const {
        std::set<std::string> ids{"no-such-device", ""};
        DeviceFinder::Devices all;
        Core::DeletedDeviceFinder(root).findAll(all, DeviceFinder::Subtree);
        for (const auto& device : all) ids.insert(device->getAttributeString(Core::ATTR_NAME_UNIQUE_ID));
        for (const auto& device : more) ids.insert(device->getAttributeString(Core::ATTR_NAME_UNIQUE_ID));
        return ids;
    }

    DevicePtr root;
    Core::UniqueIdIndex index;
};

TEST_F(UniqueIdIndexTest, AnswersAsASearchFromTheRootWhileTheTreeChanges) {
    std::vector<DevicePtr> seen;  // devices that left the tree, still asked for
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Step> steps = {
        {"as discovered", [] {}},
        {"a controller found again with other drives",
         [&] {
             seen = childrenOf(childNumbered(root, 1));
             setHardware({1, 2}, {{1, {2, 3}}, {2, {1}}});
             reenumerate(root);
         }},
        {"a controller gone with its drives",
         [&] {
             seen.push_back(childNumbered(root, 2));
             setHardware({1}, {{1, {2, 3}}});
             reenumerate(root);
         }},
        {"a new controller", [&] {
             setHardware({1, 4}, {{1, {2, 3}}, {4, {7}}});
             reenumerate(root);
         }},
        {"one controller reenumerated alone", [&] {
             setHardware({1, 4}, {{1, {2}}, {4, {7, 8}}});
             reenumerate(childNumbered(root, 4));
         }},
        {"a drive takes the id of a later one", [&] {
             childNumbered(childNumbered(root, 1), 2)->setAttribute(Attribute(Core::ATTR_NAME_UNIQUE_ID, "C:4,D:8"));
         }},
        {"a drive loses its id", [&] { childNumbered(childNumbered(root, 4), 7)->removeAttribute(Core::ATTR_NAME_UNIQUE_ID); }},
        {"a drive detached", [&] {
             DevicePtr controller = childNumbered(root, 4);
             controller->RemoveDevice(childNumbered(controller, 8));
         }},
    };
    for (const Step& step : steps) {
        step.change();
        for (const std::string& id : idsOf(seen)) {
            DevicePtr expected = searched(root, id);
            EXPECT_EQ(index.find(root, id).get(), expected.get())
                << step.what << ": " << id << " should be " << (expected ? expected->UniqueId() : "none");
        }
    }
}

// A device that is not present is not found, nor anything below it; its
// next sibling is.
TEST_F(UniqueIdIndexTest, ADeviceNotPresentHidesItsSubtree) {
    DevicePtr first = childNumbered(root, 1);
    DevicePtr drive = childNumbered(first, 1);
    DevicePtr below(new Drive(9));
    root->RemoveDevice(first);  // its drives detached and stale
    drive->AddDevice(below);
    DevicePtr second = childNumbered(root, 2);
    second->AddChild(drive);  // a stale device in the tree, as during a reenumeration
    second->AddDevice(DevicePtr(new Drive(6)));
    ASSERT_FALSE(drive->IsPresent());

    EXPECT_FALSE(index.find(root, "C:1,D:1"));
    EXPECT_FALSE(index.find(root, "C:1,D:1,D:9"));
    EXPECT_EQ(index.find(root, "C:2,D:6").get(), childNumbered(second, 6).get());
    EXPECT_EQ(index.find(root, root->UniqueId()).get(), root.get());
    EXPECT_FALSE(index.find(DevicePtr(), "C:2")) << "no root, nothing found";
}

TEST_F(UniqueIdIndexTest, LooksUpWithoutAWalkUntilTheTreeChanges) {
    const std::vector<std::string> ids = {"C:1", "C:1,D:1", "C:1,D:2", "C:2", "C:2,D:1", "no-such-device"};
    std::uint64_t before = Core::deviceVisits();
    index.find(root, "C:1");
    EXPECT_EQ(Core::deviceVisits() - before, 6u) << "the first lookup visits the root, 2 controllers and 3 drives";

    before = Core::deviceVisits();
    for (int round = 0; round < 3; ++round)
        for (const std::string& id : ids) EXPECT_TRUE(index.find(root, id) || id == "no-such-device") << id;
    EXPECT_EQ(Core::deviceVisits() - before, 0u) << "lookups in a standing tree visit no device";

    // An attribute searches do not use leaves the table as it is.
    childNumbered(root, 1)->setAttribute(Attribute("ATTR_NAME_MODEL", "KV2"));
    before = Core::deviceVisits();
    index.find(root, "C:1,D:2");
    EXPECT_EQ(Core::deviceVisits() - before, 0u);

    childNumbered(root, 2)->AddDevice(DevicePtr(new Drive(5)));
    before = Core::deviceVisits();
    EXPECT_TRUE(index.find(root, "C:2,D:5"));
    EXPECT_EQ(Core::deviceVisits() - before, 7u) << "a change: one walk of the whole tree";
    before = Core::deviceVisits();
    for (const std::string& id : ids) index.find(root, id);
    EXPECT_EQ(Core::deviceVisits() - before, 0u);
}

}  // namespace
