// The controller features (controller_features.h) in the controller's
// replies: GET TOTAL BOARD POWER (EDh), GET POWER MODE (EEh block 1), GET
// DEFAULT POWER MODE (EEh block 3), the management-interface senses (80h
// blocks 00010000h, 00020000h, 00060000h) and SENSE CONTROLLER CACHE RAM
// INFO (C1h, block 00030000h with CDB byte 1 = 1); and, added to the
// replies of the areas that answer them (registered after those areas),
// the feature identify bits of 11h and the feature pages of 61h. A
// controller without features answers these opcodes as before (EDh, EEh and
// 80h not at all: INVALID FIELD IN CDB).
#include "sim/storage/controller_features.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {

namespace {

constexpr std::uint32_t kSsdCacheRamInfoBlock = 0x00030000;

// Answers the command from the handler installed before this area (or as an
// unknown opcode when there is none).
void previous(const BmicHandler& handler, RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
    if (handler) handler(controller, cdb, exchange);
    else invalidFieldInCdb(exchange, 6);
}

BmicHandler installed(BmicHandlerTable& table, std::uint8_t opcode) {
    const BmicHandler* handler = table.find(opcode);
    return handler ? *handler : BmicHandler();
}

// A data-in command of a controller with features. A controller without
// them answers as for an unknown opcode (whatever the direction); one with
// them refuses data out.
bool answers(RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
    if (!controller.state().features.present) {
        invalidFieldInCdb(exchange, 6);
        return false;
    }
    if (cdb.read) return true;
    invalidFieldInCdb(exchange, 0);
    return false;
}

}  // namespace

void addBmicControllerFeatureHandlers(BmicHandlerTable& table) {
    table.add(0x11, [before = installed(table, 0x11)](RaidControllerModel& controller, const BmicCdb& cdb,
                                                      ScsiExchange& exchange) {
        previous(before, controller, cdb, exchange);
        if (cdb.read && exchange.status == 0)
            putFeatureIdentity(exchange.dataIn, controller.state().features,
                               controller.state().configuration.parityRaid);
    });
    table.add(0x61, [before = installed(table, 0x61)](RaidControllerModel& controller, const BmicCdb& cdb,
                                                      ScsiExchange& exchange) {
        previous(before, controller, cdb, exchange);
        if (cdb.read && exchange.status == 0)
            putFeaturePages(exchange.dataIn, controller.state().features, controller.state().configuration.parityRaid);
    });
    table.add(0xC1, [before = installed(table, 0xC1)](RaidControllerModel& controller, const BmicCdb& cdb,
                                                      ScsiExchange& exchange) {
        const ControllerFeatures& features = controller.state().features;
        if (features.present && cdb.read && cdb.commandByte == 1 && cdb.block == kSsdCacheRamInfoBlock) {
            exchange.dataIn = encodeSsdCacheRamInfo(features);
            return;
        }
        previous(before, controller, cdb, exchange);
    });
    table.add(0xED, [](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (answers(controller, cdb, exchange)) exchange.dataIn = encodeBoardPower(controller.state().features);
    });
    table.add(0xEE, [](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (!answers(controller, cdb, exchange)) return;
        if (cdb.block == 1) exchange.dataIn = encodePowerMode(controller.state().features);
        else if (cdb.block == 3) exchange.dataIn = encodeDefaultPowerMode(controller.state().features);
        else invalidFieldInCdb(exchange, 2);
    });
    table.add(0x80, [](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (!answers(controller, cdb, exchange)) return;
        if (cdb.block == 0x00010000 || cdb.block == 0x00020000 || cdb.block == 0x00060000)
            exchange.dataIn = encodeManagementInterface(controller.state().features, cdb.block);
        else
            invalidFieldInCdb(exchange, 2);
    });
}

}  // namespace sim::storage
