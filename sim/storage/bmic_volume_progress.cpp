// A rebuild or an expansion that moves on: after each SENSE LOGICAL DRIVE
// STATUS (12h) answered for a listed logical drive whose
// "blocksPerStatusRead" is set, its blocks left drop by that many; once
// none are left the work is over and the drive reports status 0 (OK) with
// no drive being rebuilt. Registered after the area that answers 12h.
#include <algorithm>

#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {

void addBmicVolumeProgressHandlers(BmicHandlerTable& table) {
    const BmicHandler* installed = table.find(0x12);
    BmicHandler before = installed ? *installed : BmicHandler();
    table.add(0x12, [before](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (before) before(controller, cdb, exchange);
        else invalidFieldInCdb(exchange, 6);
        if (!cdb.read || exchange.status != 0) return;
        for (RaidLogicalDrive& drive : controller.state().configuration.logicalDrives) {
            if (drive.number != cdb.logicalDrive() || drive.blocksPerStatusRead == 0 || drive.blocksLeft == 0) continue;
            drive.blocksLeft -= std::min(drive.blocksLeft, drive.blocksPerStatusRead);
            if (drive.blocksLeft != 0) continue;
            drive.status = 0;
            drive.rebuildingDrive = 0xFFFF;
            drive.rebuildDrives.clear();
        }
    });
}

}  // namespace sim::storage
