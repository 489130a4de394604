/*
 * Checks how a remote volume's key is built from its own attributes and then used to compare
 * volumes. Bare volumes get an identifier, a number, both or neither, and the key is read once
 * without a parent and again below a controller. The comparisons work on volumes that stand in no
 * tree.
 */
#include "varn/schema/remote_volume.h"

#include <gtest/gtest.h>

#include <string>

#include "frame_test_devices.h"

namespace {

using namespace FrameTest;

TEST(RemoteVolume, TheKeyJoinsTheAttributesThatArePresent) {
    struct Case {
        const char* identifier;
        const char* number;
        const char* key;
    } cases[] = {
        {nullptr, nullptr, "RV:"},
        {nullptr, "5", "RV:,V:5"},
        {"600508B1001C3A4F", nullptr, "RV:600508B1001C3A4F"},
        {"600508B1001C3A4F", "5", "RV:600508B1001C3A4F,V:5"},
    };
    for (const Case& c : cases) {
        DevicePtr volume(new Schema::RemoteVolume());
        EXPECT_EQ(volume->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_REMOTE_VOLUME");
        if (c.identifier)
            volume->setAttribute(Core::Attribute("ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", std::string(c.identifier)));
        // The comma belongs to the number part, so a volume with number 5 and no identifier has
        // the key "RV:,V:5".
        if (c.number) volume->setAttribute(Core::Attribute("ATTR_NAME_VOLUME_NUMBER", std::string(c.number)));
        EXPECT_EQ(volume->UniqueId(), c.key);

        DevicePtr root = newRoot();
        DevicePtr controller(new Controller("7"));
        ASSERT_TRUE(root->AddDevice(controller));
        ASSERT_TRUE(controller->AddDevice(volume));
        EXPECT_EQ(volume->UniqueId(), c.key) << "no key from above";
    }
}

TEST(RemoteVolume, VolumesWithEqualKeysAreTheSame) {
    auto volume = [](const char* number) {
        DevicePtr device(new Schema::RemoteVolume());
        device->setAttribute(Core::Attribute("ATTR_NAME_VOLUME_NUMBER", std::string(number)));
        return device;
    };
    EXPECT_TRUE(volume("1")->IsSameDevice(*volume("1")));
    EXPECT_FALSE(volume("1")->IsSameDevice(*volume("2")));
    // The adapter is built from the very text of volume 1's key, yet a device of another type is
    // not the same.
    EXPECT_FALSE(volume("1")->IsSameDevice(*DevicePtr(new Adapter("RV:,V:1"))));
}

}  // namespace
