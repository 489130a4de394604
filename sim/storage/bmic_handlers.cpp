// The list of BMIC handler areas of the RAID controller model. An area's
// handlers live in sim/storage/bmic_<area>.cpp; add its line here.
#include "sim/storage/raid_controller_model.h"

namespace sim::storage {

void addBmicHandlers(BmicHandlerTable& table) {
    addBmicTunnelHandlers(table);          // bmic_tunnel.cpp: 68h
    addBmicIdentifyHandlers(table);        // bmic_identify.cpp: 11h, 66h and the replies that report their length
    addBmicConfigurationHandlers(table);   // bmic_configuration.cpp: 61h, 15h
    addBmicControllerInfoHandlers(table);  // bmic_controller_info.cpp: 64h, 72h
    addBmicSecurityHandlers(table);        // bmic_security.cpp: 1Eh, E8h
    addBmicLogicalDriveIoHandlers(table);  // bmic_logical_drive_io.cpp: 20h, 30h
    addBmicFirmwareHandlers(table);        // bmic_firmware.cpp: 98h, 99h, D2h, D3h, E3h, F7h, 40h, D4h
    addBmicDeferredUpdateHandlers(table);  // bmic_deferred_update.cpp: 36h, 37h, 27h; 40h runs pending updates
    addBmicMaintenanceHandlers(table);     // bmic_maintenance.cpp: 17h, 16h
    addBmicAttachedDeviceHandlers(table);  // bmic_attached_devices.cpp: 6Ch, 46h; drive byte 1 of D2h, D3h; 65h, 15h (last)
    addBmicInventoryHandlers(table);       // bmic_inventory.cpp: 73h, 5Ch; the PHY section of 15h
    addBmicDriveDataHandlers(table);       // bmic_drive_data.cpp: AAh, A0h, 84h; E8h sub-codes 3 and 7
    addBmicMonitoringHandlers(table);      // bmic_monitoring.cpp: 78h; 15h of external controllers
    addBmicSpecialInquiryHandlers(table);  // bmic_inquiry_unoffered.cpp: 92h
    addBmicControllerBoardHandlers(table); // bmic_controller_board.cpp: board fields of 11h, 61h, 66h, C1h, 64h
    addBmicControllerFeatureHandlers(table);  // bmic_controller_features.cpp: EDh, EEh, 80h, C1h page 3; features of 11h, 61h (last)
    addBmicEnclosureHandlers(table);       // bmic_enclosures.cpp: 11h byte 160; the box data of 65h (after the others)
    addBmicDeviceManagementHandlers(table);  // bmic_device_management.cpp: 9Ah
    addBmicExpanderHandlers(table);        // bmic_expanders.cpp: 15h of expanders
    addBmicOriginalConfigHandlers(table);  // bmic_original_config.cpp: 50h byte 57, 55h (after 11h area)
    addBmicTapeDriveHandlers(table);       // bmic_tape_drives.cpp: 92h and 15h of tape drives (after the others)
    addBmicBackplaneDiscoveryHandlers(table);  // bmic_backplane_discovery.cpp: 83h; page 14/7 of 61h (after the others)
    addBmicVolumeProgressHandlers(table);  // bmic_volume_progress.cpp: 12h moves a rebuild or expansion on (after 12h)
}

}  // namespace sim::storage
