// Perform Device Management (9Ah): the re-query action.
#include "sim/storage/bmic_device_management.h"

#include "sim/storage/bytes.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

constexpr std::uint32_t kRequery = 1;
constexpr std::size_t kRequestLength = 8;

}  // namespace

void addBmicDeviceManagementHandlers(BmicHandlerTable& table) {
    table.add(0x9A, [](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (cdb.read || cdb.block != 0 || cdb.driveByte != 0) return invalidFieldInCdb(exchange, cdb.read ? 0 : 2);
        // The two reads below reach bytes 0 to 7, so shorter data must be refused first. Longer
        // data passes and its extra bytes go unread.
        if (exchange.dataOut.size() < kRequestLength) return invalidFieldInCdb(exchange, 7);
        if (le32(&exchange.dataOut[0]) != kRequery) return invalidFieldInCdb(exchange, 7);
        // Refused requests have returned by now, so they leave no entry; a repeated number is
        // appended again. The cast restores the sign: FF FF FF FF becomes -1.
        c.state().deviceManagement.requeried.push_back(static_cast<std::int32_t>(le32(&exchange.dataOut[4])));
    });
}

}  // namespace sim::storage
