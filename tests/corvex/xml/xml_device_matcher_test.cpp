/*
 * Checks how rules written as XML are matched against devices held in memory. Each rule text is
 * parsed into a document, whose root element is handed to a matcher that is then asked about one
 * device. The fixture supplies a controller and two drives that share one storage, which holds the
 * attribute symbols the rules may name. Rules either compare firmware revisions or compare two
 * operands, and an unknown symbol ends the match with an exception whose exact text is checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "memory_devices.h"
#include "corvex/xml/xml_device_matcher.h"
#include "corvex/xml/xml_handler_base.h"

namespace {

using hal::DeviceBase;
using testsupport::MemoryDevice;
using testsupport::MemoryStorageApi;
using Xml::XmlDeviceMatcher;

class DeviceMatcherTest : public ::testing::Test {
protected:
    DeviceMatcherTest()
        : storage({"PhysicalDriveAttrVendor", "PhysicalDriveAttrVendorValueZJ", "PhysicalDriveAttrInterface",
                   "CtrlAttrStatus"}),
          controller("ctrl", &storage, DeviceBase::TypeArrayController),
          makerDrive("drive-1", &storage, DeviceBase::TypePhysicalDrive),
          otherDrive("drive-2", &storage, DeviceBase::TypeNonVorelPhysicalDrive) {
        controller.firmware = "1.50";
        makerDrive.firmware = "ZJD4";
        makerDrive.set("PhysicalDriveAttrVendor", "PhysicalDriveAttrVendorValueZJ", true);
        makerDrive.set("PhysicalDriveAttrInterface", "SAS");
        otherDrive.firmware = "D4";
        otherDrive.set("PhysicalDriveAttrVendor", "OTHER");
    }

    // The document is declared before the matcher, which is given the address of its root element,
    // so it outlives the matcher. Both are built anew on each call, so no state passes from one
    // rule to the next.
    bool match(const std::string& rule, DeviceBase* device) {
        Xml::XmlHandlerBase doc;
        doc.parse(rule);
        XmlDeviceMatcher matcher(&doc.getElement("/"));
        return matcher.match(device);
    }

    std::string failure(const std::string& rule, DeviceBase* device) {
        try {
            match(rule, device);
        } catch (const std::exception& e) {
            return e.what();
        }
        // Reached whenever nothing was thrown: the match result is dropped, so a rule that
        // compares false gives this text too.
        return "(matched)";
    }

    // Declared before the devices, which are given its address: members are built in this order
    // and destroyed in reverse, so the storage outlives them.
    MemoryStorageApi storage;
    MemoryDevice controller;
    MemoryDevice makerDrive;
    MemoryDevice otherDrive;
};

TEST_F(DeviceMatcherTest, FirmwareNodesCompareWithTheDeviceFirmware) {
    struct Case {
        const char* rule;
        bool expected;
    };
    // The parts between the dots compare as whole numbers: against 1.50, 1.100 is later (100 over
    // 50) and 1.9 earlier (9 under 50). A missing part counts as zero, so 1.50.0 is equal, while
    // 1.5 is not.
    const Case onController[] = {
        {"<firmware_ge>1.50</firmware_ge>", true}, {"<firmware_gt>1.50</firmware_gt>", false},
        {"<firmware_eq>1.50.0</firmware_eq>", true}, {"<firmware_ne>1.5</firmware_ne>", true},
        {"<firmware_lt>1.100</firmware_lt>", true}, {"<firmware_le>1.49</firmware_le>", false},
        {"<firmware_gt>1.9</firmware_gt>", true},
    };
    for (const Case& c : onController) EXPECT_EQ(match(c.rule, &controller), c.expected) << c.rule;

    // The maker's drives read revisions by the drive rules: ZJD4 is D4, and
    // D5 is later. Other drives read dotted numbers: D4 is 4, like E4.
    EXPECT_TRUE(match("<firmware_eq>D4</firmware_eq>", &makerDrive));
    EXPECT_TRUE(match("<firmware_lt>D5</firmware_lt>", &makerDrive));
    EXPECT_FALSE(match("<firmware_eq>E4</firmware_eq>", &makerDrive));
    EXPECT_TRUE(match("<firmware_eq>E4</firmware_eq>", &otherDrive));
}

TEST_F(DeviceMatcherTest, OperandsNameAttributesAndIdentifiers) {
    const std::string isMaker =
        "<expr operator='eq' lhs='device:PhysicalDriveAttrVendor' rhs='attr:PhysicalDriveAttrVendorValueZJ'/>";
    EXPECT_TRUE(match(isMaker, &makerDrive));
    EXPECT_FALSE(match(isMaker, &otherDrive));
    EXPECT_TRUE(match("<expr operator='eq' lhs='device:PhysicalDriveAttrInterface' rhs='SAS'/>", &makerDrive));
    // Prefixes are case-sensitive: "Device:" is a literal.
    EXPECT_TRUE(match("<expr operator='eq' lhs='Device:X' rhs='Device:X'/>", &makerDrive));
    // The controller never sets CtrlAttrStatus, but the storage knows the symbol, so reading it
    // does not throw and the value differs from the identifier. With 1.50 below 2.0, both parts of
    // the AND hold.
    EXPECT_EQ(match("<expr operator='AND'><firmware_lt>2.0</firmware_lt>"
                    "<expr operator='ne' lhs='device:CtrlAttrStatus' rhs='attr:CtrlAttrStatus'/></expr>",
                    &controller),
              true);
}

TEST_F(DeviceMatcherTest, UnknownSymbolsAndDevicesWithoutInterface) {
    EXPECT_EQ(failure("<expr operator='eq' lhs='attr:NoSuchThing' rhs='x'/>", &controller),
              "Unknown attribute symbol in expression\n\tAttribute symbol: NoSuchThing");
    EXPECT_EQ(failure("<expr operator='eq' lhs='x' rhs='device:Nope'/>", &controller),
              "Unknown attribute symbol in expression\n\tAttribute symbol: Nope");
    MemoryDevice bare("bare", nullptr, DeviceBase::TypePhysicalDrive);
    EXPECT_EQ(failure("<expr operator='eq' lhs='device:PhysicalDriveAttrVendor' rhs='x'/>", &bare),
              "Unknown attribute symbol in expression\n\tAttribute symbol: PhysicalDriveAttrVendor");
    // The fixture's storage knows this symbol, yet without a device it is unknown: symbols are
    // looked up through the device being matched.
    EXPECT_EQ(failure("<expr operator='eq' lhs='attr:CtrlAttrStatus' rhs='x'/>", nullptr),
              "Unknown attribute symbol in expression\n\tAttribute symbol: CtrlAttrStatus");
    // A device without interface has no firmware: 0 is not above anything.
    EXPECT_FALSE(match("<firmware_gt>0</firmware_gt>", &bare));
}

TEST_F(DeviceMatcherTest, EachMatchUsesItsOwnDevice) {
    Xml::XmlHandlerBase doc;
    doc.parse("<firmware_lt>1.60</firmware_lt>");
    XmlDeviceMatcher matcher(&doc.getElement("/"));
    MemoryDevice newer("ctrl-2", &storage, DeviceBase::TypeArrayController);
    newer.firmware = "1.70";
    // The controller is asked again after the newer device: 1.50, 1.70 and 1.50 against 1.60 must
    // give true, false, true, which fails if the matcher keeps a revision from an earlier call.
    EXPECT_TRUE(matcher.match(&controller));
    EXPECT_FALSE(matcher.match(&newer));
    EXPECT_TRUE(matcher.match(&controller));
}

}  // namespace
