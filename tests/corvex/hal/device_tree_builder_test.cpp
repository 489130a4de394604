// The tree builder over a storage API that answers a described library tree:
// node classes by type, children and associations, reuse on a rebuild, and
// the refusal of a controller reported twice.
#include "corvex/hal/device_tree_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using hal::DeviceBase;
using hal::DeviceTreeBuilder;
using hal::FlashDevice;

class TreeApi : public hal::StorageApiInterface {
public:
    void Reenumerate() override { ++reenumerations; }
    std::string GetAttribute(const std::string& uniqueId, const std::string& key) override {
        if (key == PhysicalDriveAttrSerialNumber) return serials[uniqueId];
        if (key != AttrType) return {};
        const auto found = types.find(uniqueId);
        return found == types.end() ? std::string() : identifierRegistry.at(found->second);
    }
    void GetChildren(const std::string& uniqueId, const std::string& typeText, UniqueIdSet& set) override {
        EXPECT_EQ(typeText, "");
        for (const std::string& child : children[uniqueId]) set.insert(child);
    }
    void GetAssociates(const std::string& uniqueId, UniqueIdSet& set) override {
        for (const std::string& other : associates[uniqueId]) set.insert(other);
    }

    // Device id to the name of its type value identifier.
    std::map<std::string, std::string> types;
    std::map<std::string, std::vector<std::string>> children;
    std::map<std::string, std::vector<std::string>> associates;
    std::map<std::string, std::string> serials;
    int reenumerations = 0;
};

// ctrl: drive-1, drive-2, sep; hba: hba-drive; ports only as associates.
class BuilderTest : public ::testing::Test {
protected:
    BuilderTest() {
        api.types = {{"ctrl", "CtrlAttrNameType"},          {"hba", "HbaAttrAdapterTypeValueCsmi"},
                     {"drive-1", "PhysicalDriveAttrNameType"}, {"drive-2", "PhysicalDriveAttrNameType"},
                     {"sep", "SEPAttrNameType"},            {"hba-drive", "NonVorelDriveAttrNameType"},
                     {"port", "PortAttrNameType"},          {"array", "ArrayAttrNameType"}};
        api.children = {{"", {"hba", "ctrl"}}, {"ctrl", {"drive-2", "drive-1", "sep"}}, {"hba", {"hba-drive"}}};
        api.associates = {{"drive-1", {"port"}}, {"drive-2", {"port", "array"}}};
    }
    ~BuilderTest() override { root.deleteTree(); }

    const DeviceBase* node(const std::string& id) {
        hal::DeviceSet all;
        root.collectTree(all);
        for (DeviceBase* n : all) {
            if (n->getUniqueId() == id) return n;
        }
        return nullptr;
    }

    TreeApi api;
    hal::FlashDeviceBase root{"", nullptr};
};

TEST_F(BuilderTest, BuildsNodesOfTheTypesClassesWithChildrenAndAssociations) {
    DeviceTreeBuilder<FlashDevice> builder(&api);
    builder.build(&root);
    EXPECT_EQ(api.reenumerations, 1);
    EXPECT_EQ(builder.getKnownNodes().size(), 8u);
    EXPECT_NE(dynamic_cast<const FlashDevice::Ctrl*>(node("ctrl")), nullptr);
    EXPECT_NE(dynamic_cast<const FlashDevice::Ctrl*>(node("hba")), nullptr);
    EXPECT_NE(dynamic_cast<const FlashDevice::Disk*>(node("hba-drive")), nullptr);
    EXPECT_NE(dynamic_cast<const FlashDevice::SEP*>(node("sep")), nullptr);
    const DeviceBase* port = node("port");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(dynamic_cast<const FlashDevice::Disk*>(port), nullptr);
    EXPECT_FALSE(dynamic_cast<const hal::FlashDeviceBase*>(port)->supportsFlashMode(1));
    // The port is shared by both drives; its parent is the first to
    // associate it (drive-1: children finish in identifier order).
    EXPECT_EQ(port->getParent(), node("drive-1"));
    EXPECT_EQ(node("drive-2")->getAssociates().size(), 2u);
    EXPECT_EQ(node("hba-drive")->getController(), node("hba"));
    EXPECT_EQ(node("drive-2")->getPath(), "/ctrl/drive-2");
    EXPECT_EQ(root.getChildren().size(), 2u);

    DeviceTreeBuilder<FlashDevice> unknown(&api);
    api.types["odd"] = "LunAttrStatus";  // a type that names no class
    api.children[""].push_back("odd");
    unknown.build(&root);
    const DeviceBase* odd = node("odd");
    EXPECT_EQ(typeid(*odd), typeid(hal::FlashDeviceBase));
}

