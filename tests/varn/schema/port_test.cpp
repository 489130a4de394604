/*
 * Checks the key of a port before and after it is attached, which devices can own it, and how a
 * rediscovered port merges. The key is worked out from the owner found above the port, so the same
 * port object reads differently once it hangs in a tree.
 */
#include "varn/schema/port.h"

#include <gtest/gtest.h>

#include "frame_test_devices.h"
#include "varn/schema/failed_array_controller.h"

namespace {

using namespace FrameTest;

TEST(Port, TheKeyIsXxxAloneAndFollowsTheArrayControllerOnceAttached) {
    struct Case {
        std::uint16_t number;
        const char* key;
    } cases[] = {{1, "AC:7,Port:1"}, {0, "AC:7,Port:0"}, {65535, "AC:7,Port:65535"}};
    for (const Case& c : cases) {
        DevicePtr root = newRoot();
        DevicePtr controller(new Controller("7"));
        ASSERT_TRUE(root->AddDevice(controller));
        DevicePtr port(new Schema::Port("ignored", c.number));
        // Before it is attached, the port gives this fixed text whatever its number, so it cannot
        // serve to tell ports apart.
        EXPECT_EQ(port->UniqueId(), "xxx");
        EXPECT_EQ(port->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_PORT");
        ASSERT_TRUE(controller->AddDevice(port));
        EXPECT_EQ(port->UniqueId(), c.key);
    }
}

TEST(Port, OnlyArrayControllersOwnPortsAndAFailedOneWhenNoneStandsAbove) {
    DevicePtr root = newRoot();
    DevicePtr failed(new Schema::FailedArrayController("A"));
    ASSERT_TRUE(root->AddDevice(failed));
    DevicePtr port(new Schema::Port("", 2));
    ASSERT_TRUE(failed->AddDevice(port));
    EXPECT_EQ(port->UniqueId(), "FAC:A,Port:2");

    DevicePtr adapter(new Adapter("H"));
    ASSERT_TRUE(root->AddDevice(adapter));
    DevicePtr adapterPort(new Schema::Port("", 2));
    ASSERT_TRUE(adapter->AddDevice(adapterPort));
    // Attached but without an owner the key is empty, and no longer the fixed text of an
    // unattached port.
    EXPECT_EQ(adapterPort->UniqueId(), "") << "an adapter owns no port";
}

TEST(Port, ARediscoveredPortMergesByNumberAndKeepsItsOtherAttributes) {
    DevicePtr root = newRoot();
    DevicePtr controller(new Controller("7"));
    ASSERT_TRUE(root->AddDevice(controller));
    DevicePtr port(new Schema::Port("", 1));
    port->setAttribute(Core::Attribute("ATTR_NAME_PORT_NAME", std::string("1I")));
    ASSERT_TRUE(controller->AddDevice(port));
    // An equal number merges into the first port and adds no child. Its name survives although the
    // newer copy has none.
    EXPECT_FALSE(controller->AddDevice(DevicePtr(new Schema::Port("", 1))));
    ASSERT_TRUE(controller->AddDevice(DevicePtr(new Schema::Port("", 2))));
    ASSERT_EQ(childrenOf(controller).size(), 2u);
    EXPECT_EQ(port->getAttributeString("ATTR_NAME_PORT_NAME"), "1I");
    EXPECT_EQ(dynamic_cast<Schema::Port&>(*port->Clone()).GetPortNumber(), 1);
}

}  // namespace
