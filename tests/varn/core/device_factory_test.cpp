/*
 * Checks the process-wide root that the device factory hands out, and the tree dump written after
 * a reenumeration. The factory depends on a registered root class, makes its root on the first
 * successful request and returns that same object from then on. Because this outlives a single
 * test, factoryUsed records whether the root may exist already, and the tests adjust what they
 * expect to it.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <cstdio>
#include "platform/process.h"
#include "test_devices.h"
#include "varn/core/device_factory.h"
#include "varn/core/module_state.h"
#include "varn/core/visitor_debug_xml.h"

namespace {

using namespace TestTree;

// The factory's root is made once per process; a repeated run of these tests
// finds it made already.
bool factoryUsed = false;

TEST(DeviceFactoryTest, WithoutARootClassTheFactoryMakesNothing) {
    Core::setRootClass(Core::RootClass());
    DevicePtr root = makeRoot();
    EXPECT_FALSE(Core::isRootDevice(*root));
    // Without a root class the factory gives nothing, but a root made earlier in the process would
    // still be returned, so the check applies only before first use.
    if (!factoryUsed) {
        EXPECT_FALSE(Core::DeviceFactory().getRoot());
    }

    useTestRootClass();
    EXPECT_TRUE(Core::isRootDevice(*root));
    EXPECT_FALSE(Core::isRootDevice(*DevicePtr(new Controller(1))));
}

TEST(DeviceFactoryTest, TheRootIsMadeAndRefreshedOnceAndSharedAfterwards) {
    clearRegistries();
    useTestRootClass();
    clearRunLog();
    DeviceOperationRegistry<Root>::operations().push_back(
        OperationPtr(new RecordingOperation("OPERATION_READ_TEST_ROOT", DeviceOperation::KindRead, 7)));

    // Read before the flag is set, since the very next request may make the root. The run log was
    // cleared above, so it shows what that request ran.
    bool firstCall = !factoryUsed;
    factoryUsed = true;
    DevicePtr first = Core::DeviceFactory().getRoot();
    DevicePtr second = Core::DeviceFactory().getRoot();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_MOD_ROOT");
    EXPECT_EQ(first->SharedThis().get(), first.get());
    if (firstCall) {
        // Two requests were made but one run is logged: the first refreshes the new root and the
        // second just returns it.
        EXPECT_EQ(runLog(), std::vector<std::string>{"OPERATION_READ_TEST_ROOT@" + first->UniqueId() + "#1"});
        EXPECT_TRUE(first->HasOperation("OPERATION_READ_TEST_ROOT"));
    } else {
        EXPECT_TRUE(runLog().empty());
    }
    clearRegistries();
}

TEST(DeviceFactoryTest, WithTheTreeDumpOnEveryReenumerationRewritesTheWholeTreeBesideTheExecutable) {
    clearRegistries();
    useTestRootClass();
    // This test asks the factory for its root as well, so a later repetition must not expect a
    // first call.
    factoryUsed = true;
    std::string path = platform::executablePath() + ".xml";
    {
        std::ofstream old(path);
        // Seeds the file so that a dump which appended, or wrote nothing, would fail the
        // comparison below.
        old << "old content that must go\n";
    }
    Core::setTreeDumpEnabled(true);
    DevicePtr other = makeRoot();  // not the factory's root
    Device::Results results;
    Device::ReenumeratePredicate predicate;
    // The pass runs on a separate root, yet the file must show the factory's tree. The last check
    // confirms this by looking for the other root's id in the text.
    other->Reenumerate(results, predicate);
    // The switch is global, so it is turned off before the comparison; later passes in this
    // process then write no file.
    Core::setTreeDumpEnabled(false);

    std::ifstream in(path);
    std::stringstream written;
    written << in.rdbuf();
    Common::shared_ptr<MemoryStream> expected(new MemoryStream());
    VisitorDebugXML(expected).visit(*Core::DeviceFactory().getRoot());
    EXPECT_EQ(written.str(), expected->text());
    EXPECT_EQ(written.str().find(other->UniqueId()), std::string::npos);
    std::remove(path.c_str());
}

}  // namespace
