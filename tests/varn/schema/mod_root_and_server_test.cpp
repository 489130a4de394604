/*
 * Checks how module roots and servers get their keys, merge on rediscovery and copy themselves.
 * Roots draw their numbers from a count shared by the whole process, so one root is made at load
 * time to see the value 0, and the later tests compare numbers relative to each other. Devices
 * enter a tree through AddDevice or through a discover operation performed on the root. The
 * results are then read back from the child list, the attributes and the pointers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "frame_test_devices.h"
#include "varn/common/text_helpers.h"

namespace {

using namespace FrameTest;

// Made while the test program loads, before any test runs: the first module
// root of the process.
const DevicePtr firstRootOfTheProcess = newRoot();

// Cuts the three characters of the prefix off and parses the rest, so "MR:12" gives 12. A wrong
// prefix is reported but does not stop the function, and a key shorter than three characters makes
// substr throw.
unsigned numberOf(const DevicePtr& root) {
    std::string key = root->UniqueId();
    EXPECT_EQ(key.rfind("MR:", 0), 0u) << key;
    return static_cast<unsigned>(Common::toUInt64(key.substr(3)));
}

TEST(ModRoot, TheFirstRootIsMR0WithTheModuleVersionAndATreeGrowsBelowIt) {
    const DevicePtr& root = firstRootOfTheProcess;
    // Depends on no other source file making a root at load time. The order of static
    // initialization across source files is not fixed, so such a root could take 0 first.
    EXPECT_EQ(root->UniqueId(), "MR:0");
    EXPECT_EQ(root->getAttributeString("ATTR_NAME_UNIQUE_ID"), "MR:0");
    EXPECT_EQ(root->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_MOD_ROOT");
    EXPECT_EQ(root->getAttributeString("ATTR_NAME_VARNMOD_VERSION"), "6.30.8.0 2023-10-11");
    EXPECT_EQ(root->SharedThis().get(), root.get());

    DevicePtr controller(new Controller("7"));
    ASSERT_TRUE(root->AddDevice(controller));
    DevicePtr cage(new Cage(1, 2, "1I"));
    ASSERT_TRUE(controller->AddDevice(cage));
    Common::shared_ptr<DiscoverServer> discover(new DiscoverServer());
    discover->productName = "Halden R7";
    EXPECT_TRUE(root->PerformOperation(discover).isSuccess());

    ASSERT_EQ(childrenOf(root).size(), 2u);
    EXPECT_EQ(controller->GetParent().get(), root.get());
    // Compared by address: once attached, the controller uses the very lock object of its root.
    EXPECT_EQ(controller->GetLock().get(), root->GetLock().get());
    // The cage's own part runs its values 1, 2 and "1I" together as "121I" and follows the
    // controller's key. The root's key does not appear in it.
    EXPECT_EQ(cage->getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:7,DC:121I");
    // The server is second because the controller was added before the discovery ran.
    EXPECT_EQ(childrenOf(root)[1]->getAttributeString("ATTR_NAME_UNIQUE_ID"), "SERVER:Halden R7");
}

TEST(ModRoot, EveryNewRootTakesTheNextNumberAndACopyKeepsItsSources) {
    DevicePtr first = newRoot();
    DevicePtr second = newRoot();
    // Holds as long as nothing makes another root between the two calls.
    EXPECT_EQ(numberOf(second), numberOf(first) + 1);
    EXPECT_FALSE(first->IsSameDevice(*second));

    DevicePtr copy = second->Clone();
    EXPECT_EQ(copy->UniqueId(), second->UniqueId());
    EXPECT_EQ(copy->getAttributeString("ATTR_NAME_VARNMOD_VERSION"), "6.30.8.0 2023-10-11");
    EXPECT_TRUE(copy->IsSameDevice(*second));
    EXPECT_TRUE(second->IsSameDevice(*copy));
    EXPECT_FALSE(second->IsSameDevice(*DevicePtr(new Schema::Server())));
    // If second is number n, the next new root must be n + 1. A Clone that drew a number would
    // make it n + 2.
    EXPECT_EQ(numberOf(newRoot()), numberOf(second) + 1) << "the copy took no number";
}

TEST(ModRoot, ACloneOwnsItselfAndGoesWithTheLastPointerToIt) {
    DevicePtr root = newRoot();
    DevicePtr copy = root->Clone();
    // The returned pointer is the sole owner. Had the copy held a counted pointer to itself, the
    // count would start higher and the object would outlive its last user.
    EXPECT_EQ(copy.use_count(), 1);
    DevicePtr again = copy->SharedThis();
    EXPECT_EQ(again.get(), copy.get());
    EXPECT_EQ(copy.use_count(), 2) << "one count for every pointer handed out";

    // A weak pointer adds nothing to the count, so it can tell when the object is gone without
    // keeping it alive.
    std::weak_ptr<Core::Device> watch = copy;
    copy.reset();
    EXPECT_FALSE(watch.expired());
    again.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(root->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_MOD_ROOT");
    EXPECT_EQ(root->SharedThis().get(), root.get());
}

TEST(ModRoot, OnlyOperationsVisitingTheRootReachIt) {
    DevicePtr root = newRoot();
    // The root lets this operation pass without handling it, which shows as a status in the result
    // and not as an exception.
    Common::shared_ptr<DiscoverCages> cages(new DiscoverCages());
    EXPECT_EQ(root->PerformOperation(cages).getAttributeString("ATTR_NAME_STATUS"),
              "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    EXPECT_TRUE(root->PerformOperation(Common::shared_ptr<DiscoverServer>(new DiscoverServer())).isSuccess());
}

TEST(Server, IsKnownByItsExactIdentifier) {
    struct Case {
        const char* first;
        const char* second;
        bool same;
    };
    // Upper and lower case count, and so does a trailing blank. Two servers without a name count
    // as the same one.
    const Case cases[] = {
        {"", "", true},
        {"Halden R7", "Halden R7", true},
        {"Halden R7", "halden r7", false},
        {"Halden R7", "Halden R7 ", false},
    };
    for (const Case& c : cases) {
        Schema::Server first;
        Schema::Server second;
        first.SetIdentifier(c.first);
        second.SetIdentifier(c.second);
        EXPECT_EQ(first.IsSameDevice(second), c.same) << c.first << "|" << c.second;
        EXPECT_EQ(first.UniqueId(), std::string("SERVER:") + c.first);
        EXPECT_EQ(first.GetIdentifier(), c.first);
    }
    Schema::Server unnamed;
    EXPECT_EQ(unnamed.UniqueId(), "SERVER:");
    EXPECT_EQ(unnamed.getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_SERVER");
    EXPECT_FALSE(unnamed.IsSameDevice(*newRoot()));
}

TEST(Server, ARediscoveredServerMergesAndAnotherProductNameAddsOne) {
    DevicePtr root = newRoot();
    Common::shared_ptr<DiscoverServer> discover(new DiscoverServer());
    discover->productName = "Halden R7";
    EXPECT_EQ(root->PerformOperation(discover).getAttributeString("ATTR_NAME_ADDED"), "yes");
    ASSERT_EQ(childrenOf(root).size(), 1u);
    DevicePtr server = childrenOf(root)[0];
    // Marks this very object, so that the checks after the second discovery can tell a merge from
    // a replacement.
    server->setAttribute(Core::Attribute("ATTR_NAME_SLOTS_READ", std::string("4")));

    // The same product name gives an equal identifier, so the root keeps the server it has and the
    // result says "no".
    EXPECT_EQ(root->PerformOperation(discover).getAttributeString("ATTR_NAME_ADDED"), "no");
    ASSERT_EQ(childrenOf(root).size(), 1u);
    EXPECT_EQ(childrenOf(root)[0].get(), server.get());
    EXPECT_EQ(server->getAttributeString("ATTR_NAME_SLOTS_READ"), "4");
    EXPECT_EQ(server->getAttributeString("ATTR_NAME_PRODUCT_NAME"), "Halden R7");

    // Differs from the first name in case alone, which is enough for a second server.
    discover->productName = "HALDEN R7";
    EXPECT_EQ(root->PerformOperation(discover).getAttributeString("ATTR_NAME_ADDED"), "yes");
    ASSERT_EQ(childrenOf(root).size(), 2u);
    EXPECT_EQ(childrenOf(root)[1]->UniqueId(), "SERVER:HALDEN R7");

    EXPECT_TRUE(server->PerformOperation(discover).isSuccess());
    // The same operation object ran on the root three times before, yet the list holds just the
    // one server visited by the last run.
    EXPECT_EQ(discover->visited, std::vector<std::string>{"SERVER:Halden R7"});
}

TEST(Server, ACloneKeepsTheIdentifier) {
    Schema::Server server;
    server.SetIdentifier("Halden R7");
    // Feeds the identifier back into its own setter. The text must survive whether the getter
    // hands out a reference or a copy.
    server.SetIdentifier(server.GetIdentifier());
    DevicePtr copy = server.Clone();
    // Clone returns a base pointer, so the cast proves that the copy is still a Server. The ASSERT
    // below stops the test before a null pointer is used.
    auto* typed = dynamic_cast<Schema::Server*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->GetIdentifier(), "Halden R7");
    EXPECT_TRUE(copy->IsSameDevice(server));
    EXPECT_EQ(copy->UniqueId(), "SERVER:Halden R7");
}

}  // namespace
