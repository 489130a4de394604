#include "varn/library/library_classes.h"

#include "varn/core/device_factory.h"
#include "varn/core/module_initialization.h"
#include "varn/core/operation_class_directory.h"
#include "varn/schema/expander.h"
#include "varn/schema/failed_array_controller.h"
#include "varn/schema/host_bus_adapter.h"
#include "varn/schema/mod_root.h"
#include "varn/schema/non_vorel_physical_drive.h"
#include "varn/schema/phy.h"
#include "varn/schema/port.h"
#include "varn/schema/remote_volume.h"
#include "varn/schema/sep.h"
#include "varn/schema/server.h"
#include "varn/schema/storage_enclosure.h"
#include "varn/schema/tape_drive.h"

namespace Varn {

void addLibraryClasses() {
    Core::setRootClass<Schema::ModRoot>();

    // Device classes, one line each.
    Core::addDeviceClass<Schema::ModRoot>("Schema::ModRoot");
    Core::addDeviceClass<Schema::Server>("Schema::Server");
    Core::addDeviceClass<Schema::NonVorelPhysicalDrive>("Schema::NonVorelPhysicalDrive");
    Core::addDeviceClass<Schema::SEP>("Schema::SEP");
    Core::addDeviceClass<Schema::StorageEnclosure>("Schema::StorageEnclosure");
    Core::addDeviceClass<Schema::Port>("Schema::Port");
    Core::addDeviceClass<Schema::Phy>("Schema::Phy");
    Core::addDeviceClass<Schema::TapeDrive>("Schema::TapeDrive");
    Core::addDeviceClass<Schema::Expander>("Schema::Expander");
    Core::addDeviceClass<Schema::HostBusAdapter>("Schema::HostBusAdapter");
    Core::addDeviceClass<Schema::RemoteVolume>("Schema::RemoteVolume");
    Core::addDeviceClass<Schema::FailedArrayController>("Schema::FailedArrayController");

    // Operation classes, one line each.
}

void initializeLibrary(const std::function<void()>& beforeEnabling) {
    addLibraryClasses();
    Core::initializeLibrary(beforeEnabling);
}

}  // namespace Varn
