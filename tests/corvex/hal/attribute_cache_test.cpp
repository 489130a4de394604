// The attribute cache of the bridge: hits and misses, empty values that
// ask again, the adapter type of host bus adapters, clearing by refresh and
// reenumeration, the empty-key exception, numbers, and the two diagnostics.
#include <gtest/gtest.h>

#include <string>

#include "bridge_fixture.h"
#include "varn/core/device.h"

namespace bridgetest {
namespace {

class AttributeCache : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        server() = {
            {kController,
             "ctrl",
             {{kAdapterType, kVorel}, {"ATTR_NAME_FIRMWARE_VERSION", "4.11"}},
             nullptr,
             {{kDrive, "pd", {{kDeviceNumber, "1"}, {"ATTR_NAME_BIG", "281474976710656"}, {"ATTR_NAME_WORD", "x5"}}}}},
            {kHba, "csmi", {{kAdapterType, kCsmi}, {kSubsystemId, "1"}}},
            {kHba, "nvme", {{kAdapterType, kNvme}, {kSubsystemId, "1"}}},
            {kHba, "plain", {{kSubsystemId, "1"}}},
            {kHba, "vorel", {{kAdapterType, kVorel}, {kSubsystemId, "1"}}},
            {kHba, "A", {{"k1", "x"}, {kSubsystemId, "1"}}},
            {kHba, "BB", {{"key", "y"}, {kSubsystemId, "1"}}},
        };
        start();
    }
};

TEST_F(AttributeCache, RepeatedReadsAreAnsweredFromTheCacheAndEmptyValuesAskAgain) {
    EXPECT_EQ(bridge->GetAttribute("ctrl", bridge->CtrlAttrFirmware), "4.11");
    EXPECT_EQ(bridge->GetAttribute("ctrl", bridge->CtrlAttrFirmware), "4.11");
    EXPECT_EQ(bridge->getCacheHits(), 1u);
    EXPECT_EQ(bridge->getCacheMisses(), 1u);

    EXPECT_EQ(bridge->GetAttribute("ctrl", bridge->CtrlAttrSerialNumber), "");
    EXPECT_EQ(bridge->GetAttribute("ctrl", bridge->CtrlAttrSerialNumber), "");
    EXPECT_EQ(bridge->getCacheMisses(), 3u);
    EXPECT_EQ(bridge->attributeCacheStatistics(),
              "Devices with cached attributes: 1\n"
              "Total cached attributes:        2\n"
              "Total cache size (B):           4\n"
              "Cache hits:                     1\n"
              "Cache misses:                   3\n");

    // A read for a device that is not there leaves an empty entry too.
    EXPECT_EQ(bridge->GetAttribute("no-such-device", bridge->AttrType), "");
    EXPECT_NE(bridge->attributeCacheStatistics().find("Devices with cached attributes: 2\n"), std::string::npos);
}

// A library attribute the device lacks is remembered as missing, but every
// read answers what asking the library would: once the library device has
// the attribute (stored by an operation, or found again by a
// reenumeration) it is read.
// Each read of the missing value counts as a miss.
TEST_F(AttributeCache, AMissingAttributeReadsAsTheLibraryStandsNow) {
    const std::string serial = bridge->translateKey(bridge->CtrlAttrSerialNumber);
    for (int read = 0; read < 3; ++read) EXPECT_EQ(bridge->GetAttribute("ctrl", bridge->CtrlAttrSerialNumber), "");
    bridge->findLibraryDevice("ctrl")->setAttribute(Core::Attribute(serial, "ZR0001"));
    EXPECT_EQ(bridge->GetAttribute("ctrl", bridge->CtrlAttrSerialNumber), "ZR0001");
    EXPECT_EQ(bridge->getCacheMisses(), 4u);
    EXPECT_EQ(bridge->getCacheHits(), 0u);

    // Another device's change counts as well: the library is asked again.
    EXPECT_EQ(bridge->GetAttribute("pd", "ATTR_NAME_LATER"), "");
    bridge->findLibraryDevice("csmi")->setAttribute(Core::Attribute("ATTR_NAME_OTHER", "1"));
    bridge->findLibraryDevice("pd")->setAttribute(Core::Attribute("ATTR_NAME_LATER", "now"));
    EXPECT_EQ(bridge->GetAttribute("pd", "ATTR_NAME_LATER"), "now");

    // A reenumeration from the root's id empties the root's entries only;
    // the controller, found again, brings what the server now reports.
    EXPECT_EQ(bridge->GetAttribute("ctrl", "ATTR_NAME_MODEL_YEAR"), "");
    server()[0].attributes["ATTR_NAME_MODEL_YEAR"] = "2026";
    bridge->Reenumerate("");
    EXPECT_EQ(bridge->GetAttribute("ctrl", "ATTR_NAME_MODEL_YEAR"), "2026");

    // The type of a device that is not there reads empty every time, and
    // the device's appearance is seen.
    EXPECT_EQ(bridge->GetAttribute("late", bridge->AttrType), "");
    EXPECT_EQ(bridge->GetAttribute("late", bridge->AttrType), "");
    server().push_back({kHba, "late", {{kAdapterType, kCsmi}, {kSubsystemId, "1"}}});
    bridge->Reenumerate("ctrl");
    EXPECT_EQ(bridge->GetAttribute("late", bridge->AttrType), "") << "only the controller was reenumerated";
    bridge->Reenumerate();
    EXPECT_EQ(bridge->GetAttribute("late", bridge->AttrType), kCsmi);
}