TEST_F(BuilderTest, ARebuildReusesTheNodesFoundAgainAndDeletesTheRest) {
    DeviceTreeBuilder<FlashDevice> builder(&api);
    builder.build(&root);
    const DeviceBase* ctrl = node("ctrl");
    const DeviceBase* drive1 = node("drive-1");
    auto* flash = const_cast<hal::FlashDeviceBase*>(dynamic_cast<const hal::FlashDeviceBase*>(drive1));
    flash->setFlashMode(1);
    flash->write("kept");
    api.children["ctrl"] = {"drive-1", "sep"};  // drive-2 is gone
    api.associates.erase("drive-2");
    builder.build(&root);
    EXPECT_EQ(node("ctrl"), ctrl);
    EXPECT_EQ(node("drive-1"), drive1);
    EXPECT_EQ(flash->getFlashMode(), 1);
    EXPECT_EQ(flash->getLog(), "kept");
    EXPECT_EQ(node("drive-2"), nullptr);
    EXPECT_EQ(node("array"), nullptr);  // only drive-2 associated it

    // A library that reports nothing leaves an empty root.
    api.children.clear();
    builder.build(&root);
    EXPECT_TRUE(root.getChildren().empty());
    EXPECT_TRUE(root.getAssociates().empty());
}

// A drive keeps the serial number it had when the builder made its node,
// through a refresh that reads another and through a rebuild that reuses
// the node; other nodes keep none.
TEST_F(BuilderTest, ADriveKeepsTheSerialNumberItHadWhenItsNodeWasMade) {
    api.serials = {{"drive-1", "ZT1"}, {"hba-drive", "ZT3"}};
    DeviceTreeBuilder<FlashDevice> builder(&api);
    builder.build(&root);
    auto serialOf = [this](const std::string& id) {
        return dynamic_cast<const FlashDevice::Disk&>(*node(id)).getInventorySerialNumber();
    };
    EXPECT_EQ(serialOf("drive-1"), std::optional<std::string>("ZT1"));
    EXPECT_EQ(serialOf("hba-drive"), std::optional<std::string>("ZT3"));
    // Read, and empty: the drive reported none.
    EXPECT_EQ(serialOf("drive-2"), std::optional<std::string>(""));

    api.serials["drive-1"] = "ZT9";
    builder.build(&root);
    EXPECT_EQ(node("drive-1")->getAttribute(api.PhysicalDriveAttrSerialNumber), "ZT9");
    EXPECT_EQ(serialOf("drive-1"), std::optional<std::string>("ZT1"));

    // A node made by hand keeps none.
    FlashDevice::Disk loose("loose", &api);
    EXPECT_FALSE(loose.getInventorySerialNumber().has_value());
}

TEST_F(BuilderTest, AControllerReportedTwiceIsRefusedADriveIsLinkedTwice) {
    api.children["hba"].push_back("drive-1");
    DeviceTreeBuilder<FlashDevice> twice(&api);
    twice.build(&root);
    EXPECT_TRUE(node("hba")->hasChild("drive-1"));
    EXPECT_TRUE(node("ctrl")->hasChild("drive-1"));

    // A fresh root: what a failed build placed stays linked below it.
    api.children["hba"].push_back("ctrl");
    hal::FlashDeviceBase other("", nullptr);
    DeviceTreeBuilder<FlashDevice> builder(&api);
    try {
        builder.build(&other);
        FAIL() << "a controller below two parents";
    } catch (const DeviceTreeBuilder<FlashDevice>::DuplicateDeviceException& e) {
        EXPECT_NE(std::string(e.what()).find("Duplicate Device: /hba/ctrl already in tree @ /ctrl"),
                  std::string::npos)
            << e.what();
    }
    other.deleteTree();

    try {
        DeviceTreeBuilder<FlashDevice> none(nullptr);
        FAIL() << "no storage API";
    } catch (const DeviceTreeBuilder<FlashDevice>::InvalidNullHwInterfaceException& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid null pointer to hardware interface"), std::string::npos);
    }
    hal::HostRoot host;
    EXPECT_THROW(host.buildTree(nullptr), DeviceTreeBuilder<FlashDevice>::InvalidNullHwInterfaceException);
}

}  // namespace
