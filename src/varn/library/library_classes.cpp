/*
 * Ties class names held as text to the C++ classes behind them, then starts the library. The
 * start-up entry point first fills the core's class directory, then clears the record of exhausted
 * retries, and only then hands over to the core's own start-up. Device lines store the address of
 * a class-wide operation list, and operation lines store a function that makes a creator, so no
 * operation object is built while the list runs. The names are plain text: the compiler checks the
 * class in the angle brackets, but not the string beside it.
 */
#include "varn/library/library_classes.h"

#include "varn/commands/exhausted_retries.h"
#include "varn/core/device_factory.h"
#include "varn/core/module_initialization.h"
#include "varn/core/operation_class_directory.h"
#include "varn/operations/discovery/discover_array.h"
#include "varn/operations/discovery/discover_array_controller.h"
#include "varn/operations/discovery/discover_disk_extent.h"
#include "varn/operations/discovery/discover_drive_cage.h"
#include "varn/operations/discovery/discover_expander.h"
#include "varn/operations/discovery/discover_external_array_controller.h"
#include "varn/operations/discovery/discover_host_bus_adapter.h"
#include "varn/operations/discovery/discover_license_key.h"
#include "varn/operations/discovery/discover_licensed_feature.h"
#include "varn/operations/discovery/discover_logical_drive.h"
#include "varn/operations/discovery/discover_mirror_group.h"
#include "varn/operations/discovery/discover_non_vorel_physical_drive.h"
#include "varn/operations/discovery/discover_parity_group.h"
#include "varn/operations/discovery/discover_phy.h"
#include "varn/operations/discovery/discover_physical_drive.h"
#include "varn/operations/discovery/discover_ports.h"
#include "varn/operations/discovery/discover_remote_volumes.h"
#include "varn/operations/discovery/discover_sensors.h"
#include "varn/operations/discovery/discover_sep.h"
#include "varn/operations/discovery/discover_server.h"
#include "varn/operations/discovery/discover_slot.h"
#include "varn/operations/discovery/discover_storage_enclosure.h"
#include "varn/operations/discovery/discover_storage_volume.h"
#include "varn/operations/discovery/discover_tape_drive.h"
#include "varn/operations/discovery/discover_tasks.h"
#include "varn/operations/discovery/discover_ubm_backplane.h"
#include "varn/operations/flash/controller_firmware_flash.h"
#include "varn/operations/flash/physical_drive_write_deferred_update.h"
#include "varn/operations/flash/read_nvram.h"
#include "varn/operations/flash/sense_deferred_update.h"
#include "varn/operations/flash/write_background_activity.h"
#include "varn/operations/flash/write_flash_backplane_pic.h"
#include "varn/operations/flash/write_flash_drive_tessel.h"
#include "varn/operations/flash/write_flash_fbwc.h"
#include "varn/operations/flash/write_flash_nvram.h"
#include "varn/operations/flash/write_flash_physical_drive.h"
#include "varn/operations/flash/write_flash_sep_firmware.h"
#include "varn/operations/flash/write_flash_ses_firmware.h"
#include "varn/operations/flash/write_flash_tape_drive.h"
#include "varn/operations/flash/write_reset_sep.h"
#include "varn/operations/flash/write_soft_reset_array_controller.h"
#include "varn/operations/flash/write_toggle_active_rom_image.h"
#include "varn/operations/readers/backplane_discovery_protocol.h"
#include "varn/operations/readers/read_array_controller_bootable_status.h"
#include "varn/operations/readers/read_array_controller_info.h"
#include "varn/operations/readers/read_array_info.h"
#include "varn/operations/readers/read_device_led_info.h"
#include "varn/operations/readers/read_expand_rebuild_info.h"
#include "varn/operations/readers/read_extended_info.h"
#include "varn/operations/readers/read_logical_drive_info.h"
#include "varn/operations/readers/read_ofa_status.h"
#include "varn/operations/readers/read_physical_drive_info.h"
#include "varn/operations/readers/read_port_info.h"
#include "varn/operations/readers/read_storage_enclosure_info.h"
#include "varn/operations/readers/requery_physical_device.h"
#include "varn/operations/settings/association_array_controller_physical_drive.h"
#include "varn/operations/settings/association_array_physical_drive.h"
#include "varn/operations/settings/association_drive_group_physical_drive.h"
#include "varn/operations/settings/association_multi_actuator_physical_drive.h"
#include "varn/operations/settings/association_physical_drive_physical_drive.h"
#include "varn/operations/settings/association_port_device.h"
#include "varn/operations/settings/association_remote_volume_external_controller.h"
#include "varn/operations/settings/association_storage_enclosure_port.h"
#include "varn/operations/settings/association_storage_volume_device.h"
#include "varn/operations/settings/read_bmic_command.h"
#include "varn/operations/settings/read_scsi_command.h"
#include "varn/operations/settings/send_ata_command.h"
#include "varn/operations/settings/send_smp_command.h"
#include "varn/operations/settings/write_allowed_controller_discovery.h"
#include "varn/operations/settings/write_bmic_command.h"
#include "varn/operations/settings/write_bus_rescan_type.h"
#include "varn/operations/settings/write_cache_settings.h"
#include "varn/operations/settings/write_device_blink.h"
#include "varn/operations/settings/write_scsi_command.h"
#include "varn/operations/settings/write_set_capability_mask.h"
#include "varn/operations/settings/write_storage_reenumerate.h"
#include "varn/schema/array.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/disk_extent.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/drive_group.h"
#include "varn/schema/expander.h"
#include "varn/schema/external_array_controller.h"
#include "varn/schema/failed_array_controller.h"
#include "varn/schema/host_bus_adapter.h"
#include "varn/schema/license_key.h"
#include "varn/schema/licensed_feature.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/mod_root.h"
#include "varn/schema/non_vorel_physical_drive.h"
#include "varn/schema/phy.h"
#include "varn/schema/physical_drive.h"
#include "varn/schema/port.h"
#include "varn/schema/remote_volume.h"
#include "varn/schema/sensor.h"
#include "varn/schema/sep.h"
#include "varn/schema/server.h"
#include "varn/schema/slot.h"
#include "varn/schema/storage_enclosure.h"
#include "varn/schema/storage_volume.h"
#include "varn/schema/tape_drive.h"
#include "varn/schema/tasks.h"
#include "varn/schema/ubm_backplane.h"

