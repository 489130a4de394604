/*
 * Holds the tables that say which operations exist for which device type and which classes
 * implement them, and feeds them into the operation registries. Catalogue entries carry only
 * names: an entry's operation name leads through the class tables to an operation class, and its
 * type name leads through the device table to a device class. The class directory then turns these
 * class names into a creator and a registry. registerCatalogue registers the entries for which
 * both are found, while waitingEntries reports those for which something is missing. The tables
 * are constant, so lookups need no lock.
 */
#include "varn/core/operation_catalogue.h"

#include "varn/core/device_operation.h"
#include "varn/core/device_operation_registration.h"
#include "varn/core/operation_class_directory.h"

namespace Core {

namespace {

// Maps a device type, as published in the type attribute, to the name of its device class. The
// class name cannot be derived from the type text: "ATTR_VALUE_TYPE_HBA" belongs to
// "Schema::HostBusAdapter". Each type used in the two catalogues has a row here; an entry with a
// type that has none would be skipped by registerCatalogue. The library reset also walks this
// table to empty the class registries, so a class left out here would keep its operations across a
// reset.
const DeviceClassRow deviceClassRows[] = {
    {"ATTR_VALUE_TYPE_MOD_ROOT", "Schema::ModRoot"},
    {"ATTR_VALUE_TYPE_ARRAY", "Schema::Array"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "Schema::ArrayController"},
    {"ATTR_VALUE_TYPE_DRIVE_CAGE", "Schema::DriveCage"},
    {"ATTR_VALUE_TYPE_EXPANDER", "Schema::Expander"},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "Schema::LogicalDrive"},
    {"ATTR_VALUE_TYPE_MIRROR_GROUP", "Schema::MirrorGroup"},
    {"ATTR_VALUE_TYPE_PARITY_GROUP", "Schema::ParityGroup"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "Schema::PhysicalDrive"},
    {"ATTR_VALUE_TYPE_TAPE_DRIVE", "Schema::TapeDrive"},
    {"ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE", "Schema::NonVorelPhysicalDrive"},
    {"ATTR_VALUE_TYPE_PORT", "Schema::Port"},
    {"ATTR_VALUE_TYPE_SEP", "Schema::SEP"},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "Schema::StorageEnclosure"},
    {"ATTR_VALUE_TYPE_HBA", "Schema::HostBusAdapter"},
    {"ATTR_VALUE_TYPE_STORAGE_VOLUME", "Schema::StorageVolume"},
    {"ATTR_VALUE_TYPE_REMOTE_VOLUME", "Schema::RemoteVolume"},
    {"ATTR_VALUE_TYPE_SERVER", "Schema::Server"},
};
// One row per pair of device type and operation, with the attachNow flag that registerCatalogue
// passes on. Rows are registered from top to bottom, so moving a row changes the registration
// order. The flag belongs to the pair and not to the operation: OPERATION_READ_EXTENDED_INFO has
// false for a physical drive and true for a non-Vorel physical drive. In this table the
// association operations all have true, and the write, send and requery operations all have false.
// A new operation name also needs a row in one of the class tables.
const CatalogueEntry storageEntries[] = {
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_ARRAY_CONTROLLERS", true},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_HOST_BUS_ADAPTERS", true},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY", false},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_WRITE_BUS_RESCAN_TYPE", false},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_WRITE_SET_CAPABILITY_MASK", false},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_WRITE_CACHE_SETTINGS", false},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_SERVER", false},
    {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_READ_ARRAY_INFO", true},
    {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_DISCOVER_LOGICAL_DRIVES", true},
    {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_ASSOCIATION_ARRAY_PHYSICAL_DRIVE", true},
    {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_WRITE_DEVICE_BLINK", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_ARRAY_CONTROLLER_INFO", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_ARRAY_CONTROLLER_BOOTABLE_STATUS", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_PORTS", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_SENSORS", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_TASKS", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_LICENSE_KEYS", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_LICENSED_FEATURE", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_ARRAYS", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_STORAGE_ENCLOSURES", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_EXPANDERS", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_SEPS", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_PHYSICAL_DRIVES", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_TAPE_DRIVES", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_EXTERNAL_ARRAY_CONTROLLERS", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_REMOTE_VOLUMES", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_STORAGE_VOLUMES", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_DEVICE_LED_INFO", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_BMIC_COMMAND", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_CACHE_SETTINGS", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_DEVICE_BLINK", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_BMIC_COMMAND", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_REENUMERATE", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_REQUERY_PHYSICAL_DEVICE", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_CONTROLLER_OFA_STATUS", false},
    {"ATTR_VALUE_TYPE_DRIVE_CAGE", "OPERATION_DISCOVER_PHYSICAL_DRIVES", true},
    {"ATTR_VALUE_TYPE_DRIVE_CAGE", "OPERATION_DISCOVER_TAPE_DRIVES", true},
    {"ATTR_VALUE_TYPE_DRIVE_CAGE", "OPERATION_WRITE_DEVICE_BLINK", false},
    {"ATTR_VALUE_TYPE_EXPANDER", "OPERATION_DISCOVER_PHYS", false},
    {"ATTR_VALUE_TYPE_EXPANDER", "OPERATION_READ_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_EXPANDER", "OPERATION_WRITE_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_EXPANDER", "OPERATION_REQUERY_PHYSICAL_DEVICE", false},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_READ_LOGICAL_DRIVE_INFO", true},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_READ_EXPAND_REBUILD_INFO", true},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_DISCOVER_MIRROR_GROUPS", true},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_DISCOVER_PARITY_GROUPS", true},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_READ_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_WRITE_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_WRITE_DEVICE_BLINK", false},
    {"ATTR_VALUE_TYPE_MIRROR_GROUP", "OPERATION_ASSOCIATION_MIRROR_GROUP_PHYSICAL_DRIVE", true},
    {"ATTR_VALUE_TYPE_PARITY_GROUP", "OPERATION_ASSOCIATION_PARITY_GROUP_PHYSICAL_DRIVE", true},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_READ_PHYSICAL_DRIVE_INFO", true},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_ASSOCIATION_PHYSICAL_DRIVE_PHYSICAL_DRIVE", true},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE", true},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_DISCOVER_PHYS", false},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_READ_EXTENDED_INFO", false},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_WRITE_DEVICE_BLINK", false},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_READ_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_WRITE_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_SEND_ATA_COMMAND", false},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_REQUERY_PHYSICAL_DEVICE", false},
    {"ATTR_VALUE_TYPE_TAPE_DRIVE", "OPERATION_READ_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_TAPE_DRIVE", "OPERATION_WRITE_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_TAPE_DRIVE", "OPERATION_REQUERY_PHYSICAL_DEVICE", false},
    {"ATTR_VALUE_TYPE_TAPE_DRIVE", "OPERATION_DISCOVER_PHYS", false},
    {"ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE", "OPERATION_READ_EXTENDED_INFO", true},
    {"ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE", "OPERATION_SEND_ATA_COMMAND", false},
    {"ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE", "OPERATION_READ_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE", "OPERATION_WRITE_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_PORT", "OPERATION_ASSOCIATION_PORT_DEVICE", true},
    {"ATTR_VALUE_TYPE_PORT", "OPERATION_READ_PORT_INFO", true},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_DISCOVER_PHYS", false},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_READ_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_WRITE_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_REQUERY_PHYSICAL_DEVICE", false},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_DISCOVER_UBM_BACKPLANE", false},
    {"ATTR_VALUE_TYPE_EXPANDER", "OPERATION_SEND_SMP_COMMAND", false},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_DRIVE_CAGES", true},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_NON_VOREL_PHYSICAL_DRIVES", true},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_EXPANDERS", false},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_SEPS", false},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_READ_STORAGE_ENCLOSURE_INFO", false},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_WRITE_DEVICE_BLINK", false},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_ASSOCIATION_STORAGE_ENCLOSURE_PORT", true},
    {"ATTR_VALUE_TYPE_HBA", "OPERATION_DISCOVER_STORAGE_ENCLOSURES", true},
    {"ATTR_VALUE_TYPE_HBA", "OPERATION_DISCOVER_NON_VOREL_PHYSICAL_DRIVES", true},
    {"ATTR_VALUE_TYPE_HBA", "OPERATION_DISCOVER_STORAGE_VOLUMES", true},
    {"ATTR_VALUE_TYPE_STORAGE_VOLUME", "OPERATION_ASSOCIATION_STORAGE_VOLUME_DEVICE", true},
    {"ATTR_VALUE_TYPE_STORAGE_VOLUME", "OPERATION_DISCOVER_DISK_EXTENTS", true},
    {"ATTR_VALUE_TYPE_REMOTE_VOLUME", "OPERATION_ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER", true},
    {"ATTR_VALUE_TYPE_SERVER", "OPERATION_DISCOVER_SLOTS", false},
};
// Maps each operation name of the storage catalogue to its class, kind, a number and the class's
// bases as text. An operation has one row here however many device types use it. Don't infer the
// kind from the name: OPERATION_READ_SCSI_COMMAND and OPERATION_READ_BMIC_COMMAND are of the write
// kind, OPERATION_READ_CONTROLLER_OFA_STATUS is of the discover kind, and the send operations are
// of the read kind. Class names can differ as well, as with OPERATION_WRITE_REENUMERATE and
// "Operations::WriteStorageReenumerate". The rows are sorted by operation name, but the lookup
// doesn't depend on it.
const OperationClassRow storageClasses[] = {
    {"OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE", "Operations::AssociationArrayControllerPhysicalDrive", DeviceOperation::KindAssociation, 7,
     "Core::DeviceAssociationOperation"},
    {"OPERATION_ASSOCIATION_ARRAY_PHYSICAL_DRIVE", "Operations::AssociationArrayPhysicalDrive", DeviceOperation::KindAssociation, 7,
     "Core::DeviceAssociationOperation"},
    {"OPERATION_ASSOCIATION_MIRROR_GROUP_PHYSICAL_DRIVE", "Operations::AssociationMirrorGroupPhysicalDrive", DeviceOperation::KindAssociation, 7,
     "Core::DeviceAssociationOperation"},
    {"OPERATION_ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE", "Operations::AssociationMultiActuatorPhysicalDrive", DeviceOperation::KindAssociation, 7,
     "Core::DeviceAssociationOperation"},
    {"OPERATION_ASSOCIATION_PARITY_GROUP_PHYSICAL_DRIVE", "Operations::AssociationParityGroupPhysicalDrive", DeviceOperation::KindAssociation, 7,
     "Core::DeviceAssociationOperation"},
    {"OPERATION_ASSOCIATION_PHYSICAL_DRIVE_PHYSICAL_DRIVE", "Operations::AssociationPhysicalDrivePhysicalDrive", DeviceOperation::KindAssociation, 7,
     "Core::DeviceAssociationOperation"},
    {"OPERATION_ASSOCIATION_PORT_DEVICE", "Operations::AssociationPortDevice", DeviceOperation::KindAssociation, 7,
     "Core::DeviceAssociationOperation"},
    {"OPERATION_ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER", "Operations::AssociationRemoteVolumeExternalController", DeviceOperation::KindAssociation, 7,
     "Core::DeviceAssociationOperation"},
    {"OPERATION_ASSOCIATION_STORAGE_ENCLOSURE_PORT", "Operations::AssociationStorageEnclosurePort", DeviceOperation::KindAssociation, 7,
     "Core::DeviceAssociationOperation"},
    {"OPERATION_ASSOCIATION_STORAGE_VOLUME_DEVICE", "Operations::AssociationStorageVolumeDevice", DeviceOperation::KindAssociation, 7,
     "Core::DeviceAssociationOperation"},
    {"OPERATION_DISCOVER_ARRAYS", "Operations::DiscoverArray", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorArrayController, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_ARRAY_CONTROLLERS", "Operations::DiscoverArrayController", DeviceOperation::KindDiscover, 7,
     "Core::DeviceOperation, Schema::VisitorModRoot"},
    {"OPERATION_DISCOVER_DISK_EXTENTS", "Operations::DiscoverDiskExtent", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorStorageVolume, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_DRIVE_CAGES", "Operations::DiscoverDriveCage", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorStorageEnclosure, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_EXPANDERS", "Operations::DiscoverExpander", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorArrayController, Schema::VisitorStorageEnclosure, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_EXTERNAL_ARRAY_CONTROLLERS", "Operations::DiscoverExternalArrayController", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorArrayController, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_HOST_BUS_ADAPTERS", "Operations::DiscoverHostBusAdapter", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorModRoot, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_LICENSED_FEATURE", "Operations::DiscoverLicensedFeature", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorArrayController, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_LICENSE_KEYS", "Operations::DiscoverLicenseKey", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorArrayController, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_LOGICAL_DRIVES", "Operations::DiscoverLogicalDrive", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorArray, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_MIRROR_GROUPS", "Operations::DiscoverMirrorGroup", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorLogicalDrive, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_NON_VOREL_PHYSICAL_DRIVES", "Operations::DiscoverNonVorelPhysicalDrive", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorHostBusAdapter, Schema::VisitorStorageEnclosure, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_PARITY_GROUPS", "Operations::DiscoverParityGroup", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorLogicalDrive, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_PHYS", "Operations::DiscoverPhy", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorExpander, Schema::VisitorPhysicalDrive, Schema::VisitorSEP, Schema::VisitorTapeDrive, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_PHYSICAL_DRIVES", "Operations::DiscoverPhysicalDrive", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorArrayController, Schema::VisitorDriveCage, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_PORTS", "Operations::DiscoverPorts", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorArrayController, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_REMOTE_VOLUMES", "Operations::DiscoverRemoteVolumes", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorArrayController, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_SENSORS", "Operations::DiscoverSensors", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorArrayController, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_SEPS", "Operations::DiscoverSEP", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorArrayController, Schema::VisitorStorageEnclosure, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_SERVER", "Operations::DiscoverServer", DeviceOperation::KindDiscover, 7,
     "Core::DeviceOperation, Schema::VisitorModRoot"},
    {"OPERATION_DISCOVER_SLOTS", "Operations::DiscoverSlot", DeviceOperation::KindDiscover, 7,
     "Core::DeviceOperation, Schema::VisitorServer"},
    {"OPERATION_DISCOVER_STORAGE_ENCLOSURES", "Operations::DiscoverStorageEnclosure", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorArrayController, Schema::VisitorHostBusAdapter, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_STORAGE_VOLUMES", "Operations::DiscoverStorageVolume", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorArrayController, Schema::VisitorHostBusAdapter, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_TAPE_DRIVES", "Operations::DiscoverTapeDrive", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorArrayController, Schema::VisitorDriveCage, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_TASKS", "Operations::DiscoverTasks", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorArrayController, Core::DeviceOperation"},
    {"OPERATION_DISCOVER_UBM_BACKPLANE", "Operations::DiscoverUBMBackplane", DeviceOperation::KindDiscover, 7,
     "Schema::VisitorSEP, Core::DeviceOperation"},
    {"OPERATION_READ_ARRAY_CONTROLLER_BOOTABLE_STATUS", "Operations::ReadArrayControllerBootableStatus", DeviceOperation::KindRead, 7,
     "Schema::VisitorArrayController, Core::DeviceOperation"},
    {"OPERATION_READ_ARRAY_CONTROLLER_INFO", "Operations::ReadArrayControllerInfo", DeviceOperation::KindRead, 15,
     "Schema::VisitorArrayController, Core::CapabilityPublisher, Core::DeviceOperation"},
    {"OPERATION_READ_ARRAY_INFO", "Operations::ReadArrayInfo", DeviceOperation::KindRead, 15,
     "Schema::VisitorArray, Core::CapabilityPublisher, Core::DeviceOperation"},
    {"OPERATION_READ_BMIC_COMMAND", "Operations::ReadBMICCommand", DeviceOperation::KindWrite, 0,
     "Core::DeviceOperation"},
    {"OPERATION_READ_CONTROLLER_OFA_STATUS", "Operations::ReadOFAStatus", DeviceOperation::KindDiscover, 15,
     "Schema::VisitorArrayController, Core::DeviceOperation"},
    {"OPERATION_READ_DEVICE_LED_INFO", "Operations::ReadDeviceLEDInfo", DeviceOperation::KindWrite, 7,
     "Schema::VisitorArrayController, Core::DeviceOperation"},
    {"OPERATION_READ_EXPAND_REBUILD_INFO", "Operations::ReadExpandRebuildInfo", DeviceOperation::KindRead, 0,
     "Schema::VisitorLogicalDrive, Core::DeviceOperation"},
    {"OPERATION_READ_EXTENDED_INFO", "Operations::ReadExtendedInfo", DeviceOperation::KindRead, 7,
     "Schema::VisitorPhysicalDrive, Schema::VisitorNonVorelPhysicalDrive, Core::DeviceOperation"},
    {"OPERATION_READ_LOGICAL_DRIVE_INFO", "Operations::ReadLogicalDriveInfo", DeviceOperation::KindRead, 15,
     "Schema::VisitorLogicalDrive, Core::DeviceOperation"},
    {"OPERATION_READ_PHYSICAL_DRIVE_INFO", "Operations::ReadPhysicalDriveInfo", DeviceOperation::KindRead, 7,
     "Schema::VisitorPhysicalDrive, Core::DeviceOperation"},
    {"OPERATION_READ_PORT_INFO", "Operations::ReadPortInfo", DeviceOperation::KindRead, 7,
     "Schema::VisitorPort, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_READ_SCSI_COMMAND", "Operations::ReadSCSICommand", DeviceOperation::KindWrite, 0,
     "Core::DeviceOperation"},
    {"OPERATION_READ_STORAGE_ENCLOSURE_INFO", "Operations::ReadStorageEnclosureInfo", DeviceOperation::KindRead, 7,
     "Schema::VisitorStorageEnclosure, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_REQUERY_PHYSICAL_DEVICE", "Operations::RequeryPhysicalDevice", DeviceOperation::KindWrite, 7,
     "Schema::VisitorArrayController, Schema::VisitorSEP, Schema::VisitorExpander, Schema::VisitorPhysicalDrive, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_SEND_ATA_COMMAND", "Operations::SendATACommand", DeviceOperation::KindRead, 0,
     "Core::DeviceOperation"},
    {"OPERATION_SEND_SMP_COMMAND", "Operations::SendSMPCommand", DeviceOperation::KindRead, 0,
     "Schema::VisitorExpander, Core::DeviceOperation"},
    {"OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY", "Operations::WriteAllowedControllerDiscovery", DeviceOperation::KindWrite, 7,
     "Schema::VisitorModRoot, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_WRITE_BMIC_COMMAND", "Operations::WriteBMICCommand", DeviceOperation::KindWrite, 7,
     "Core::DeviceOperation"},
    {"OPERATION_WRITE_BUS_RESCAN_TYPE", "Operations::WriteBusRescanType", DeviceOperation::KindWrite, 7,
     "Schema::VisitorModRoot, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_WRITE_CACHE_SETTINGS", "Operations::WriteCacheSettings", DeviceOperation::KindWrite, 7,
     "Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_WRITE_DEVICE_BLINK", "Operations::WriteDeviceBlink", DeviceOperation::KindWrite, 7,
     "Schema::VisitorArrayController, Schema::VisitorArray, Schema::VisitorDriveCage, Schema::VisitorLogicalDrive, Schema::VisitorPhysicalDrive, Schema::VisitorStorageEnclosure, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_WRITE_REENUMERATE", "Operations::WriteStorageReenumerate", DeviceOperation::KindWrite, 7,
     "Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_WRITE_SCSI_COMMAND", "Operations::WriteSCSICommand", DeviceOperation::KindWrite, 7,
     "Core::DeviceOperation"},
    {"OPERATION_WRITE_SET_CAPABILITY_MASK", "Operations::WriteSetCapabilityMask", DeviceOperation::KindWrite, 7,
     "Schema::VisitorModRoot, Core::DeviceOperation, Core::CapabilityPublisher"},
};
// The pairs that registerFlashOperations adds, in the same layout as the storage entries. Here
// attachNow is false throughout, including for the reading and sensing operations. An operation
// that serves several device types is repeated for each: OPERATION_WRITE_FLASH_SEP_FIRMWARE
// appears for the array controller, the HBA and the SEP, and all three entries resolve to the same
// class.
const CatalogueEntry flashEntries[] = {
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_FLASH_NVRAM", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_NVRAM", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_FLASH_FBWC", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_FLASH_SEP_FIRMWARE", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_TOGGLE_ACTIVE_ROM_IMAGE", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_SOFT_RESET_ARRAY_CONTROLLER", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE", false},
    {"ATTR_VALUE_TYPE_HBA", "OPERATION_WRITE_FLASH_SEP_FIRMWARE", false},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_WRITE_FLASH_SEP_FIRMWARE", false},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_WRITE_FLASH_SES_FIRMWARE", false},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_WRITE_RESET_SEP", false},
    {"ATTR_VALUE_TYPE_SEP", "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE", false},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_WRITE_FLASH_DRIVE_TESSEL", false},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_WRITE_FLASH_PHYSICAL_DRIVE", false},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_SENSE_DEFERRED_UPDATE_STATUS", false},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_PHYSICAL_DRIVE_WRITE_DEFERRED_UPDATE", false},
    {"ATTR_VALUE_TYPE_TAPE_DRIVE", "OPERATION_WRITE_FLASH_TAPE_DRIVE", false},
    {"ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE", "OPERATION_WRITE_FLASH_PHYSICAL_DRIVE", false},
    {"ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE", "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE", false},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_WRITE_FLASH_BACKPLANE_PIC", false},
};
// The class rows for the flash entries. No operation name occurs both here and in the storage
// class table, and that should stay so, because findOperationClass searches the storage table
// first and would never reach a duplicate here. OPERATION_READ_NVRAM is of the write kind despite
// its name, while OPERATION_SENSE_DEFERRED_UPDATE_STATUS is of the read kind. The class for
// OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE is named "Operations::WriteBackgroundActivity", so
// search by operation name when looking for a row.
const OperationClassRow flashClasses[] = {
    {"OPERATION_PHYSICAL_DRIVE_WRITE_DEFERRED_UPDATE", "Operations::PhysicalDriveWriteDeferredUpdate", DeviceOperation::KindWrite, 7,
     "Schema::VisitorPhysicalDrive, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_READ_NVRAM", "Operations::ReadNVRAM", DeviceOperation::KindWrite, 7,
     "Schema::VisitorArrayController, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_SENSE_DEFERRED_UPDATE_STATUS", "Operations::SenseDeferredUpdate", DeviceOperation::KindRead, 7,
     "Schema::VisitorPhysicalDrive, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE", "Operations::WriteFlashArrayControllerFirmware", DeviceOperation::KindWrite, 7,
     "Schema::VisitorArrayController, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_WRITE_FLASH_BACKPLANE_PIC", "Operations::WriteFlashBackplanePIC", DeviceOperation::KindWrite, 7,
     "Schema::VisitorStorageEnclosure, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_WRITE_FLASH_DRIVE_TESSEL", "Operations::WriteFlashDriveTessel", DeviceOperation::KindWrite, 7,
     "Schema::VisitorPhysicalDrive, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_WRITE_FLASH_FBWC", "Operations::WriteFlashFBWC", DeviceOperation::KindWrite, 7,
     "Schema::VisitorArrayController, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_WRITE_FLASH_NVRAM", "Operations::WriteFlashNVRAM", DeviceOperation::KindWrite, 7,
     "Schema::VisitorArrayController, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_WRITE_FLASH_PHYSICAL_DRIVE", "Operations::WriteFlashPhysicalDrive", DeviceOperation::KindWrite, 7,
     "Schema::VisitorPhysicalDrive, Schema::VisitorNonVorelPhysicalDrive, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_WRITE_FLASH_SEP_FIRMWARE", "Operations::WriteFlashSEPFirmware", DeviceOperation::KindWrite, 7,
     "Schema::VisitorArrayController, Schema::VisitorSEP, Schema::VisitorHostBusAdapter, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_WRITE_FLASH_SES_FIRMWARE", "Operations::WriteFlashSESFirmware", DeviceOperation::KindWrite, 7,
     "Schema::VisitorSEP, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_WRITE_FLASH_TAPE_DRIVE", "Operations::WriteFlashTapeDrive", DeviceOperation::KindWrite, 7,
     "Schema::VisitorTapeDrive, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_WRITE_RESET_SEP", "Operations::WriteResetSEP", DeviceOperation::KindWrite, 7,
     "Schema::VisitorSEP, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE", "Operations::WriteBackgroundActivity", DeviceOperation::KindWrite, 7,
     "Schema::VisitorArrayController, Schema::VisitorSEP, Schema::VisitorNonVorelPhysicalDrive, Core::DeviceOperation, Core::CapabilityPublisher"},
    {"OPERATION_WRITE_SOFT_RESET_ARRAY_CONTROLLER", "Operations::WriteSoftResetArrayController", DeviceOperation::KindWrite, 7,
     "Schema::VisitorArrayController, Core::DeviceOperation"},
    {"OPERATION_WRITE_TOGGLE_ACTIVE_ROM_IMAGE", "Operations::WriteToggleActiveRomImage", DeviceOperation::KindWrite, 7,
     "Schema::VisitorArrayController, Core::DeviceOperation"},
};
// The subset of the catalogues that the host switches on, in the order in which
// enableHostOperations walks it. Each pair also occurs in the storage or the flash catalogue, with
// the same flag value; keep the two in step when changing either. Four pairs come from the flash
// catalogue, three for the array controller and one for the HBA, so both catalogues have to be
// registered before the pairs are enabled. Types such as the SEP, the expander and the tape drive
// have catalogue entries but no pair here.
const EnabledPair enabledPairs[] = {
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_ARRAY_CONTROLLERS", true},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_HOST_BUS_ADAPTERS", true},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_ARRAY_CONTROLLER_INFO", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_STORAGE_ENCLOSURES", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_ARRAYS", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_EXPANDERS", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_PHYSICAL_DRIVES", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_PORTS", true},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_BMIC_COMMAND", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_BMIC_COMMAND", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_FLASH_SEP_FIRMWARE", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE", false},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_HBA", "OPERATION_DISCOVER_STORAGE_ENCLOSURES", true},
    {"ATTR_VALUE_TYPE_HBA", "OPERATION_DISCOVER_NON_VOREL_PHYSICAL_DRIVES", true},
    {"ATTR_VALUE_TYPE_HBA", "OPERATION_WRITE_FLASH_SEP_FIRMWARE", false},
    {"ATTR_VALUE_TYPE_PORT", "OPERATION_ASSOCIATION_PORT_DEVICE", true},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_SEPS", false},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_EXPANDERS", false},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_DRIVE_CAGES", true},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_NON_VOREL_PHYSICAL_DRIVES", true},
    {"ATTR_VALUE_TYPE_DRIVE_CAGE", "OPERATION_DISCOVER_PHYSICAL_DRIVES", true},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_READ_PHYSICAL_DRIVE_INFO", true},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_ASSOCIATION_PHYSICAL_DRIVE_PHYSICAL_DRIVE", true},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_READ_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_WRITE_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_SEND_ATA_COMMAND", false},
    {"ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE", "OPERATION_WRITE_SCSI_COMMAND", false},
    {"ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE", "OPERATION_SEND_ATA_COMMAND", false},
    {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_READ_ARRAY_INFO", true},
    {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_DISCOVER_LOGICAL_DRIVES", true},
    {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_ASSOCIATION_ARRAY_PHYSICAL_DRIVE", true},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_READ_LOGICAL_DRIVE_INFO", true},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_READ_EXPAND_REBUILD_INFO", true},
};

}  // namespace

