/*
 * Checks how searches walk a small device tree and how association operations link devices from
 * the search results. A finder starts at one device, goes in a numbered direction and returns the
 * devices that meet its criteria; an association operation gathers candidates of one type, asks a
 * predicate about them and links those that match. The tests compare identifiers, which shows
 * membership and order together, and measure work with Core::deviceVisits. That counter keeps
 * running, so they use the difference between two readings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "test_devices.h"
#include "varn/core/device_finder.h"

namespace {

using namespace TestTree;
using Core::Attribute;
using Core::AttributeValue;
using Core::DeviceFinder;

std::vector<std::string> ids(const DeviceFinder::Devices& devices) {
    std::vector<std::string> result;
    for (const auto& device : devices) result.push_back(device->UniqueId());
    return result;
}

// root -> C:1 (D:1, D:2), C:2 (D:3); D:2 carries a number attribute as a value.
class FinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearRegistries();
        clearRunLog();
        root = makeRoot();
        c1.reset(new Controller(1));
        c2.reset(new Controller(2));
        root->AddDevice(c1);
        root->AddDevice(c2);
        d1.reset(new Drive(1));
        d2.reset(new Drive(2));
        d3.reset(new Drive(3));
        c1->AddDevice(d1);
        c1->AddDevice(d2);
        c2->AddDevice(d3);
        // This value is stored as a number, unlike the text criterion "5" that is later compared
        // with it.
        d2->setAttribute(Attribute("ATTR_NAME_COUNT", AttributeValue(std::uint32_t{5})));
    }
    void TearDown() override { clearRegistries(); }

    // The fixture holds its own pointer to each device, so one that a test removes from the tree
    // stays alive and can still be examined.
    DevicePtr root, c1, c2, d1, d2, d3;
};

TEST_F(FinderTest, DirectionsGiveTheirDevicesInOrder) {
    struct Case {
        DevicePtr* start;
        std::int32_t direction;
        std::vector<std::string> expected;
    };
    std::string rootId = root->UniqueId();
    // Direction 1 gives the start device and then its ancestors up to the root. Direction 2 gives
    // the start device and its subtree, parents before children and one branch finished before the
    // next. Directions 3 and 0 both give the start device alone. The finders have no criteria
    // here, so no device is filtered out.
    std::vector<Case> cases = {
        {&d2, 1, {"C:1,D:2", "C:1", rootId}},
        {&root, 2, {rootId, "C:1", "C:1,D:1", "C:1,D:2", "C:2", "C:2,D:3"}},
        {&c1, 3, {"C:1"}},
        {&c1, 0, {"C:1"}},
    };
    for (const auto& c : cases) {
        DeviceFinder finder(*c.start);
        DeviceFinder::Devices found;
        finder.findAll(found, c.direction);
        EXPECT_EQ(ids(found), c.expected) << "direction " << c.direction;
    }
}

TEST_F(FinderTest, CriteriaCompareTextsAndAllMustHold) {
    DeviceFinder controllerAbove(d3);
    controllerAbove.addAttribute("ATTR_NAME_TYPE", AttributeValue(kControllerType));
    // The search goes upwards from D:3, past the drive itself, to the first device of the
    // controller type, which is C:2.
    EXPECT_EQ(controllerAbove.find(1).get(), c2.get());

    DeviceFinder byNumberText(root);
    byNumberText.addAttribute("ATTR_NAME_COUNT", AttributeValue("5"));
    EXPECT_EQ(byNumberText.find(2).get(), d2.get()) << "the text 5 matches the number 5";

    DeviceFinder both(root);
    both.addAttribute("ATTR_NAME_TYPE", AttributeValue(kDriveType));
    both.addAttribute("ATTR_NAME_NUMBER", AttributeValue("7"));
    both.addAttribute("ATTR_NAME_NUMBER", AttributeValue("3"));  // replaces 7
    // No drive has number 7, so finding D:3 proves that the second value replaced the first
    // instead of being added to it.
    EXPECT_EQ(both.find(2).get(), d3.get());

    DeviceFinder emptyCriterion(root);
    emptyCriterion.addAttribute("ATTR_NAME_ABSENT", AttributeValue(""));
    EXPECT_FALSE(emptyCriterion.find(2)) << "a missing attribute fails even an empty criterion";

    DeviceFinder downward(c1);
    downward.addAttribute("ATTR_NAME_TYPE", AttributeValue("ATTR_VALUE_TYPE_MOD_ROOT"));
    // The module root lies above C:1, and a downward search does not reach it.
    EXPECT_FALSE(downward.find(2));
}

TEST_F(FinderTest, AStaleDeviceEndsTheWalkButDeletedFindersSeeIt) {
    root->RemoveDevice(c1);  // d1 and d2 stale and detached
    ASSERT_FALSE(d1->IsPresent());
    DevicePtr below(new Drive(8));
    d1->AddDevice(below);
    c2->AddChild(d1);  // a stale device in the tree, as during a reenumeration
    // Added after the stale drive, so that it is the sibling that would go missing if the stale
    // one ended the walk of C:2's children.
    c2->AddDevice(DevicePtr(new Drive(6)));

    DeviceFinder::Devices found;
    DeviceFinder(root).findAll(found, 2);
    EXPECT_EQ(ids(found), (std::vector<std::string>{root->UniqueId(), "C:2", "C:2,D:3", "C:2,D:6"}))
        << "the stale drive and its subtree are skipped, the next sibling is not";

    EXPECT_FALSE(DeviceFinder(d1).find(3)) << "a stale start device is not matched";
    // The two methods of this finder differ: find returns nothing for the stale start device,
    // while findAll gives that device and the drive below it.
    Core::DeletedDeviceFinder deleted(d1);
    EXPECT_FALSE(deleted.find(2)) << "find keeps the presence test";
    found.clear();
    deleted.findAll(found, 2);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.front().get(), d1.get());
    EXPECT_EQ(found.back().get(), below.get());
}

// A search ends at its first match: it visits only the devices before it.
TEST_F(FinderTest, FindVisitsTheDevicesUpToItsFirstMatch) {
    struct Case {
        DevicePtr* start;
        std::int32_t direction;
        const char* attribute;
        const char* value;
        DevicePtr* expected;
        std::uint64_t visits;
    };
    // The count includes the start device and the match. For number 3 the walk is root, C:1, D:1,
    // D:2, C:2, D:3, which makes 6. A search without a match, as in the last row, visits the whole
    // subtree: C:2 and D:3 make 2.
    const std::vector<Case> cases = {
        {&root, 2, "ATTR_NAME_TYPE", kControllerType, &c1, 2},
        {&root, 2, "ATTR_NAME_TYPE", kDriveType, &d1, 3},
        {&root, 2, "ATTR_NAME_NUMBER", "3", &d3, 6},
        {&d2, 1, "ATTR_NAME_TYPE", kControllerType, &c1, 2},
        {&c2, 2, "ATTR_NAME_NUMBER", "1", nullptr, 2},
    };
    for (const Case& c : cases) {
        DeviceFinder finder(*c.start);
        finder.addAttribute(c.attribute, AttributeValue(c.value));
        const std::uint64_t before = Core::deviceVisits();
        DevicePtr found = finder.find(c.direction);
        // A null expected pointer in the table means that nothing should be found.
        EXPECT_EQ(found.get(), c.expected ? c.expected->get() : nullptr) << c.attribute << " " << c.value;
        EXPECT_EQ(Core::deviceVisits() - before, c.visits) << c.attribute << " " << c.value;
    }
}

// An association operation over the finder-built candidates, with a
// predicate chosen per test.
class LinkDrives : public Core::DeviceAssociationOperation {
public:
    LinkDrives() : DeviceAssociationOperation(kDriveType) {}
    std::string nameImpl() const override { return "OPERATION_ASSOCIATION_TEST_LINK"; }
};

class LinkControllers : public Core::DeviceAssociationOperation {
public:
    LinkControllers() : DeviceAssociationOperation(kControllerType) {}
    std::string nameImpl() const override { return "OPERATION_ASSOCIATION_TEST_CONTROLLERS"; }
};

// Accepts a candidate by its number alone and ignores the visited device: number 2 is refused, be
// it a drive or a controller. The direction says who holds the link: 1 the candidate, 2 the
// visited device, 3 both.
class EveryCandidate : public Core::DeviceAssociationOperation::AssociationPredicate {
public:
    explicit EveryCandidate(int direction, std::string name = "ASSOCIATION_TEST")
        : AssociationPredicate(std::move(name), direction) {}
    bool match(DevicePtr, DevicePtr candidate) override {
        return candidate->getAttributeString("ATTR_NAME_NUMBER") != "2";
    }
};

TEST_F(FinderTest, AssociationsLinkOneOrBothWaysAndNeverTwice) {
    LinkDrives operation;
    EveryCandidate both(3);
    // Without a given root the search covers the whole tree below the module root, so D:3 of the
    // other controller is a candidate too. D:2 is refused, and two drives linked both ways give 4.
    EXPECT_EQ(operation.associate(c1, both, DevicePtr()), 4u) << "D:1 and D:3, both ways";
    auto held = c1->GetAssociation("ASSOCIATION_TEST");
    ASSERT_TRUE(held);
    EXPECT_EQ(ids(DeviceFinder::Devices(held->devicesBegin(), held->devicesEnd())),
              (std::vector<std::string>{"C:1,D:1", "C:2,D:3"}));
    EXPECT_TRUE(d3->GetAssociation("ASSOCIATION_TEST")->contains(c1.get()));

    // The return value counts the links made in this call, whether or not they existed before, so
    // it says nothing about how many members an association has.
    EXPECT_EQ(operation.associate(c1, both, DevicePtr()), 4u) << "a link counts again";
    EXPECT_EQ(c1->GetAssociation("ASSOCIATION_TEST")->size(), 2u) << "but lists its member once";
    EXPECT_EQ(d3->GetAssociation("ASSOCIATION_TEST")->size(), 1u);

    EveryCandidate intoCandidate(1, "ASSOCIATION_BACK");
    EXPECT_EQ(operation.associate(c2, intoCandidate, c1), 1u) << "only D:1 below the given root";
    // With direction 1 the link sits in the candidate, so the visited controller must not get an
    // association.
    EXPECT_FALSE(c2->HasAssociation("ASSOCIATION_BACK"));
    EXPECT_TRUE(d1->GetAssociation("ASSOCIATION_BACK")->contains(c2.get()));
}

// The drives of one controller linking, one after another, against the
// controller's drives: the subtree is walked once while the tree stands,
// and the candidates follow every change that a search would see.
TEST_F(FinderTest, AssociationSearchesFollowTheTreeAndWalkItOnceWhileItStands) {
    LinkDrives operation;
    EveryCandidate intoVisited(2, "ASSOCIATION_PEERS");
    auto peers = [&](const DevicePtr& drive) {
        auto association = drive->GetAssociation("ASSOCIATION_PEERS");
        // A device without this association gives an empty list, so a step can expect no peers
        // without a special case.
        return association ? ids(DeviceFinder::Devices(association->devicesBegin(), association->devicesEnd()))
                           : std::vector<std::string>();
    };
    // Links outlast a search, so a drive that is no longer a candidate would stay listed. Clearing
    // first makes the list show the latest search alone.
    auto clear = [&] {
        for (const DevicePtr& device : {d1, d2, d3}) device->ClearAssociations(false);
    };

    LinkControllers controllers;
    EveryCandidate intoVisitedController(2, "ASSOCIATION_CONTROLLERS");
    // These two calls come before the counter is read, as the first search for a root and type may
    // walk the tree.
    operation.associate(d1, intoVisited, c1);
    controllers.associate(d1, intoVisitedController, root);
    std::uint64_t before = Core::deviceVisits();
    // Two searches with different roots and types take turns, so zero visits also shows that
    // neither result pushes the other out.
    for (const DevicePtr& drive : {d2, d1}) {
        operation.associate(drive, intoVisited, c1);
        controllers.associate(drive, intoVisitedController, root);
    }
    EXPECT_EQ(Core::deviceVisits() - before, 0u) << "the same roots and types again: no walk";
    EXPECT_EQ(peers(d2), (std::vector<std::string>{"C:1,D:1"})) << "D:2 itself does not match the predicate";
    auto held = d2->GetAssociation("ASSOCIATION_CONTROLLERS");
    ASSERT_TRUE(held);
    // C:2 is missing because the predicate refuses number 2 for controllers as well.
    EXPECT_EQ(ids(DeviceFinder::Devices(held->devicesBegin(), held->devicesEnd())), std::vector<std::string>{"C:1"});

    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> expected;
    };
    DevicePtr d4(new Drive(4));
    // The steps build on one another: D:4 stays attached until the last one removes it. Changing a
    // type leaves the shape of the tree alone but alters which devices a search by type finds, so
    // a remembered result must follow attribute changes too.
    const std::vector<Step> steps = {
        {"a drive attached", [&] { c1->AddDevice(d4); }, {"C:1,D:1", "C:1,D:4"}},
        {"a drive of another type", [&] { d1->setAttribute(Attribute("ATTR_NAME_TYPE", kControllerType)); },
         {"C:1,D:4"}},
        {"its type back", [&] { d1->setAttribute(Attribute("ATTR_NAME_TYPE", kDriveType)); }, {"C:1,D:1", "C:1,D:4"}},
        {"a drive detached", [&] { c1->RemoveDevice(d4); }, {"C:1,D:1"}},
    };
    for (const Step& step : steps) {
        clear();
        step.change();
        operation.associate(d2, intoVisited, c1);
        EXPECT_EQ(peers(d2), step.expected) << step.what;
        // The second, identical search must cost no visits, so the result is remembered again
        // after each change and not merely dropped.
        before = Core::deviceVisits();
        operation.associate(d2, intoVisited, c1);
        EXPECT_EQ(Core::deviceVisits() - before, 0u) << step.what;
    }

    clear();
    operation.associate(d3, intoVisited, c2);
    EXPECT_EQ(peers(d3), (std::vector<std::string>{"C:2,D:3"})) << "another root: its own drives";
    // Nothing is cleared before this call. D:3 comes first because it was already held from the
    // search under C:2, and D:1 is appended, although a walk of the tree meets D:1 earlier.
    operation.associate(d3, intoVisited, DevicePtr());
    EXPECT_EQ(peers(d3), (std::vector<std::string>{"C:2,D:3", "C:1,D:1"})) << "the whole tree below the module root";
}

TEST_F(FinderTest, AssociateFromDeviceSumsItsPredicatesAndNothingLinksWithoutARoot) {
    LinkDrives operation;
    EveryCandidate first(2, "ASSOCIATION_A");
    EveryCandidate second(2, "ASSOCIATION_B");
    Common::list<Core::DeviceAssociationOperation::AssociationPredicate*> predicates{&first, &second};
    // Each predicate links D:1 and D:3 one way into the controller, so 2 and 2 are summed to 4.
    EXPECT_EQ(operation.associateFromDevice(c2, predicates, DevicePtr()), 4u);
    EXPECT_EQ(c2->GetAssociation("ASSOCIATION_B")->size(), 2u);

    DevicePtr loose(new Controller(9));
    // With no root given the operation has to find the module root above the device. This
    // controller has no parent, so there is nothing to search and no association is created.
    EXPECT_EQ(operation.associate(loose, first, DevicePtr()), 0u) << "no module root above";
    EXPECT_FALSE(loose->HasAssociation("ASSOCIATION_A"));
}

}  // namespace
