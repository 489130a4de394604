#include "varn/library/library_classes.h"

#include "varn/core/device_factory.h"
#include "varn/core/module_initialization.h"
#include "varn/core/operation_class_directory.h"
#include "varn/operations/flash/controller_firmware_flash.h"
#include "varn/operations/flash/write_background_activity.h"
#include "varn/operations/flash/write_flash_sep_firmware.h"
#include "varn/operations/settings/send_ata_command.h"
#include "varn/operations/settings/write_bmic_command.h"
#include "varn/operations/settings/write_scsi_command.h"
#include "varn/operations/settings/write_set_capability_mask.h"
#include "varn/schema/array.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/mod_root.h"
#include "varn/schema/physical_drive.h"
#include "varn/schema/server.h"

namespace Varn {

void addLibraryClasses() {
    Core::setRootClass<Schema::ModRoot>();

    // Device classes, one line each.
    Core::addDeviceClass<Schema::ModRoot>("Schema::ModRoot");
    Core::addDeviceClass<Schema::Server>("Schema::Server");
    Core::addDeviceClass<Schema::ArrayController>("Schema::ArrayController");
    Core::addDeviceClass<Schema::Array>("Schema::Array");
    Core::addDeviceClass<Schema::LogicalDrive>("Schema::LogicalDrive");
    Core::addDeviceClass<Schema::PhysicalDrive>("Schema::PhysicalDrive");

    // Operation classes, one line each.
    Core::addOperationClass<Operations::SendATACommand>("Operations::SendATACommand");
    Core::addOperationClass<Operations::WriteBackgroundActivity>("Operations::WriteBackgroundActivity");
    Core::addOperationClass<Operations::WriteBMICCommand>("Operations::WriteBMICCommand");
    Core::addOperationClass<Operations::WriteFlashArrayControllerFirmware>(
        "Operations::WriteFlashArrayControllerFirmware");
    Core::addOperationClass<Operations::WriteFlashSEPFirmware>("Operations::WriteFlashSEPFirmware");
    Core::addOperationClass<Operations::WriteSCSICommand>("Operations::WriteSCSICommand");
    Core::addOperationClass<Operations::WriteSetCapabilityMask>("Operations::WriteSetCapabilityMask");
}

void initializeLibrary(const std::function<void()>& beforeEnabling) {
    addLibraryClasses();
    Core::initializeLibrary(beforeEnabling);
}

}  // namespace Varn