// This accessor and the ones below return views of the static tables: nothing is copied, the views
// stay valid for the life of the loaded library, and their length follows the array, so a new row
// needs no count to be updated.
std::span<const CatalogueEntry> storageCatalogue() { return storageEntries; }
std::span<const OperationClassRow> storageOperationClasses() { return storageClasses; }
std::span<const CatalogueEntry> flashCatalogue() { return flashEntries; }
std::span<const OperationClassRow> flashOperationClasses() { return flashClasses; }
// Also used outside the registration path: the library reset takes the class names from here to
// find the registries it has to clear.
std::span<const DeviceClassRow> deviceClasses() { return deviceClassRows; }
std::span<const EnabledPair> enabledOperationPairs() { return enabledPairs; }

// Finds the class row by exact, case-sensitive comparison of the operation name, whichever
// catalogue the operation belongs to. The result points into a static table, so the caller must
// not free it and may keep it.
const OperationClassRow* findOperationClass(const std::string& operationName) {
    for (const auto& row : storageClasses)
        if (operationName == row.operationName) return &row;
    // Reached only when no storage row matches. "OPERATION_WRITE_RESET_SEP", for example, passes
    // all storage rows and is found here with the class "Operations::WriteResetSEP".
    for (const auto& row : flashClasses)
        if (operationName == row.operationName) return &row;
    // Null tells the caller that the operation is in neither table; resolve then leaves the
    // operation class empty.
    return nullptr;
}

