// BMIC 11h (identify controller), 61h (sense feature pages) and 15h
// (identify physical drive): what the controller reports of itself and of
// the drive whose number the CDB carries (low byte in CDB byte 2, the most
// significant byte of the block field; high byte in byte 9).
#include "sim/storage/raid_configuration.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {

void addBmicIdentifyHandlers(BmicHandlerTable& table) {
    table.add(0x11, [](RaidControllerModel& controller, const BmicCdb&, ScsiExchange& exchange) {
        exchange.dataIn = encodeIdentifyController(controller.state().configuration);
    });
    table.add(0x61, [](RaidControllerModel& controller, const BmicCdb&, ScsiExchange& exchange) {
        exchange.dataIn = encodeFeaturePages(controller.state().configuration);
    });
    table.add(0x15, [](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
        auto number = static_cast<std::uint16_t>(cdb.block >> 24 | cdb.driveByte << 8);
        const RaidPhysicalDrive* drive = controller.state().configuration.findPhysicalDrive(number);
        if (drive == nullptr) {
            invalidFieldInCdb(exchange, 2);
            return;
        }
        exchange.dataIn = encodeIdentifyPhysicalDrive(*drive);
    });
}

}  // namespace sim::storage
