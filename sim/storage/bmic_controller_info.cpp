// BMIC 64h (SENSE CONTROLLER PARAMETERS, 512 bytes) and 72h (SENSE MNP
// STATUS, 16 bytes), from the controller's information (controller_info.h).
// The other replies of the controller information (11h, 59h, 61h, 66h,
// 70h, C1h) are answered by the handlers of their own areas, whose encoders
// add the information's fields.
#include "sim/storage/controller_info.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {

void addBmicControllerInfoHandlers(BmicHandlerTable& table) {
    table.add(0x64, [](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (!cdb.read) return invalidFieldInCdb(exchange, 0);
        exchange.dataIn = encodeControllerParameters(controller.state().info);
    });
    table.add(0x72, [](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (!cdb.read) return invalidFieldInCdb(exchange, 0);
        exchange.dataIn = encodeMnpStatus(controller.state().info);
        putMnpDelay(exchange.dataIn, controller.state().configurationStatus);
    });
}

}  // namespace sim::storage
