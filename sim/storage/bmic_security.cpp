// BMIC 1Eh (encryption sense commands, 512 bytes) and E8h (managed-SED sense
// commands, 64 bytes, 640 for sub-code 8), the sub-code in the block field,
// from the controller's encryption and managed-SED state
// (controller_security.h). A sub-code the controller does not answer, a
// controller without the feature, or a CDB 27h is refused with INVALID
// FIELD IN CDB.
#include "sim/storage/controller_security.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {

void addBmicSecurityHandlers(BmicHandlerTable& table) {
    table.add(0x1E, [](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (!cdb.read) return invalidFieldInCdb(exchange, 0);
        std::vector<std::uint8_t> reply = encodeEncryptionSense(controller.state().security.encryption, cdb.block);
        if (reply.empty()) return invalidFieldInCdb(exchange, 2);
        exchange.dataIn = std::move(reply);
    });
    table.add(0xE8, [](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (!cdb.read) return invalidFieldInCdb(exchange, 0);
        std::vector<std::uint8_t> reply = encodeManagedSedSense(controller.state().security.managedSed, cdb.block);
        if (reply.empty()) return invalidFieldInCdb(exchange, 2);
        exchange.dataIn = std::move(reply);
    });
}

}  // namespace sim::storage
