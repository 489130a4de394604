/*
 * Checks that a tape drive is identified by its device number below the nearest controller or
 * adapter. The SCSI address plays no part in that identity: a drive found again with another
 * address is merged into the existing one, which keeps its own address and attributes.
 */
#include "varn/schema/tape_drive.h"

#include <gtest/gtest.h>

#include "frame_test_devices.h"

namespace {

using namespace FrameTest;

TEST(TapeDrive, BelowADriveCageTheKeyIsTheControllersWithTheDeviceNumber) {
    DevicePtr root = newRoot();
    DevicePtr controller(new Controller("7"));
    ASSERT_TRUE(root->AddDevice(controller));
    // The cage stands between controller and tape drive but adds nothing to the key, which stays
    // AC:7,TD:17.
    DevicePtr cage(new Cage(1, 2, "1I"));
    ASSERT_TRUE(controller->AddDevice(cage));
    DevicePtr tape(new Schema::TapeDrive("address", 17));
    EXPECT_EQ(tape->getAttributeString("ATTR_NAME_DEVICE_NUMBER"), "17");
    EXPECT_EQ(tape->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_TAPE_DRIVE");
    ASSERT_TRUE(cage->AddDevice(tape));
    EXPECT_EQ(tape->UniqueId(), "AC:7,TD:17");
    EXPECT_EQ(dynamic_cast<Schema::TapeDrive&>(*tape).GetDeviceNumber(), 17);

    DevicePtr adapter(new Adapter("H"));
    ASSERT_TRUE(root->AddDevice(adapter));
    // 65535 is the largest 16-bit value; kept in a signed 16-bit number it would come out as -1.
    DevicePtr behindAdapter(new Schema::TapeDrive("address", 65535));
    ASSERT_TRUE(adapter->AddDevice(behindAdapter));
    EXPECT_EQ(behindAdapter->UniqueId(), "HBA:H,TD:65535");
}

TEST(TapeDrive, ARediscoveredTapeDriveKeepsTheAttributesItsNewerCopyLacks) {
    DevicePtr root = newRoot();
    DevicePtr controller(new Controller("7"));
    ASSERT_TRUE(root->AddDevice(controller));
    DevicePtr tape(new Schema::TapeDrive("old", 17));
    tape->setAttribute(Core::Attribute("ATTR_NAME_FIRMWARE_REVISION", std::string("B4D1")));
    ASSERT_TRUE(controller->AddDevice(tape));
    EXPECT_FALSE(controller->AddDevice(DevicePtr(new Schema::TapeDrive("new", 17))));
    // Same address text as the refused copy but number 18, so it becomes a second child.
    ASSERT_TRUE(controller->AddDevice(DevicePtr(new Schema::TapeDrive("new", 18))));

    ASSERT_EQ(childrenOf(controller).size(), 2u);
    EXPECT_EQ(tape->getAttributeString("ATTR_NAME_FIRMWARE_REVISION"), "B4D1");
    EXPECT_EQ(dynamic_cast<Schema::TapeDrive&>(*tape).scsiAddress(), "old") << "no member is taken over";
}

}  // namespace
