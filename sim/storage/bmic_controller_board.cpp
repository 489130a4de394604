// What the controller's board adds to the replies of other areas
// (controller_board.h): IDENTIFY CONTROLLER (11h), SENSE FEATURE PAGES
// (61h, page 1/1), SENSE SUBSYSTEM INFORMATION (66h), SENSE CONTROLLER
// CACHE CONFIG STATUS (C1h, block 0) and SENSE CONTROLLER PARAMETERS (64h).
// Each handler runs the one it replaces and, when that answered, adds the
// board's fields to the reply as it stands.
#include "sim/storage/controller_board.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {

namespace {

using Put = void (*)(std::vector<std::uint8_t>&, const ControllerBoard&);

// blockZeroOnly: the board's fields belong to the block-0 reply only.
void extend(BmicHandlerTable& table, std::uint8_t opcode, Put put, bool blockZeroOnly = false) {
    const BmicHandler* existing = table.find(opcode);
    BmicHandler before = existing != nullptr ? *existing : BmicHandler();
    table.add(opcode, [before, put, blockZeroOnly](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (before)
            before(c, cdb, exchange);
        else
            invalidFieldInCdb(exchange, 6);
        if (exchange.status != kScsiGood || !cdb.read) return;
        if (blockZeroOnly && (cdb.block != 0 || cdb.commandByte != 0)) return;
        put(exchange.dataIn, c.state().board);
    });
}

}  // namespace

void addBmicControllerBoardHandlers(BmicHandlerTable& table) {
    extend(table, 0x11, putBoardIdentity);
    extend(table, 0x61, putBoardPages);
    extend(table, 0x66, putBoardSubsystem);
    extend(table, 0xC1, putBoardCache, true);  // not the SSD cache pages
    extend(table, 0x64, putBoardParameters);
}

}  // namespace sim::storage