TEST_F(AttributeCache, AHostBusAdapterReadsAsItsAdapterType) {
    EXPECT_EQ(bridge->GetAttribute("csmi", bridge->AttrType), kCsmi);
    EXPECT_EQ(bridge->GetAttribute("nvme", bridge->AttrType), kNvme);
    EXPECT_EQ(bridge->GetAttribute("plain", bridge->AttrType), kGeneric);
    EXPECT_EQ(bridge->GetAttribute("vorel", bridge->AttrType), kGeneric);
    EXPECT_EQ(bridge->GetAttribute("ctrl", bridge->AttrType), kController);
    // The adapter type was read through the cache (a nested miss each), and
    // the refined type is what is cached.
    EXPECT_EQ(bridge->getCacheMisses(), 9u);
    EXPECT_EQ(bridge->GetAttribute("csmi", bridge->AttrType), kCsmi);
    EXPECT_EQ(bridge->getCacheHits(), 1u);
    // The registered text of the type identifier is an ordinary attribute.
    EXPECT_EQ(bridge->GetAttribute("csmi", "::hal::STORAGE_API::AttrType"), kHba);
}

TEST_F(AttributeCache, RefreshAndReenumerationEmptyTheCache) {
    bridge->GetAttribute("ctrl", bridge->CtrlAttrFirmware);
    bridge->GetAttribute("pd", bridge->PhysicalDriveAttrDeviceNumber);
    bridge->Refresh("pd");
    EXPECT_NE(bridge->attributeCacheStatistics().find("Devices with cached attributes: 2\n"
                                                      "Total cached attributes:        1\n"),
              std::string::npos);
    // A device never read gets an empty entry.
    bridge->Refresh("csmi");
    EXPECT_NE(bridge->attributeCacheStatistics().find("Devices with cached attributes: 3\n"), std::string::npos);
    // An unknown device: the entry is made and emptied, then the refresh throws.
    EXPECT_THROW(bridge->Reenumerate("no-such-device"), hal::StorageApiVarn::FailedInitializeLibraryException);
    EXPECT_NE(bridge->attributeCacheStatistics().find("Devices with cached attributes: 4\n"), std::string::npos);

    bridge->GetAttribute("ctrl", bridge->CtrlAttrFirmware);
    EXPECT_EQ(bridge->getCacheHits(), 1u);
    bridge->Reenumerate("ctrl");
    bridge->GetAttribute("ctrl", bridge->CtrlAttrFirmware);
    EXPECT_EQ(bridge->getCacheHits(), 1u);
    bridge->Refresh();
    EXPECT_NE(bridge->attributeCacheStatistics().find("Devices with cached attributes: 0\n"), std::string::npos);
    bridge->GetAttribute("ctrl", bridge->CtrlAttrFirmware);
    bridge->Reenumerate();
    EXPECT_NE(bridge->attributeCacheStatistics().find("Devices with cached attributes: 0\n"), std::string::npos);
}

TEST_F(AttributeCache, AnEmptyKeyIsRefused) {
    try {
        bridge->GetAttribute("ctrl", "");
        FAIL() << "an empty key was read";
    } catch (const hal::StorageApiExtension<hal::StorageApiVarn>::InvalidAttributeIdentiferException& e) {
        EXPECT_EQ(e.message(), "Invalid/uninitialized attribute identifier");
        EXPECT_EQ(e.detail(), "Attribute uninitialized. May have asked for: ");
        EXPECT_EQ(e.getStatus(), 0);
    }
    EXPECT_EQ(bridge->getCacheMisses(), 0u);
    EXPECT_NE(bridge->attributeCacheStatistics().find("Devices with cached attributes: 0\n"), std::string::npos);
}

TEST_F(AttributeCache, ReadsACachedValueAsANumber) {
    EXPECT_EQ(bridge->attributeAsNumber("pd", "ATTR_NAME_BIG"), std::uint64_t{1} << 48);
    EXPECT_EQ(bridge->attributeAsNumber("pd", "ATTR_NAME_WORD"), 0u);
    EXPECT_EQ(bridge->attributeAsNumber("pd", "ATTR_NAME_NONE"), 0u);
    EXPECT_EQ(bridge->attributeAsNumber("pd", bridge->PhysicalDriveAttrDeviceNumber), 1u);
}

TEST_F(AttributeCache, DumpsTheCacheAlignedAndSorted) {
    bridge->GetAttribute("BB", "key");
    bridge->GetAttribute("A", "k1");
    std::string text = "old";
    bridge->dumpAttributeCache(text);
    EXPECT_EQ(text, "[A][k1]   => x\n[BB][key] => y");
    bridge->Refresh();
    bridge->dumpAttributeCache(text);
    EXPECT_EQ(text, "");
}

TEST_F(AttributeCache, TheOneBridgeIsPublishedByItsCreation) {
    bridge.reset();
    EXPECT_EQ(hal::StorageApiExtension<hal::StorageApiVarn>::instance(), nullptr);
    auto* created = hal::StorageApiExtension<hal::StorageApiVarn>::createInstance();
    EXPECT_EQ(hal::StorageApiExtension<hal::StorageApiVarn>::instance(), created);
    created->Reenumerate();
    EXPECT_EQ(created->GetAttribute("csmi", created->AttrType), kCsmi);
    delete created;
    EXPECT_EQ(hal::StorageApiExtension<hal::StorageApiVarn>::instance(), nullptr);
}

}  // namespace
}  // namespace bridgetest
