/*
 * Checks that a host bus adapter takes its key from the first usable identity among its
 * attributes, and that this key decides whether two adapters are the same. Adapters are built from
 * attribute lists and asked for their key without a parent. The last test puts two with equal keys
 * below a root to see them merged.
 */
#include "varn/schema/host_bus_adapter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "frame_test_devices.h"

namespace {

using namespace FrameTest;
using Attributes = std::vector<std::pair<std::string, Core::AttributeValue>>;

// Each adapter gets the same constructor text, so a difference between two keys can come only from
// the attributes.
DevicePtr adapterWith(const Attributes& attributes) {
    DevicePtr adapter(new Schema::HostBusAdapter("address"));
    for (const auto& [name, value] : attributes) adapter->setAttribute(Core::Attribute(name, value));
    return adapter;
}

// The addresses are wrapped as a list attribute; an empty vector gives an attribute that is
// present but holds no element.
Core::AttributeValue sasAddresses(std::vector<std::string> texts) {
    Common::list<Core::AttributeValue> list;
    for (const auto& text : texts) list.push_back(Core::AttributeValue(text));
    return Core::AttributeValue(list);
}

TEST(HostBusAdapter, TheKeyIsTheFirstIdentityItsAttributesGive) {
    // The node name's CRC-32 (zlib) worked out apart from the library.
    const std::string node = "\\\\?\\pci#ven_1d5b&dev_0a10#4&77";
    // Most rows set a weaker identity beside the stronger one to fix the order of choice. A
    // present but empty SAS address list still wins over the PCI bus and leaves the bare "HBA:".
    // In the PCI rows domain, bus and device each bring their own trailing underscore: bus 3 with
    // function 1 gives "3_1", and device 4 alone gives "4_".
    struct Case {
        Attributes attributes;
        const char* key;
    } cases[] = {
        {{{"ATTR_NAME_DEVICE_NODE_NAME", node}, {"ATTR_NAME_DEVICE_IDE_CHANNEL", "1"}}, "HBA:2455423673:1"},
        {{{"ATTR_NAME_DEVICE_NODE_NAME", node}, {"ATTR_NAME_WWN_PORT", "50014380"}}, "HBA:2455423673"},
        {{{"ATTR_NAME_WWN_PORT", "50014380"}, {"ATTR_NAME_PCI_BUS", "3"}}, "HBA:50014380"},
        {{{"ATTR_NAME_SAS_ADDRESS", sasAddresses({"5000C500AA", "5000C500BB"})}, {"ATTR_NAME_PCI_BUS", "3"}},
         "HBA:5000C500AA"},
        {{{"ATTR_NAME_SAS_ADDRESS", sasAddresses({})}, {"ATTR_NAME_PCI_BUS", "3"}}, "HBA:"},
        {{{"ATTR_NAME_PCI_BUS", "3"}, {"ATTR_NAME_PCI_FUNCTION", "1"}}, "HBA:3_1"},
        {{{"ATTR_NAME_PCI_DOMAIN", "0"}, {"ATTR_NAME_PCI_BUS", "3"}, {"ATTR_NAME_PCI_DEVICE", "0"},
          {"ATTR_NAME_PCI_FUNCTION", "1"}, {"ATTR_NAME_DEVICE_ID", "0A10"}},
         "HBA:0_3_0_1"},
        {{{"ATTR_NAME_PCI_DEVICE", "4"}}, "HBA:4_"},
        {{{"ATTR_NAME_DEVICE_ID", "0A10"}, {"ATTR_NAME_SUBSYSTEM_ID", "0100"}}, "HBA:0A10"},
        {{{"ATTR_NAME_SUBSYSTEM_ID", "0100"}, {"ATTR_NAME_MARKETING_NAME", "Ferro 8e"}}, "HBA:0100"},
        {{{"ATTR_NAME_MARKETING_NAME", "Ferro 8e"}}, "HBA:Ferro 8e"},
        {{}, "HBA::Fallthru:"},
    };
    for (const Case& c : cases) EXPECT_EQ(adapterWith(c.attributes)->UniqueId(), c.key);
}

TEST(HostBusAdapter, AdaptersWithEqualKeysAreTheSameWhateverElseDiffers) {
    DevicePtr first = adapterWith({{"ATTR_NAME_DEVICE_NODE_NAME", "n"}, {"ATTR_NAME_MARKETING_NAME", "A"}});
    DevicePtr second = adapterWith({{"ATTR_NAME_DEVICE_NODE_NAME", "n"}, {"ATTR_NAME_MARKETING_NAME", "B"}});
    // Channel "0" still counts as present and is appended to the key, so this adapter differs from
    // the two without a channel.
    DevicePtr channel = adapterWith({{"ATTR_NAME_DEVICE_NODE_NAME", "n"}, {"ATTR_NAME_DEVICE_IDE_CHANNEL", "0"}});
    EXPECT_TRUE(first->IsSameDevice(*second));
    EXPECT_FALSE(first->IsSameDevice(*channel));
    // Both keys read "HBA::Fallthru:", so it is the other class that makes this false.
    EXPECT_FALSE(adapterWith({})->IsSameDevice(*DevicePtr(new Adapter(":Fallthru:"))));

    DevicePtr root = newRoot();
    ASSERT_TRUE(root->AddDevice(first));
    EXPECT_FALSE(root->AddDevice(second));
    ASSERT_EQ(childrenOf(root).size(), 1u);
    // The name is not part of the key while a node name is present, so the merge can replace it
    // without changing the identity.
    EXPECT_EQ(first->getAttributeString("ATTR_NAME_MARKETING_NAME"), "B");
    EXPECT_EQ(first->getAttributeString("ATTR_NAME_UNIQUE_ID"), second->UniqueId());
}

}  // namespace