// The device-side counterpart of findOperationClass, returning the class name itself instead of a
// row.
std::string deviceClassOf(const std::string& typeName) {
    for (const auto& row : deviceClassRows)
        if (typeName == row.typeName) return row.className;
    // An empty text stands for an unknown type; resolve tests for it before it asks for a
    // registry.
    return std::string();
}

namespace {

// What one catalogue entry leads to. Each part can be missing independently of the others, and a
// missing part is left empty or null instead of being reported as an error, so callers have to
// test the parts they need.
struct Resolved {
    std::string operationClass;
    std::string deviceClass;
    // Filled only when resolve was asked for a creator and an operation class was found; otherwise
    // it stays empty.
    Common::shared_ptr<DeviceOperationCreatorBase> creator;
    // Borrowed from the class directory and not released here. Null means that the type is not in
    // the table or that its class has no registry.
    OperationRegistry::Operations* registry = nullptr;
};

// Follows both name chains of an entry. For the HBA entry with OPERATION_WRITE_FLASH_SEP_FIRMWARE,
// the operation side gives "Operations::WriteFlashSEPFirmware" and the device side gives
// "Schema::HostBusAdapter", whose registry is then looked up. The two sides don't depend on each
// other, so a failure on one still leaves the other filled in; waitingEntries needs this to name
// just the half that is missing.
Resolved resolve(const CatalogueEntry& entry, bool makeCreator) {
    Resolved resolved;
    const OperationClassRow* row = findOperationClass(entry.operationName);
    if (row != nullptr) resolved.operationClass = row->className;
    resolved.deviceClass = deviceClassOf(entry.typeName);
    // The directory is asked only for a class name that was found, never for an empty one.
    if (!resolved.deviceClass.empty()) resolved.registry = deviceClassRegistry(resolved.deviceClass);
    // makeCreator is false for a caller that only wants to know what is available, so that no
    // creator is made just to be thrown away.
    if (makeCreator && !resolved.operationClass.empty())
        resolved.creator = makeOperationCreator(resolved.operationClass);
    return resolved;
}

}  // namespace

