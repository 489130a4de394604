#pragma once
// A RAID controller's own LUN: the target of the controller (BMIC) commands
// that travel as CDB 26h (data in) and 27h (data out or none).
//
// Each BMIC opcode has a handler in the model's table; an opcode without one
// is answered CHECK CONDITION, ILLEGAL REQUEST, INVALID FIELD IN CDB
// pointing at byte 6. Handlers of one area of the controller (identify,
// logical drives, firmware, the 68h tunnel ...) live in their own file,
// sim/storage/bmic_<area>.cpp, whose add function bmic_handlers.cpp lists:
//
//     // bmic_identify.cpp
//     void addBmicIdentifyHandlers(BmicHandlerTable& table) {
//         table.add(0x11, [](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
//             exchange.dataIn = encodeIdentifyController(controller.state());
//         });
//     }
//
// Other SCSI commands sent to the controller's LUN (INQUIRY, REPORT LUNS)
// have handlers by CDB opcode; an unknown one is answered ILLEGAL REQUEST,
// INVALID COMMAND OPERATION CODE.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/scenario_reader.h"
#include "sim/storage/bmic_attached_devices.h"
#include "sim/storage/bmic_backplane_discovery.h"
#include "sim/storage/bmic_deferred_update.h"
#include "sim/storage/bmic_device_management.h"
#include "sim/storage/bmic_enclosures.h"
#include "sim/storage/bmic_firmware.h"
#include "sim/storage/bmic_identify.h"
#include "sim/storage/bmic_expanders.h"
#include "sim/storage/bmic_inventory.h"
#include "sim/storage/bmic_maintenance.h"
#include "sim/storage/bmic_monitoring.h"
#include "sim/storage/bmic_original_config.h"
#include "sim/storage/bmic_tape_drives.h"
#include "sim/storage/ciss_lun_reports.h"
#include "sim/storage/configuration_status.h"
#include "sim/storage/controller_board.h"
#include "sim/storage/controller_features.h"
#include "sim/storage/controller_security.h"
#include "sim/storage/controller_info.h"
#include "sim/storage/logical_drive_model.h"
#include "sim/storage/raid_configuration.h"
#include "sim/storage/scsi_target.h"
#include "sim/storage/target_directory.h"

namespace sim::storage {

// A controller command as its CDB carries it.
struct BmicCdb {
    bool read = true;                // 26h: data in; 27h: data out or none
    std::uint8_t opcode = 0;         // byte 6
    std::uint32_t block = 0;         // bytes 2 to 5, most significant first
    std::uint8_t commandByte = 0;    // byte 1 (logical-drive number, low byte)
    std::uint8_t driveByte = 0;      // byte 9 (drive, or logical-drive number high byte)
    std::uint16_t transferSize = 0;  // bytes 7 and 8, most significant first

    // The logical-drive number of logical-drive commands (bytes 1 and 9).
    std::uint16_t logicalDrive() const { return static_cast<std::uint16_t>(commandByte | driveByte << 8); }
    static BmicCdb decode(const std::vector<std::uint8_t>& cdb);
};

class RaidControllerModel;
using BmicHandler = std::function<void(RaidControllerModel&, const BmicCdb&, ScsiExchange&)>;

class BmicHandlerTable {
public:
    // Installs (or replaces) the handler of an opcode.
    void add(std::uint8_t opcode, BmicHandler handler) { handlers_[opcode] = std::move(handler); }
    const BmicHandler* find(std::uint8_t opcode) const;

private:
    std::map<std::uint8_t, BmicHandler> handlers_;
};

// What the controller answers from. Each area adds the members its handlers
// read and change (identity, firmware active and pending, logical drives ...).
struct RaidControllerState {
    std::string name;
    ControllerIdentity identity;      // bmic_identify.cpp
    RaidConfiguration configuration;  // raid_configuration.cpp, bmic_configuration.cpp
    LogicalDrives logicalDrives;      // by number (logical_drive_model.h)
    CissLunLists luns;                // REPORT PHYSICAL LUNS and REPORT LOGICAL LUNS (ciss_lun_reports.h)
    ControllerInfo info;              // features and states (controller_info.h, bmic_controller_info.cpp)
    ControllerFirmware firmware;      // bmic_firmware.cpp
    AttachedDevices attached;         // bmic_attached_devices.cpp
    DeferredUpdates deferredUpdates;  // bmic_deferred_update.cpp
    MaintenanceRecord maintenance;    // bmic_maintenance.cpp
    ControllerInventory inventory;    // bmic_inventory.cpp
    ConfigurationStatus configurationStatus;  // configuration_status.h: identify 30, 114, 234, 385, 387; 70h, 72h
    ControllerSecurity security;      // controller_security.h, bmic_security.cpp: 1Eh, E8h
    ControllerMonitoring monitoring;  // bmic_monitoring.cpp: 78h, 5Dh, 15h of external controllers
    ControllerBoard board;            // controller_board.h, bmic_controller_board.cpp: 11h, 61h, 66h, C1h, 64h
    ControllerFeatures features;      // controller_features.h, bmic_controller_features.cpp: EDh, EEh, 80h, C1h page 3
    ControllerEnclosures enclosures;  // bmic_enclosures.h: 11h byte 160, the box data of 65h
    DeviceManagement deviceManagement;  // bmic_device_management.h: 9Ah re-queries
    ControllerExpanders expanders;    // bmic_expanders.h: 15h of expanders
    OriginalConfigurations originalConfigurations;  // bmic_original_config.h: 50h byte 57, 55h
    ControllerTapeDrives tapeDrives;  // bmic_tape_drives.h: 92h and 15h of tape drives
    BackplaneDiscovery backplaneDiscovery;  // bmic_backplane_discovery.h: 83h, page 14/7 of 61h
};

class RaidControllerModel : public ScsiTarget {
public:
    using ScsiHandler = std::function<void(RaidControllerModel&, ScsiExchange&)>;

