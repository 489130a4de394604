/*
 * Checks that a task is keyed by its name below the array controller and that a second task of
 * that name is merged into the first. The key depends on the parent, so a task that has not been
 * added yet answers with the placeholder xxx.
 */
#include "varn/schema/tasks.h"

#include <gtest/gtest.h>

#include <string>

#include "frame_test_devices.h"

namespace {

using namespace FrameTest;

TEST(Tasks, XxxAloneThenKeyedBelowTheArrayControllerByItsName) {
    DevicePtr root = newRoot();
    DevicePtr controller(new Controller("7"));
    ASSERT_TRUE(root->AddDevice(controller));
    DevicePtr task(new Schema::Tasks("controller address", "SurfaceScan"));
    EXPECT_EQ(task->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_TASK");
    EXPECT_EQ(task->UniqueId(), "xxx");
    ASSERT_TRUE(controller->AddDevice(task));
    EXPECT_EQ(task->UniqueId(), "AC:7,Task:SurfaceScan");

    // The address differs from the first task's, so the match rests on the name, and the merge
    // carries the new status over.
    DevicePtr again(new Schema::Tasks("", "SurfaceScan"));
    again->setAttribute(Core::Attribute("ATTR_NAME_STATUS", std::string("ATTR_VALUE_STATUS_RUNNING")));
    EXPECT_FALSE(controller->AddDevice(again));
    ASSERT_EQ(childrenOf(controller).size(), 1u);
    EXPECT_EQ(task->getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_RUNNING");
    EXPECT_FALSE(Schema::Tasks("", "surfacescan").IsSameDevice(*task)) << "names compare exactly";
}

}  // namespace
