/*
 * Routes each command sent to the controller's own LUN to a handler. CDBs 26h and 27h are decoded
 * into a BmicCdb and looked up by its byte 6 in one table; other opcodes are looked up by byte 0
 * in a second. The constructor has both tables filled, and a handler receives the model itself, so
 * handlers share its state and devices.
 */
#include "sim/storage/raid_controller_model.h"

#include "sim/storage/bytes.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

constexpr std::uint8_t kBmicRead = 0x26, kBmicWrite = 0x27;

}  // namespace

BmicCdb BmicCdb::decode(const std::vector<std::uint8_t>& cdb) {
    BmicCdb c;
    c.read = cdb[0] == kBmicRead;
    c.commandByte = cdb[1];
    c.block = be32(&cdb[2]);
    c.opcode = cdb[6];
    c.transferSize = be16(&cdb[7]);
    c.driveByte = cdb[9];
    return c;
}

const BmicHandler* BmicHandlerTable::find(std::uint8_t opcode) const {
    auto it = handlers_.find(opcode);
    return it == handlers_.end() ? nullptr : &it->second;
}

RaidControllerModel::RaidControllerModel(RaidControllerState state, TargetDirectory& devices)
    : state_(std::move(state)), devices_(devices) {
    addBmicHandlers(bmic_);
    addReportLunsHandlers(*this);
}

void RaidControllerModel::execute(ScsiExchange& exchange) {
    if (exchange.cdb.empty()) {
        invalidFieldInCdb(exchange, 0);
        return;
    }
    std::uint8_t opcode = exchange.cdb[0];
    if (opcode == kBmicRead || opcode == kBmicWrite) {
        // decode reads up to byte 9 without checking the size, so a shorter CDB has to be turned
        // away first.
        if (exchange.cdb.size() < 10) {
            invalidFieldInCdb(exchange, 0);
            return;
        }
        BmicCdb cdb = BmicCdb::decode(exchange.cdb);
        if (const BmicHandler* handler = bmic_.find(cdb.opcode)) (*handler)(*this, cdb, exchange);
        else invalidFieldInCdb(exchange, 6);
        return;
    }
    auto it = scsi_.find(opcode);
    if (it != scsi_.end()) it->second(*this, exchange);
    else checkCondition(exchange, kSenseIllegalRequest, kAscInvalidCommandOperationCode, 0);
}

}  // namespace sim::storage