// Lists the entries that cannot be registered yet, in catalogue order, with the names of the
// classes they wait for. It only looks things up: no creator is made and no registry is changed.
// An empty result means that both classes were found for each entry; an empty catalogue gives an
// empty result too.
std::vector<WaitingEntry> waitingEntries(std::span<const CatalogueEntry> catalogue) {
    std::vector<WaitingEntry> waiting;
    for (const auto& entry : catalogue) {
        Resolved resolved = resolve(entry, false);
        // Having a class name is not enough: the directory must also know the class. This test
        // stands in for the creator test in registerCatalogue, so the directory's two answers have
        // to agree if this list is to match the entries that are skipped there.
        const bool operationKnown = !resolved.operationClass.empty() && hasOperationClass(resolved.operationClass);
        const bool deviceKnown = resolved.registry != nullptr;
        if (operationKnown && deviceKnown) continue;
        // The half that was found is reported as empty text. If the operation class is known but
        // "Schema::HostBusAdapter" has no registry, an HBA entry is reported with an empty
        // operation class and "Schema::HostBusAdapter". An operation without a class row would
        // give empty text as well, although its entry is still listed; the entries of both
        // catalogues have class rows.
        waiting.push_back(WaitingEntry{entry, operationKnown ? std::string() : resolved.operationClass,
                                       deviceKnown ? std::string() : resolved.deviceClass});
    }
    return waiting;
}

// Registers each entry whose operation class and device class can both be resolved, from the first
// row to the last. It does not remember earlier calls; registerStorageOperations and
// registerFlashOperations hold the flags that keep a catalogue from being registered twice.
void registerCatalogue(std::span<const CatalogueEntry> catalogue) {
    for (const auto& entry : catalogue) {
        Resolved resolved = resolve(entry, true);
        // An entry with a missing half is passed over without an error and the rest of the
        // catalogue is still registered. Call waitingEntries with the same catalogue to find out
        // which entries were left out and why.
        if (!resolved.creator || resolved.registry == nullptr) continue;
        // Runs for every entry and so repeats for a type with several operations: the module root
        // has seven storage entries, which all hand over the same registry. The type is tied to
        // its registry before the operation is registered under the same type name; keep this
        // order.
        registerDeviceType(entry.typeName, resolved.registry);
        // The flag comes unchanged from the catalogue row, so whether an operation is attached now
        // is decided per device type in the table and not here.
        registerOperation(entry.typeName, resolved.creator, entry.attachNow);
    }
}

}  // namespace Core
