// BMIC 61h (sense feature pages) and 15h (identify physical drive), from the
// controller's RAID configuration (raid_configuration.h). 15h addresses the
// drive by its number: low byte in CDB byte 2 (the most significant byte of
// the block field), high byte in byte 9; a number without a drive is
// refused, unless an enclosure processor answers at that drive's LUN.
#include "sim/storage/bytes.h"
#include "sim/storage/controller_info.h"
#include "sim/storage/enclosure_model.h"
#include "sim/storage/microcode_download.h"
#include "sim/storage/raid_configuration.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {

void addBmicConfigurationHandlers(BmicHandlerTable& table) {
    table.add(0x61, [](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (!cdb.read) {
            invalidFieldInCdb(exchange, 0);
            return;
        }
        std::vector<std::uint8_t> reply = encodeFeaturePages(controller.state().configuration);
        // The controller's feature and state pages follow the RAID pages;
        // the total length at 2 covers them all.
        std::size_t end = reply[2] | reply[3] << 8;
        end = putControllerInfoPages(reply, end, controller.state().info);
        end = putSecurityPages(reply, end, controller.state().security);
        reply[2] = static_cast<std::uint8_t>(end);
        reply[3] = static_cast<std::uint8_t>(end >> 8);
        exchange.dataIn = std::move(reply);
    });
    table.add(0x15, [](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
        auto number = static_cast<std::uint16_t>(cdb.block >> 24 | cdb.driveByte << 8);
        RaidPhysicalDrive* drive = controller.state().configuration.findPhysicalDrive(number);
        // An enclosure processor at the drive's LUN answers for itself while present.
        if (cdb.read && drive == nullptr) {
            const LunAddress lun = cissDriveLun(number);
            PlacedDevice* placed = controller.devices().byLun(lun.data());
            if (auto* sep = placed != nullptr ? dynamic_cast<SepEnclosure*>(placed->scsi.get()) : nullptr) {
                if (sep->present())
                    exchange.dataIn = sep->identify();
                else
                    invalidFieldInCdb(exchange, 2);
                return;
            }
        }
        if (!cdb.read || drive == nullptr) {
            invalidFieldInCdb(exchange, cdb.read ? 2 : 0);
            return;
        }
        exchange.dataIn = encodeIdentifyPhysicalDrive(*drive);
        const PhysicalDriveIdentity& id = drive->identity;
        if (!id.serialAfter.empty() && drive->identifyReads++ >= id.serialAfterReads)
            putText(&exchange.dataIn[52], 40, id.serialAfter);
        // A drive at the drive's LUN reports the firmware it runs.
        PlacedDevice* placed = controller.devices().byLun(cissDriveLun(number).data());
        auto* holder = placed != nullptr ? dynamic_cast<HoldsDeviceFirmware*>(placed->scsi.get()) : nullptr;
        if (holder != nullptr && exchange.dataIn.size() >= 100)
            putZeroPadded(&exchange.dataIn[92], 8, holder->deviceFirmware().revision());
    });
}

}  // namespace sim::storage
