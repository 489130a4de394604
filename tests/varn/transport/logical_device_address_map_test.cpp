/*
 * Checks that a map of a controller's logical drives starts from one listing call and asks for a
 * missing drive by number only when find needs it. FakeDiscovery plays the controller and records
 * the calls it gets, which lets the tests tell a stored answer from a new question. The second
 * test puts the controllers in the command cache first, so that several maps share one listing,
 * then switches the cache off to see each map make its own.
 */
#include "varn/transport/logical_device_address_map.h"

#include <gtest/gtest.h>

#include "cache_test_support.h"

namespace {

using namespace cachetest;

// The controller reports local logical drives 0 and 2 and one external
// logical device; any other number gets a BMIC-number address.
struct FakeDiscovery {
    int listRuns = 0;
    std::vector<unsigned short> numbersAsked;

    // Both callbacks capture this, so the FakeDiscovery must outlive the maps that use them.
    LogicalDeviceAddressMap::Discovery discovery() {
        return {[this](const std::string&, CommandCache::AddressList& external,
                       CommandCache::LogicalDriveAddresses& local) {
                    ++listRuns;
                    external.assign({"external"});
                    local.clear();
                    local[0] = "drive 0";
                    local[2] = "drive 2";
                    // One external and two local addresses.
                    return 3u;
                },
                [this](const std::string& controller, unsigned short number,
                       LogicalDeviceAddressMap::AddressMap& drives) {
                    numbersAsked.push_back(number);
                    // Returning 0 leaves the map untouched, so find(64) ends at end().
                    if (number >= 64 || drives.find(number) != drives.end()) return 0u;
                    drives[number] = Interface::SysMod::GetBaseId(controller) + " BMIC:" + std::to_string(number);
                    return 1u;
                }};
    }
};

TEST_F(CacheTest, LogicalDeviceAddressMapFindsListedAndBuildsMissingDrives) {
    FakeDiscovery fake;
    LogicalDeviceAddressMap map(controllerA, fake.discovery());
    EXPECT_EQ(map.controllerAddress(), controllerA);
    EXPECT_EQ(map.externalLogicalDevices(), (CommandCache::AddressList{"external"}));

    ASSERT_NE(map.find(2), map.end());
    EXPECT_EQ(map.find(2)->second, "drive 2");
    EXPECT_TRUE(fake.numbersAsked.empty());

    auto built = map.find(1);
    ASSERT_NE(built, map.end());
    EXPECT_EQ(built->second, "RAID-A BMIC:1");
    EXPECT_EQ(map.find(1)->second, "RAID-A BMIC:1");
    // The second find(1) took the drive from the map: number 1 was asked for once.
    EXPECT_EQ(fake.numbersAsked, (std::vector<unsigned short>{1}));

    EXPECT_EQ(map.find(64), map.end());
}

TEST_F(CacheTest, LogicalDeviceAddressMapsOfACachedControllerShareOneDiscovery) {
    cacheControllers();
    FakeDiscovery fake;
    LogicalDeviceAddressMap first(controllerA, fake.discovery());
    first.find(5);  // completing one map leaves the cached result as discovered
    LogicalDeviceAddressMap second(controllerA, fake.discovery());
    EXPECT_EQ(fake.listRuns, 1);
    EXPECT_NE(second.find(0), second.end());
    // The one number asked is the 5 from the first map; drive 0 was in the listing.
    EXPECT_EQ(fake.numbersAsked.size(), 1u);

    CommandCache::setEnabled(false);
    LogicalDeviceAddressMap third(controllerA, fake.discovery());
    LogicalDeviceAddressMap fourth(controllerA, fake.discovery());
    // One shared run before, plus one for each of the two maps built with the cache off.
    EXPECT_EQ(fake.listRuns, 3);
}

}  // namespace
