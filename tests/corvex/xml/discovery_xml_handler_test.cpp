/*
 * Builds discovery documents from a parsed component and in-memory devices and compares them byte
 * for byte with stored files. The fixture owns the storage and the component handler; a test loads
 * a package, makes a DiscoveryXmlHandler from it, adds devices, options or firmware directories,
 * and calls generate before it reads the document. One test passes the result to the selection
 * handler to show that the two formats fit together. Others cover refused input and an error
 * raised during generation.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "memory_devices.h"
#include "corvex/xml/discovery_xml_handler.h"
#include "corvex/xml/selection_xml_handler.h"
#include "scratch_dir.h"

namespace {

using Corvex::ComponentXmlHandler;
using Corvex::DiscoveryXmlHandler;
using hal::DeviceBase;
using hal::FlashDeviceBase;
using testsupport::MemoryCtrl;
using testsupport::MemoryDisk;
using testsupport::MemoryStorageApi;
using testsupport::MemoryDevice;
using testsupport::MemorySep;

// The build has to define CORVEX_TEST_DATA_DIR; the path added here supplies its own leading
// slash.
const std::string kDataDir = std::string(CORVEX_TEST_DATA_DIR) + "/corvex/xml/data/";

// Binary mode keeps line ends as stored, since the comparison is exact. A file that cannot be
// opened gives empty text, which then shows up as a mismatch with the generated document.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The values are pasted into the XML as they stand, so a test has to escape markup characters
// itself, as the "&amp;" in altName does. The defaults pass the component's validation.
struct Package {
    std::string type = "firmware:sd:SAS:extra";
    std::string altName = "Kavel Array &amp; SAS";
    std::string version = "2.10";
    std::string category = "123";

    std::string text() const {
        return "<tvk_package><filename>QV000001.exe</filename>"
               "<name><name_xlate lang='en'>Firmware</name_xlate></name>"
               "<alt_name><alt_name_xlate lang='en'>" + altName + "</alt_name_xlate></alt_name>"
               "<version value='" + version + "'/><category key='" + category + "'/>"
               "<sw_keys><sw_keys_and><sw_key name='K'><sw_key_expectedpath>" + type +
               "</sw_key_expectedpath></sw_key></sw_keys_and></sw_keys></tvk_package>";
    }
};

// A component handler whose answers are set directly, to reach the
// constructor's checks that a validated document never fails.
class BareComponent : public ComponentXmlHandler {
public:
    // The qualified call runs the base class's parse and so skips ComponentXmlHandler's checks;
    // text with missing tags loads without an exception.
    explicit BareComponent(const std::string& text) { Xml::XmlHandlerBase::parse(text); }
};

class DiscoveryXmlTest : public ::testing::Test {
protected:
    // Names the attributes, and the one vendor value, that the tests later set on their disks.
    DiscoveryXmlTest()
        : storage({"PhysicalDriveAttrVendor", "PhysicalDriveAttrVendorValueZJ", "PhysicalDriveAttrFirmware",
                   "PhysicalDriveAttrDeferredFirmware"}) {}

    void load(const Package& package) { component.parse(package.text()); }

    // Passed to the devices by address; as a fixture member it outlives the devices local to a
    // test.
    MemoryStorageApi storage;
    ComponentXmlHandler component;
};

TEST_F(DiscoveryXmlTest, WritesEveryKindOfDevice) {
    load(Package{});
    MemoryCtrl ctrlA("CTRL-A", &storage);
    ctrlA.productId = "ZJ   0x3241";  // an array controller keeps the prefix
    ctrlA.firmware = "2.10";
    MemoryCtrl ctrlB("CTRL-B", &storage, DeviceBase::TypeHba);
    ctrlB.productId = "ZJ   AB12";
    ctrlB.firmware = "3.00";
    ctrlB.setFlashMode(FlashDeviceBase::FlashModeDeferred);

    // Another maker's SAS drive: upgrade, newer or not.
    MemoryDisk disk1("DISK-1", &storage, MemoryDisk::KindSas);
    // The angle brackets would be read as markup if written unescaped. The quotes in the "quote"
    // option below do the same for attribute values.
    disk1.productId = "ZJ XK001<2>";
    disk1.firmware = "9.99";
    disk1.setController(&ctrlA);
    disk1.setFlashMode(FlashDeviceBase::FlashModeImmediate);
    // The maker's drive with a firmware staged for the next start.
    MemoryDisk disk2("DISK-2", &storage, MemoryDisk::KindSas);
    disk2.productId = "ZJ   ";
    disk2.firmware = "1.05";
    disk2.set("PhysicalDriveAttrVendor", "PhysicalDriveAttrVendorValueZJ", true);
    disk2.set("PhysicalDriveAttrFirmware", "1.05");
    // The running 1.05 is below the package's 2.10 and the staged 2.20 is above it, so the
    // expected file depends on which of the two is compared.
    disk2.set("PhysicalDriveAttrDeferredFirmware", "2.20");
    disk2.setController(&ctrlA);
    disk2.setFlashMode(FlashDeviceBase::FlashModeImmediate);
    // A SATA drive of another brand compares its revision.
    MemoryDisk disk3("DISK-3", &storage, MemoryDisk::KindSata, DeviceBase::TypeNonVorelPhysicalDrive);
    // E9h with nothing after it is not a complete UTF-8 character, so this covers a device that
    // reports text in another encoding.
    disk3.productId = "MK\xE9";
    // Exactly the package's version, the edge between older and newer.
    disk3.firmware = "2.10";
    disk3.set("PhysicalDriveAttrFirmware", "2.10");
    disk3.setController(&ctrlB);
    disk3.setFlashMode(FlashDeviceBase::FlashModeDeferred);

    MemoryDevice enclosure("ENC-1", &storage, DeviceBase::TypeEnclosure);
    enclosure.productId = "ZJ  KE3700";
    enclosure.firmware = "0.9";
    MemorySep sep("SEP-1", &storage, DeviceBase::TypeSep);
    sep.productId = "ZJ SEP";
    sep.firmware = "1.5";
    sep.setController(&ctrlA);
    sep.setFlashMode(FlashDeviceBase::FlashModeDeferred);

    DiscoveryXmlHandler discovery(component);
    // Added out of order, one twice: written once each, by unique id.
    for (DeviceBase* device : std::vector<DeviceBase*>{&sep, &enclosure, &disk3, &disk2, &disk1, &ctrlB, &ctrlA, &sep}) {
        discovery.addDevice(device);
    }
    discovery.addUserOption(Corvex::SelectionXmlHandler::kDeferredUpdateOption, "false");
    discovery.addUserOption("quote", "a\"b'c");
    discovery.generate();
    EXPECT_EQ(discovery.toString(), readFile(kDataDir + "discovery_devices.xml"));

    // Generating again gives the same document.
    discovery.generate();
    // Adding to the earlier document instead of starting anew would make this comparison fail.
    EXPECT_EQ(discovery.toString(), readFile(kDataDir + "discovery_devices.xml"));
}

TEST_F(DiscoveryXmlTest, FixedCategoryWithImageVersionsFromAFirmwareDirectory) {
    Package package;
    package.type = "SAS";
    package.altName = "Drive firmware";
    package.version = "1.00";
    package.category = "2900214";
    // This category key makes hasFixedCategory true. The package says 1.00 and the image in the
    // directory 3.00, so the expected file tells which of them was used.
    load(package);

    testsupport::ScratchDir firmware;
    std::ofstream(firmware.file("746469736b0076332e3030.fw")) << "image";  // disk, version 3.00

    MemoryDisk disk1("DISK-1", &storage, MemoryDisk::KindSas);
    disk1.productId = "ST01";
    // Equal to the image's 3.00, while the second disk at 4.00 is above it; measured against the
    // package's 1.00, both would be newer.
    disk1.firmware = "3.00";
    disk1.set("PhysicalDriveAttrVendor", "PhysicalDriveAttrVendorValueZJ", true);
    disk1.set("PhysicalDriveAttrFirmware", "3.00");
    disk1.setFlashMode(FlashDeviceBase::FlashModeImmediate);
    MemoryDisk disk2("DISK-2", &storage, MemoryDisk::KindSata);
    disk2.productId = "ST02";
    disk2.firmware = "4.00";
    disk2.set("PhysicalDriveAttrFirmware", "4.00");
    disk2.setFlashMode(FlashDeviceBase::FlashModeImmediate);

    DiscoveryXmlHandler discovery(component);
    discovery.addDevices(hal::DeviceSet{&disk1, &disk2});
    discovery.addUserOption("not written", "in the fixed category");
    discovery.addFirmwareDirectories({firmware.str()});
    EXPECT_TRUE(discovery.allDevicesImmediate());
    discovery.generate();
    EXPECT_EQ(discovery.toString(), readFile(kDataDir + "discovery_fixed.xml"));
}

TEST_F(DiscoveryXmlTest, NoDevices) {
    Package package;
    package.type = "a:b";
    package.altName = "Empty";
    package.version = "1.0";
    load(package);
    DiscoveryXmlHandler discovery(component);
    // With no devices there is none that is not immediate, so the answer is true.
    EXPECT_TRUE(discovery.allDevicesImmediate());
    discovery.generate();
    EXPECT_EQ(discovery.toString(), readFile(kDataDir + "discovery_empty.xml"));
}

TEST_F(DiscoveryXmlTest, ADiscoveryDocumentAnsweredIsASelectionDocument) {
    load(Package{});
    MemoryCtrl ctrl("CTRL-A", &storage);
    ctrl.firmware = "2.00";
    MemoryDisk disk("DISK-1", &storage);
    disk.setFlashMode(FlashDeviceBase::FlashModeImmediate);
    DiscoveryXmlHandler discovery(component);
    discovery.addDevices(hal::DeviceSet{&ctrl, &disk});
    discovery.addUserOption(Corvex::SelectionXmlHandler::kDeferredUpdateOption, "false");
    discovery.generate();

    Corvex::SelectionXmlHandler selection;
    // The generated document goes over unchanged. Both devices still come out selected, the
    // controller with the deferred mode and the disk with the immediate one, so the values written
    // by generate already form a complete answer.
    selection.parse(discovery.toString());
    selection.addDevices(hal::DeviceSet{&ctrl, &disk});
    hal::DeviceSet selected;
    selection.selectDevices(selected);
    EXPECT_EQ(selected.size(), 2u);
    EXPECT_EQ(ctrl.getFlashMode(), FlashDeviceBase::FlashModeDeferred);
    EXPECT_EQ(disk.getFlashMode(), FlashDeviceBase::FlashModeImmediate);
    ASSERT_EQ(selection.getUserOptions().size(), 1u);
    EXPECT_EQ(selection.getUserOptions()[0].second, "false");
}

TEST_F(DiscoveryXmlTest, ComponentTypeFields) {
    struct Case {
        const char* type;
        const char* fwType;
    };
    // With three or more fields between colons the third is the firmware type, even when it is
    // empty: "a:b:c:d" gives "c" and "a::" gives "". With fewer fields the whole text is used, so
    // "a:b" stays "a:b".
    const Case cases[] = {
        {"a:b:c:d", "c"}, {"SAS", "SAS"}, {"a:b", "a:b"}, {"a::", ""}, {"::c", "c"}, {"a:b:", ""},
    };
    MemoryDisk disk("DISK-1", &storage);
    for (const Case& c : cases) {
        Package package;
        package.type = c.type;
        load(package);
        DiscoveryXmlHandler discovery(component);
        discovery.addDevice(&disk);
        discovery.generate();
        EXPECT_EQ(discovery.getElement("/").getAttributeValue("devices/device/fw_item/type/value"), c.fwType) << c.type;
        // The document's own type keeps the full text, whatever the device entry takes from it.
        EXPECT_EQ(discovery.getElement("/").getAttributeValue("type/value"), c.type) << c.type;
    }
}

TEST_F(DiscoveryXmlTest, ComponentMustNameTypeAltNameAndVersion) {
    struct Case {
        std::string text;
        std::string detail;
    };
    // Each text lacks one thing: the path in sw_keys, an alt name in "en" (there is one in "de"),
    // or a version that is more than a blank.
    const Case cases[] = {
        {"<p><alt_name><alt_name_xlate lang='en'>A</alt_name_xlate></alt_name><version value='1'/></p>",
         "Missing component type"},
        {"<p><sw_keys><sw_keys_and><sw_key><sw_key_expectedpath>T</sw_key_expectedpath></sw_key></sw_keys_and>"
         "</sw_keys><alt_name><alt_name_xlate lang='de'>A</alt_name_xlate></alt_name><version value='1'/></p>",
         "Missing component alt name"},
        {"<p><sw_keys><sw_keys_and><sw_key><sw_key_expectedpath>T</sw_key_expectedpath></sw_key></sw_keys_and>"
         "</sw_keys><alt_name><alt_name_xlate lang='en'>A</alt_name_xlate></alt_name><version value=' '/></p>",
         "Missing component version"},
    };
    for (const Case& c : cases) {
        BareComponent bare(c.text);
        try {
            DiscoveryXmlHandler discovery(bare);
            // ADD_FAILURE records the failure and lets the next row run, where FAIL would leave
            // the test.
            ADD_FAILURE() << c.detail << ": accepted";
        } catch (const DiscoveryXmlHandler::ComponentXmlHandlerMissingTagException& e) {
            EXPECT_EQ(e.message(), "A required tag in the component XML is missing");
            EXPECT_EQ(e.detail(), c.detail);
        }
    }
}

TEST_F(DiscoveryXmlTest, RefusedArguments) {
    load(Package{});
    DiscoveryXmlHandler discovery(component);
    EXPECT_THROW(discovery.addDevice(nullptr), DiscoveryXmlHandler::InvalidNullDeviceException);
    // Made without a storage interface, which addDevice refuses with an exception of its own,
    // apart from the one for a null device.
    MemoryDisk offline("DISK-X", nullptr);
    EXPECT_THROW(discovery.addDevice(&offline), DiscoveryXmlHandler::NullHwInterfaceException);
    EXPECT_THROW(discovery.addFirmwareDirectory(""), DiscoveryXmlHandler::InvalidFirmwareDirectoryException);
    // One empty entry behind a usable one is enough to make the call throw.
    EXPECT_THROW(discovery.addFirmwareDirectories({"a", ""}), DiscoveryXmlHandler::InvalidFirmwareDirectoryException);
}

TEST_F(DiscoveryXmlTest, AFailureWhileGeneratingIsReportedWithItsText) {
    load(Package{});
    // A device whose attribute read fails part way through the document.
    class FailingDisk : public MemoryDisk {
    public:
        using MemoryDisk::MemoryDisk;
        std::string getAttribute(const std::string&) const override {
            // generate turns this into its own exception type with the same text as the message,
            // so a caller has one type to catch; the status is 0.
            throw std::runtime_error("attribute read failed");
        }
    };
    FailingDisk disk("DISK-1", &storage);
    DiscoveryXmlHandler discovery(component);
    discovery.addDevice(&disk);
    try {
        discovery.generate();
        FAIL() << "no exception";
    } catch (const DiscoveryXmlHandler::FailedToGenerateXmlException& e) {
        EXPECT_EQ(e.message(), "attribute read failed");
        EXPECT_EQ(e.getStatus(), 0);
    }
}

}  // namespace
