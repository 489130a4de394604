// BMIC 50h (sense logical-drive configuration) and 12h (sense logical-drive
// status) for the logical-drive number of CDB bytes 1 and 9. A number the
// controller has no logical drive under answers an unconfigured record.
#include "sim/storage/raid_configuration.h"
#include "sim/storage/raid_controller_model.h"

namespace sim::storage {

void addBmicLogicalDriveHandlers(BmicHandlerTable& table) {
    table.add(0x50, [](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
        exchange.dataIn = encodeLogicalDriveConfig(controller.state().configuration, cdb.logicalDrive());
    });
    table.add(0x12, [](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
        exchange.dataIn = encodeLogicalDriveStatus(controller.state().configuration, cdb.logicalDrive());
    });
}

}  // namespace sim::storage