namespace Varn {

// Each operation line instantiates code that runs new on its class, so the complete class
// definitions have to be included above. A class left out of the list causes no compile error and
// no message here: its name finds nothing in the directory, and the catalogue entries that name it
// stay unregistered. Running the list a second time changes no directory entry, since the first
// value stored under a name stays.
void addLibraryClasses() {
    // Catalogue entries for the root device also need the device line below, because the directory
    // is searched by name and not by root class.
    Core::setRootClass<Schema::ModRoot>();

    // Device classes, one line each.
    Core::addDeviceClass<Schema::ModRoot>("Schema::ModRoot");
    // As an example of a device line, this one asks DeviceOperationRegistry<Schema::Server> for
    // its class-wide list, which is created empty if nothing has used it yet, and stores the
    // list's address under "Schema::Server". A later deviceClassRegistry("Schema::Server") returns
    // that same address, so an operation appended through it is seen by every Server device. The
    // directory holds no copy that could fall out of step.
    Core::addDeviceClass<Schema::Server>("Schema::Server");
    Core::addDeviceClass<Schema::ArrayController>("Schema::ArrayController");
    Core::addDeviceClass<Schema::Array>("Schema::Array");
    Core::addDeviceClass<Schema::LogicalDrive>("Schema::LogicalDrive");
    // The registry template has a separate static list for each class it is given. An operation
    // added to the list of PhysicalDrive therefore does not appear in that of
    // NonVorelPhysicalDrive on the next line, and an operation meant for both has to be registered
    // for both.
    Core::addDeviceClass<Schema::PhysicalDrive>("Schema::PhysicalDrive");
    Core::addDeviceClass<Schema::NonVorelPhysicalDrive>("Schema::NonVorelPhysicalDrive");
    Core::addDeviceClass<Schema::SEP>("Schema::SEP");
    Core::addDeviceClass<Schema::StorageEnclosure>("Schema::StorageEnclosure");
    Core::addDeviceClass<Schema::Port>("Schema::Port");
    Core::addDeviceClass<Schema::Phy>("Schema::Phy");
    Core::addDeviceClass<Schema::TapeDrive>("Schema::TapeDrive");
    Core::addDeviceClass<Schema::DriveCage>("Schema::DriveCage");
    Core::addDeviceClass<Schema::Expander>("Schema::Expander");
    Core::addDeviceClass<Schema::HostBusAdapter>("Schema::HostBusAdapter");
    Core::addDeviceClass<Schema::RemoteVolume>("Schema::RemoteVolume");
    // ArrayController, FailedArrayController and ExternalArrayController are three keys with three
    // lists. A lookup matches the whole name, so "Schema::ArrayController" does not find the other
    // two, although its last part is contained in their names.
    Core::addDeviceClass<Schema::FailedArrayController>("Schema::FailedArrayController");
    Core::addDeviceClass<Schema::ExternalArrayController>("Schema::ExternalArrayController");
    Core::addDeviceClass<Schema::StorageVolume>("Schema::StorageVolume");
    // MirrorGroup and ParityGroup are listed one by one, as the directory knows nothing of base
    // classes or families: a name that covers both would find neither.
    Core::addDeviceClass<Schema::MirrorGroup>("Schema::MirrorGroup");
    Core::addDeviceClass<Schema::ParityGroup>("Schema::ParityGroup");
    Core::addDeviceClass<Schema::DiskExtent>("Schema::DiskExtent");
    Core::addDeviceClass<Schema::LicenseKey>("Schema::LicenseKey");
    Core::addDeviceClass<Schema::LicensedFeature>("Schema::LicensedFeature");
    Core::addDeviceClass<Schema::Sensor>("Schema::Sensor");
    Core::addDeviceClass<Schema::Tasks>("Schema::Tasks");
    Core::addDeviceClass<Schema::Slot>("Schema::Slot");
    // A new device class gets its own line in this block. Its position is free, because the
    // directory is a map searched by name. What matters is that the class and the string agree:
    // with the wrong class beside a right name, operations would be added to another class's list,
    // and the code would still compile.
    Core::addDeviceClass<Schema::UBMBackplane>("Schema::UBMBackplane");

    // Operation classes, one line each.
    Core::addOperationClass<Operations::AssociationArrayControllerPhysicalDrive>(
        "Operations::AssociationArrayControllerPhysicalDrive");
    // As an example of an operation line, the template wraps new
    // DeviceOperationCreator<Operations::AssociationArrayPhysicalDrive>() in a lambda without
    // captures, which converts to the plain function pointer the directory stores. Nothing is
    // constructed yet. makeOperationCreator with this name calls the function and returns a new
    // creator, and each create() on that creator returns a new operation object.
    Core::addOperationClass<Operations::AssociationArrayPhysicalDrive>("Operations::AssociationArrayPhysicalDrive");
    Core::addOperationClass<Operations::AssociationMirrorGroupPhysicalDrive>(
        "Operations::AssociationMirrorGroupPhysicalDrive");
    Core::addOperationClass<Operations::AssociationMultiActuatorPhysicalDrive>(
        "Operations::AssociationMultiActuatorPhysicalDrive");
    Core::addOperationClass<Operations::AssociationParityGroupPhysicalDrive>(
        "Operations::AssociationParityGroupPhysicalDrive");
    Core::addOperationClass<Operations::AssociationPhysicalDrivePhysicalDrive>(
        "Operations::AssociationPhysicalDrivePhysicalDrive");
    Core::addOperationClass<Operations::AssociationPortDevice>("Operations::AssociationPortDevice");
    Core::addOperationClass<Operations::AssociationRemoteVolumeExternalController>(
        "Operations::AssociationRemoteVolumeExternalController");
    Core::addOperationClass<Operations::AssociationStorageEnclosurePort>("Operations::AssociationStorageEnclosurePort");
    Core::addOperationClass<Operations::AssociationStorageVolumeDevice>("Operations::AssociationStorageVolumeDevice");
    // The order of these lines is not the order in which operations run or are registered. The
    // directory sorts its keys by text, so "Operations::DiscoverArray", added further down, still
    // comes before "Operations::DiscoverArrayController".
    Core::addOperationClass<Operations::DiscoverArrayController>("Operations::DiscoverArrayController");
    Core::addOperationClass<Operations::DiscoverLicenseKey>("Operations::DiscoverLicenseKey");
    Core::addOperationClass<Operations::DiscoverLicensedFeature>("Operations::DiscoverLicensedFeature");
    Core::addOperationClass<Operations::DiscoverPhy>("Operations::DiscoverPhy");
    Core::addOperationClass<Operations::DiscoverServer>("Operations::DiscoverServer");
    Core::addOperationClass<Operations::DiscoverSlot>("Operations::DiscoverSlot");
    Core::addOperationClass<Operations::DiscoverUBMBackplane>("Operations::DiscoverUBMBackplane");
    Core::addOperationClass<Operations::DiscoverArray>("Operations::DiscoverArray");
    Core::addOperationClass<Operations::DiscoverPhysicalDrive>("Operations::DiscoverPhysicalDrive");
    Core::addOperationClass<Operations::DiscoverLogicalDrive>("Operations::DiscoverLogicalDrive");
    Core::addOperationClass<Operations::DiscoverExternalArrayController>("Operations::DiscoverExternalArrayController");
    Core::addOperationClass<Operations::DiscoverMirrorGroup>("Operations::DiscoverMirrorGroup");
    Core::addOperationClass<Operations::DiscoverParityGroup>("Operations::DiscoverParityGroup");
    Core::addOperationClass<Operations::DiscoverDiskExtent>("Operations::DiscoverDiskExtent");
    // Operation names are not built from device names. This one is plural while the device class
    // is "Schema::RemoteVolume", and DiscoverSensors and DiscoverPorts differ from Sensor and Port
    // in the same way. Copy the exact class name into the string instead of deriving it.
    Core::addOperationClass<Operations::DiscoverRemoteVolumes>("Operations::DiscoverRemoteVolumes");
    Core::addOperationClass<Operations::DiscoverStorageVolume>("Operations::DiscoverStorageVolume");
    Core::addOperationClass<Operations::DiscoverSensors>("Operations::DiscoverSensors");
    Core::addOperationClass<Operations::DiscoverTasks>("Operations::DiscoverTasks");
    Core::addOperationClass<Operations::DiscoverHostBusAdapter>("Operations::DiscoverHostBusAdapter");
    Core::addOperationClass<Operations::DiscoverNonVorelPhysicalDrive>("Operations::DiscoverNonVorelPhysicalDrive");
    Core::addOperationClass<Operations::DiscoverStorageEnclosure>("Operations::DiscoverStorageEnclosure");
    Core::addOperationClass<Operations::DiscoverSEP>("Operations::DiscoverSEP");
    Core::addOperationClass<Operations::DiscoverDriveCage>("Operations::DiscoverDriveCage");
    Core::addOperationClass<Operations::DiscoverPorts>("Operations::DiscoverPorts");
    Core::addOperationClass<Operations::DiscoverExpander>("Operations::DiscoverExpander");
    Core::addOperationClass<Operations::DiscoverTapeDrive>("Operations::DiscoverTapeDrive");
    Core::addOperationClass<Operations::ReadStorageEnclosureInfo>("Operations::ReadStorageEnclosureInfo");
    Core::addOperationClass<Operations::PhysicalDriveWriteDeferredUpdate>(
        "Operations::PhysicalDriveWriteDeferredUpdate");
    Core::addOperationClass<Operations::ReadArrayControllerInfo>("Operations::ReadArrayControllerInfo");
    Core::addOperationClass<Operations::ReadArrayInfo>("Operations::ReadArrayInfo");
    Core::addOperationClass<Operations::ReadLogicalDriveInfo>("Operations::ReadLogicalDriveInfo");
    // Keys are compared byte by byte, so capitals count: "Operations::ReadNvram" would be a
    // different key from "Operations::ReadNVRAM" and would not be found. The same holds for the
    // other names with capital abbreviations, such as OFA, LED, BMIC and SCSI.
    Core::addOperationClass<Operations::ReadNVRAM>("Operations::ReadNVRAM");
    Core::addOperationClass<Operations::ReadOFAStatus>("Operations::ReadOFAStatus");
    Core::addOperationClass<Operations::ReadArrayControllerBootableStatus>(
        "Operations::ReadArrayControllerBootableStatus");
    Core::addOperationClass<Operations::ReadDeviceLEDInfo>("Operations::ReadDeviceLEDInfo");
    Core::addOperationClass<Operations::ReadExpandRebuildInfo>("Operations::ReadExpandRebuildInfo");
    Core::addOperationClass<Operations::ReadExtendedInfo>("Operations::ReadExtendedInfo");
    Core::addOperationClass<Operations::RequeryPhysicalDevice>("Operations::RequeryPhysicalDevice");
    // Read and write forms are independent entries. Listing ReadBMICCommand does not make
    // WriteBMICCommand known, and either can be removed without touching the other.
    Core::addOperationClass<Operations::ReadBMICCommand>("Operations::ReadBMICCommand");
    Core::addOperationClass<Operations::ReadPhysicalDriveInfo>("Operations::ReadPhysicalDriveInfo");
    Core::addOperationClass<Operations::ReadPortInfo>("Operations::ReadPortInfo");
    Core::addOperationClass<Operations::ReadSCSICommand>("Operations::ReadSCSICommand");
    Core::addOperationClass<Operations::SendATACommand>("Operations::SendATACommand");
    Core::addOperationClass<Operations::SendSMPCommand>("Operations::SendSMPCommand");
    Core::addOperationClass<Operations::SenseDeferredUpdate>("Operations::SenseDeferredUpdate");
    Core::addOperationClass<Operations::WriteAllowedControllerDiscovery>(
        "Operations::WriteAllowedControllerDiscovery");
    Core::addOperationClass<Operations::WriteBackgroundActivity>("Operations::WriteBackgroundActivity");
    Core::addOperationClass<Operations::WriteBMICCommand>("Operations::WriteBMICCommand");
    Core::addOperationClass<Operations::WriteBusRescanType>("Operations::WriteBusRescanType");
    Core::addOperationClass<Operations::WriteCacheSettings>("Operations::WriteCacheSettings");
    Core::addOperationClass<Operations::WriteDeviceBlink>("Operations::WriteDeviceBlink");
    // The key follows the class name, not the header's file name: no included header is called
    // write_flash_array_controller_firmware.h. Search for the class when looking for the code
    // behind an entry.
    Core::addOperationClass<Operations::WriteFlashArrayControllerFirmware>(
        "Operations::WriteFlashArrayControllerFirmware");
    Core::addOperationClass<Operations::WriteFlashBackplanePIC>("Operations::WriteFlashBackplanePIC");
    Core::addOperationClass<Operations::WriteFlashDriveTessel>("Operations::WriteFlashDriveTessel");
    Core::addOperationClass<Operations::WriteFlashFBWC>("Operations::WriteFlashFBWC");
    Core::addOperationClass<Operations::WriteFlashNVRAM>("Operations::WriteFlashNVRAM");
    Core::addOperationClass<Operations::WriteFlashPhysicalDrive>("Operations::WriteFlashPhysicalDrive");
    Core::addOperationClass<Operations::WriteFlashSEPFirmware>("Operations::WriteFlashSEPFirmware");
    Core::addOperationClass<Operations::WriteFlashSESFirmware>("Operations::WriteFlashSESFirmware");
    Core::addOperationClass<Operations::WriteFlashTapeDrive>("Operations::WriteFlashTapeDrive");
    Core::addOperationClass<Operations::WriteResetSEP>("Operations::WriteResetSEP");
    Core::addOperationClass<Operations::WriteSCSICommand>("Operations::WriteSCSICommand");
    Core::addOperationClass<Operations::WriteSetCapabilityMask>("Operations::WriteSetCapabilityMask");
    Core::addOperationClass<Operations::WriteSoftResetArrayController>("Operations::WriteSoftResetArrayController");
    Core::addOperationClass<Operations::WriteStorageReenumerate>("Operations::WriteStorageReenumerate");
    // A class added to this block must derive from Core::DeviceOperation and have a constructor
    // that takes no arguments, because its creator runs new Op() and returns the result as a
    // DeviceOperation pointer. A class that breaks either rule fails to compile at its line here.
    Core::addOperationClass<Operations::WriteToggleActiveRomImage>("Operations::WriteToggleActiveRomImage");

    // Steps of readers, one line each.
    Operations::addPortConnectionStep(Operations::publishBackplaneDiscoveryProtocol);
}

// The start-up entry point, whose three steps depend on their order. The class list comes first
// because the directory has no lock and is meant to be filled before start-up and only read
// afterwards; catalogue entries whose classes are not yet listed would be left waiting. The retry
// record is emptied before the core starts, so nothing left from an earlier start is still in it
// when the core begins its work.
void initializeLibrary(const std::function<void()>& beforeEnabling) {
    addLibraryClasses();
    // A new start waits on every device through a whole budget again.
    ExhaustedRetries::clear();
    // The callback is passed on as it came: it is neither called nor checked for being empty here.
    // By this point the class list has been filled, so code run from the core's start-up can
    // already look classes up by name.
    Core::initializeLibrary(beforeEnabling);
}

}  // namespace Varn
