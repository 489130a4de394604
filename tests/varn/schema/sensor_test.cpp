/*
 * Checks that a sensor's key joins the controller above it with the sensor's own number. Without a
 * parent there is a fixed placeholder, so the key is read before and after the sensor joins the
 * tree. Adding an equal sensor updates the one already there.
 */
#include "varn/schema/sensor.h"

#include <gtest/gtest.h>

#include "frame_test_devices.h"
#include "varn/schema/failed_array_controller.h"

namespace {

using namespace FrameTest;

TEST(Sensor, XxxAloneThenKeyedBelowTheArrayControllerByItsNumber) {
    DevicePtr root = newRoot();
    DevicePtr controller(new Controller("7"));
    ASSERT_TRUE(root->AddDevice(controller));
    DevicePtr sensor(new Schema::Sensor("controller address", 3));
    EXPECT_EQ(sensor->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_SENSOR");
    EXPECT_EQ(sensor->UniqueId(), "xxx");
    ASSERT_TRUE(controller->AddDevice(sensor));
    EXPECT_EQ(sensor->UniqueId(), "AC:7,Sensor:3");

    DevicePtr failed(new Schema::FailedArrayController("F"));
    ASSERT_TRUE(root->AddDevice(failed));
    // Number 0 is an ordinary sensor number and shows in the key; the prefix follows the kind of
    // controller, here FAC instead of AC.
    DevicePtr underFailed(new Schema::Sensor("", 0));
    ASSERT_TRUE(failed->AddDevice(underFailed));
    EXPECT_EQ(underFailed->UniqueId(), "FAC:F,Sensor:0");
}

TEST(Sensor, ARediscoveredSensorWithTheSameNumberIsMerged) {
    DevicePtr root = newRoot();
    DevicePtr controller(new Controller("7"));
    ASSERT_TRUE(root->AddDevice(controller));
    DevicePtr sensor(new Schema::Sensor("", 3));
    ASSERT_TRUE(controller->AddDevice(sensor));
    DevicePtr again(new Schema::Sensor("", 3));
    again->setAttribute(Core::Attribute("ATTR_NAME_SENSOR_CURRENT_VALUE", std::string("41")));
    // False means that no child was added, but the value set on the second object is now on the
    // first.
    EXPECT_FALSE(controller->AddDevice(again));
    ASSERT_TRUE(controller->AddDevice(DevicePtr(new Schema::Sensor("", 4))));

    ASSERT_EQ(childrenOf(controller).size(), 2u);
    EXPECT_EQ(sensor->getAttributeString("ATTR_NAME_SENSOR_CURRENT_VALUE"), "41");
    EXPECT_EQ(dynamic_cast<Schema::Sensor&>(*sensor->Clone()).GetSensorNumber(), 3);
}

}  // namespace
