/*
 * Holds fixed text tables that describe the discovery operations and hands them out read-only. One
 * table has a row per operation class; the other gives, for a device type, the class names in
 * registration order. The two are tied together only by the class name text, so a name taken from
 * an order list can be passed to findDiscoveryFamilyRow to reach its row. Nothing here creates or
 * runs an operation. A renamed class has to be changed wherever its name appears, or the lookup
 * returns null for it.
 */
#include "varn/operations/discovery/discovery_family.h"

#include <cstring>

namespace Operations {

namespace {

// The columns follow the member order of DiscoveryFamilyRow, and since all seven are plain strings
// a swapped pair would still compile. The lists inside one row are not matched by position:
// DiscoverNonVorelPhysicalDrive visits the adapter first but is registered for STORAGE_ENCLOSURE
// first. A clear flag does not keep an operation out of update runs: DiscoverExpander is clear on
// both its types and runs in updates on both, while DiscoverSEP is clear on two and runs only on
// STORAGE_ENCLOSURE.
const DiscoveryFamilyRow familyRows[] = {
    {"Operations::DiscoverArrayController", "OPERATION_DISCOVER_ARRAY_CONTROLLERS", "Schema::ModRoot",
     "MOD_ROOT (set)", "MOD_ROOT", "Core::NullFilter", "Schema::ArrayController, Schema::FailedArrayController"},
    {"Operations::DiscoverExternalArrayController", "OPERATION_DISCOVER_EXTERNAL_ARRAY_CONTROLLERS",
     "Schema::ArrayController", "ARRAY_CONTROLLER (set)", "ARRAY_CONTROLLER", "DiscoverExternalArrayControllerFilter",
     "Schema::ExternalArrayController"},
    {"Operations::DiscoverHostBusAdapter", "OPERATION_DISCOVER_HOST_BUS_ADAPTERS", "Schema::ModRoot",
     "MOD_ROOT (set)", "MOD_ROOT", "Core::NullFilter", "Schema::HostBusAdapter"},
    {"Operations::DiscoverArray", "OPERATION_DISCOVER_ARRAYS", "Schema::ArrayController", "ARRAY_CONTROLLER (set)",
     "ARRAY_CONTROLLER", "DiscoverArrayFilter", "Schema::Array"},
    {"Operations::DiscoverLogicalDrive", "OPERATION_DISCOVER_LOGICAL_DRIVES", "Schema::Array", "ARRAY (set)", "ARRAY",
     "DiscoverLogicalDriveFilter", "Schema::LogicalDrive"},
    {"Operations::DiscoverMirrorGroup", "OPERATION_DISCOVER_MIRROR_GROUPS", "Schema::LogicalDrive",
     "LOGICAL_DRIVE (set)", "LOGICAL_DRIVE", "Core::NullFilter", "Schema::MirrorGroup"},
    {"Operations::DiscoverParityGroup", "OPERATION_DISCOVER_PARITY_GROUPS", "Schema::LogicalDrive",
     "LOGICAL_DRIVE (set)", "LOGICAL_DRIVE", "DiscoverParityGroupFilter", "Schema::ParityGroup"},
    {"Operations::DiscoverPhysicalDrive", "OPERATION_DISCOVER_PHYSICAL_DRIVES",
     "Schema::ArrayController, Schema::DriveCage", "ARRAY_CONTROLLER (set), DRIVE_CAGE (set)",
     "ARRAY_CONTROLLER, DRIVE_CAGE", "DiscoverPhysicalDriveFilter", "Schema::PhysicalDrive"},
    {"Operations::DiscoverNonVorelPhysicalDrive", "OPERATION_DISCOVER_NON_VOREL_PHYSICAL_DRIVES",
     "Schema::HostBusAdapter, Schema::StorageEnclosure", "STORAGE_ENCLOSURE (set), HBA (set)",
     "STORAGE_ENCLOSURE, HBA", "DiscoverNonVorelPhysicalDriveFilter", "Schema::NonVorelPhysicalDrive"},
    {"Operations::DiscoverDiskExtent", "OPERATION_DISCOVER_DISK_EXTENTS", "Schema::StorageVolume",
     "STORAGE_VOLUME (set)", "STORAGE_VOLUME", "DiscoverDiskExtentFilter", "Schema::DiskExtent"},
    {"Operations::DiscoverRemoteVolumes", "OPERATION_DISCOVER_REMOTE_VOLUMES", "Schema::ArrayController",
     "ARRAY_CONTROLLER (set)", "ARRAY_CONTROLLER", "DiscoverRemoteVolumeFilter", "Schema::RemoteVolume"},
    {"Operations::DiscoverSEP", "OPERATION_DISCOVER_SEPS", "Schema::ArrayController, Schema::StorageEnclosure",
     "ARRAY_CONTROLLER (clear), STORAGE_ENCLOSURE (clear)", "STORAGE_ENCLOSURE", "DiscoverSEPFilter",
     "Schema::SEP"},
    {"Operations::DiscoverStorageEnclosure", "OPERATION_DISCOVER_STORAGE_ENCLOSURES",
     "Schema::ArrayController, Schema::HostBusAdapter", "ARRAY_CONTROLLER (set), HBA (set)", "ARRAY_CONTROLLER, HBA",
     "DiscoverStorageEnclosureFilter", "Schema::StorageEnclosure, Schema::SEP"},
    {"Operations::DiscoverDriveCage", "OPERATION_DISCOVER_DRIVE_CAGES", "Schema::StorageEnclosure",
     "STORAGE_ENCLOSURE (set)", "STORAGE_ENCLOSURE", "DiscoverDriveCageFilter", "Schema::DriveCage"},
    {"Operations::DiscoverExpander", "OPERATION_DISCOVER_EXPANDERS",
     "Schema::ArrayController, Schema::StorageEnclosure", "ARRAY_CONTROLLER (clear), STORAGE_ENCLOSURE (clear)",
     "ARRAY_CONTROLLER, STORAGE_ENCLOSURE", "DiscoverExpanderFilter", "Schema::Expander"},
    {"Operations::DiscoverPhy", "OPERATION_DISCOVER_PHYS",
     "Schema::Expander, Schema::PhysicalDrive, Schema::SEP, Schema::TapeDrive", "EXPANDER (clear)", "",
     "WriteDiscoverPhyFilter", "Schema::Phy"},
    {"Operations::DiscoverPorts", "OPERATION_DISCOVER_PORTS", "Schema::ArrayController", "ARRAY_CONTROLLER (set)",
     "ARRAY_CONTROLLER", "DiscoverPortsFilter", "Schema::Port"},
    {"Operations::DiscoverLicenseKey", "OPERATION_DISCOVER_LICENSE_KEYS", "Schema::ArrayController",
     "ARRAY_CONTROLLER (set)", "ARRAY_CONTROLLER", "DiscoverLicenseKeyFilter", "Schema::LicenseKey"},
    {"Operations::DiscoverLicensedFeature", "OPERATION_DISCOVER_LICENSED_FEATURE", "Schema::ArrayController",
     "ARRAY_CONTROLLER (set)", "ARRAY_CONTROLLER", "DiscoverLicensedFeatureFilter", "Schema::LicensedFeature"},
    {"Operations::DiscoverTapeDrive", "OPERATION_DISCOVER_TAPE_DRIVES", "Schema::ArrayController, Schema::DriveCage",
     "ARRAY_CONTROLLER (set), DRIVE_CAGE (set)", "ARRAY_CONTROLLER, DRIVE_CAGE", "DiscoverTapeDriveFilter",
     "Schema::TapeDrive"},
    {"Operations::DiscoverStorageVolume", "OPERATION_DISCOVER_STORAGE_VOLUMES",
     "Schema::ArrayController, Schema::HostBusAdapter", "ARRAY_CONTROLLER (set), HBA (set)", "ARRAY_CONTROLLER, HBA",
     "DiscoverStorageVolumeFilter", "Schema::StorageVolume"},
    {"Operations::DiscoverSensors", "OPERATION_DISCOVER_SENSORS", "Schema::ArrayController", "ARRAY_CONTROLLER (set)",
     "ARRAY_CONTROLLER", "DiscoverSensorsFilter", "Schema::Sensor"},
    {"Operations::DiscoverTasks", "OPERATION_DISCOVER_TASKS", "Schema::ArrayController", "ARRAY_CONTROLLER (clear)",
     "", "DiscoverTasksFilter", "Schema::Tasks"},
    {"Operations::DiscoverServer", "OPERATION_DISCOVER_SERVER", "Schema::ModRoot", "MOD_ROOT (clear)", "",
     "DiscoverServerFilter", "Schema::Server"},
    {"Operations::DiscoverSlot", "OPERATION_DISCOVER_SLOTS", "Schema::Server", "SERVER (clear)", "",
     "Core::NullFilter", "Schema::Slot"},
    {"Operations::DiscoverUBMBackplane", "OPERATION_DISCOVER_UBM_BACKPLANE", "Schema::SEP", "SEP (clear)", "",
     "DiscoverUBMBackplaneFilter", "Schema::UBMBackplane"},
};

// The order lists carry no enable flags; those have to be looked up in familyRows, where
// DiscoverServer is the clear one of these three.
const char* const modRootOrder[] = {"Operations::DiscoverArrayController", "Operations::DiscoverHostBusAdapter",
                                    "Operations::DiscoverServer"};
// The sequence is independent of the row order: DiscoverTasks is third here and row 23 above,
// DiscoverExternalArrayController is twelfth here and row 2 above. All fourteen rows that name
// ARRAY_CONTROLLER in registeredFor appear once.
const char* const arrayControllerOrder[] = {
    "Operations::DiscoverPorts",          "Operations::DiscoverSensors",
    "Operations::DiscoverTasks",          "Operations::DiscoverLicenseKey",
    "Operations::DiscoverLicensedFeature", "Operations::DiscoverArray",
    "Operations::DiscoverStorageEnclosure", "Operations::DiscoverExpander",
    "Operations::DiscoverSEP",            "Operations::DiscoverPhysicalDrive",
    "Operations::DiscoverTapeDrive",      "Operations::DiscoverExternalArrayController",
    "Operations::DiscoverRemoteVolumes",  "Operations::DiscoverStorageVolume",
};
// DiscoverExpander and DiscoverSEP also stand in the controller's list, in the same relative
// order, as both are registered for either parent.
const char* const storageEnclosureOrder[] = {"Operations::DiscoverDriveCage",
                                             "Operations::DiscoverNonVorelPhysicalDrive",
                                             "Operations::DiscoverExpander", "Operations::DiscoverSEP"};
const char* const hbaOrder[] = {"Operations::DiscoverStorageEnclosure", "Operations::DiscoverNonVorelPhysicalDrive",
                                "Operations::DiscoverStorageVolume"};
const char* const driveCageOrder[] = {"Operations::DiscoverPhysicalDrive", "Operations::DiscoverTapeDrive"};
const char* const logicalDriveOrder[] = {"Operations::DiscoverMirrorGroup", "Operations::DiscoverParityGroup"};

// Holds the types with more than one discovery operation. ARRAY, STORAGE_VOLUME, EXPANDER, SERVER
// and SEP have one each in familyRows and no entry here, so a caller that finds no entry must not
// conclude that the type has no operation. Each span points at an array above and copies nothing.
const DiscoveryRegistrationOrder registrationOrders[] = {
    {"ATTR_VALUE_TYPE_MOD_ROOT", modRootOrder},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", arrayControllerOrder},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", storageEnclosureOrder},
    {"ATTR_VALUE_TYPE_HBA", hbaOrder},
    {"ATTR_VALUE_TYPE_DRIVE_CAGE", driveCageOrder},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", logicalDriveOrder},
};

}  // namespace

// The span covers a static array, so it stays valid for the whole run and its length follows the
// rows by itself.
std::span<const DiscoveryFamilyRow> discoveryFamily() { return familyRows; }

std::span<const DiscoveryRegistrationOrder> discoveryRegistrationOrder() { return registrationOrders; }

const DiscoveryFamilyRow* findDiscoveryFamilyRow(const char* className) {
    // strcmp must not be given a null pointer.
    if (className == nullptr) return nullptr;
    // Compares the whole text, case included: "Operations::DiscoverSEP" finds its row,
    // "DiscoverSEP" without the namespace gives null. Class names are unique in the table, so the
    // first match is the only one, and the returned pointer refers to the static row, which the
    // caller must not free.
    for (const auto& row : familyRows)
        if (std::strcmp(row.className, className) == 0) return &row;
    return nullptr;
}

}  // namespace Operations
