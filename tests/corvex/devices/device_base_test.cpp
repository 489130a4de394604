/*
 * Links in-memory devices into a controller's tree and checks what the links give: parents,
 * controllers and sets ordered by unique id. A second test takes a device without a storage
 * interface and expects empty answers, with an exception for a direct attribute read. The storage
 * object is declared before the devices that point to it, so it is destroyed after them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_devices.h"

namespace {

using hal::DeviceBase;
using testsupport::MemoryDevice;
using testsupport::MemoryStorageApi;

TEST(DeviceBase, TreeLinksAndSetsOrderedByUniqueId) {
    MemoryStorageApi storage({"AttrType"});
    MemoryDevice controller("ctrl", &storage, DeviceBase::TypeArrayController);
    MemoryDevice b("drive-b", &storage, DeviceBase::TypePhysicalDrive);
    MemoryDevice a("drive-a", &storage, DeviceBase::TypePhysicalDrive);
    MemoryDevice port("port-1", &storage, DeviceBase::TypePort);
    controller.addChild(&b);
    controller.addChild(&port);
    controller.addChild(&a);
    controller.setController(&controller);
    b.setController(&controller);
    b.addAssociate(&port);

    std::vector<std::string> ids;
    for (const DeviceBase* child : controller.getChildren()) ids.push_back(child->getUniqueId());
    EXPECT_EQ(ids, (std::vector<std::string>{"drive-a", "drive-b", "port-1"}));
    EXPECT_EQ(a.getParent(), &controller);
    EXPECT_EQ(controller.getParent(), nullptr);
    EXPECT_EQ(controller.getController(), &controller);
    EXPECT_EQ(b.getController(), &controller);
    // Linked below a controller type: the controller.
    EXPECT_EQ(a.getController(), &controller);
    EXPECT_EQ(b.getAssociates().count(&port), 1u);
    EXPECT_EQ(storage.getIdentifierMap().at("AttrType"), "::hal::STORAGE_API::AttrType");

    // The set orders its pointers by the ids behind them, so a null has nothing to compare and the
    // insert throws. The set starts with one element so that there is something to compare with.
    hal::DeviceSet set{&a};
    EXPECT_THROW(set.insert(nullptr), Corvex::UniqueInterface::compare_ptr::InvalidNullIDPointer);
}

TEST(DeviceBase, DeviceWithoutStorageInterfaceAnswersEmptyAndRefusesAttributes) {
    MemoryDevice bare("bare", nullptr, DeviceBase::TypePhysicalDrive);
    // These values are there to be withheld: without an interface the getters below still answer
    // with empty text.
    bare.productId = "MODEL";
    bare.firmware = "1.0";
    EXPECT_EQ(bare.getType(), DeviceBase::TypeUnknown);
    EXPECT_EQ(bare.getProductId(), "");
    EXPECT_EQ(bare.getFirmwareVersion(), "");
    try {
        bare.getAttribute("::hal::STORAGE_API::AttrType");
        FAIL() << "read an attribute without an interface";
    } catch (const DeviceBase::UseOfNullInterfaceException& e) {
        EXPECT_EQ(std::string(e.what()), "Tried to get attribute from null HW interface");
    }
}

}  // namespace