    // devices: the devices behind the adapter, which commands that reach
    // past the controller (the 68h tunnel) are handed to.
    RaidControllerModel(RaidControllerState state, TargetDirectory& devices);

    void execute(ScsiExchange& exchange) override;

    BmicHandlerTable& bmicHandlers() { return bmic_; }
    void setScsiHandler(std::uint8_t opcode, ScsiHandler handler) { scsi_[opcode] = std::move(handler); }
    RaidControllerState& state() { return state_; }
    TargetDirectory& devices() { return devices_; }

private:
    RaidControllerState state_;
    TargetDirectory& devices_;
    BmicHandlerTable bmic_;
    std::map<std::uint8_t, ScsiHandler> scsi_;
};

// Every area's BMIC handlers (bmic_handlers.cpp: one line per area).
void addBmicHandlers(BmicHandlerTable& table);
// The 68h tunnel: CSMI SSP and SMP requests to the devices behind the
// controller (bmic_tunnel.cpp).
void addBmicTunnelHandlers(BmicHandlerTable& table);
// Logical-drive read (20h) and write (30h) (bmic_logical_drive_io.cpp).
void addBmicLogicalDriveIoHandlers(BmicHandlerTable& table);
// IDENTIFY CONTROLLER and the replies that report their full length
// (bmic_identify.cpp).
void addBmicIdentifyHandlers(BmicHandlerTable& table);
// Background activity, the collect buffer, the flash and its activation
// (bmic_firmware.cpp).
void addBmicFirmwareHandlers(BmicHandlerTable& table);
// 61h and 15h (bmic_configuration.cpp).
void addBmicConfigurationHandlers(BmicHandlerTable& table);
// The pass-through special inquiry, 92h (bmic_inquiry_unoffered.cpp).
void addBmicSpecialInquiryHandlers(BmicHandlerTable& table);
// 64h and 72h (bmic_controller_info.cpp).
void addBmicControllerInfoHandlers(BmicHandlerTable& table);
// 6Ch, 46h, and what the attached devices add to D2h, D3h, 65h and 15h
// (bmic_attached_devices.cpp); after the areas whose handlers it extends.
void addBmicAttachedDeviceHandlers(BmicHandlerTable& table);
// Deferred drive updates: 36h, 37h, 27h, and the pending updates run after
// the 40h reset (bmic_deferred_update.cpp; added after the firmware area).
void addBmicDeferredUpdateHandlers(BmicHandlerTable& table);
// Sense and Set Maintenance: 17h, 16h (bmic_maintenance.cpp; after the identify area).
void addBmicMaintenanceHandlers(BmicHandlerTable& table);
// Key records 73h, backplane information 5Ch, and the PHY section of 15h
// (bmic_inventory.cpp; after the areas that answer 15h).
void addBmicInventoryHandlers(BmicHandlerTable& table);
// Encryption (1Eh) and managed-SED (E8h) sense commands (bmic_security.cpp).
void addBmicSecurityHandlers(BmicHandlerTable& table);
// Sensors (78h) and the identity of external array controllers (15h)
// (bmic_monitoring.cpp; after the areas that answer 15h).
void addBmicMonitoringHandlers(BmicHandlerTable& table);
// The board's fields of 11h, 61h, 66h, C1h and 64h (bmic_controller_board.cpp;
// after the areas that answer them).
void addBmicControllerBoardHandlers(BmicHandlerTable& table);
// Power modes (EDh, EEh), management interfaces (80h), the SSD cache RAM
// information (C1h page 3), and the feature bits of 11h and pages of 61h
// (bmic_controller_features.cpp; after the areas that answer 11h, 61h, C1h).
void addBmicControllerFeatureHandlers(BmicHandlerTable& table);
// Perform Device Management, 9Ah (bmic_device_management.cpp).
void addBmicDeviceManagementHandlers(BmicHandlerTable& table);
// Identify physical drive (15h) of the expanders (bmic_expanders.cpp).
void addBmicExpanderHandlers(BmicHandlerTable& table);
// bmic_original_config.cpp: 50h byte 57, the drive map of 55h.
void addBmicOriginalConfigHandlers(BmicHandlerTable& table);
// The special inquiry (92h) and identify physical drive (15h) of the tape
// drives (bmic_tape_drives.cpp; after the areas that answer them).
void addBmicTapeDriveHandlers(BmicHandlerTable& table);
// Backplane discovery protocols: 83h, and the connector bytes of feature
// page 14/7 (bmic_backplane_discovery.cpp; after the areas that answer 61h).
void addBmicBackplaneDiscoveryHandlers(BmicHandlerTable& table);
// Rebuilds and expansions that move on with each 12h read
// (bmic_volume_progress.cpp; after the area that answers 12h).
void addBmicVolumeProgressHandlers(BmicHandlerTable& table);
// A drive's NVMe logs (AAh), MNP statistics (A0h), extended data (84h) and
// foreign key identifiers (E8h sub-codes 3 and 7) (bmic_drive_data.cpp;
// after the security area).
void addBmicDriveDataHandlers(BmicHandlerTable& table);
// Runs every pending deferred drive update against its drive.
void applyPendingDeferredUpdates(RaidControllerModel& controller);

}  // namespace sim::storage
