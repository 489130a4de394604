// The flash operations of a controller's attached devices and the SMP
// pass-through as the start-up knows them: each made from its catalogue
// name, with the kind and run flags of its catalogue row.
#include <gtest/gtest.h>

#include <string>

#include "varn/core/operation_catalogue.h"
#include "varn/core/operation_class_directory.h"
#include "varn/library/library_classes.h"

namespace {

TEST(AttachedDeviceOperationClasses, EachIsListedAndMatchesItsCatalogueRow) {
    Varn::addLibraryClasses();
    for (const char* name : {"OPERATION_WRITE_FLASH_FBWC", "OPERATION_WRITE_FLASH_DRIVE_TESSEL",
                             "OPERATION_WRITE_FLASH_BACKPLANE_PIC", "OPERATION_WRITE_FLASH_NVRAM",
                             "OPERATION_READ_NVRAM", "OPERATION_SEND_SMP_COMMAND"}) {
        SCOPED_TRACE(name);
        const Core::OperationClassRow* row = Core::findOperationClass(name);
        ASSERT_NE(row, nullptr);
        Common::shared_ptr<DeviceOperationCreatorBase> creator = Core::makeOperationCreator(row->className);
        ASSERT_TRUE(creator);
        Common::shared_ptr<Core::DeviceOperation> operation = creator->create();
        ASSERT_TRUE(operation);
        EXPECT_EQ(operation->name(), name);
        EXPECT_EQ(operation->type(), row->kind);
        EXPECT_EQ(operation->flags(), row->flags);
    }
}

}  // namespace
