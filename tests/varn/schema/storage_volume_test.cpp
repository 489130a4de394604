/*
 * Checks how a storage volume derives its identifier, how two volumes are compared, and what a
 * merge changes. The identifier is settled at construction from the given identifier, the serial
 * or the address, and then joined with the drive access name to form the key below the parent. The
 * comparison uses the same two parts but trims the access name, so a volume can match an existing
 * one whose key is spelled differently.
 */
#include "varn/schema/storage_volume.h"

#include <gtest/gtest.h>

#include <string>

#include "address_text.h"
#include "frame_test_devices.h"

namespace {

using namespace FrameTest;
using SchemaTest::addressText;

// The CHK_ value in the first test is the CRC of this exact text; a change to one of these fields
// means working out that number again.
const std::string diskAddress = addressText({{3, "SCSI\\DISK&VEN_KAVEL\\4&1F&0&000"},
                                             {4, "\\\\?\\scsi#disk&ven_kavel#4&1f#{53f56307}"},
                                             {19, "2"},
                                             {20, "5"}});

TEST(StorageVolume, AVolumeWithoutAnIdentifierFallsBackToItsSerialOrTheCrcOfItsAddress) {
    // The address's CRC-32 (zlib) worked out apart from the library.
    struct Case {
        const char* identifier;
        const char* serial;
        const char* kept;
    } cases[] = {
        {"600508B1001C3A4F", "  AB12  ", "600508B1001C3A4F"},
        {"", "  AB12  ", "VSN_AB12"},
        {"", "   ", "VSN_"},
        {"", "", "CHK_2707888166"},
    };
    for (const Case& c : cases) {
        DevicePtr root = newRoot();
        DevicePtr controller(new Controller("7"));
        ASSERT_TRUE(root->AddDevice(controller));
        // The typed pointer is kept for GetUniqueIdentifier; the DevicePtr made from it below owns
        // the volume.
        auto* volume = new Schema::StorageVolume(diskAddress, c.identifier, "KV LOGICAL VOLUME", c.serial,
                                                 "\\\\.\\PhysicalDrive2");
        DevicePtr device(volume);
        EXPECT_EQ(volume->GetUniqueIdentifier(), c.kept);
        EXPECT_EQ(device->getAttributeString("ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER"), c.identifier) << "as given";
        EXPECT_EQ(device->getAttributeString("ATTR_NAME_VOLUME_MODEL"), "KV LOGICAL VOLUME");
        EXPECT_EQ(device->getAttributeString("ATTR_NAME_VOLUME_SERIAL_NUMBER"), c.serial);
        EXPECT_EQ(device->getAttributeString("ATTR_NAME_DRIVE_ACCESS_NAME"), "\\\\.\\PhysicalDrive2");
        ASSERT_TRUE(controller->AddDevice(device));
        // Identifier and access name are joined without a separator.
        EXPECT_EQ(device->UniqueId(), std::string("AC:7,SV:") + c.kept + "\\\\.\\PhysicalDrive2");
        EXPECT_EQ(dynamic_cast<Schema::StorageVolume&>(*device->Clone()).GetUniqueIdentifier(), c.kept);
    }
}

TEST(StorageVolume, AccessNamesCompareTrimmedButTheKeyKeepsThemAsGiven) {
    DevicePtr root = newRoot();
    DevicePtr adapter(new Adapter("H"));
    ASSERT_TRUE(root->AddDevice(adapter));
    DevicePtr volume(new Schema::StorageVolume(diskAddress, "X", "M", "S", "A"));
    ASSERT_TRUE(adapter->AddDevice(volume));
    EXPECT_EQ(volume->UniqueId(), "HBA:H,SV:XA");

    // Model and serial differ here but do not count, because the identifier X was given.
    Schema::StorageVolume padded(diskAddress, "X", "other model", "other serial", " A\t");
    EXPECT_TRUE(padded.IsSameDevice(*volume));
    EXPECT_FALSE(Schema::StorageVolume(diskAddress, "Y", "M", "S", "A").IsSameDevice(*volume));
    EXPECT_FALSE(Schema::StorageVolume(diskAddress, "X", "M", "S", "B").IsSameDevice(*volume));
    EXPECT_FALSE(volume->IsSameDevice(*DevicePtr(new Adapter("X"))));

    EXPECT_FALSE(adapter->AddDevice(DevicePtr(new Schema::StorageVolume(diskAddress, "X", "M", "S", " A\t"))));
    ASSERT_EQ(childrenOf(adapter).size(), 1u);
    EXPECT_EQ(volume->UniqueId(), "HBA:H,SV:XA") << "the existing volume keeps its members";
    // After the merge the attribute reads as the newer copy gave it, while the key still uses the
    // member A.
    EXPECT_EQ(volume->getAttributeString("ATTR_NAME_DRIVE_ACCESS_NAME"), " A\t") << "the merge brings the attributes";
}

TEST(StorageVolume, TheAddressFallbackIsTheSameForTheSameAddress) {
    Schema::StorageVolume first(diskAddress, "", "M", "", "A");
    Schema::StorageVolume second(diskAddress, "", "M", "", "A");
    // Only the address differs, by one character, so a different CRC is what separates this volume
    // from the others.
    Schema::StorageVolume elsewhere(diskAddress + "1", "", "M", "", "A");
    EXPECT_EQ(first.GetUniqueIdentifier(), second.GetUniqueIdentifier());
    EXPECT_TRUE(second.IsSameDevice(first));
    EXPECT_FALSE(elsewhere.IsSameDevice(first));
}

}  // namespace
