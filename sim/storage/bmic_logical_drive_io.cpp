// BMIC logical-drive read (20h, in CDB 26h) and write (30h, in CDB 27h) of
// the RAID controller: blocks of one of its logical drives
// (logical_drive_model.h), addressed by the 16-byte logical-drive CDB.
#include "sim/storage/bytes.h"
#include "sim/storage/logical_drive_model.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

constexpr std::uint8_t kReadLogicalDrive = 0x20;
constexpr std::uint8_t kWriteLogicalDrive = 0x30;

void transfer(RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& e, bool write) {
    if (cdb.read == write) {
        invalidFieldInCdb(e, 0);
        return;
    }
    const std::vector<std::uint8_t>& c = e.cdb;
    std::uint64_t lba = cdb.block;
    std::uint32_t count = cdb.transferSize;
    if (c.size() >= 16) {
        lba |= std::uint64_t(be32(&c[10])) << 32;
        count |= std::uint32_t(be16(&c[14])) << 16;
    }
    auto it = controller.state().logicalDrives.find(cdb.logicalDrive());
    if (it == controller.state().logicalDrives.end()) {
        invalidFieldInCdb(e, 1);
        return;
    }
    if (write) it->second->write(lba, count, e, 7);
    else it->second->read(lba, count, e);
}

}  // namespace

void addBmicLogicalDriveIoHandlers(BmicHandlerTable& table) {
    table.add(kReadLogicalDrive, [](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& e) {
        transfer(controller, cdb, e, false);
    });
    table.add(kWriteLogicalDrive, [](RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& e) {
        transfer(controller, cdb, e, true);
    });
}

}  // namespace sim::storage
